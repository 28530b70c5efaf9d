// The production build: a "production" movement consumes the product's bill
// of materials and moves its cost from raw materials to finished goods.

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/dates.h"
#include "ledger/constants.h"
#include "materials/materials.h"
#include "products/products.h"
#include "store/db.h"
#include "support/db_checks.h"
#include "support/temp_data.h"

namespace pellix::products {
namespace {

using testing::account_id;
using testing::rows_text;
using testing::snapshot_count;
using testing::validation_error_of;

// Fixed time that SetUp installs as the clock and TearDown removes, so dates written during a
// build do not depend on when the test runs.
constexpr const char* NOW = "2025-03-10T09:00:00";

// Dumps every table a build can touch, plus the snapshot count, as one string; comparing it before
// and after a refused build shows that nothing at all was written.
std::string state() {
    auto conn = store::get_conn();
    return rows_text(conn, {"inventory_movements", "materials", "material_movements", "transactions", "postings"}) +
           "snapshots: " + std::to_string(snapshot_count());
}

// Copies the view into a std::string before asking the shared helper for the account's balance.
std::int64_t balance(std::string_view account) { return testing::account_balance(std::string(account)); }

// One text line per consume_production movement, in id order: material id, signed quantity dumped
// through Record (so a consumption of 4 prints as "-4.0"), cost in cents, 1 or 0 for whether a
// ledger transaction is linked, and the reason.
std::vector<std::string> consumption_rows() {
    auto conn = store::get_conn();
    SQLite::Statement q(conn,
                        "SELECT material_id, quantity, total_cost_cents, transaction_id IS NOT NULL, reason"
                        " FROM material_movements WHERE movement_type = 'consume_production' ORDER BY id");
    std::vector<std::string> out;
    while (q.executeStep())
        out.push_back(std::to_string(q.getColumn(0).getInt64()) + " " + Record(q.getColumn(1).getDouble()).dump() +
                      " " + std::to_string(q.getColumn(2).getInt64()) + " " + std::to_string(q.getColumn(3).getInt()) +
                      " " + q.getColumn(4).getString());
    return out;
}

class Production : public testing::InitializedDb {
protected:
    // Each test starts with a single product, MUG, whose unit cost of 4.0 is what the costing test
    // compares the rolled-up bill against.
    void SetUp() override {
        InitializedDb::SetUp();
        base::set_fixed_clock(NOW);
        auto conn = store::get_conn();
        product_ = create_product(conn, {.sku = "MUG", .name = "Mug", .unit_cost = 4.0, .sale_price = 10.0})["id"]
                       .get<std::int64_t>();
    }
    // The fixed clock is cleared before the base teardown so it cannot leak into later tests.
    void TearDown() override {
        base::set_fixed_clock(std::nullopt);
        InitializedDb::TearDown();
    }
    // Name and SKU are both set to the SKU. The cost is in cents, as the worked totals below show
    // (125 rolls up as 1.25).
    std::int64_t material(const std::string& sku, double quantity, std::int64_t cost) {
        auto conn = store::get_conn();
        return materials::create_material(
                   conn, {.name = sku, .sku = sku, .quantity_on_hand = quantity, .cost_per_unit = cost})["id"]
            .get<std::int64_t>();
    }
    // Replaces MUG's whole bill of materials with these lines.
    void bill(const std::vector<materials::Component>& lines) {
        auto conn = store::get_conn();
        materials::replace_product_materials(conn, product_, lines);
    }
    // Material stock is fractional, so it is read as a double.
    double on_hand(std::int64_t material_id) {
        auto conn = store::get_conn();
        return materials::get_material(conn, material_id)["quantity_on_hand"].get<double>();
    }
    // A "production" movement of MUG. With skip set, the journal is skipped, and the skip test
    // shows that this also skips consuming the bill.
    Record build(std::int64_t units, bool skip = false) {
        return create_movement(
            {.product_id = product_, .movement_type = "production", .quantity = units, .skip_journal = skip});
    }
    std::int64_t product_ = 0;
};

TEST_F(Production, ABuildConsumesTheBillAndMovesItsCost) {
    // Clay needs 1.5 × 2 units × 1.10 waste = 3.3, which leaves 10 − 3.3 = 6.7; glaze needs 0.25 ×
    // 2 = 0.5, which leaves 1 − 0.5 = 0.5.
    const auto clay = material("CLAY", 10, 125);   // 1.5 per unit, 10 % waste
    const auto glaze = material("GLAZE", 1, 333);  // 0.25 per unit
    bill({{.material_id = clay, .quantity_per_unit = 1.5, .waste_factor_percent = 10},
          {.material_id = glaze, .quantity_per_unit = 0.25}});
    const Record m = build(2);
    // 3.3 × 1.25 = 4.125 → 412 (even); 0.5 × 3.33 = 1.665 → 166 or 167 by the double: computed the same way here.
    EXPECT_DOUBLE_EQ(on_hand(clay), 6.7);
    EXPECT_DOUBLE_EQ(on_hand(glaze), 0.5);
    const auto rows = consumption_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], std::to_string(clay) + " -3.3 412 1 Production build: MUG");
    // The glaze cents are read back from the row instead of being written out, because 1.665 can
    // round either way as a double. Skipping past "-0.5 " lands on the cost field.
    const std::int64_t glaze_cents = std::stoll(rows[1].substr(rows[1].find("-0.5 ") + 5));
    // Finished goods gains exactly what raw materials loses, so the two balances are equal and
    // opposite.
    EXPECT_EQ(balance(ledger::ACCT_FINISHED_GOODS_INVENTORY), 412 + glaze_cents);
    EXPECT_EQ(balance(ledger::ACCT_RAW_MATERIALS_INVENTORY), -(412 + glaze_cents));
    auto conn = store::get_conn();
    // The build posts a single transaction. It names the SKU, the unit count and the movement id,
    // and it points back to the movement through source_module and source_id.
    SQLite::Statement t(conn, "SELECT description, source_module, source_id FROM transactions");
    ASSERT_TRUE(t.executeStep());
    EXPECT_EQ(t.getColumn(0).getString(),
              "Production: MUG × 2 (movement #" + std::to_string(m["id"].get<std::int64_t>()) + ")");
    EXPECT_EQ(t.getColumn(1).getString(), "inventory");
    EXPECT_EQ(t.getColumn(2).getInt64(), m["id"].get<std::int64_t>());
}

