// The events endpoints through the real server: body decoding and routing
// (the capture routes before the generic event routes), status codes, the
// load pack's download, that refused requests change nothing, and that one
// pack posted many times at once is imported once.

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "store/db.h"
#include "support/db_checks.h"
#include "support/orders_fixture.h"

namespace pellix::testing {
namespace {

// Adds to OrdersServer a full-table dump over everything the event routes touch, an event creator
// and a row counter.
class EventsHttp : public OrdersServer {
protected:
    std::string state() {
        auto conn = store::get_conn();
        // event_import_log is included so a refused import that only logged itself would still
        // show up.
        return rows_text(conn, {"events", "event_sales", "event_expenses", "event_inventory_plans", "orders",
                                "inventory_movements", "mileage_logs", "expenses", "transactions", "postings",
                                "event_import_log"}) +
               "snapshots: " + std::to_string(snapshot_count());
    }

    // Creates an event with only a name and returns its id.
    std::int64_t event() {
        const Answer a = post_json("/api/events", Record{{"name", "Spring Fair"}});
        EXPECT_EQ(a.status, 200) << a.body;
        return a.json()["id"].get<std::int64_t>();
    }

    static std::int64_t count(const std::string& table) {
        auto conn = store::get_conn();
        // The table name is spliced into the SQL text, since SQLite cannot bind identifiers;
        // callers pass fixed names.
        SQLite::Statement q(conn, "SELECT COUNT(*) FROM " + table);
        q.executeStep();
        return q.getColumn(0).getInt64();
    }
};

TEST_F(EventsHttp, AnEventWithItsSalesExpensesAndPlan) {
    // Each event type is an object with a snake_case key and a label, and eight statuses are
    // offered.
    EXPECT_EQ(get("/api/events/types").json()["event_types"][1],
              (Record{{"event_type", "art_fair"}, {"label", "Art fair"}}));
    EXPECT_EQ(get("/api/events/statuses").json()["statuses"].size(), 8u);

    // "art-fair" is normalized to art_fair, the table fee "75.00" in dollars becomes 7500 cents,
    // and "yes" is accepted for is_active.
    const Answer created = post_json("/api/events", Record{{"name", "Spring Fair"},
                                                           {"event_type", "art-fair"},
                                                           {"table_fee", "75.00"},
                                                           {"travel_budget_cents", "2500"},
                                                           {"start_date", "2025-04-05"},
                                                           {"is_active", "yes"}});
    ASSERT_EQ(created.status, 200) << created.body;
    EXPECT_EQ(created.json()["table_fee_cents"], 7500);
    EXPECT_EQ(created.json()["event_type"], "art_fair");
    const std::string path = "/api/events/" + std::to_string(created.json()["id"].get<std::int64_t>());

    // Dollar fields become cents: "120.00" gives 12000 and 7.2 gives 720.
    Answer a = post_json(path + "/sales", Record{{"amount", "120.00"}, {"tax", 7.2}, {"channel", "Card"}});
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json()["amount_cents"], 12000);
    EXPECT_EQ(a.json()["tax_cents"], 720);
    a = post_json(path + "/expenses", Record{{"amount_cents", 2500}, {"expense_type", "booth fee"}});
    ASSERT_EQ(a.status, 200) << a.body;
    // The product id comes from the path. The asserts show 7 sold + 2 returned − 10 packed = −1.
    a = post_json(path + "/inventory/3", Record{{"qty_packed", "10"}, {"qty_sold", 7}, {"qty_returned", 2}});
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json()["shrink_or_overage_qty"], -1);

