// The custom-order endpoints through the real server: body decoding, the
// routing of the suffixed paths before the update, status codes, and that
// refused requests change nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/dates.h"
#include "store/db.h"
#include "support/db_checks.h"
#include "support/live_server.h"

namespace pellix::testing {
namespace {

constexpr const char* NOW = "2025-03-10T09:00:00";

class CustomOrdersHttp : public LiveServer {
protected:
    void SetUp() override {
        LiveServer::SetUp();
        base::set_fixed_clock(NOW);
    }
    void TearDown() override {
        base::set_fixed_clock(std::nullopt);
        LiveServer::TearDown();
    }

    std::string state() {
        auto conn = store::get_conn();
        return rows_text(conn, {"custom_orders", "custom_order_events", "transactions", "postings"}) +
               "snapshots: " + std::to_string(snapshot_count());
    }

    std::int64_t custom_order(std::int64_t total_cents) {
        const Answer a =
            post_json("/api/custom-orders",
                      Record{{"client_name", "Ada"}, {"description", "Oak table"}, {"total_price_cents", total_cents}});
        EXPECT_EQ(a.status, 200) << a.body;
        return a.json()["id"].get<std::int64_t>();
    }
};

// One order taken through its whole life over HTTP; each response is checked against the stored
// row and carried into the next step.
TEST_F(CustomOrdersHttp, AnOrderIsCreatedPaidUpdatedAndCompleted) {
    // The body mixes types on purpose: a padded name, the total as a string and the deposit as a
    // fraction. The asserts below show the name is trimmed, "50000" is parsed, and 15000.7 is
    // truncated to 15000 (rounding would give 15001).
    const Answer created = post_json("/api/custom-orders", Record{{"client_name", " Ada "},
                                                                  {"description", "Oak table"},
                                                                  {"total_price_cents", "50000"},
                                                                  {"deposit_cents", 15000.7},
                                                                  {"order_date", "2025-03-02"},
                                                                  {"due_date", "2025-04-01"},
                                                                  {"client_email", "ada@example.com"},
                                                                  {"notes", "walnut oil"}});
    ASSERT_EQ(created.status, 200) << created.body;
    const Record o = created.json();
    EXPECT_EQ(o["client_name"], "Ada");
    EXPECT_EQ(o["total_price_cents"], 50000);
    EXPECT_EQ(o["deposit_cents"], 15000);
    // A new order is a quote even when deposit_cents is given. deposit_cents is the agreed
    // deposit, and the paid figure only shows as deposit_paid_cents after the deposit route runs.
    EXPECT_EQ(o["status"], "quote");
    const std::string path = "/api/custom-orders/" + std::to_string(o["id"].get<std::int64_t>());
    // Reading the order back must give exactly the object the create returned, so create and get
    // serialize the same way.
    EXPECT_EQ(get(path).json(), o);

    // Paying the deposit moves the order from quote to confirmed and posts a ledger transaction.
    // Its reference_id is built from the order id, so id 7 gives "custom_order_7_deposit", and the
    // note lands on the first event.
    const Answer d = post_json(path + "/deposit", Record{{"amount_cents", 15000},
                                                         {"payment_account", "Assets:Bank:Checking"},
                                                         {"event_date", "2025-03-03"},
                                                         {"note", "cheque"}});
    ASSERT_EQ(d.status, 200) << d.body;
    EXPECT_EQ(d.json()["ok"], true);
    EXPECT_EQ(d.json()["transaction"]["reference_id"],
              "custom_order_" + std::to_string(o["id"].get<int>()) + "_deposit");
    EXPECT_EQ(d.json()["order"]["status"], "confirmed");
    EXPECT_EQ(d.json()["order"]["events"][0]["note"], "cheque");

    // Unknown keys are ignored; the status is the update's.
    const Answer u = post_json(path, Record{{"status", "in_progress"}, {"deposit_paid_cents", 1}, {"notes", ""}});
    ASSERT_EQ(u.status, 200) << u.body;
    EXPECT_EQ(u.json()["status"], "in_progress");
    EXPECT_EQ(u.json()["deposit_paid_cents"], 15000);
    // An empty notes string is stored as null rather than as an empty string.
    EXPECT_TRUE(u.json()["notes"].is_null());

    // With 15000 of 50000 already paid, completion returns two transactions, leaves nothing
    // outstanding and brings the event history to three entries. event_date is given here; other
    // calls leave it to the fixed clock.
    const Answer c =
        post_json(path + "/complete", Record{{"payment_account", "Assets:Cash"}, {"event_date", "2025-03-20"}});
    ASSERT_EQ(c.status, 200) << c.body;
    EXPECT_EQ(c.json()["transactions"].size(), 2u);
    EXPECT_EQ(c.json()["order"]["status"], "completed");
    EXPECT_EQ(c.json()["order"]["outstanding_cents"], 0);
    EXPECT_EQ(c.json()["order"]["events"].size(), 3u);
    // The stored order must match the copy embedded in the completion response.
    EXPECT_EQ(get(path).json(), c.json()["order"]);
}

// Three identical quotes: two get a paid deposit and one stays unpaid, so each cancel branch gets
// exercised.
TEST_F(CustomOrdersHttp, CancelRefundsByDefaultOrForfeitsWhenAsked) {
    const auto refunded = custom_order(50000);
    const auto forfeited = custom_order(50000);
    const auto unpaid = custom_order(50000);
    // The deposit amount is sent as the string "15000" to show string amounts are accepted on this
    // route too.
    for (const auto id : {refunded, forfeited})
        ASSERT_EQ(post_json("/api/custom-orders/" + std::to_string(id) + "/deposit",
                            Record{{"amount_cents", "15000"}, {"payment_account", "Assets:Cash"}})
                      .status,
                  200);
    // A cancel with no refund_deposit key refunds. The transaction description is built from the
    // client name and the order description.
    Answer a = post_json("/api/custom-orders/" + std::to_string(refunded) + "/cancel",
                         Record{{"refund_account", "Assets:Cash"}});
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json()["transaction"]["description"], "Deposit refund – Ada: Oak table");
    // The string "false" is read as false, so the deposit is forfeited. No refund_account is
    // needed in that case.
    a = post_json("/api/custom-orders/" + std::to_string(forfeited) + "/cancel", Record{{"refund_deposit", "false"}});
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json()["transaction"]["description"], "Forfeited deposit – Ada: Oak table");
    // An empty body is accepted. With nothing paid there is nothing to post, so transaction is
    // null while the status still becomes cancelled.
    a = post("/api/custom-orders/" + std::to_string(unpaid) + "/cancel", "");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_TRUE(a.json()["transaction"].is_null());
    EXPECT_EQ(a.json()["order"]["status"], "cancelled");
}

