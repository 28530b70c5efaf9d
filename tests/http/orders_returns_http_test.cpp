// Refunds, returns and deletion of orders through the real server: bodies,
// status codes, that refused requests change nothing, and that refunds sent
// at the same moment refund an order once.

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "base/dates.h"
#include "store/db.h"
#include "support/db_checks.h"
#include "support/orders_fixture.h"

namespace pellix::testing {
namespace {

// Fixture that creates product RT with 20 units before each test, plus helpers for placing orders
// and reading stock and ledger rows.
class OrdersReturnsHttp : public OrdersServer {
protected:
    void SetUp() override {
        OrdersServer::SetUp();
        // Every test starts from 20 units on hand, and the on_hand checks below count down from
        // there.
        product_id_ = product("RT", 20);
    }

    // A cash sale of `quantity` units at $10.00 with $5.00 shipping.
    Record order(int quantity) {
        // Prices and shipping are sent as text, and order_date is fixed so the order does not
        // depend on today's date. A failed create is reported as a test failure, but its JSON is
        // still returned.
        const Answer a =
            post_json("/api/orders",
                      Record{{"items", Record::array({Record{{"product_id", product_id_}, {"quantity", quantity}}})},
                             {"payment_method", "cash"},
                             {"shipping_charged", "5.00"},
                             {"order_date", "2025-03-01"}});
        EXPECT_EQ(a.status, 200) << a.body;
        return a.json();
    }

    // Reads stock through the HTTP product endpoint, not from the database.
    std::int64_t on_hand() {
        return get("/api/products/" + std::to_string(product_id_)).json()["on_hand"].get<std::int64_t>();
    }

    // Counts the rows in transactions tagged with the given source_module and order id, read
    // straight from the database. This lets tests see entries that no endpoint returns.
    std::int64_t entry_count(std::int64_t order_id, const std::string& module) {
        auto conn = store::get_conn();
        SQLite::Statement q(conn, "SELECT COUNT(*) FROM transactions WHERE source_module = ? AND source_id = ?");
        q.bind(1, module);
        q.bind(2, order_id);
        q.executeStep();
        return q.getColumn(0).getInt64();
    }