    // A partial update sets notes and project_id and leaves the table fee at 7500.
    a = post_json(path, Record{{"notes", "corner"}, {"project_id", 4}});
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json()["notes"], "corner");
    EXPECT_EQ(a.json()["table_fee_cents"], 7500);

    // Revenue counts the sale amount without tax (12000, not 12720), and the expense type "booth
    // fee" is stored as booth_fee.
    const Record e = get(path).json();
    EXPECT_EQ(e["actual_revenue_cents"], 12000);
    EXPECT_EQ(e["actual_expense_cents"], 2500);
    EXPECT_EQ(e["sales"].size(), 1u);
    EXPECT_EQ(e["expenses"][0]["expense_type"], "booth_fee");
    EXPECT_EQ(e["inventory_plan"][0]["product_id"], 3);
    // The summary is filtered by the project_id set in the update: 4 sees the sale, 5 sees
    // nothing.
    EXPECT_EQ(get("/api/events/summary?project_id=4").json()["actual_revenue_cents"], 12000);
    EXPECT_EQ(get("/api/events/summary?project_id=5").json()["actual_revenue_cents"], 0);

    // Archiving hides the event from the default list. include_archived accepts "1" but not
    // "true", while an explicit status filter, matched case-insensitively, finds it anyway.
    a = post(path + "/archive", "");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json()["status"], "archived");
    EXPECT_EQ(get("/api/events").json()["total"], 0);
    EXPECT_EQ(get("/api/events?include_archived=1").json()["total"], 1);
    EXPECT_EQ(get("/api/events?include_archived=true").json()["total"], 0);
    EXPECT_EQ(get("/api/events?status=Archived&limit=5").json()["events"][0]["name"], "Spring Fair");
}

TEST_F(EventsHttp, BadInputIsRefusedAndChangesNothing) {
    const std::string path = "/api/events/" + std::to_string(event());
    // Taken after the event exists, so only the refused requests are compared.
    const std::string before = state();
    struct Case {
        std::string method;
        std::string target;
        std::string body;
        std::string message;
    };
    // A negative amount and a zero amount give different messages. An empty import body fails the
    // pack-type check rather than JSON parsing. The settle, load-pack and cash-summary routes
    // report an unknown event without its id.
    const std::vector<Case> cases = {
        {"POST", "/api/events", R"({"name": " "})", "Event name is required."},
        {"POST", "/api/events", R"({"name": "x", "table_fee": "-5"})", "table_fee cannot be negative."},
        {"POST", "/api/events", R"({"name": "x", "status": "done"})",
         "status must be one of: idea, applied, booked, planning, active, completed, cancelled, archived"},
        {"POST", "/api/events", "[1]", "Invalid JSON"},
        {"POST", path, R"({"name": ""})", "Event name is required."},
        {"POST", "/api/events/0", R"({"notes": "x"})", "Valid event_id is required."},
        {"POST", "/api/events/77", R"({"notes": "x"})", "Event 77 not found."},
        {"POST", path + "/sales", R"({"amount": -1})", "amount cannot be negative."},
        {"POST", path + "/sales", R"({"amount": "0"})", "Sale amount must be greater than zero."},
        {"POST", path + "/expenses", R"({"amount_cents": "lots"})", "amount_cents must be a whole number."},
        {"POST", path + "/inventory/3", R"({"qty_sold": "x"})", "qty_sold must be a whole number."},
        {"POST", path + "/inventory/3", R"({"qty_sold": -1})", "qty_sold cannot be negative."},
        {"POST", path + "/inventory/0", R"({})", "Valid product_id is required."},
        {"POST", "/api/events/import-results", "[]", "Not an event_results pack."},
        {"POST", "/api/events/import-results", "", "Not an event_results pack."},
        {"POST", "/api/events/77/settle", R"({"deposit": "10"})", "Event not found."},
        {"GET", "/api/events?status=done", "",
         "status must be one of: idea, applied, booked, planning, active, completed, cancelled, archived"},
        {"GET", "/api/events/77", "", "Event 77 not found."},
        {"GET", "/api/events/77/load-pack.json", "", "Event not found."},
        {"GET", "/api/events/77/cash-summary", "", "Event not found."},
    };
    for (const auto& c : cases) {
        const Answer a = c.method == "GET" ? get(c.target) : post(c.target, c.body);
        EXPECT_EQ(a.status, 400) << c.target << " " << c.body;
        EXPECT_EQ(a.json()["error"], c.message) << c.target << " " << c.body;
    }
    // Only the status is checked for an unparsable deposit.
    EXPECT_EQ(post(path + "/settle", R"({"deposit": "lots"})").status, 400);
    EXPECT_EQ(get("/api/events/x").status, 400);
    EXPECT_EQ(state(), before);
}

