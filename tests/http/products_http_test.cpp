// The product and movement endpoints through the real server: bodies,
// status codes, routing of the suffixed paths, and that refused requests
// change nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/dates.h"
#include "store/db.h"
#include "support/db_checks.h"
#include "support/live_server.h"

namespace pellix::testing {
namespace {

// Fixed time for every request, so the dates the server writes are known in advance.
constexpr const char* NOW = "2025-03-10T09:00:00";

class ProductsHttp : public LiveServer {
protected:
    // The clock is pinned after the server fixture is set up and released before that fixture is
    // torn down.
    void SetUp() override {
        LiveServer::SetUp();
        base::set_fixed_clock(NOW);
    }
    void TearDown() override {
        base::set_fixed_clock(std::nullopt);
        LiveServer::TearDown();
    }

    // Every product and movement row and the number of snapshots, as one text.
    std::string state() {
        // Opens its own connection. Equal text before and after a request means no product,
        // movement or snapshot was written.
        auto conn = store::get_conn();
        return rows_text(conn, {"products", "inventory_movements"}) + "snapshots: " + std::to_string(snapshot_count());
    }

    // Creates a product with unit cost "4.00" as text and a sale price of 10 as a number, and
    // returns its id. starting_qty defaults to 0.
    std::int64_t product(const std::string& sku, int starting_qty = 0) {
        const Answer a = post_json("/api/products", Record{{"sku", sku},
                                                           {"name", "Item " + sku},
                                                           {"unit_cost", "4.00"},
                                                           {"sale_price", 10},
                                                           {"starting_qty", starting_qty}});
        EXPECT_EQ(a.status, 200) << a.body;
        return a.json()["id"].get<std::int64_t>();
    }
};

TEST_F(ProductsHttp, ProductsAreCreatedReadUpdatedAndListed) {
    // b-2 is created first, yet the list below puts A-1 before it.
    const auto b = product("b-2", 3);
    product("A-1");
    const Answer got = get("/api/products/" + std::to_string(b));
    ASSERT_EQ(got.status, 200) << got.body;
    EXPECT_EQ(got.json()["on_hand"], 3);
    // "4.00" is stored and read back as the number 4.
    EXPECT_DOUBLE_EQ(got.json()["unit_cost"].get<double>(), 4.0);

    // is_active false deactivates b-2, while A-1 stays active.
    const Answer updated = post_json("/api/products/" + std::to_string(b),
                                     Record{{"name", "Renamed"}, {"is_active", false}, {"sku", nullptr}});
    ASSERT_EQ(updated.status, 200) << updated.body;
    EXPECT_EQ(updated.json()["name"], "Renamed");
    EXPECT_EQ(updated.json()["sku"], "b-2");  // null keeps the stored value
    EXPECT_EQ(updated.json()["is_active"], false);

    // The plain listing includes inactive products, so both appear.
    const Answer all = get("/api/products");
    ASSERT_EQ(all.status, 200);
    ASSERT_EQ(all.json().size(), 2u);
    EXPECT_EQ(all.json()[0]["sku"], "A-1");
    EXPECT_EQ(all.json()[1]["sku"], "b-2");
    EXPECT_EQ(get("/api/products?active_only=0").json().size(), 2u);
    // Both "1" and "yes" filter the list, leaving only the active A-1.
    EXPECT_EQ(get("/api/products?active_only=1").json().size(), 1u);
    EXPECT_EQ(get("/api/products?active_only=yes").json().size(), 1u);
}

TEST_F(ProductsHttp, BadRequestsAnswer400AndWriteNothing) {
    // W starts with one unit, so the sale of 2 in the cases below is more than is on hand.
    const auto id = product("W", 1);
    const std::string path = "/api/products/" + std::to_string(id);
    struct Case {
        std::string target;
        std::string body;
        std::string message;
    };
    // The cases cover bad JSON shapes, missing and malformed fields, a duplicate SKU, unknown and
    // non-numeric ids, and movements refused for their type, stock or price.
    const std::vector<Case> cases = {
        {"/api/products", "[1]", "Invalid JSON"},
        {"/api/products", "{}", "SKU and Product Name are required."},
        {"/api/products", R"({"sku":"N","name":"N","starting_qty":"many","sale_price":1})",
         "Starting quantity must be a whole number."},
        {"/api/products", R"({"sku":"N","name":"N","starting_qty":-1,"sale_price":1})",
         "Starting quantity cannot be negative."},
        {"/api/products", R"({"sku":"N","name":"N","unit_cost":"abc","sale_price":1})",
         "Unit cost must be a valid number."},
        {"/api/products", R"({"sku":"N","name":"N","sale_price":"1.x"})", "Sale price must be a valid number."},
        {"/api/products", R"({"sku":"N","name":"N","sale_price":1,"reorder_point":"x"})",
         "Reorder point must be a whole number."},
        {"/api/products", R"({"sku":"N","name":"N"})", "For-sale products need a real sale price above $0.00."},
        {"/api/products", R"({"sku":"W","name":"N","sale_price":1})", "SKU already exists."},
        {"/api/products/abc", R"({"name":"x"})", "Invalid id in path: 'abc'"},
        {"/api/products/999", R"({"name":"x"})", "Product not found."},
        {path, R"({"type":"thing"})", "Pick a valid product type from the list."},
        {path, "\"text\"", "Invalid JSON"},
        {path + "/production-minutes", R"({"minutes":"lots"})", "minutes must be a valid number."},
        {"/api/products/0/production-minutes", R"({"minutes":1})", "Valid product_id required."},
        {"/api/products/999/production-minutes", R"({"minutes":1})", "Product 999 not found."},
        {"/api/products/x/production-minutes", R"({"minutes":1})", "Invalid id in path: 'x'"},
        {"/api/movements", "[]", "Invalid JSON"},
        {"/api/movements", R"({"product_id":"one","movement_type":"sale","quantity":1})",
         "product_id must be a whole number."},
        {"/api/movements", R"({"product_id":1,"movement_type":"sale","quantity":"two"})",
         "quantity must be a whole number."},
        {"/api/movements", R"({"product_id":1,"movement_type":"teleport","quantity":1})", "Invalid movement type."},
        {"/api/movements", R"({"movement_type":"sale","quantity":1})",
         "Product, movement type, and positive quantity are required."},
        {"/api/movements", R"({"product_id":)" + std::to_string(id) + R"(,"movement_type":"sale","quantity":2})",
         "Not enough inventory on hand for this movement."},
        {"/api/movements",
         R"({"product_id":)" + std::to_string(id) +
             R"(,"movement_type":"sale","quantity":1,"sale_price_snapshot":"0"})",
         "Sale movements need a sale price above $0.00 unless the product is promo."},
        {"/api/movements",
         R"({"product_id":)" + std::to_string(id) +
             R"(,"movement_type":"sale","quantity":1,"sale_price_snapshot":"free"})",
         "sale_price_snapshot must be a valid number."},
    };
    // Captured once, so the single comparison at the end catches a write by any case.
    const std::string before = state();
    for (const auto& c : cases) {
        const Answer a = post(c.target, c.body);
        EXPECT_EQ(a.status, 400) << c.target << " " << c.body << " " << a.body;
        // The message is read only on a 400, so a wrong status is reported once instead of being
        // followed by a failed JSON read.
        if (a.status == 400) {
            EXPECT_EQ(a.json()["error"], c.message) << c.target << " " << c.body;
        }
    }
    // Read failures include non-numeric ids, unparsable query values and an unknown product, and
    // all of them answer 400.
    for (const std::string target :
         {"/api/products/abc", "/api/products/x/price-calc", "/api/products/1/price-calc?hourly_rate=fast",
          "/api/movements?limit=ten", "/api/products/999"}) {
        const Answer a = get(target);
        EXPECT_EQ(a.status, 400) << target << " " << a.body;
    }
    // The GET wording for an unknown product differs from the POST wording, "Product not found."
    EXPECT_EQ(get("/api/products/999").json()["error"], "Product with id 999 not found");
    EXPECT_EQ(state(), before);
}

TEST_F(ProductsHttp, MovementsAreRecordedListedAndMoveStock) {
    const auto id = product("W", 2);
    // Counted before the movement, so the check below does not depend on what product creation
    // wrote.
    const auto snapshots = snapshot_count();
    // The string id and quantity, capitalised type and empty price snapshot check the server's
    // coercion.
    const Answer made = post_json("/api/movements", Record{{"product_id", std::to_string(id)},
                                                           {"movement_type", "Sale"},
                                                           {"quantity", "2"},
                                                           {"reference", "ORD-1"},
                                                           {"sale_price_snapshot", ""}});
    ASSERT_EQ(made.status, 200) << made.body;
    EXPECT_EQ(made.json()["movement_type"], "sale");
    // The empty snapshot falls back to the product's sale price of 10.
    EXPECT_DOUBLE_EQ(made.json()["sale_price_snapshot"].get<double>(), 10.0);
    EXPECT_EQ(snapshot_count(), snapshots + 1);
    // 2 on hand less 2 sold leaves 0.
    EXPECT_EQ(get("/api/products/" + std::to_string(id)).json()["on_hand"], 0);

    // The purchase of 5 is now the newest movement.
    ASSERT_EQ(
        post_json("/api/movements", Record{{"product_id", id}, {"movement_type", "purchase"}, {"quantity", 5}}).status,
        200);
    // With limit 1, only the newest movement comes back, which is the purchase. Without a limit,
    // both are listed.
    const Answer listed = get("/api/movements?limit=1");
    ASSERT_EQ(listed.status, 200);
    EXPECT_EQ(listed.json()["ok"], true);
    ASSERT_EQ(listed.json()["movements"].size(), 1u);
    EXPECT_EQ(listed.json()["movements"][0]["movement_type"], "purchase");
    EXPECT_EQ(get("/api/movements").json()["movements"].size(), 2u);
}

TEST_F(ProductsHttp, LowStockPriceCalcAndProductionMinutes) {
    const auto id = product("W", 1);
    // A reorder_point of 3 with only 1 on hand puts W below its point.
    ASSERT_EQ(post_json("/api/products/" + std::to_string(id), Record{{"reorder_point", 3}}).status, 200);
    const Answer low = get("/api/inventory/low-stock");
    ASSERT_EQ(low.status, 200);
    EXPECT_EQ(low.json()["ok"], true);
    // W is the only product, so it produces the only alert.
    EXPECT_EQ(low.json()["count"], 1);
    EXPECT_EQ(low.json()["alerts"][0]["shortage"], 3);

    // The suffixed routes are not taken for the plain product route.
    const Answer minutes =
        post_json("/api/products/" + std::to_string(id) + "/production-minutes", Record{{"minutes", "30"}});
    ASSERT_EQ(minutes.status, 200) << minutes.body;
    // The answer is the product's own record, with no production_minutes field.
    EXPECT_EQ(minutes.json()["id"], id);
    EXPECT_FALSE(minutes.json().contains("production_minutes"));

    // Both rates are passed explicitly here, and the answer carries the suggested price.
    const Answer calc = get("/api/products/" + std::to_string(id) + "/price-calc?hourly_rate=20&margin_pct=40");
    ASSERT_EQ(calc.status, 200) << calc.body;
    EXPECT_EQ(calc.json()["ok"], true);
    EXPECT_DOUBLE_EQ(calc.json()["suggested_price"].get<double>(), 23.33);
    // With no query, the calculation reports a rate of 20 and a margin of 40, the same values
    // passed explicitly above.
    const Answer defaults = get("/api/products/" + std::to_string(id) + "/price-calc");
    EXPECT_DOUBLE_EQ(defaults.json()["desired_hourly_rate"].get<double>(), 20.0);
    EXPECT_DOUBLE_EQ(defaults.json()["target_margin_pct"].get<double>(), 40.0);
    // An unknown product on the price route uses the "Product N not found." wording.
    EXPECT_EQ(get("/api/products/999/price-calc").json()["error"], "Product 999 not found.");
}

TEST_F(ProductsHttp, ProductProfitability) {
    // Sells 2 of the 3 units at the sale price of 10 that product() sets.
    const auto id = product("W", 3);
    ASSERT_EQ(
        post_json("/api/movements", Record{{"product_id", id}, {"movement_type", "sale"}, {"quantity", 2}}).status,
        200);
    const Answer r = get("/api/reports/product-profitability?date_from=2025-03-01&date_to=2025-03-31");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["ok"], true);
    EXPECT_EQ(r.json()["products"][0]["units_sold"], 2);
    // 2 units at 10 give a revenue of 20 within March.
    EXPECT_DOUBLE_EQ(r.json()["totals"]["revenue"].get<double>(), 20.0);
    // The sale is dated by the fixed clock on 10 March, so a range ending 28 February counts no
    // units but still lists the product.
    EXPECT_EQ(get("/api/reports/product-profitability?date_to=2025-02-28").json()["products"][0]["units_sold"], 0);
    // A date that is not in YYYY-MM-DD form is refused with 400.
    const Answer bad = get("/api/reports/product-profitability?date_from=March");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.json()["error"], "date_from must be a date (YYYY-MM-DD).");
}

}  // namespace
}  // namespace pellix::testing
