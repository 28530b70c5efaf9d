// Events on a real database: the life of an event (create, update, archive),
// the list's filters and order, choice normalisation, the running totals
// from sales and expenses, the packing plan's figures and the summary.

#include "events/events.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/dates.h"
#include "store/db.h"
#include "support/db_checks.h"
#include "support/temp_data.h"

namespace pellix::events {
namespace {

using testing::rows_text;
using testing::snapshot_count;
using testing::validation_error_of;

constexpr char NOW[] = "2025-03-10T09:00:00";
// The eleven event types, in the order the refusal message lists them. The listing's event_types
// also has 11 entries.
constexpr const char* ALL_TYPES =
    "convention, art_fair, craft_market, concert, tour_stop, screening, pop_up, gallery, workshop, release_party, "
    "other";

// Fixture with helpers to create events, read listed names in order, and dump the event tables
// together with the snapshot count.
class Events : public testing::ClockedDb<NOW> {
protected:
    std::int64_t event(EventFields fields) {
        auto conn = store::get_conn();
        return create_event(conn, fields)["id"].get<std::int64_t>();
    }

    std::vector<std::string> listed_names(const EventQuery& query) {
        auto conn = store::get_conn();
        const Record listed = list_events(conn, query);
        std::vector<std::string> out;
        for (const auto& e : listed["events"]) out.push_back(e["name"].get<std::string>());
        return out;
    }