TEST_F(Production, AShortageRefusesTheWholeBuild) {
    const auto clay = material("CLAY", 3, 100);
    // Two units need 1.5 × 2 × 1.1 = 3.3 clay against 3 on hand. The whole build is refused, and
    // the unchanged state (snapshot count included) shows that nothing was consumed.
    bill({{.material_id = clay, .quantity_per_unit = 1.5, .waste_factor_percent = 10}});
    const std::string before = state();
    EXPECT_EQ(validation_error_of([&] { build(2); }),
              "Not enough material on hand for production: CLAY needs 3.3, has 3.");
    EXPECT_EQ(state(), before);
}

TEST_F(Production, AFreeBillStillConsumesItsMaterials) {
    const auto scrap = material("SCRAP", 5, 0);
    // Two units at 2 each consume 4 of the 5 on hand. The row costs 0 and has no linked
    // transaction, and finished goods stays at 0.
    bill({{.material_id = scrap, .quantity_per_unit = 2}});
    build(2);
    EXPECT_DOUBLE_EQ(on_hand(scrap), 1.0);
    EXPECT_EQ(consumption_rows(),
              (std::vector<std::string>{std::to_string(scrap) + " -4.0 0 0 Production build: MUG"}));
    EXPECT_EQ(balance(ledger::ACCT_FINISHED_GOODS_INVENTORY), 0);
}

TEST_F(Production, SkippingTheJournalOrHavingNoBillOnlyAddsStock) {
    // Without a bill, the build only adds 3 to stock.
    build(3);  // no bill yet
    const auto clay = material("CLAY", 1, 100);
    bill({{.material_id = clay, .quantity_per_unit = 1}});
    // Five units would need 5 clay against 1 on hand, yet no shortage is raised. The stock ends at
    // 3 + 5 = 8 with no consumption rows.
    build(5, true);  // more than the bill could cover: not checked when skipped
    EXPECT_DOUBLE_EQ(on_hand(clay), 1.0);
    EXPECT_EQ(consumption_rows(), std::vector<std::string>{});
    auto conn = store::get_conn();
    EXPECT_EQ(get_product(conn, product_)["on_hand"], 8);
}

TEST_F(Production, AFailedEntryRollsTheBuildBack) {
    const auto clay = material("CLAY", 5, 100);
    bill({{.material_id = clay, .quantity_per_unit = 1}});
    {
        auto conn = store::get_conn();
        // Renaming the account makes the build's journal posting fail after its checks have
        // passed. The connection lives only inside the braces.
        conn.exec("UPDATE accounts SET name = 'Gone' WHERE name = 'Assets:Finished Goods Inventory'");
    }
    const std::string before = state();
    EXPECT_EQ(validation_error_of([&] { build(1); }), "Account not found: Assets:Finished Goods Inventory");
    auto conn = store::get_conn();
    // Only the table rows are compared; the snapshot count is cut off the earlier state.
    EXPECT_EQ(rows_text(conn, {"inventory_movements", "materials", "material_movements", "transactions", "postings"}),
              before.substr(0, before.find("snapshots:")));
}

TEST_F(Production, CostingRowsRollUpEachBill) {
    // Zero stock is enough for costing, which only reads the bill.
    const auto clay = material("CLAY", 0, 125);
    const auto glaze = material("GLAZE", 0, 40);
    bill({{.material_id = clay, .quantity_per_unit = 2, .waste_factor_percent = 10},
          {.material_id = glaze, .quantity_per_unit = 0.5}});
    auto conn = store::get_conn();
    create_product(conn, {.sku = "aa", .name = "Plain", .unit_cost = 1.0, .sale_price = 2.0});
    const Record rows = product_costing_rows(conn);
    ASSERT_EQ(rows.size(), 2u);
    // "aa" comes before "MUG" although lowercase letters sort after uppercase ones by byte value.
    EXPECT_EQ(rows[0]["sku"], "aa");
    EXPECT_EQ(rows[0]["material_lines"], 0);
    EXPECT_DOUBLE_EQ(rows[0]["rolled_material_cost"].get<double>(), 0.0);
    EXPECT_EQ(rows[1]["sku"], "MUG");
    EXPECT_EQ(rows[1]["material_lines"], 2);
    EXPECT_DOUBLE_EQ(rows[1]["rolled_material_cost"].get<double>(), 2.95);  // 2 × 1.25 × 1.1 + 0.5 × 0.4
    // The gap is MUG's unit cost minus the rolled cost: 4.0 − 2.95 = 1.05.
    EXPECT_DOUBLE_EQ(rows[1]["cost_gap"].get<double>(), 1.05);
    EXPECT_EQ(rows[1]["is_active"], true);
}

}  // namespace
}  // namespace pellix::products