    std::int64_t product_id_ = 0;
};

// Order ids come back as numbers, but paths need them as text.
std::string id_text(const Record& order) { return std::to_string(order["id"].get<std::int64_t>()); }

TEST_F(OrdersReturnsHttp, RefundReturnAndDeleteAnswerTheirRecords) {
    // Stock trace: 20 less the 2 in this order gives 18.
    const Record refunded = order(2);
    const Answer r = post_json("/api/orders/refund/" + id_text(refunded),
                               Record{{"refund_date", "2025-03-04"}, {"restock", false}, {"reason", "late"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["status"], "refunded");
    // Two units at 1000 cents plus 500 for shipping make 2500. The dollar field carries the same
    // amount.
    EXPECT_EQ(r.json()["refunded_cents"], 2500);
    EXPECT_DOUBLE_EQ(r.json()["refunded"].get<double>(), 25.0);
    EXPECT_EQ(r.json()["restocked"], false);
    // With restock false, stock stays at 18.
    EXPECT_EQ(on_hand(), 18);

    // The body is optional: none means today, restock, no reason.
    const Answer plain = post("/api/orders/refund/" + id_text(order(1)), "");
    ASSERT_EQ(plain.status, 200) << plain.body;
    EXPECT_EQ(plain.json()["restocked"], true);
    // order(1) took stock down to 17, and the refund, which restocks by default, brings it back to
    // 18.
    EXPECT_EQ(on_hand(), 18);

    const Record returned = order(3);
    // Returns one of three units with shipping refunded, so 1000 + 500 = 1500 cents, and fee_lost
    // "1.25" becomes 125 cents. order(3) took stock to 15, and the restock line brings it to 16.
    const Answer ret = post_json("/api/orders/return/" + id_text(returned),
                                 Record{{"lines", Record::array({Record{{"order_item_id", returned["items"][0]["id"]},
                                                                        {"quantity", 1},
                                                                        {"disposition", "restock"}}})},
                                        {"refund_shipping", true},
                                        {"fee_lost", "1.25"}});
    ASSERT_EQ(ret.status, 200) << ret.body;
    EXPECT_EQ(ret.json()["returned"], true);
    EXPECT_EQ(ret.json()["refunded_cents"], 1500);
    EXPECT_EQ(ret.json()["fee_lost_cents"], 125);
    EXPECT_EQ(ret.json()["fully_returned"], false);
    // 3 bought less 1 returned leaves 2 returnable, so the order is not fully returned.
    EXPECT_EQ(ret.json()["items"][0]["returnable_qty"], 2);
    EXPECT_EQ(on_hand(), 16);

    const Record deleted = order(1);
    // order(1) took stock to 15, and deleting the order puts the unit back, giving 16.
    const Answer d = post("/api/orders/delete/" + id_text(deleted), "");
    ASSERT_EQ(d.status, 200) << d.body;
    EXPECT_EQ(d.json(), (Record{{"deleted", true}, {"order_number", deleted["order_number"]}}));
    // A deleted order can no longer be read, and unknown orders answer 400.
    EXPECT_EQ(get("/api/orders/" + id_text(deleted)).status, 400);
    EXPECT_EQ(entry_count(deleted["id"].get<std::int64_t>(), "orders_refund"), 2) << "the live sale was reversed";
    EXPECT_EQ(on_hand(), 16);
}

TEST_F(OrdersReturnsHttp, BadRequestsAre400AndChangeNothing) {
    const Record o = order(2);
    const std::string id = id_text(o);
    // The item id is kept as JSON so that dump() gives its literal text for the bodies below.
    const Record item = o["items"][0]["id"];
    struct Case {
        std::string target;
        std::string body;
        std::string error;  // empty: only the status is checked (the parser's own wording)
    };
    // Refund and delete get non-numeric, zero and unknown ids. Return bodies break the shape,
    // type, sign or count, for example returning 3 units when only 2 were ordered.
    const std::vector<Case> cases = {
        {"/api/orders/refund/abc", "{}", ""},
        {"/api/orders/refund/" + id, "[1, 2]", ""},
        {"/api/orders/refund/" + id, "{not json", ""},
        {"/api/orders/refund/0", "{}", "Valid order_id is required."},
        {"/api/orders/refund/999", "{}", "Order 999 not found."},
        {"/api/orders/return/abc", R"({"lines": []})", ""},
        {"/api/orders/return/" + id, "{}", "At least one return line is required."},
        {"/api/orders/return/" + id, R"({"lines": "all"})", ""},
        {"/api/orders/return/" + id, R"({"lines": [{"order_item_id": "first", "quantity": 1}]})", ""},
        {"/api/orders/return/" + id, R"({"lines": [{"order_item_id": )" + item.dump() + R"(, "quantity": "two"}]})",
         ""},
        {"/api/orders/return/" + id,
         R"({"lines": [{"order_item_id": )" + item.dump() + R"(, "quantity": 1}], "fee_lost": "lots"})", ""},
        {"/api/orders/return/" + id,
         R"({"lines": [{"order_item_id": )" + item.dump() + R"(, "quantity": 1}], "fee_lost": "-2"})",
         "Fee lost cannot be negative."},
        {"/api/orders/return/" + id, R"({"lines": [{"order_item_id": )" + item.dump() + R"(, "quantity": 3}]})",
         "Can't return 3 of RT — only 2 not yet returned."},
        {"/api/orders/delete/abc", "", ""},
        {"/api/orders/delete/999", "", "Order 999 not found."},
    };
    for (const auto& c : cases) {
        // The state is taken for each case, so any change is pinned on the case that made it.
        const std::string before = orders_state();
        const Answer a = post(c.target, c.body);
        EXPECT_EQ(a.status, 400) << c.target << " " << c.body << " -> " << a.body;
        if (!c.error.empty()) {
            EXPECT_EQ(a.json()["error"], c.error) << c.target << " " << c.body;
        }
        EXPECT_EQ(orders_state(), before) << c.target << " " << c.body;
    }
}

// Four threads post the same refund at once, and only one may succeed.
TEST_F(OrdersReturnsHttp, RefundsSentTogetherRefundTheOrderOnce) {
    const Record o = order(3);
    const std::string target = "/api/orders/refund/" + id_text(o);
    constexpr int senders = 4;
    // Shared counter that lets the threads wait for one another before posting.
    std::atomic<int> ready{0};
    std::vector<Answer> answers(senders);
    std::vector<std::thread> threads;
    for (int i = 0; i < senders; ++i)
        threads.emplace_back([&, i] {
            // Each thread counts itself in and then spins until all four have done so, so the
            // posts go out as close together as possible.
            ++ready;
            while (ready < senders) std::this_thread::yield();
            answers[i] = post(target, "{}");
        });
    for (auto& t : threads) t.join();

    int refunded = 0;
    for (const Answer& a : answers) {
        if (a.status == 200) {
            ++refunded;
            continue;
        }
        EXPECT_EQ(a.status, 400) << a.body;
        // The losing requests must be refused as already refunded, naming the order by its number.
        EXPECT_EQ(a.json()["error"], "Order " + o["order_number"].get<std::string>() + " is already refunded.");
    }
    EXPECT_EQ(refunded, 1);
    EXPECT_EQ(entry_count(o["id"].get<std::int64_t>(), "orders_refund"), 2);  // the money and the cost, once
    // order(3) took stock to 17, and one restocking refund brings it back to 20. A double refund
    // would push it to 23.
    EXPECT_EQ(on_hand(), 20);
}

}  // namespace
}  // namespace pellix::testing
