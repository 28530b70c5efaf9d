// The material and bill-of-materials endpoints through the real server:
// aliases, routing order, status codes, and that refused requests change
// nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/dates.h"
#include "store/db.h"
#include "support/db_checks.h"
#include "support/live_server.h"

namespace pellix::testing {
namespace {

// A fixed clock for the whole fixture, so dated writes and snapshots do not depend on the real
// time.
constexpr const char* NOW = "2025-03-10T09:00:00";

class MaterialsHttp : public LiveServer {
protected:
    // The clock is fixed after the server starts. TearDown clears it before the base teardown, so
    // later tests see real time again.
    void SetUp() override {
        LiveServer::SetUp();
        base::set_fixed_clock(NOW);
    }
    void TearDown() override {
        base::set_fixed_clock(std::nullopt);
        LiveServer::TearDown();
    }

    // Rows of the five tables plus the snapshot count. Comparing this text before and after a
    // request shows that a refusal wrote nothing, not even a snapshot.
    std::string state() {
        auto conn = store::get_conn();
        return rows_text(conn, {"materials", "material_movements", "product_materials", "transactions", "postings"}) +
               "snapshots: " + std::to_string(snapshot_count());
    }

    // Creates a material through its alias fields: code for sku, default_unit_cost in dollars, and
    // vendor for supplier. EXPECT is used instead of ASSERT because gtest's ASSERT needs a void
    // function, and this one returns the new id.
    std::int64_t material(const std::string& sku, double quantity = 0) {
        const Answer a = post_json("/api/materials", Record{{"name", "Mat " + sku},
                                                            {"code", sku},
                                                            {"quantity_on_hand", quantity},
                                                            {"default_unit_cost", "2.005"},
                                                            {"vendor", "Acme"}});
        EXPECT_EQ(a.status, 200) << a.body;
        return a.json()["id"].get<std::int64_t>();
    }
};

TEST_F(MaterialsHttp, MaterialsAreCreatedReadAdjustedReceivedAndListed) {
    const auto id = material("M-1", 2);
    const std::string path = "/api/materials/" + std::to_string(id);
    const Answer got = get(path);
    ASSERT_EQ(got.status, 200) << got.body;
    EXPECT_EQ(got.json()["sku"], "M-1");
    EXPECT_EQ(got.json()["cost_per_unit"], 200);  // 200.5 cents to the even cent
    EXPECT_EQ(got.json()["supplier"], "Acme");

    // A text delta of "1.5" added to 2 on hand gives 3.5.
    Answer a = post_json(path + "/adjust", Record{{"delta", "1.5"}, {"note", "count"}});
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json()["quantity_on_hand"].get<double>(), 3.5);
    // The same adjustment through the route with the id after "adjust": 3.5 - 0.5 gives 3.0.
    a = post_json("/api/materials/adjust/" + std::to_string(id), Record{{"delta", -0.5}});
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json()["quantity_on_hand"].get<double>(), 3.0);