// The load pack is served as a JSON attachment named after the event.
TEST_F(EventsHttp, TheLoadPackIsADownload) {
    const auto id = event();
    product("MUG", 4);
    const Answer a = get("/api/events/" + std::to_string(id) + "/load-pack.json");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.header("Content-Type"), "application/json");
    EXPECT_EQ(a.header("Content-Disposition"),
              "attachment; filename=\"event-" + std::to_string(id) + "-load-pack.json\"");
    // rfind(…, 0) == 0 is a starts-with check. The body is pretty-printed with a two-space indent,
    // with pack_type first, then schema_version.
    EXPECT_EQ(a.body.rfind("{\n  \"pack_type\": \"event_load\",\n  \"schema_version\": 1,", 0), 0u) << a.body;
    // on_hand matches the stock the product was created with.
    EXPECT_EQ(a.json()["inventory"][0]["on_hand"], 4);
    EXPECT_EQ(a.json()["inventory"][0]["price_cents"], 1000);
}

TEST_F(EventsHttp, ImportCashSummaryAndSettle) {
    const auto id = event();
    const auto mug = product("MUG", 10);
    // A one-day pack with 3 mugs at 1000 each and tax mode "none", so cash sales are 3 × 1000 =
    // 3000.
    const Record pack{
        {"pack_type", "event_results"},
        {"pack_id", "p-1"},
        {"event_id", id},
        {"tax", Record{{"mode", "none"}}},
        {"days", Record::array({Record{
                     {"date", "2025-03-08"},
                     {"sales", Record::array({Record{{"product_id", mug}, {"qty", 3}, {"price_cents", 1000}}})}}})}};
    const Answer imported = post_json("/api/events/import-results", pack);
    ASSERT_EQ(imported.status, 200) << imported.body;
    EXPECT_EQ(imported.json()["cash_sales_cents"], 3000);
    EXPECT_EQ(imported.json()["logged"], true);
    const std::string path = "/api/events/" + std::to_string(id);
    // The expected deposit equals the imported cash sales.
    EXPECT_EQ(get(path + "/cash-summary").json()["expected_deposit_cents"], 3000);

    // "29.50" is 2950 cents, so the deposit is 3000 − 2950 = 50 short.
    Answer s = post_json(path + "/settle", Record{{"actual_deposit", "29.50"}, {"note", "coins"}});
    ASSERT_EQ(s.status, 200) << s.body;
    EXPECT_EQ(s.json()["variance_cents"], 50);
    EXPECT_EQ(s.json()["variance_kind"], "short");
    // An empty body settles with no deposit: variance is the full 3000.
    s = post(path + "/settle", "");
    ASSERT_EQ(s.status, 200) << s.body;
    EXPECT_EQ(s.json()["variance_cents"], 3000);
}

TEST_F(EventsHttp, APackPostedManyTimesAtOnceIsImportedOnce) {
    const auto id = event();
    const auto mug = product("MUG", 10);
    // Dumped once, so every thread posts identical bytes with the same pack_id.
    const std::string pack =
        Record{
            {"pack_type", "event_results"},
            {"pack_id", "same-pack"},
            {"event_id", id},
            {"days", Record::array({Record{
                         {"date", "2025-03-08"},
                         {"sales", Record::array({Record{{"product_id", mug}, {"qty", 2}, {"price_cents", 1000}}})}}})}}
            .dump();
    constexpr int SENDERS = 6;
    std::vector<Answer> answers(SENDERS);
    std::vector<std::thread> senders;
    // Each thread fills only its own slot; join() publishes the results.
    for (int i = 0; i < SENDERS; ++i)
        senders.emplace_back(
            [&, i] { answers[static_cast<std::size_t>(i)] = post("/api/events/import-results", pack); });
    for (auto& t : senders) t.join();
    int fresh = 0;
    for (const Answer& a : answers) {
        // Duplicates are not refused: every post answers 200, and repeats are flagged
        // already_imported instead.
        ASSERT_EQ(a.status, 200) << a.body;
        if (a.json()["already_imported"] == false) ++fresh;
    }
    // Exactly one post did the import, so the single sale line produced one order, one event sale
    // and one log row.
    EXPECT_EQ(fresh, 1);
    EXPECT_EQ(count("orders"), 1);
    EXPECT_EQ(count("event_sales"), 1);
    EXPECT_EQ(count("event_import_log"), 1);
}

}  // namespace
}  // namespace pellix::testing
