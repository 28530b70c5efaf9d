// The order endpoints through the real server: bodies, status codes, the
// invoice download, that refused requests change nothing, and that orders
// created at the same moment get numbers of their own.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/dates.h"
#include "store/db.h"
#include "support/db_checks.h"
#include "support/orders_fixture.h"

namespace pellix::testing {
namespace {

// Fixture that adds a one-line order body to OrdersServer, whose product() and HTTP helpers the
// tests below use.
class OrdersHttp : public OrdersServer {
protected:
    // Builds a cash order with a single line for product_id, with quantity defaulting to 1. The
    // concurrency tests pass 2, so every order takes two units.
    Record order_body(std::int64_t product_id, int quantity = 1) {
        return Record{{"items", Record::array({Record{{"product_id", product_id}, {"quantity", quantity}}})},
                      {"payment_method", "cash"}};
    }
};

TEST_F(OrdersHttp, OrdersAreCreatedReadListedAndPrinted) {
    const auto w = product("W-1", 5);
    // Sends the id, quantity and price as strings and taxable as null, to check that the server
    // coerces strings and falls back on the product for null fields.
    const Answer created = post_json(
        "/api/orders", Record{{"items", Record::array({Record{{"product_id", std::to_string(w)},
                                                              {"quantity", "2"},
                                                              {"unit_price", "12.345"},
                                                              {"taxable", nullptr}}})},
                              {"payment_method", "venmo"},
                              {"status", "invoice"},
                              {"shipping_charged", 3},
                              {"cost_components", Record::array({Record{{"description", "Box"}, {"amount", "0.50"}}})},
                              {"notes", "  thanks  "}});
    ASSERT_EQ(created.status, 200) << created.body;
    const Record o = created.json();
    const std::string id = std::to_string(o["id"].get<std::int64_t>());
    // The sequence suffix is 001 because this is the first order created in the test.
    EXPECT_EQ(o["order_number"], "PX-20250310-001");
    // 12.345 dollars is 1234.5 cents, which is rounded up to 1235.
    EXPECT_EQ(o["items"][0]["unit_price_cents"], 1235);  // half a cent goes up
    EXPECT_EQ(o["items"][0]["taxable"], true);           // the product's flag
    // Two units at 1235 give 2470 cents, and shipping_charged 3 adds 300 cents, for 2770 in all.
    // The 50-cent cost component is not part of the total.
    EXPECT_EQ(o["total_cents"], 2470 + 300);
    EXPECT_EQ(o["cost_components"][0]["amount_cents"], 50);
    // Spaces around the notes are trimmed away.
    EXPECT_EQ(o["notes"], "thanks");

    // The trailing slash must still reach the same order, and the read must match the created
    // answer field for field.
    const Answer got = get("/api/orders/" + id + "/");
    ASSERT_EQ(got.status, 200) << got.body;
    EXPECT_EQ(got.json(), o);

    const Answer listed = get("/api/orders?limit=5");
    ASSERT_EQ(listed.status, 200) << listed.body;
    // Only one order exists, so a limit of 5 returns just that one. No shipments exist, so
    // shipment_count is 0.
    ASSERT_EQ(listed.json().size(), 1u);
    EXPECT_EQ(listed.json()[0]["shipment_count"], 0);

    const Answer entries = get("/api/orders/" + id + "/entries");
    ASSERT_EQ(entries.status, 200) << entries.body;
    // The entries endpoint lists two entries for this order, and the first one names the order by
    // its number.
    ASSERT_EQ(entries.json()["entries"].size(), 2u);
    EXPECT_EQ(entries.json()["entries"][0]["description"], "Order PX-20250310-001");

    const Answer pdf = get("/api/orders/" + id + "/invoice.pdf");
    ASSERT_EQ(pdf.status, 200) << pdf.body;
    EXPECT_EQ(pdf.header("Content-Type"), "application/pdf");
    EXPECT_EQ(pdf.header("Content-Disposition"), "inline; filename=\"invoice-" + id + ".pdf\"");
    // The body must start with the PDF signature. The file name uses the numeric id, not the order
    // number.
    EXPECT_EQ(pdf.body.substr(0, 5), "%PDF-");

    // An empty notes string clears the field to null. Fields the body leaves out, such as status,
    // keep their stored values.
    const Answer updated = post_json("/api/orders/" + id, Record{{"customer_name", "Cy"}, {"notes", ""}});
    ASSERT_EQ(updated.status, 200) << updated.body;
    EXPECT_EQ(updated.json()["customer_name"], "Cy");
    EXPECT_TRUE(updated.json()["notes"].is_null());
    EXPECT_EQ(updated.json()["status"], "invoice");

    // With an empty body, mark-paid moves the order from invoice to completed.
    const Answer paid = post("/api/orders/mark-paid/" + id, "");
    ASSERT_EQ(paid.status, 200) << paid.body;
    EXPECT_EQ(paid.json()["status"], "completed");
    // Marking the order paid a second time is accepted. The given paid_date replaces order_date
    // and the reference is stored.
    const Answer paid_dated =
        post_json("/api/orders/mark-paid/" + id, Record{{"paid_date", "2025-03-12"}, {"payment_reference", "V-7"}});
    ASSERT_EQ(paid_dated.status, 200) << paid_dated.body;
    EXPECT_EQ(paid_dated.json()["order_date"], "2025-03-12");
    EXPECT_EQ(paid_dated.json()["payment_reference"], "V-7");
}

TEST_F(OrdersHttp, BadRequestsAre400AndChangeNothing) {
    const auto w = product("W-1", 5);
    const Answer first = post_json("/api/orders", order_body(w));
    ASSERT_EQ(first.status, 200) << first.body;
    const std::string id = std::to_string(first.json()["id"].get<std::int64_t>());
    // The item text is left without its closing brace so each case can add fields and then close
    // it; item + "}" alone is a complete line.
    const std::string item = "{\"product_id\": " + std::to_string(w) + ", \"quantity\": 1";
    struct Case {
        std::string method;
        std::string path;
        std::string body;
        std::string error;  // empty: any message
    };
    // Every case must fail with 400. The cases cover non-numeric and unknown ids, unparsable
    // values and wrong JSON shapes. An empty body on create is read as having no items rather than
    // as invalid JSON.
    const std::vector<Case> cases = {
        {"POST", "/api/orders", "[]", "Invalid JSON"},
        {"POST", "/api/orders", "{\"items\": \"W-1\", \"payment_method\": \"cash\"}", "items must be a list."},
        {"POST", "/api/orders", "{\"items\": [7], \"payment_method\": \"cash\"}", "Each order item must be an object."},
        {"POST", "/api/orders",
         "{\"items\": [{\"product_id\": \"W-1\", \"quantity\": 1}], \"payment_method\": \"cash\"}",
         "product_id must be a whole number."},
        {"POST", "/api/orders", "{\"items\": [" + item + ", \"unit_price\": \"ten\"}], \"payment_method\": \"cash\"}",
         ""},
        {"POST", "/api/orders", "{\"items\": [" + item + "}], \"payment_method\": \"cash\", \"discount\": \"lots\"}",
         ""},
        {"POST", "/api/orders", "{\"items\": [" + item + "}], \"payment_method\": \"cash\", \"cost_components\": {}}",
         "cost_components must be a list."},
        {"POST", "/api/orders", "{\"items\": [" + item + "}], \"payment_method\": \"cash\", \"cost_components\": [[]]}",
         "Each cost component must be an object."},
        {"POST", "/api/orders", "{\"items\": [" + item + "}]}", "Invalid payment method."},
        {"POST", "/api/orders", "", "At least one order item is required."},
        {"GET", "/api/orders/abc", "", ""},
        {"GET", "/api/orders/abc/invoice.pdf", "", ""},
        {"GET", "/api/orders/999/invoice.pdf", "", "Order not found."},
        {"GET", "/api/orders/999", "", "Order 999 not found."},
        {"GET", "/api/orders/999/entries", "", "Order 999 not found."},
        {"GET", "/api/orders?limit=many", "", ""},
        {"POST", "/api/orders/abc", "{}", ""},
        {"POST", "/api/orders/" + id, "{\"status\": \"shipped\"}",
         "Invalid status 'shipped'. Must be one of: draft, invoice, awaiting_shipment, completed, refunded, "
         "cancelled."},
        {"POST", "/api/orders/" + id, "{\"status\": \"refunded\"}", "Use refund or return to refund an order."},
        {"POST", "/api/orders/" + id, "\"x\"", "Invalid JSON"},
        {"POST", "/api/orders/mark-paid/abc", "", ""},
        {"POST", "/api/orders/mark-paid/999", "", "Order 999 not found."},
        {"POST", "/api/orders/delete/abc", "", ""},
        {"POST", "/api/orders/refund/abc", "", ""},
        {"POST", "/api/orders/refund/" + id, "[1]", "Invalid JSON"},
        {"POST", "/api/orders/return/abc", "", ""},
        {"POST", "/api/orders/return/" + id, "{\"lines\": \"all\"}", "lines must be a list."},
        {"POST", "/api/orders/return/" + id, "{\"lines\": [3]}", "Each return line must be an object."},
        {"POST", "/api/orders/return/" + id, "{\"lines\": [{\"order_item_id\": \"x\", \"quantity\": 1}]}",
         "order_item_id must be a whole number."},
        {"POST", "/api/orders/return/" + id, "{\"lines\": [], \"fee_lost\": \"some\"}", ""},
        {"POST", "/api/orders/return/" + id, "{\"lines\": [], \"fee_lost_cents\": \"some\"}",
         "fee_lost_cents must be a whole number."},
    };
    // The state is captured once before the loop, so a write by an early case fails its own
    // comparison and every later one as well.
    const std::string before = orders_state();
    for (const auto& c : cases) {
        // Only GET and POST appear, so any method other than GET is sent as a POST.
        const Answer a = c.method == "GET" ? get(c.path) : post(c.path, c.body);
        EXPECT_EQ(a.status, 400) << c.method << " " << c.path << " " << c.body << ": " << a.body;
        if (!c.error.empty()) {
            // Cases with an empty expected error check only the status and the state, because
            // their wording comes from a parser.
            EXPECT_EQ(a.json()["error"], c.error) << c.path << " " << c.body;
        }
        EXPECT_EQ(orders_state(), before) << c.path << " " << c.body;
    }
}

// Eight orders of two units each are posted at once, each from its own thread.
TEST_F(OrdersHttp, OrdersCreatedAtOnceGetNumbersOfTheirOwn) {
    const auto w = product("W-1", 100);
    constexpr int N = 8;
    std::vector<Answer> answers(N);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot in answers, which is captured by reference and sized
    // before any thread starts. This way no two threads touch the same element.
    for (int i = 0; i < N; ++i)
        threads.emplace_back([&, i] { answers[i] = post_json("/api/orders", order_body(w, 2)); });
    // All threads are joined before any answer is read.
    for (auto& t : threads) t.join();
    std::set<std::string> numbers;
    for (const auto& a : answers) {
        ASSERT_EQ(a.status, 200) << a.body;
        numbers.insert(a.json()["order_number"].get<std::string>());
    }
    // The set drops duplicates, so a size of N proves all numbers differ. With the first at 001
    // and the last at 008, they must be exactly 001 through 008.
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(N));
    EXPECT_EQ(*numbers.begin(), "PX-20250310-001");
    EXPECT_EQ(*numbers.rbegin(), "PX-20250310-008");
    const Answer p = get("/api/products/" + std::to_string(w));
    // 100 - 2*8 = 84 units remain, which shows no order's stock deduction was lost.
    EXPECT_EQ(p.json()["on_hand"], 100 - 2 * N);
}

// With 3 units on hand and four orders of two, only one order fits, since a second would need 4
// units.
TEST_F(OrdersHttp, TheLastUnitsGoToOneOrderOnly) {
    const auto w = product("W-1", 3);
    constexpr int N = 4;
    std::vector<Answer> answers(N);
    std::vector<std::thread> threads;
    for (int i = 0; i < N; ++i)
        threads.emplace_back([&, i] { answers[i] = post_json("/api/orders", order_body(w, 2)); });
    for (auto& t : threads) t.join();
    int sold = 0;
    for (const auto& a : answers) {
        if (a.status == 200) {
            ++sold;
        } else {
            // Each losing order must be refused with 400 and the inventory message, not with some
            // other failure.
            EXPECT_EQ(a.status, 400) << a.body;
            EXPECT_EQ(a.json()["error"], "Not enough inventory for W-1.");
        }
    }
    EXPECT_EQ(sold, 1);
    // 3 - 2 = 1 unit remains after the single sale.
    EXPECT_EQ(get("/api/products/" + std::to_string(w)).json()["on_hand"], 1);
}

}  // namespace
}  // namespace pellix::testing