    const Answer r =
        post_json(path + "/receive", Record{{"quantity", 1}, {"unit_cost", "6.00"}, {"date", "2025-03-01"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["ok"], true);
    EXPECT_EQ(r.json()["material"]["cost_per_unit"], 300);  // (3 × 200 + 600) / 4
    // Receiving also posts a ledger transaction, whose id is returned.
    EXPECT_TRUE(r.json()["transaction_id"].is_number());

    // POST to the material's own path updates it: 2.5 dollars becomes 250 cents.
    const Answer u = post_json(path, Record{{"default_unit_cost", 2.5}, {"name", "Renamed"}});
    ASSERT_EQ(u.status, 200) << u.body;
    EXPECT_EQ(u.json()["cost_per_unit"], 250);
    EXPECT_EQ(u.json()["name"], "Renamed");

    // The text "no" deactivates the material, and the default listing shows only active ones.
    post_json(path, Record{{"is_active", "no"}});
    EXPECT_EQ(get("/api/materials").json()["total"], 0);
    // active_only=0 includes inactive materials, and "renam" matches "Renamed" regardless of case.
    const Answer all = get("/api/materials?active_only=0&search=renam");
    ASSERT_EQ(all.status, 200);
    EXPECT_EQ(all.json()["total"], 1);
    EXPECT_EQ(all.json()["units"][0], "each");
}

TEST_F(MaterialsHttp, BillsOfMaterialsAreReadAndReplaced) {
    const auto m = material("B-1", 5);
    const Answer p = post_json("/api/products", Record{{"sku", "P"}, {"name", "P"}, {"sale_price", 10}});
    ASSERT_EQ(p.status, 200) << p.body;
    const std::string path = "/api/products/" + std::to_string(p.json()["id"].get<std::int64_t>()) + "/bom";
    const Answer put = post_json(
        path,
        Record{{"components", {{{"material_id", m}, {"quantity_per_unit", "1.5"}, {"waste_factor_percent", 10}}}}});
    ASSERT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(put.json()["components"].size(), 1u);
    const Answer got = get(path);
    ASSERT_EQ(got.status, 200) << got.body;
    EXPECT_EQ(got.json()["ok"], true);
    // The component reads back with the material's sku as material_code.
    EXPECT_EQ(got.json()["components"][0]["material_code"], "B-1");
}

TEST_F(MaterialsHttp, AProductionMovementConsumesTheBillUnlessSkipped) {
    const auto m = material("C-1", 4);
    const Answer p = post_json("/api/products", Record{{"sku", "P"}, {"name", "P"}, {"sale_price", 10}});
    const auto product = p.json()["id"].get<std::int64_t>();
    ASSERT_EQ(post_json("/api/products/" + std::to_string(product) + "/bom",
                        Record{{"components", {{{"material_id", m}, {"quantity_per_unit", 1}}}}})
                  .status,
              200);
    // extra is merged over the base body, so a key in extra replaces the one already there.
    const auto produce = [&](const Record& extra) {
        Record body{{"product_id", product}, {"movement_type", "production"}, {"quantity", 3}};
        body.update(extra);
        return post_json("/api/movements", body);
    };
    // "yes" skips the journal, and the material on hand stays at 4.
    Answer a = produce(Record{{"skip_journal", "yes"}});
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(get("/api/materials/" + std::to_string(m)).json()["quantity_on_hand"].get<double>(), 4.0);
    // Without the skip, 3 units × 1 per unit consume 3 of the 4 on hand, leaving 1.
    a = produce(Record::object());
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(get("/api/materials/" + std::to_string(m)).json()["quantity_on_hand"].get<double>(), 1.0);
    const std::string before = state();
    // A third run needs 3 with 1 on hand; it is refused and the state must not change.
    a = produce(Record::object());
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.json()["error"], "Not enough material on hand for production: C-1 needs 3, has 1.");
    EXPECT_EQ(state(), before);
}

TEST_F(MaterialsHttp, BadRequestsAnswer400AndWriteNothing) {
    const auto id = material("M", 1);
    const std::string path = "/api/materials/" + std::to_string(id);
    const Answer p = post_json("/api/products", Record{{"sku", "P"}, {"name", "P"}, {"sale_price", 10}});
    const std::string bom = "/api/products/" + std::to_string(p.json()["id"].get<std::int64_t>()) + "/bom";
    struct Case {
        std::string target;
        std::string body;
        std::string message;
    };
    // "code":"M" repeats the sku of the material created above. The path "/api/materials/adjust/x"
    // reports 'x', which shows the adjust route is matched before the plain id route.
    // unit_cost_cents errors are reported under the name unit_cost.
    const std::vector<Case> cases = {
        {"/api/materials", "[1]", "Invalid JSON"},
        {"/api/materials", "{}", "Material name is required."},
        {"/api/materials", R"({"name":"N","sku":"X","quantity_on_hand":"lots"})", "quantity_on_hand must be a number."},
        {"/api/materials", R"({"name":"N","sku":"X","cost_per_unit":"cheap"})",
         "cost_per_unit must be a whole number."},
        {"/api/materials", R"({"name":"N","sku":"X","cost_per_unit":-1})", "cost_per_unit cannot be negative."},
        {"/api/materials", R"({"name":"N","code":"M"})", "Material sku already exists."},
        {"/api/materials/abc", R"({"name":"x"})", "Invalid id in path: 'abc'"},
        {"/api/materials/999", R"({"name":"x"})", "Material 999 not found."},
        {path + "/adjust", R"({"delta":"some"})", "delta must be a number."},
        {path + "/adjust", R"({})", "delta cannot be zero."},
        {path + "/adjust", R"({"delta":-2})", "Quantity adjustment would make quantity_on_hand negative."},
        {"/api/materials/adjust/x", R"({"delta":1})", "Invalid id in path: 'x'"},
        {path + "/receive", R"({"quantity":"two","unit_cost":1})", "quantity must be a number."},
        {path + "/receive", R"({"quantity":1,"unit_cost_cents":"x"})", "unit_cost must be a whole number."},
        {path + "/receive", R"({"quantity":1})", "Unit cost must be greater than zero."},
        {path + "/receive", "\"text\"", "Invalid JSON"},
        {bom, R"({"components":[{"material_id":"one","quantity_per_unit":1}]})", "material_id must be a whole number."},
        {bom, R"({"components":[{"material_id":1,"quantity_per_unit":"x"}]})",
         "Quantity per unit must be a valid number."},
        {bom, R"({"components":"all"})", "components must be a list."},
        {bom, R"({"components":[{"material_id":999,"quantity_per_unit":1}]})", "One of the materials was not found."},
        {"/api/products/0/bom", R"({"components":[]})", "Product is required."},
        {"/api/products/y/bom", R"({"components":[]})", "Invalid id in path: 'y'"},
    };
    // Captured after the setup writes, so only the refused requests are measured.
    const std::string before = state();
    for (const auto& c : cases) {
        const Answer a = post(c.target, c.body);
        EXPECT_EQ(a.status, 400) << c.target << " " << c.body << " " << a.body;
        EXPECT_EQ(a.json()["error"], c.message) << c.target << " " << c.body;
    }
    EXPECT_EQ(state(), before);
    // Reads refuse a zero or non-numeric id with 400 too.
    EXPECT_EQ(get("/api/materials/0").status, 400);
    EXPECT_EQ(get("/api/materials/abc").status, 400);
    EXPECT_EQ(get("/api/products/abc/bom").status, 400);
}

}  // namespace
}  // namespace pellix::testing
