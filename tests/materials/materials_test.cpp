/*
 * Tests the materials inventory: creating, updating and adjusting materials, receiving purchases
 * that post to the ledger, the movement subledger, listing, product bills of materials and the
 * schema step. Each helper and test step opens its own connection from store::get_conn. state()
 * joins the text of the five tables these calls touch with the snapshot count, and an unchanged
 * state() is how refusals are proven. subledger() lists a material's movements in insert order, so
 * quantities and costs can be checked line by line.
 */
#include "materials/materials.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/dates.h"
#include "ledger/constants.h"
#include "store/db.h"
#include "support/db_checks.h"
#include "support/temp_data.h"

namespace pellix::materials {
namespace {

using testing::account_id;
using testing::rows_text;
using testing::snapshot_count;
using testing::validation_error_of;

constexpr char NOW[] = "2025-03-10T09:00:00";

// Covers both the materials tables and the ledger tables, since receiving a purchase writes to
// both. The snapshot count is appended so that a refusal which takes a snapshot also shows up.
std::string state() {
    auto conn = store::get_conn();
    return rows_text(conn, {"materials", "material_movements", "product_materials", "transactions", "postings"}) +
           "snapshots: " + std::to_string(snapshot_count());
}

std::int64_t balance(std::string_view account) { return testing::account_balance(std::string(account)); }

// The subledger rows of a material as "type quantity total_cost_cents".
std::vector<std::string> subledger(std::int64_t material_id) {
    auto conn = store::get_conn();
    SQLite::Statement q(conn,
                        "SELECT movement_type, quantity, total_cost_cents FROM material_movements"
                        " WHERE material_id = ? ORDER BY id");
    q.bind(1, material_id);
    std::vector<std::string> out;
    while (q.executeStep())
        out.push_back(q.getColumn(0).getString() + " " + Record(q.getColumn(1).getDouble()).dump() + " " +
                      std::to_string(q.getColumn(2).getInt64()));
    return out;
}

class Materials : public testing::ClockedDb<NOW> {
protected:
    // Cost is in cents per unit, so make("X", 4, 150) holds 4 units worth 600 cents.
    std::int64_t make(const std::string& sku, double quantity = 0, std::int64_t cost = 0) {
        auto conn = store::get_conn();
        return create_material(
                   conn, {.name = "Mat " + sku, .sku = sku, .quantity_on_hand = quantity, .cost_per_unit = cost})["id"]
            .get<std::int64_t>();
    }
    Record material(std::int64_t id) {
        auto conn = store::get_conn();
        return get_material(conn, id);
    }
    std::int64_t product(const std::string& sku) {
        auto conn = store::get_conn();
        // A bare product row, enough for the bill-of-materials calls to find the product.
        conn.exec("INSERT INTO products (sku, name, created_at, updated_at) VALUES ('" + sku + "', 'P', '', '')");
        return conn.getLastInsertRowid();
    }
};

TEST_F(Materials, RefusedMaterialsWriteNothing) {
    make("DUP");
    struct Case {
        MaterialFields fields;
        std::string message;
    };
    // Blanks are trimmed before the required checks and before the sku lookup, so "  " counts as
    // no name and " DUP " meets the existing "DUP". Quantity and cost share a cap of
    // 1,000,000,000, and the unit must be one of the eight listed.
    const std::vector<Case> cases = {
        {{.sku = "A"}, "Material name is required."},
        {{.name = "  ", .sku = "A"}, "Material name is required."},
        {{.name = "N", .sku = " "}, "Material sku is required."},
        {{.name = "N", .sku = "A", .quantity_on_hand = -1}, "quantity_on_hand cannot be negative."},
        {{.name = "N", .sku = "A", .cost_per_unit = -5}, "cost_per_unit cannot be negative."},
        {{.name = "N", .sku = "A", .quantity_on_hand = 1e300}, "quantity_on_hand cannot be more than 1,000,000,000."},
        {{.name = "N", .sku = "A", .cost_per_unit = 1'000'000'001}, "cost_per_unit cannot be more than 1,000,000,000."},
        {{.name = "N", .sku = "A", .unit_of_measure = "gallon"},
         "unit_of_measure must be one of: each, sheet, yard, oz, ml, lb, roll, other"},
        {{.name = "N", .sku = " DUP "}, "Material sku already exists."},
    };
    // One state is taken for all cases, so no case may leave a trace for the next.
    const std::string before = state();
    for (const auto& c : cases) {
        auto conn = store::get_conn();
        EXPECT_EQ(validation_error_of([&] { create_material(conn, c.fields); }), c.message) << c.message;
    }
    EXPECT_EQ(state(), before);
}

TEST_F(Materials, CreatingKeepsBothColumnSetsAndWritesTheOpeningRowOnly) {
    auto conn = store::get_conn();
    // Name, sku and unit are trimmed and the unit is lowercased. Inventory value is 4 × 150 = 600
    // cents.
    const Record m = create_material(conn, {.name = " Felt ",
                                            .sku = " F-1 ",
                                            .unit_of_measure = " Sheet ",
                                            .quantity_on_hand = 4,
                                            .cost_per_unit = 150,
                                            .supplier = "Acme"});
    EXPECT_EQ(m["name"], "Felt");
    EXPECT_EQ(m["sku"], "F-1");
    EXPECT_EQ(m["unit_of_measure"], "sheet");
    EXPECT_EQ(m["inventory_value_cents"].get<double>(), 600.0);
    EXPECT_EQ(m["is_active"], true);
    // The second column set is filled as well: code mirrors sku, default_unit_cost is the cost in
    // dollars (150 cents gives 1.5), and vendor mirrors supplier.
    SQLite::Statement q(conn, "SELECT code, default_unit_cost, vendor FROM materials WHERE id = ?");
    q.bind(1, m["id"].get<std::int64_t>());
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getString(), "F-1");
    EXPECT_DOUBLE_EQ(q.getColumn(1).getDouble(), 1.5);
    EXPECT_EQ(q.getColumn(2).getString(), "Acme");
    // Opening stock writes one opening movement but no ledger entry, so raw materials inventory
    // stays at 0.
    EXPECT_EQ(subledger(m["id"]), (std::vector<std::string>{"opening 4.0 600"}));
    EXPECT_EQ(balance(ledger::ACCT_RAW_MATERIALS_INVENTORY), 0);
    // A material created with no quantity writes no movement.
    EXPECT_EQ(subledger(make("ZERO")), std::vector<std::string>{});
}

TEST_F(Materials, UpdatingKeepsUnsentFieldsAndResetsTheAverageOnACostChange) {
    const auto id = make("U-1", 3, 100);
    make("TAKEN");
    auto conn = store::get_conn();
    // Gives every material a non-zero weighted average, so a reset can be seen.
    conn.exec("UPDATE materials SET weighted_avg_qty = 3, weighted_avg_total_cost = 3");
    EXPECT_EQ(validation_error_of([&] { update_material(conn, id, {.sku = "TAKEN"}); }),
              "Another material already uses that sku.");
    // Id 0 fails the id check; 99 passes it and is then not found.
    EXPECT_EQ(validation_error_of([&] { update_material(conn, 0, {}); }), "Valid material_id is required.");
    EXPECT_EQ(validation_error_of([&] { update_material(conn, 99, {}); }), "Material 99 not found.");

    // Fields not sent keep their values, and the cost sent equals the stored 100 cents.
    Record m = update_material(conn, id, {.name = "Renamed", .cost_per_unit = 100});
    EXPECT_EQ(m["sku"], "U-1");
    EXPECT_EQ(m["quantity_on_hand"].get<double>(), 3.0);
    SQLite::Statement avg(conn, "SELECT weighted_avg_qty FROM materials WHERE id = ?");
    avg.bind(1, id);
    ASSERT_TRUE(avg.executeStep());
    EXPECT_EQ(avg.getColumn(0).getDouble(), 3.0);  // same cost: the average stays
    // Reset so the same statement can be stepped again after the next update.
    avg.reset();

    // A new cost clears the weighted average. A quantity set here replaces the stored one without
    // writing a movement.
    m = update_material(conn, id, {.quantity_on_hand = 7, .cost_per_unit = 250});
    EXPECT_EQ(m["cost_per_unit"], 250);
    EXPECT_EQ(m["quantity_on_hand"].get<double>(), 7.0);
    ASSERT_TRUE(avg.executeStep());
    EXPECT_EQ(avg.getColumn(0).getDouble(), 0.0);
    EXPECT_EQ(subledger(id), (std::vector<std::string>{"opening 3.0 300"}));  // no row for a set quantity
}

TEST_F(Materials, AdjustingChecksTheStockAndNotesTheChange) {
    const auto id = make("ADJ", 2, 100);
    auto conn = store::get_conn();
    struct Case {
        std::int64_t id;
        double delta;
        std::string message;
    };
    // The cap applies to the size of a negative delta too. -3 against 2 on hand would leave -1, so
    // it is refused.
    const std::vector<Case> cases = {
        {0, 1, "Valid material_id is required."},
        {id, 0, "delta cannot be zero."},
        {id, -1e12, "delta cannot be more than 1,000,000,000."},
        {77, 1, "Material 77 not found."},
        {id, -3, "Quantity adjustment would make quantity_on_hand negative."},
    };
    const std::string before = state();
    for (const auto& c : cases)
        EXPECT_EQ(validation_error_of([&] { adjust_quantity(conn, c.id, c.delta, "x"); }), c.message) << c.message;
    EXPECT_EQ(state(), before);

    // 2 - 2 leaves 0, and reaching exactly zero is allowed.
    EXPECT_EQ(adjust_quantity(conn, id, -2, std::string("broken"))["quantity_on_hand"].get<double>(), 0.0);
    const Record m = adjust_quantity(conn, id, 3.0, std::string("found"));
    // Each adjustment appends a line stamped with the fixture's clock, holding its delta and its
    // note; lines are joined by newlines.
    EXPECT_EQ(m["notes"],
              "[2025-03-10T09:00:00] Quantity adjusted by -2: broken\n[2025-03-10T09:00:00] Quantity adjusted by 3: "
              "found");
    // A movement is written even without a note.
    adjust_quantity(conn, id, -2.5, std::nullopt);
    // Movements cost the change at the 100-cent unit cost and store a positive total whatever the
    // sign: -2 gives 200, 3 gives 300 and -2.5 gives 250. Adjustments post nothing to the ledger.
    EXPECT_EQ(subledger(id), (std::vector<std::string>{"opening 2.0 200", "adjustment -2.0 200", "adjustment 3.0 300",
                                                       "adjustment -2.5 250"}));
    EXPECT_EQ(balance(ledger::ACCT_RAW_MATERIALS_INVENTORY), 0);
}

TEST_F(Materials, ReceivingAveragesTheCostAndPostsTheEntry) {
    const auto id = make("REC", 10, 200);
    const auto empty = make("EMPTY");
    auto conn = store::get_conn();
    // The payment method is trimmed and picks the cash account, as the cash balance below shows.
    const Record r = receive_material_purchase(conn, id,
                                               {.quantity = 5,
                                                .unit_cost_cents = 260,
                                                .date = "2025-02-01T10:00",
                                                .reference = "PO-7",
                                                .payment_method = " Cash "});
    EXPECT_EQ(r["material"]["quantity_on_hand"].get<double>(), 15.0);
    // The new unit cost is the weighted average: (10 × 200 + 5 × 260) / 15 = 3300 / 15 = 220
    // cents.
    EXPECT_EQ(r["material"]["cost_per_unit"], 220);
    SQLite::Statement q(conn, "SELECT default_unit_cost FROM materials WHERE id = ?");
    q.bind(1, id);
    ASSERT_TRUE(q.executeStep());
    EXPECT_DOUBLE_EQ(q.getColumn(0).getDouble(), 2.2);
    // The entry covers only the purchase, 5 × 260 = 1300, debited to inventory and credited to
    // cash.
    EXPECT_EQ(balance(ledger::ACCT_RAW_MATERIALS_INVENTORY), 1300);
    EXPECT_EQ(balance(ledger::ACCT_CASH), -1300);
    SQLite::Statement t(conn, "SELECT txn_date, description, source_module, source_id FROM transactions WHERE id = ?");
    t.bind(1, r["transaction_id"].get<std::int64_t>());
    ASSERT_TRUE(t.executeStep());
    // The entry's date is cut to the day, and its source points back at the material.
    EXPECT_EQ(t.getColumn(0).getString(), "2025-02-01");
    EXPECT_EQ(t.getColumn(1).getString(), "Material received: Mat REC");
    EXPECT_EQ(t.getColumn(2).getString(), "materials_receipt");
    EXPECT_EQ(t.getColumn(3).getInt64(), id);
    EXPECT_EQ(subledger(id), (std::vector<std::string>{"opening 10.0 2000", "purchase 5.0 1300"}));

    // From nothing on hand the cost is the purchase's; half a cent goes to the even cent.
    q.reset();
    t.reset();
    // With no payment method the credit falls on checking: 2.5 × 199 = 497.5 cents, which rounds
    // to the even 498.
    const Record e = receive_material_purchase(conn, empty, {.quantity = 2.5, .unit_cost_cents = 199});
    EXPECT_EQ(e["material"]["cost_per_unit"], 199);
    EXPECT_EQ(balance(ledger::ACCT_CHECKING), -498);
}

TEST_F(Materials, RefusedPurchasesWriteNothing) {
    const auto id = make("P", 1, 100);
    struct Case {
        std::int64_t id;
        Purchase purchase;
        std::string message;
    };
    // Zero is refused separately from negative values, the caps keep the quantity-times-cost
    // product bounded, and a date that does not parse is refused.
    const std::vector<Case> cases = {
        {id, {.quantity = -1, .unit_cost_cents = 5}, "quantity cannot be negative."},
        {id, {.quantity = 1, .unit_cost_cents = -5}, "unit_cost cannot be negative."},
        // Once beyond 64-bit cents, the amount wrapped and crashed the entry.
        {id, {.quantity = 1.8e19, .unit_cost_cents = 600}, "quantity cannot be more than 1,000,000,000."},
        {id, {.quantity = 2, .unit_cost_cents = 1'000'000'001}, "unit_cost cannot be more than 1,000,000,000."},
        {0, {.quantity = 1, .unit_cost_cents = 5}, "Valid material_id is required."},
        {id, {.quantity = 0, .unit_cost_cents = 5}, "Quantity must be greater than zero."},
        {id, {.quantity = 1, .unit_cost_cents = 0}, "Unit cost must be greater than zero."},
        {55, {.quantity = 1, .unit_cost_cents = 5}, "Material 55 not found."},
        {id, {.quantity = 1, .unit_cost_cents = 5, .date = "soon"}, "date must be a date (YYYY-MM-DD)."},
    };
    const std::string before = state();
    for (const auto& c : cases) {
        auto conn = store::get_conn();
        EXPECT_EQ(validation_error_of([&] { receive_material_purchase(conn, c.id, c.purchase); }), c.message)
            << c.message;
    }
    EXPECT_EQ(state(), before);
}

TEST_F(Materials, AFailedEntryRollsTheReceiptBack) {
    const auto id = make("RB", 1, 100);
    auto conn = store::get_conn();
    // Renaming checking away makes the ledger step fail after the material checks have passed.
    conn.exec("UPDATE accounts SET name = 'Gone' WHERE name = 'Assets:Bank:Checking'");
    const std::string before = state();
    // The failed account lookup surfaces as a validation error naming the account.
    EXPECT_EQ(validation_error_of([&] { receive_material_purchase(conn, id, {.quantity = 1, .unit_cost_cents = 9}); }),
              "Account not found: Assets:Bank:Checking");
    // Only the snapshot taken before the write differs.
    EXPECT_EQ(rows_text(conn, {"materials", "material_movements", "transactions", "postings"}),
              before.substr(0, before.find("snapshots:")));
}

TEST_F(Materials, SubledgerRowsAreCheckedAndCosted) {
    const auto id = make("S");
    auto conn = store::get_conn();
    EXPECT_EQ(validation_error_of([&] { record_material_movement(conn, {.material_id = 0, .quantity = 1}); }),
              "Valid material_id is required.");
    EXPECT_EQ(validation_error_of([&] { record_material_movement(conn, {.material_id = id, .quantity = 0}); }),
              "Material movement quantity cannot be zero.");
    // The type is trimmed and lowercased, and the date is cut to the day. The total is the size of
    // the quantity times the unit cost, taken in dollars: 0.5 × 0.25 = 0.125 dollars, or 12.5
    // cents.
    record_material_movement(conn, {.material_id = id,
                                    .movement_type = " Opening ",
                                    .quantity = -0.5,
                                    .unit_cost_snapshot = 0.25,
                                    .movement_date = "2025-01-02T03:04"});
    SQLite::Statement q(conn, "SELECT movement_type, movement_date, total_cost_cents FROM material_movements");
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getString(), "opening");
    EXPECT_EQ(q.getColumn(1).getString(), "2025-01-02");
    EXPECT_EQ(q.getColumn(2).getInt64(), 12);  // 12.5 cents to the even cent
}

TEST_F(Materials, ListingFiltersSearchesAndPages) {
    make("b-2");
    make("A-1");
    const auto archived = make("Z-9");
    auto conn = store::get_conn();
    update_material(conn, archived, {.supplier = "Zed supplies", .is_active = false});
    // Sorted by sku, so "A-1" comes before "b-2". units lists all eight allowed units.
    Record all = list_materials(conn, MaterialFilter::All, "", 100, 0);
    EXPECT_EQ(all["total"], 3);
    EXPECT_EQ(all["materials"][0]["sku"], "A-1");
    EXPECT_EQ(all["units"].size(), 8u);
    EXPECT_EQ(list_materials(conn, MaterialFilter::ActiveOnly, "", 100, 0)["total"], 2);
    // The search text is trimmed and matches the supplier without regard to case.
    EXPECT_EQ(list_materials(conn, MaterialFilter::All, " zed ", 100, 0)["total"], 1);
    // A limit below 1 becomes 1 and a negative offset becomes 0, while total still counts every
    // match.
    const Record page = list_materials(conn, MaterialFilter::All, "", 0, -4);
    EXPECT_EQ(page["limit"], 1);
    EXPECT_EQ(page["offset"], 0);
    EXPECT_EQ(page["materials"].size(), 1u);
    EXPECT_EQ(page["total"], 3);
}

TEST_F(Materials, BillsAreReplacedWholeOrNotAtAll) {
    const auto p = product("P-1");
    const auto a = make("b-mat", 1, 100);
    const auto b = make("A-mat", 1, 250);
    const auto archived = make("OLD");
    make("NONE");  // in the bill with a quantity of 0: dropped
    auto conn = store::get_conn();
    update_material(conn, archived, {.is_active = false});
    // Lines with material id 0 or quantity 0 are dropped rather than refused, leaving two.
    // Components come back sorted by material code, so A-mat is first. b-mat's extended cost is 2
    // × 1.10 waste × 1.00 dollar = 2.2, and its notes are trimmed.
    const Record bill = replace_product_materials(
        conn, p,
        {{.material_id = a, .quantity_per_unit = 2, .waste_factor_percent = 10, .notes = " cut "},
         {.material_id = b, .quantity_per_unit = 1},
         {.material_id = 0, .quantity_per_unit = 5},
         {.material_id = archived + 1, .quantity_per_unit = 0}});
    ASSERT_EQ(bill["components"].size(), 2u);
    EXPECT_EQ(bill["components"][0]["material_code"], "A-mat");
    EXPECT_DOUBLE_EQ(bill["components"][1]["extended_cost"].get<double>(), 2.2);
    EXPECT_EQ(bill["components"][1]["notes"], "cut");

    struct Case {
        std::int64_t product;
        std::vector<Component> lines;
        std::string message;
    };
    // Any one bad line refuses the whole list and keeps the bill already stored.
    const std::vector<Case> cases = {
        {0, {}, "Product is required."},
        {999, {}, "Product not found."},
        {p,
         {{.material_id = a, .quantity_per_unit = 1}, {.material_id = a, .quantity_per_unit = 2}},
         "A material can only appear once in a product build."},
        {p, {{.material_id = 404, .quantity_per_unit = 1}}, "One of the materials was not found."},
        {p,
         {{.material_id = archived, .quantity_per_unit = 1}},
         "Archived materials cannot be used in a product build."},
        {p, {{.material_id = a, .quantity_per_unit = -1}}, "Quantity per unit cannot be negative."},
        {p,
         {{.material_id = a, .quantity_per_unit = 1, .waste_factor_percent = -1}},
         "Waste factor cannot be negative."},
        {p,
         {{.material_id = a, .quantity_per_unit = 1, .waste_factor_percent = 501}},
         "Waste factor looks unrealistic. Keep it at 500% or less."},
    };
    const std::string before = state();
    for (const auto& c : cases)
        EXPECT_EQ(validation_error_of([&] { replace_product_materials(conn, c.product, c.lines); }), c.message)
            << c.message;
    EXPECT_EQ(state(), before);
    // The bill from the first replacement is still in place after all the refusals.
    EXPECT_EQ(list_product_materials(conn, p)["components"].size(), 2u);
    // An empty list clears the bill.
    EXPECT_EQ(replace_product_materials(conn, p, {})["components"].size(), 0u);
}

TEST_F(Materials, TheSchemaStepAddsMissingColumns) {
    auto conn = store::get_conn();
    // Foreign keys are turned off so that references between the three tables do not block
    // dropping them.
    conn.exec("PRAGMA foreign_keys = OFF");
    conn.exec("DROP TABLE material_movements");
    conn.exec("DROP TABLE product_materials");
    conn.exec("DROP TABLE materials");
    // Recreates materials with only the code, vendor and cost columns.
    conn.exec(
        "CREATE TABLE materials (id INTEGER PRIMARY KEY, code TEXT NOT NULL UNIQUE, name TEXT NOT NULL,"
        " default_unit_cost REAL NOT NULL DEFAULT 0, weighted_avg_qty REAL NOT NULL DEFAULT 0,"
        " weighted_avg_total_cost REAL NOT NULL DEFAULT 0, vendor TEXT)");
    // Run twice: the second run must find nothing to add and still succeed.
    ensure_materials_schema(conn);
    ensure_materials_schema(conn);
    SQLite::Statement q(conn, "SELECT COUNT(*) FROM pragma_table_info('materials')");
    q.executeStep();
    // The step brings the table to 16 columns and creates the sku index.
    EXPECT_EQ(q.getColumn(0).getInt(), 16);
    SQLite::Statement idx(conn, "SELECT 1 FROM sqlite_master WHERE name = 'idx_materials_sku'");
    EXPECT_TRUE(idx.executeStep());
}

}  // namespace
}  // namespace pellix::materials
