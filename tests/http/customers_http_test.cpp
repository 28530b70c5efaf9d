// The customer and shipment endpoints through the real server: bodies, query
// parameters, status codes, and that refused requests change nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "customers/customers.h"
#include "ledger/accounting.h"
#include "store/db.h"
#include "support/db_checks.h"
#include "support/orders_fixture.h"

namespace pellix::testing {
namespace {

// Dumps every table a customer or shipment request can write, plus the snapshot count. Equal
// strings before and after a request mean it wrote nothing.
std::string customers_state() {
    auto conn = store::get_conn();
    return rows_text(conn, {"customers", "shipments", "orders", "transactions", "postings"}) +
           "snapshots: " + std::to_string(snapshot_count());
}

// Adds to OrdersServer a helper that places a real cash order over HTTP, for linking to customers
// and shipments.
class CustomersHttp : public OrdersServer {
protected:
    // Each call makes a product with a new counter-based SKU ("W-1", "W-2", …), so repeated calls
    // never reuse one. It then orders one unit paid in cash and returns the order id.
    std::int64_t order() {
        const auto w = product("W-" + std::to_string(++products_), 5);
        const Answer a = post_json(
            "/api/orders",
            Record{{"items", Record::array({Record{{"product_id", w}, {"quantity", 1}}})}, {"payment_method", "cash"}});
        EXPECT_EQ(a.status, 200) << a.body;
        return a.json()["id"].get<std::int64_t>();
    }

private:
    // Counter behind the SKU names; it is per fixture instance, so it restarts for each test.
    int products_ = 0;
};

TEST_F(CustomersHttp, CustomersAreCreatedFoundEditedAndDeleted) {
    // The asserts below show the name trimmed, state upper-cased, the numeric zip stored as the
    // string "19104", country defaulting to US, and an empty orders array.
    const Answer created = post_json(
        "/api/customers", Record{{"name", " Anna "}, {"email", "anna@x.com"}, {"state", "pa"}, {"zip", 19104}});
    ASSERT_EQ(created.status, 200) << created.body;
    const Record anna = created.json();
    EXPECT_EQ(anna["name"], "Anna");
    EXPECT_EQ(anna["state"], "PA");
    EXPECT_EQ(anna["zip"], "19104");
    EXPECT_EQ(anna["country"], "US");
    EXPECT_EQ(anna["orders"], Record::array());
    const std::string id = std::to_string(anna["id"].get<std::int64_t>());
    ASSERT_EQ(post_json("/api/customers", Record{{"name", "Joanna"}, {"phone", "555-0101"}}).status, 200);
    ASSERT_EQ(post_json("/api/customers", Record{{"name", "Zoe"}, {"email", "andy@x.com"}}).status, 200);

    // An order linked to Anna shows in her history and the list's figures.
    const auto o = order();
    {
        auto conn = store::get_conn();
        customers::link_order_to_customer(conn, o, anna["id"].get<std::int64_t>());
    }
    // A trailing slash on the customer path is accepted.
    const Answer got = get("/api/customers/" + id + "/");
    ASSERT_EQ(got.status, 200) << got.body;
    EXPECT_EQ(got.json()["order_count"], 1);
    // The single one-unit order counts as 1000 cents. The list below reports the same amount as
    // lifetime_value in dollars: 1000 / 100 = 10.0.
    EXPECT_EQ(got.json()["lifetime_cents"], 1000);
    EXPECT_EQ(got.json()["orders"][0]["id"], o);

    const Answer all = get("/api/customers");
    ASSERT_EQ(all.status, 200) << all.body;
    // The customer list is a bare JSON array, not an object with a count.
    ASSERT_EQ(all.json().size(), 3u);
    EXPECT_EQ(all.json()[0]["name"], "Anna");
    EXPECT_EQ(all.json()[0]["lifetime_value"], 10.0);
    // Search matches phone text: only Joanna's phone contains "0101".
    const Answer searched = get("/api/customers?search=0101");
    ASSERT_EQ(searched.status, 200) << searched.body;
    ASSERT_EQ(searched.json().size(), 1u);
    EXPECT_EQ(searched.json()[0]["name"], "Joanna");

    // "an" returns Anna by her name and Zoe by her email "andy@…", but not Joanna, whose name only
    // contains "an" in the middle. Each hit carries just id, name, email and state.
    const Answer typed = get("/api/customers/typeahead?q=an");
    ASSERT_EQ(typed.status, 200) << typed.body;
    ASSERT_EQ(typed.json().size(), 2u);
    EXPECT_EQ(typed.json()[0],
              (Record{{"id", anna["id"]}, {"name", "Anna"}, {"email", "anna@x.com"}, {"state", "PA"}}));
    EXPECT_EQ(typed.json()[1]["name"], "Zoe");
    // Without q the typeahead gives an empty array rather than every customer.
    EXPECT_EQ(get("/api/customers/typeahead").json(), Record::array());

    // A partial update: the empty email becomes null, notes are set, the name is kept, and the
    // response still carries order_count.
    const Answer updated = post_json("/api/customers/" + id, Record{{"email", ""}, {"notes", "vip"}});
    ASSERT_EQ(updated.status, 200) << updated.body;
    EXPECT_TRUE(updated.json()["email"].is_null());
    EXPECT_EQ(updated.json()["notes"], "vip");
    EXPECT_EQ(updated.json()["name"], "Anna");
    EXPECT_EQ(updated.json()["order_count"], 1);

    // Deleting answers with the deleted name. Afterwards the customer is not found, but the linked
    // order is still readable.
    const Answer deleted = post("/api/customers/delete/" + id, "");
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    EXPECT_EQ(deleted.json(), (Record{{"deleted", true}, {"name", "Anna"}}));
    EXPECT_EQ(get("/api/customers/" + id).json()["error"], "Customer " + id + " not found.");
    EXPECT_EQ(get("/api/orders/" + std::to_string(o)).status, 200);
}

TEST_F(CustomersHttp, ShipmentsAreLoggedListedAndEdited) {
    const auto o = order();
    const std::string oid = std::to_string(o);
    // Every field is sent as a string. The asserts show the carrier lower-cased, "4.50" dollars
    // stored as 450 cents, the USPS tracking URL built from the number, and a postage expense
    // posted because post_expense is "true".
    const Answer logged = post_json("/api/shipments", Record{{"order_id", oid},
                                                             {"carrier", "USPS"},
                                                             {"ship_date", "2025-03-09"},
                                                             {"tracking_number", "EC123456789US"},
                                                             {"weight_oz", "12.5"},
                                                             {"postage_dollars", "4.50"},
                                                             {"post_expense", "true"},
                                                             {"payment_method", "venmo"}});
    ASSERT_EQ(logged.status, 200) << logged.body;
    const Record s = logged.json();
    EXPECT_EQ(s["carrier"], "usps");
    EXPECT_EQ(s["weight_oz"], 12.5);
    EXPECT_EQ(s["postage_cents"], 450);
    EXPECT_EQ(s["tracking_url"], "https://tools.usps.com/go/TrackConfirmAction?tLabels=EC123456789US");
    ASSERT_TRUE(s["postage_txn_id"].is_number());
    {
        auto conn = store::get_conn();
        // The postage transaction is dated to ship_date and tagged with source_module "shipments".
        const Record entry = ledger::serialize_transaction(conn, s["postage_txn_id"].get<std::int64_t>());
        EXPECT_EQ(entry["source_module"], "shipments");
        EXPECT_EQ(entry["txn_date"], "2025-03-09");
    }

    // postage_cents "0" wins over postage_dollars 3.25, so postage is 0. With no post_expense, no
    // transaction is posted.
    const Answer zero = post_json("/api/shipments", Record{{"order_id", o},
                                                           {"carrier", "ups"},
                                                           {"ship_date", "2025-03-10"},
                                                           {"postage_cents", "0"},
                                                           {"postage_dollars", 3.25}});
    ASSERT_EQ(zero.status, 200) << zero.body;
    EXPECT_EQ(zero.json()["postage_cents"], 0);
    EXPECT_TRUE(zero.json()["postage_txn_id"].is_null());
    const std::string sid = std::to_string(zero.json()["id"].get<std::int64_t>());

    // Filtering by order returns both shipments, with the later one first.
    const Answer of_order = get("/api/shipments?order_id=" + oid);
    ASSERT_EQ(of_order.status, 200) << of_order.body;
    ASSERT_EQ(of_order.json().size(), 2u);
    EXPECT_EQ(of_order.json()[0]["id"], zero.json()["id"]);
    // limit caps the rows; each row carries the parent order's order_number.
    const Answer latest = get("/api/shipments?limit=1");
    ASSERT_EQ(latest.status, 200) << latest.body;
    ASSERT_EQ(latest.json().size(), 1u);
    EXPECT_EQ(latest.json()[0]["order_number"], "PX-20250310-001");
    // The order list reports how many shipments each order has.
    EXPECT_EQ(get("/api/orders").json()[0]["shipment_count"], 2);

    // Changing the tracking number recomputes the URL for the stored carrier (ups here). A
    // whole-number weight is kept as 3.
    const Answer edited = post_json("/api/shipments/" + sid,
                                    Record{{"tracking_number", "1Z999AA10123456784"}, {"weight_oz", 3}, {"notes", ""}});
    ASSERT_EQ(edited.status, 200) << edited.body;
    EXPECT_EQ(edited.json()["tracking_url"], "https://www.ups.com/track?tracknum=1Z999AA10123456784");
    EXPECT_EQ(edited.json()["weight_oz"], 3);
    // An empty body changes nothing and returns the shipment as it stands.
    EXPECT_EQ(post("/api/shipments/" + sid, "").json(), edited.json());
}

TEST_F(CustomersHttp, BadRequestsAreRefusedAndChangeNothing) {
    const auto o = order();
    const std::string oid = std::to_string(o);
    const Answer c = post_json("/api/customers", Record{{"name", "Ada"}});
    ASSERT_EQ(c.status, 200) << c.body;
    const std::string cid = std::to_string(c.json()["id"].get<std::int64_t>());
    // A shipment needs only order_id and carrier.
    const Answer s = post_json("/api/shipments", Record{{"order_id", o}, {"carrier", "usps"}});
    ASSERT_EQ(s.status, 200) << s.body;
    const std::string sid = std::to_string(s.json()["id"].get<std::int64_t>());
    struct Case {
        std::string method, path, body, error;  // an empty error: any message
    };
    // The state is compared after each case, so a write is pinned to the request that made it. An
    // empty body to POST /api/customers behaves like an empty object (name required), whereas
    // "[1]" is "Invalid JSON". For non-numeric path ids and unparsable query values only the 400
    // is checked.
    const std::vector<Case> cases = {
        {"GET", "/api/customers/abc", "", ""},
        {"GET", "/api/customers/999", "", "Customer 999 not found."},
        {"POST", "/api/customers", "[1]", "Invalid JSON"},
        {"POST", "/api/customers", "\"Ada\"", "Invalid JSON"},
        {"POST", "/api/customers", "{name", "Invalid JSON"},
        {"POST", "/api/customers", "", "Customer name is required."},
        {"POST", "/api/customers", "{\"name\": \" \", \"email\": \"a@b.c\"}", "Customer name is required."},
        {"POST", "/api/customers/abc", "{}", ""},
        {"POST", "/api/customers/0", "{\"name\": \"B\"}", "Valid customer_id is required."},
        {"POST", "/api/customers/999", "{\"name\": \"B\"}", "Customer 999 not found."},
        {"POST", "/api/customers/" + cid, "[1]", "Invalid JSON"},
        {"POST", "/api/customers/delete/abc", "", ""},
        {"POST", "/api/customers/delete/999", "", "Customer 999 not found."},
        {"GET", "/api/shipments?order_id=abc", "", ""},
        {"GET", "/api/shipments?limit=many", "", ""},
        {"POST", "/api/shipments", "[]", "Invalid JSON"},
        {"POST", "/api/shipments", "{\"carrier\": \"usps\"}", "order_id is required."},
        {"POST", "/api/shipments", "{\"order_id\": \"abc\", \"carrier\": \"usps\"}",
         "order_id must be a whole number."},
        {"POST", "/api/shipments", "{\"order_id\": " + oid + "}", "carrier is required."},
        {"POST", "/api/shipments", "{\"order_id\": " + oid + ", \"carrier\": \"pony\"}",
         "Invalid carrier 'pony'. Valid: dhl, fedex, manual, other, ups, usps."},
        {"POST", "/api/shipments", "{\"order_id\": " + oid + ", \"carrier\": \"usps\", \"weight_oz\": \"heavy\"}",
         "weight_oz must be a number."},
        {"POST", "/api/shipments", "{\"order_id\": " + oid + ", \"carrier\": \"usps\", \"weight_oz\": [1]}",
         "weight_oz must be a number."},
        {"POST", "/api/shipments", "{\"order_id\": " + oid + ", \"carrier\": \"usps\", \"postage_cents\": \"x\"}",
         "postage_cents must be a whole number."},
        {"POST", "/api/shipments", "{\"order_id\": " + oid + ", \"carrier\": \"usps\", \"postage_dollars\": \"lots\"}",
         ""},
        {"POST", "/api/shipments", "{\"order_id\": " + oid + ", \"carrier\": \"usps\", \"postage_dollars\": -1}",
         "Postage cannot be negative."},
        {"POST", "/api/shipments",
         "{\"order_id\": " + oid + ", \"carrier\": \"usps\", \"postage_dollars\": 4.5, \"post_expense\": true}",
         "payment_method is required when post_expense is True."},
        {"POST", "/api/shipments",
         "{\"order_id\": " + oid +
             ", \"carrier\": \"usps\", \"postage_dollars\": 4.5, \"post_expense\": true, \"payment_method\": \"iou\"}",
         "Payment method 'iou' has no accounting account mapping."},
        {"POST", "/api/shipments", "{\"order_id\": 999, \"carrier\": \"usps\"}", "Order 999 not found."},
        {"POST", "/api/shipments/abc", "{}", ""},
        {"POST", "/api/shipments/0", "{}", "Valid shipment_id is required."},
        {"POST", "/api/shipments/999", "{}", "Shipment 999 not found."},
        {"POST", "/api/shipments/" + sid, "[1]", "Invalid JSON"},
        {"POST", "/api/shipments/" + sid, "{\"weight_oz\": \"1 lb\"}", "weight_oz must be a number."},
    };
    // Taken after the setup order, customer and shipment have been written.
    const std::string before = customers_state();
    for (const auto& c : cases) {
        const Answer a = c.method == "GET" ? get(c.path) : post(c.path, c.body);
        EXPECT_EQ(a.status, 400) << c.method << " " << c.path << " " << c.body << ": " << a.body;
        if (!c.error.empty()) {
            EXPECT_EQ(a.json()["error"], c.error) << c.path << " " << c.body;
        }
        EXPECT_EQ(customers_state(), before) << c.path << " " << c.body;
    }
}

}  // namespace
}  // namespace pellix::testing