    // The rows of all four event tables plus the snapshot count. Matching before and after a call
    // shows it wrote nothing.
    static std::string state() {
        auto conn = store::get_conn();
        return rows_text(conn, {"events", "event_sales", "event_expenses", "event_inventory_plans"}) +
               "snapshots: " + std::to_string(snapshot_count());
    }
};

TEST_F(Events, CreateUpdateAndArchive) {
    auto conn = store::get_conn();
    // The input is messy on purpose: the name and venue are padded, the type is a label, the state
    // is lowercase, the country is empty, and the start date carries a time.
    const Record created = create_event(conn, {.name = "  Spring Fair ",
                                               .event_type = "Art Fair",
                                               .status = "Booked",
                                               .start_date = "2025-04-05T10:00:00",
                                               .venue = " Hall 3 ",
                                               .city = "Salem",
                                               .state = "or",
                                               .country = "",
                                               .table_fee_cents = 7500,
                                               .travel_budget_cents = 2500,
                                               .expected_revenue_cents = 60000,
                                               .notes = "corner table"});
    // The record must carry these keys in this order, money both in cents and in dollars.
    EXPECT_EQ(testing::keys_of(created), (std::vector<std::string>{"id",
                                                                   "project_id",
                                                                   "name",
                                                                   "event_type",
                                                                   "event_type_label",
                                                                   "status",
                                                                   "status_label",
                                                                   "start_date",
                                                                   "end_date",
                                                                   "venue",
                                                                   "city",
                                                                   "state",
                                                                   "country",
                                                                   "application_deadline",
                                                                   "table_fee_cents",
                                                                   "table_fee",
                                                                   "travel_budget_cents",
                                                                   "travel_budget",
                                                                   "expected_revenue_cents",
                                                                   "expected_revenue",
                                                                   "actual_revenue_cents",
                                                                   "actual_revenue",
                                                                   "actual_expense_cents",
                                                                   "actual_expense",
                                                                   "notes",
                                                                   "is_active",
                                                                   "created_at",
                                                                   "updated_at",
                                                                   "projected_cost_cents",
                                                                   "projected_cost",
                                                                   "projected_profit_cents",
                                                                   "projected_profit",
                                                                   "actual_profit_cents",
                                                                   "actual_profit"}));
    EXPECT_EQ(created["name"], "Spring Fair");
    EXPECT_EQ(created["event_type"], "art_fair");
    EXPECT_EQ(created["event_type_label"], "Art fair");
    EXPECT_EQ(created["status_label"], "Booked");
    EXPECT_EQ(created["start_date"], "2025-04-05");
    EXPECT_TRUE(created["end_date"].is_null());
    EXPECT_EQ(created["venue"], "Hall 3");
    EXPECT_EQ(created["state"], "OR");
    EXPECT_EQ(created["country"], "US");
    EXPECT_EQ(created["table_fee"], 75.0);
    // The projected cost is the table fee plus the travel budget: 7500 + 2500 = 10000. The
    // projected profit is expected revenue minus that: 60000 − 10000 = 50000.
    EXPECT_EQ(created["projected_cost_cents"], 10000);
    EXPECT_EQ(created["projected_profit_cents"], 50000);
    EXPECT_EQ(created["is_active"], true);
    // Creating the event took one snapshot.
    EXPECT_EQ(snapshot_count(), 1u);
    const std::int64_t id = created["id"].get<std::int64_t>();

    // Only notes sent: money, dates, type and status stay.
    Record updated = update_event(conn, id, {.notes = "moved to the porch"});
    EXPECT_EQ(updated["notes"], "moved to the porch");
    for (const char* kept :
         {"event_type", "status", "start_date", "table_fee_cents", "expected_revenue_cents", "state"})
        EXPECT_EQ(updated[kept], created[kept]) << kept;

    // An empty value clears a text or a date; money sent in dollars.
    updated = update_event(conn, id, {.start_date = "", .venue = "", .table_fee_cents = 5000});
    EXPECT_TRUE(updated["start_date"].is_null());
    EXPECT_TRUE(updated["venue"].is_null());
    EXPECT_EQ(updated["table_fee_cents"], 5000);

    const Record archived = archive_event(conn, id);
    EXPECT_EQ(archived["status"], "archived");
    EXPECT_EQ(archived["is_active"], false);
    // The archive result carries no sales list, while get_event returns empty lists for sales,
    // expenses and plan.
    EXPECT_FALSE(archived.contains("sales"));
    const Record read = get_event(conn, id);
    EXPECT_EQ(read["sales"], Record::array());
    EXPECT_EQ(read["expenses"], Record::array());
    EXPECT_EQ(read["inventory_plan"], Record::array());
}

TEST_F(Events, RefusalsWriteNothing) {
    const std::int64_t id = event({.name = "Fair"});
    const std::string before = state();
    struct Case {
        const char* what;
        std::function<void(store::Conn&)> call;
        std::string message;
    };
    // Update refusals are told apart: an id of 0 is "Valid event_id is required.", while an
    // unknown id names the missing event. The negative fee message says table_fee, not
    // table_fee_cents.
    const std::vector<Case> cases = {
        {"blank name", [](store::Conn& c) { create_event(c, {.name = "  "}); }, "Event name is required."},
        {"no name", [](store::Conn& c) { create_event(c, {}); }, "Event name is required."},
        {"bad type", [](store::Conn& c) { create_event(c, {.name = "x", .event_type = "fair"}); },
         std::string("event_type must be one of: ") + ALL_TYPES},
        {"bad status", [](store::Conn& c) { create_event(c, {.name = "x", .status = "done"}); },
         "status must be one of: idea, applied, booked, planning, active, completed, cancelled, archived"},
        {"negative fee", [](store::Conn& c) { create_event(c, {.name = "x", .table_fee_cents = -1}); },
         "table_fee cannot be negative."},
        {"update id 0", [](store::Conn& c) { update_event(c, 0, {.notes = "x"}); }, "Valid event_id is required."},
        {"update missing", [](store::Conn& c) { update_event(c, 999, {.notes = "x"}); }, "Event 999 not found."},
        {"update blank name", [id](store::Conn& c) { update_event(c, id, {.name = ""}); }, "Event name is required."},
        {"get missing", [](store::Conn& c) { get_event(c, 999); }, "Event 999 not found."},
        {"sale zero", [id](store::Conn& c) { add_event_sale(c, id, {.amount_cents = 0}); },
         "Sale amount must be greater than zero."},
        {"sale negative tax", [id](store::Conn& c) { add_event_sale(c, id, {.amount_cents = 5, .tax_cents = -1}); },
         "tax cannot be negative."},
        {"sale channel", [id](store::Conn& c) { add_event_sale(c, id, {.amount_cents = 5, .channel = "barter"}); },
         "channel must be one of: cash, card, stripe, square, shopify_pos, venmo, paypal, bandcamp, other"},
        {"sale missing event", [](store::Conn& c) { add_event_sale(c, 999, {.amount_cents = 5}); },
         "Event 999 not found."},
        {"expense zero", [id](store::Conn& c) { add_event_expense(c, id, {.amount_cents = 0}); },
         "Expense amount must be greater than zero."},
        {"expense type",
         [id](store::Conn& c) { add_event_expense(c, id, {.amount_cents = 5, .expense_type = "bribes"}); },
         "expense_type must be one of: booth_fee, booking_fee, application_fee, travel, lodging, meals, parking, "
         "supplies, marketing, crew, other"},
        {"plan product 0", [id](store::Conn& c) { upsert_event_inventory_plan(c, id, 0, {}); },
         "Valid product_id is required."},
        {"plan event 0", [](store::Conn& c) { upsert_event_inventory_plan(c, 0, 3, {}); },
         "Valid event_id is required."},
        {"plan missing event", [](store::Conn& c) { upsert_event_inventory_plan(c, 999, 3, {}); },
         "Event 999 not found."},
    };
    // Each case gets its own connection, and its message is checked on its own.
    for (const auto& c : cases) {
        auto conn = store::get_conn();
        EXPECT_EQ(validation_error_of([&] { c.call(conn); }), c.message) << c.what;
    }
    // No refusal wrote any row or snapshot.
    EXPECT_EQ(state(), before);
}

TEST_F(Events, ChoicesAreNormalised) {
    struct Case {
        const char* given;
        const char* stored;
    };
    for (const Case& c :
         std::vector<Case>{{"Art Fair", "art_fair"}, {"art-fair", "art_fair"}, {" POP UP ", "pop_up"}, {"", "other"}}) {
        auto conn = store::get_conn();
        EXPECT_EQ(create_event(conn, {.name = "x", .event_type = c.given})["event_type"], c.stored) << c.given;
    }
}

TEST_F(Events, ListingFiltersAndOrder) {
    // Created in an order unlike the listed one.
    event({.name = "Idea later", .status = "idea", .start_date = "2025-06-01"});
    event({.name = "Done", .status = "completed", .start_date = "2025-01-01"});
    event({.name = "Active", .status = "active", .start_date = "2025-09-01"});
    event({.name = "Idea sooner", .status = "idea", .start_date = "2025-05-01"});
    event({.name = "Booked", .status = "booked", .venue = "Pier 9"});
    event({.name = "Cancelled", .status = "cancelled", .start_date = "2024-01-01"});
    event({.name = "Old", .status = "archived", .project_id = 7});
    event({.name = "Convention", .event_type = "convention", .status = "planning", .project_id = 7});

    // Archived Old is left out by default. Active, Booked and planning Convention come first, then
    // the two ideas in start-date order, then Done and Cancelled.
    EXPECT_EQ(listed_names({}), (std::vector<std::string>{"Active", "Booked", "Convention", "Idea sooner", "Idea later",
                                                          "Done", "Cancelled"}));
    EXPECT_EQ(listed_names({.include_archived = true}).back(), "Old");
    EXPECT_EQ(listed_names({.status = "archived"}), std::vector<std::string>{"Old"});
    EXPECT_EQ(listed_names({.status = "Cancelled"}), std::vector<std::string>{"Cancelled"});
    EXPECT_EQ(listed_names({.event_type = "Convention"}), std::vector<std::string>{"Convention"});
    EXPECT_EQ(listed_names({.project_id = 7}), std::vector<std::string>{"Convention"});
    // The search is trimmed and matches the venue. "idea" also finds the names that start with
    // "Idea".
    EXPECT_EQ(listed_names({.search = " pier "}), std::vector<std::string>{"Booked"});
    EXPECT_EQ(listed_names({.search = "idea"}), (std::vector<std::string>{"Idea sooner", "Idea later"}));

    auto conn = store::get_conn();
    // total counts the 7 non-archived events. Offset 1 skips Active, so the page starts at Booked.
    const Record page = list_events(conn, {.limit = 2, .offset = 1});
    EXPECT_EQ(page["total"], 7);
    EXPECT_EQ(page["limit"], 2);
    EXPECT_EQ(page["events"][0]["name"], "Booked");
    EXPECT_EQ(page["event_types"].size(), 11u);
    EXPECT_EQ(page["statuses"][0], (Record{{"status", "idea"}, {"label", "Idea"}}));
    // The limit is clamped to the range 1 to 500, and a negative offset becomes 0.
    EXPECT_EQ(list_events(conn, {.limit = 9999})["limit"], 500);
    EXPECT_EQ(list_events(conn, {.limit = 0, .offset = -5})["limit"], 1);
    EXPECT_EQ(list_events(conn, {.offset = -5})["offset"], 0);
    // rfind with a position of 0 checks only that the message begins with the prefix.
    EXPECT_EQ(validation_error_of([&] { list_events(conn, {.status = "done"}); }).rfind("status must be one of:", 0),
              0u);
}

TEST_F(Events, TotalsFollowSalesAndExpenses) {
    const std::int64_t id = event({.name = "Fair", .table_fee_cents = 5000});
    auto conn = store::get_conn();
    // The empty sale_date takes today from the fixed clock (2025-03-10). The channel label is
    // normalised to shopify_pos, and the notes are trimmed.
    const Record sale = add_event_sale(
        conn, id, {.amount_cents = 12000, .tax_cents = 720, .sale_date = "", .channel = "Shopify POS", .notes = " x "});
    EXPECT_EQ(sale["sale_date"], "2025-03-10");
    EXPECT_EQ(sale["channel"], "shopify_pos");
    EXPECT_EQ(sale["amount"], 120.0);
    EXPECT_EQ(sale["tax"], 7.2);
    EXPECT_EQ(sale["notes"], "x");
    EXPECT_TRUE(sale["order_id"].is_null());
    add_event_sale(conn, id, {.amount_cents = 3000, .sale_date = "2025-03-11"});
    const Record expense = add_event_expense(
        conn, id,
        {.amount_cents = 2500, .expense_date = "2025-03-09", .expense_type = "Booth Fee", .vendor = " Hall "});
    EXPECT_EQ(expense["expense_type"], "booth_fee");
    EXPECT_EQ(expense["vendor"], "Hall");

    const Record e = get_event(conn, id);
    // Tax is not revenue.
    EXPECT_EQ(e["actual_revenue_cents"], 15000);
    EXPECT_EQ(e["actual_expense_cents"], 2500);
    EXPECT_EQ(e["actual_profit_cents"], 12500);
    EXPECT_EQ(e["sales"].size(), 2u);
    // Sales come back latest date first, so the 2025-03-11 sale leads.
    EXPECT_EQ(e["sales"][0]["sale_date"], "2025-03-11");
    EXPECT_EQ(e["expenses"][0]["id"], expense["id"]);
}

TEST_F(Events, PackingPlanFigures) {
    const std::int64_t id = event({.name = "Fair"});
    auto conn = store::get_conn();
    struct Case {
        std::int64_t product;
        PlanFields fields;
        std::int64_t expected_return;
        std::int64_t shrink;
    };
    // Expected return is packed minus sold, floored at 0: 10−7=3, 5−8→0, 4−0=4. Shrink is returned
    // minus expected: 2−3=−1, 0−0=0, 6−4=2.
    for (const Case& c : std::vector<Case>{{1, {.qty_packed = 10, .qty_sold = 7, .qty_returned = 2}, 3, -1},
                                           {2, {.qty_packed = 5, .qty_sold = 8}, 0, 0},
                                           {3, {.qty_packed = 4, .qty_returned = 6}, 4, 2}}) {
        const Record plan = upsert_event_inventory_plan(conn, id, c.product, c.fields);
        EXPECT_EQ(plan["expected_return_qty"], c.expected_return) << c.product;
        EXPECT_EQ(plan["shrink_or_overage_qty"], c.shrink) << c.product;
    }
    // A second upsert changes only what it is given.
    const Record again = upsert_event_inventory_plan(conn, id, 1, {.qty_planned = 12, .notes = "blue ones"});
    EXPECT_EQ(again["qty_planned"], 12);
    EXPECT_EQ(again["qty_packed"], 10);
    EXPECT_EQ(again["qty_returned"], 2);
    EXPECT_EQ(again["notes"], "blue ones");
    const Record e = get_event(conn, id);
    ASSERT_EQ(e["inventory_plan"].size(), 3u);
    // The plan rows for products 1 to 3 come back with product 1 first.
    EXPECT_EQ(e["inventory_plan"][0]["product_id"], 1);
}

TEST_F(Events, SummaryCountsAndSums) {
    event({.name = "A",
           .event_type = "concert",
           .status = "booked",
           .project_id = 4,
           .table_fee_cents = 1000,
           .travel_budget_cents = 500,
           .expected_revenue_cents = 10000});
    event({.name = "B", .event_type = "concert", .status = "archived", .expected_revenue_cents = 2000});
    const std::int64_t c = event({.name = "C", .status = "booked", .project_id = 4});
    {
        auto conn = store::get_conn();
        add_event_sale(conn, c, {.amount_cents = 4000});
        add_event_expense(conn, c, {.amount_cents = 1500});
    }
    auto conn = store::get_conn();
    // With no project filter, archived B still counts. Expected revenue is 10000 + 2000 = 12000,
    // projected cost is A's 1000 + 500, and C has no type and so is counted as other.
    const Record all = event_summary(conn, std::nullopt);
    EXPECT_EQ(all["ok"], true);
    EXPECT_EQ(all["statuses"], (Record{{"booked", 2}, {"archived", 1}}));
    EXPECT_EQ(all["types"], (Record{{"concert", 2}, {"other", 1}}));
    EXPECT_EQ(all["expected_revenue_cents"], 12000);
    EXPECT_EQ(all["projected_cost_cents"], 1500);
    EXPECT_EQ(all["projected_profit_cents"], 10500);
    // The actual profit is C's 4000 of sales minus its 1500 expense, giving 2500, or 25.0 dollars.
    EXPECT_EQ(all["actual_profit_cents"], 2500);
    EXPECT_EQ(all["actual_profit"], 25.0);
    EXPECT_EQ(all["event_statuses"].size(), 8u);
    // Project 4 holds only A and C, both booked, so the expected revenue is A's 10000 alone.
    const Record project = event_summary(conn, 4);
    EXPECT_EQ(project["statuses"], (Record{{"booked", 2}}));
    EXPECT_EQ(project["expected_revenue_cents"], 10000);
}

}  // namespace
}  // namespace pellix::events