// Listing filters: status matches exactly, and active_only drops completed orders.
TEST_F(CustomOrdersHttp, ListingFiltersByStatusAndActivity) {
    const auto open = custom_order(1000);
    const auto done = custom_order(1000);
    // An order is completed straight from quote with no deposit; the test expects that to succeed.
    ASSERT_EQ(post_json("/api/custom-orders/" + std::to_string(done) + "/complete",
                        Record{{"payment_account", "Assets:Cash"}})
                  .status,
              200);
    // Collects the listed ids in response order and checks that "count" equals the number of rows
    // returned.
    const auto ids = [this](const std::string& target) {
        const Answer a = get(target);
        EXPECT_EQ(a.status, 200) << a.body;
        const Record list = a.json();
        std::vector<std::int64_t> out;
        for (const Record& o : list["orders"]) out.push_back(o["id"].get<std::int64_t>());
        EXPECT_EQ(list["count"], out.size());
        return out;
    };
    // The later-created order is expected first. active_only=0 means off, while both "yes" and "1"
    // turn it on.
    EXPECT_EQ(ids("/api/custom-orders"), (std::vector<std::int64_t>{done, open}));
    EXPECT_EQ(ids("/api/custom-orders?active_only=0"), (std::vector<std::int64_t>{done, open}));
    EXPECT_EQ(ids("/api/custom-orders?active_only=yes"), std::vector<std::int64_t>{open});
    EXPECT_EQ(ids("/api/custom-orders?status=completed"), std::vector<std::int64_t>{done});
    // A status filter and active_only combine, so the quote passes both.
    EXPECT_EQ(ids("/api/custom-orders?status=quote&active_only=1"), std::vector<std::int64_t>{open});
}

// Every malformed or refused request must answer 400 with an exact error text and leave all four
// tables and the snapshot count untouched.
TEST_F(CustomOrdersHttp, BadRequestsAnswer400AndWriteNothing) {
    const auto id = custom_order(50000);
    const std::string path = "/api/custom-orders/" + std::to_string(id);
    // This gives the order a small paid deposit, which the cancel case with refund_deposit true
    // below then needs a refund_account for.
    ASSERT_EQ(post_json(path + "/deposit", Record{{"amount_cents", 100}, {"payment_account", "Assets:Cash"}}).status,
              200);
    struct Case {
        std::string target;
        std::string body;
        std::string message;
    };
    // Any JSON body that is not an object gives "Invalid JSON": an array, a string, a number or
    // null. Path ids are checked in stages: non-numeric or "1.5" is invalid, 0 fails the
    // positive-id check, and 999 is not found. The status check is case-sensitive ("Ready"), and
    // the update route refuses to close an order.
    const std::vector<Case> cases = {
        {"/api/custom-orders", "[1]", "Invalid JSON"},
        {"/api/custom-orders", "{\"client_name\":", "Invalid JSON"},
        {"/api/custom-orders", "{}", "client_name is required."},
        {"/api/custom-orders", R"({"client_name":"A","description":"d","total_price_cents":"lots"})",
         "total_price_cents must be a whole number."},
        {"/api/custom-orders", R"({"client_name":"A","description":"d","deposit_cents":"some"})",
         "deposit_cents must be a whole number."},
        {"/api/custom-orders", R"({"client_name":"A","description":"d","total_price_cents":1,"deposit_cents":2})",
         "Deposit cannot exceed total price."},
        {path, "\"text\"", "Invalid JSON"},
        {path, R"({"total_price_cents":"abc"})", "total_price_cents must be a whole number."},
        {path, R"({"status":"Ready"})",
         "Invalid status \"Ready\". Allowed: ['cancelled', 'completed', 'confirmed', 'in_progress', 'quote', 'ready']"},
        {path, R"({"status":"completed"})", "Use complete or cancel to close a custom order."},
        {"/api/custom-orders/abc", R"({"notes":"x"})", "Invalid id in path: 'abc'"},
        {"/api/custom-orders/0", R"({"notes":"x"})", "Valid order_id required."},
        {"/api/custom-orders/999", R"({"notes":"x"})", "Custom order 999 not found."},
        {path + "/deposit", "[]", "Invalid JSON"},
        {path + "/deposit", R"({"amount_cents":"ten","payment_account":"Assets:Cash"})",
         "amount_cents must be a whole number."},
        {path + "/deposit", R"({"payment_account":"Assets:Cash"})", "Deposit amount must be positive."},
        {path + "/deposit", R"({"amount_cents":100})", "payment_account is required (e.g. \"Assets:Bank:Checking\")."},
        {path + "/deposit", R"({"amount_cents":100,"payment_account":"Assets:Nope"})",
         "Account \"Assets:Nope\" not found or is inactive. Check your chart of accounts."},
        {"/api/custom-orders/x/deposit", R"({"amount_cents":100})", "Invalid id in path: 'x'"},
        {path + "/complete", "7", "Invalid JSON"},
        {path + "/complete", "{}", "payment_account is required (e.g. \"Assets:Bank:Checking\")."},
        {"/api/custom-orders/1.5/complete", "{}", "Invalid id in path: '1.5'"},
        {path + "/cancel", "null", "Invalid JSON"},
        {path + "/cancel", R"({"refund_deposit":true})", "refund_account is required when refunding the deposit."},
        {"/api/custom-orders/y/cancel", "{}", "Invalid id in path: 'y'"},
        {"/api/custom-orders/999/cancel", "{}", "Custom order 999 not found."},
    };
    // Taken after the setup writes, so only the refused requests are compared.
    const std::string before = state();
    for (const auto& c : cases) {
        // Raw post, not post_json, so malformed text reaches the server byte for byte.
        const Answer a = post(c.target, c.body);
        EXPECT_EQ(a.status, 400) << c.target << " " << c.body << " " << a.body;
        EXPECT_EQ(a.json()["error"], c.message) << c.target << " " << c.body;
    }
    // One comparison after all cases: any write by any case makes it differ.
    EXPECT_EQ(state(), before);
    // GET on the same bad ids must also answer 400.
    for (const char* target : {"/api/custom-orders/abc", "/api/custom-orders/0", "/api/custom-orders/999"}) {
        const Answer a = get(target);
        EXPECT_EQ(a.status, 400) << target << " " << a.body;
    }
}

// Completions sent at the same moment complete the order once: one answer
// is 200, the others are refused, and one completion entry is written.
TEST_F(CustomOrdersHttp, CompletionsSentTogetherCompleteTheOrderOnce) {
    const std::int64_t id = custom_order(50000);
    const std::string target = "/api/custom-orders/" + std::to_string(id) + "/complete";
    constexpr int senders = 4;
    // Spin barrier: each thread counts itself in, then yields until all four are ready, so the
    // posts leave as close together as possible.
    std::atomic<int> ready{0};
    // Each thread writes only its own slot, and join() makes those writes visible to the checks
    // below, so no lock is needed.
    std::vector<Answer> answers(senders);
    std::vector<std::thread> threads;
    for (int i = 0; i < senders; ++i)
        threads.emplace_back([&, i] {
            ++ready;
            while (ready < senders) std::this_thread::yield();
            answers[i] = post(target, R"({"payment_account": "Assets:Cash"})");
        });
    for (auto& t : threads) t.join();
    int completed = 0;
    for (const Answer& a : answers) {
        if (a.status == 200)
            ++completed;
        else
            EXPECT_EQ(a.json()["error"], "Order is already completed.") << a.body;
    }
    EXPECT_EQ(completed, 1);
    auto conn = store::get_conn();
    // No deposit was paid, so one completion writes one transaction for this source; a second
    // successful completion would raise the count above 1.
    EXPECT_EQ(
        conn.execAndGet("SELECT COUNT(*) FROM transactions WHERE source_module = 'custom_orders' AND source_id = " +
                        std::to_string(id))
            .getInt64(),
        1);
}

}  // namespace
}  // namespace pellix::testing
