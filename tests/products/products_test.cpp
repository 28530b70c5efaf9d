/*
 * Tests the product catalog: create and update validation, the fields a product record derives,
 * on-hand counts built from inventory movements, movement validation, low-stock alerts, the price
 * calculator and the profitability report. Every test runs under ClockedDb with a fixed time, so
 * the dates it writes and reads are known. Refusals are checked the same way throughout:
 * product_rows and the snapshot count are captured before the refused calls and compared
 * afterwards, which shows that a rejected call leaves no partial rows. Movements go through
 * create_movement, either alone or on a connection that already holds the caller's store::Write,
 * and the transaction tests show how the two differ in commits and snapshots.
 */
#include "products/products.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/dates.h"
#include "store/db.h"
#include "support/db_checks.h"
#include "support/temp_data.h"

namespace pellix::products {
namespace {

using testing::keys_of;
using testing::rows_text;
using testing::snapshot_count;
using testing::validation_error_of;

// Passed to ClockedDb as its fixed time and compared against created_at and the default movement
// date.
constexpr char NOW[] = "2025-03-10T09:00:00";

// Text dump of the product and movement tables, used to prove that refused calls write nothing.
std::string product_rows() {
    auto conn = store::get_conn();
    return rows_text(conn, {"products", "inventory_movements"});
}

// A for-sale product at $10.00 with a unit cost of $4.00.
ProductFields widget(const std::string& sku = "W-1") {
    return {.sku = sku, .name = "Widget", .unit_cost = 4.0, .sale_price = 10.0};
}

// Each helper opens its own connection, so the helpers can be called freely between direct calls
// that hold a conn.
class Products : public testing::ClockedDb<NOW> {
protected:
    std::int64_t make(const ProductFields& fields) {
        auto conn = store::get_conn();
        return create_product(conn, fields)["id"].get<std::int64_t>();
    }
    std::int64_t on_hand(std::int64_t id) {
        auto conn = store::get_conn();
        return get_product(conn, id)["on_hand"].get<std::int64_t>();
    }
    // Takes no connection, so the movement runs as its own unit of work.
    Record move(std::int64_t id, const std::string& type, std::int64_t quantity) {
        return create_movement({.product_id = id, .movement_type = type, .quantity = quantity});
    }
};

TEST_F(Products, RefusedProductsWriteNothing) {
    struct Case {
        ProductFields fields;
        std::string message;
    };
    // The expected messages show the order of the checks. A promo item with the default for-sale
    // flag fails on "marked for sale" before any price rule is reached. The limit message for
    // MAX_QUANTITY + 1 names 1,000,000,000.
    const std::vector<Case> cases = {
        {{.sku = "A", .name = "N", .starting_qty = -1, .sale_price = 1.0}, "Starting quantity cannot be negative."},
        {{.sku = "A", .name = "N", .starting_qty = MAX_QUANTITY + 1, .sale_price = 1.0},
         "Starting quantity cannot be more than 1,000,000,000."},
        {{.sku = "A", .name = "N", .unit_cost = -0.5, .sale_price = 1.0}, "Unit cost cannot be negative."},
        {{.sku = "A", .name = "N", .sale_price = -2.0}, "Sale price cannot be negative."},
        {{.sku = "A", .name = "N", .sale_price = 1.0, .reorder_point = std::optional<std::int64_t>{-3}},
         "Reorder point cannot be negative."},
        {{.sku = "  ", .name = "N", .sale_price = 1.0}, "SKU and Product Name are required."},
        {{.sku = "A", .sale_price = 1.0}, "SKU and Product Name are required."},
        {{.sku = "A", .name = "N", .type = "Physical", .sale_price = 1.0}, "Pick a valid product type from the list."},
        {{.sku = "A", .name = "N", .is_promo_item = true}, "Promo / giveaway items cannot also be marked for sale."},
        {{.sku = "A", .name = "N", .sale_price = 1.0, .is_for_sale = false, .is_promo_item = true},
         "Promo / giveaway items must use a $0.00 sale price."},
        {{.sku = "A", .name = "N", .is_for_sale = false, .is_promo_item = true},
         "Promo / giveaway items should not be taxable."},
        {{.sku = "A", .name = "N"}, "For-sale products need a real sale price above $0.00."},
        {{.sku = "A", .name = "N", .sale_price = 3.0, .is_for_sale = false},
         "Non-sale products should not carry a normal sale price unless they are marked for sale."},
    };
    const std::string before = product_rows();
    // Each case opens a fresh connection. The message is streamed into the failure output so it
    // shows which case broke.
    for (const auto& c : cases) {
        auto conn = store::get_conn();
        EXPECT_EQ(validation_error_of([&] { create_product(conn, c.fields); }), c.message) << c.message;
    }
    EXPECT_EQ(product_rows(), before);
    // On a fresh database no snapshot exists; a successful create takes one, as 306 shows.
    EXPECT_EQ(snapshot_count(), 0u);
}

TEST_F(Products, CreateFillsDefaultsAndTheRecord) {
    auto conn = store::get_conn();
    // The padded SKU, the empty vendor and the path that climbs with ".." each test a
    // normalisation rule checked below.
    const Record p = create_product(conn, {.sku = " P-1 ",
                                           .name = "Poster",
                                           .type = "print",
                                           .vendor = "",
                                           .starting_qty = 5,
                                           .unit_cost = 1.25,
                                           .sale_price = 9.5,
                                           .image_path = "../secret.png"});
    // The record's key order is fixed, not just its key set.
    EXPECT_EQ(keys_of(p), (std::vector<std::string>{"id",
                                                    "sku",
                                                    "name",
                                                    "type",
                                                    "category",
                                                    "vendor",
                                                    "location",
                                                    "starting_qty",
                                                    "unit_cost",
                                                    "sale_price",
                                                    "reorder_point",
                                                    "is_for_sale",
                                                    "is_promo_item",
                                                    "is_active",
                                                    "taxable",
                                                    "invoice_number",
                                                    "invoice_date",
                                                    "notes",
                                                    "created_at",
                                                    "updated_at",
                                                    "on_hand",
                                                    "inventory_value",
                                                    "track_inventory",
                                                    "image_path",
                                                    "image_exists"}));
    EXPECT_EQ(p["sku"], "P-1");
    EXPECT_EQ(p["category"], "print");  // the type stands in for an empty category
    EXPECT_TRUE(p["vendor"].is_null());
    EXPECT_TRUE(p["reorder_point"].is_null());
    EXPECT_EQ(p["on_hand"], 5);
    // The value is on hand times unit cost: 5 × 1.25 = 6.25.
    EXPECT_DOUBLE_EQ(p["inventory_value"].get<double>(), 6.25);
    EXPECT_EQ(p["is_for_sale"], true);
    EXPECT_EQ(p["taxable"], true);
    EXPECT_EQ(p["track_inventory"], true);
    EXPECT_EQ(p["image_exists"], false);  // a name that climbs out of the images folder is not looked up
    EXPECT_EQ(p["created_at"], NOW);
    EXPECT_EQ(snapshot_count(), 1u);
    // The duplicate check matches the trimmed SKU that was stored, so "P-1" clashes with " P-1 ".
    EXPECT_EQ(validation_error_of([&] { create_product(conn, widget("P-1")); }), "SKU already exists.");
    // The SKU match is exact: another letter case is another product.
    EXPECT_NO_THROW(create_product(conn, widget("p-1")));
}

TEST_F(Products, ImageExistsLooksInTheImagesFolder) {
    // Writes a real file into the images folder so the lookup has something to find.
    std::filesystem::create_directories(store::product_images_dir());
    std::ofstream(store::product_images_dir() / "w.png") << "x";
    auto conn = store::get_conn();
    EXPECT_EQ(
        create_product(conn, {.sku = "I1", .name = "N", .sale_price = 1.0, .image_path = "w.png"})["image_exists"],
        true);
    const std::string full = (store::product_images_dir() / "w.png").string();
    // A full path that points inside the images folder is also found.
    EXPECT_EQ(create_product(conn, {.sku = "I2", .name = "N", .sale_price = 1.0, .image_path = full})["image_exists"],
              true);
    EXPECT_EQ(
        create_product(conn, {.sku = "I3", .name = "N", .sale_price = 1.0, .image_path = "gone.png"})["image_exists"],
        false);
}

TEST_F(Products, UpdateKeepsWhatIsNotGivenAndArchive) {
    const auto a = make(widget("A"));
    make(widget("B"));
    auto conn = store::get_conn();
    // Only the given fields change; the SKU and sale price keep their values.
    const Record u = update_product(conn, a, {.name = "Renamed", .reorder_point = std::optional<std::int64_t>{2}});
    EXPECT_EQ(u["name"], "Renamed");
    EXPECT_EQ(u["sku"], "A");
    EXPECT_DOUBLE_EQ(u["sale_price"].get<double>(), 10.0);
    EXPECT_EQ(u["reorder_point"], 2);
    // An empty value that is given explicitly clears the reorder point to null, unlike a field
    // that is left out.
    EXPECT_TRUE(update_product(conn, a, {.reorder_point = std::optional<std::int64_t>{}})["reorder_point"].is_null());
    const std::string before = product_rows();
    EXPECT_EQ(validation_error_of([&] { update_product(conn, a, {.sku = "B"}); }),
              "Another product already uses that SKU.");
    EXPECT_EQ(validation_error_of([&] { update_product(conn, 999, {.name = "x"}); }), "Product not found.");
    // The rules are checked against the merged record, so a price of 0 on a product that is still
    // for sale is refused.
    EXPECT_EQ(validation_error_of([&] { update_product(conn, a, {.sale_price = 0.0}); }),
              "For-sale products need a real sale price above $0.00.");
    EXPECT_EQ(product_rows(), before);
    EXPECT_EQ(archive_product(conn, a)["is_active"], false);
    // get_product's message for a missing product differs from update_product's.
    EXPECT_EQ(validation_error_of([&] { get_product(conn, 999); }), "Product with id 999 not found");
}

TEST_F(Products, ListOrdersBySkuIgnoringCaseAndFiltersActive) {
    const auto b = make(widget("b-2"));
    make(widget("A-1"));
    make(widget("C-3"));
    auto conn = store::get_conn();
    archive_product(conn, b);
    std::vector<std::string> all, active;
    for (const auto& p : list_products(conn)) all.push_back(p["sku"]);
    for (const auto& p : list_products(conn, ProductFilter::ActiveOnly)) active.push_back(p["sku"]);
    // The archived product still appears when no filter is given. The order A-1, b-2, C-3 ignores
    // letter case.
    EXPECT_EQ(all, (std::vector<std::string>{"A-1", "b-2", "C-3"}));
    EXPECT_EQ(active, (std::vector<std::string>{"A-1", "C-3"}));
}

TEST_F(Products, OnHandCountsEveryMovementKind) {
    const auto id = make({.sku = "K", .name = "K", .starting_qty = 100, .sale_price = 1.0});
    const auto other = make(widget("OTHER"));
    struct Step {
        std::string type;
        std::int64_t quantity;
        std::int64_t on_hand_after;
    };
    // Production, purchase and return add stock; sale, giveaway, damage and loss subtract it; an
    // adjustment is applied with its sign. Traced from 100: +5 = 105, +4 = 109, +1 = 110, −3 =
    // 107, −2 = 105, −1 = 104, −4 = 100, −7 = 93, +2 = 95. "Adjustment" in mixed case is accepted
    // as the same type.
    const std::vector<Step> steps = {
        {"production", 5, 105}, {"purchase", 4, 109},   {"return", 1, 110},
        {"sale", 3, 107},       {"giveaway", 2, 105},   {"damage", 1, 104},
        {"loss", 4, 100},       {"adjustment", -7, 93}, {"Adjustment", 2, 95},
    };
    for (const auto& s : steps) {
        move(id, s.type, s.quantity);
        EXPECT_EQ(on_hand(id), s.on_hand_after) << s.type;
    }
    // A purchase on another product checks that the grouped sums in the list stay separate per
    // product.
    move(other, "purchase", 9);
    auto conn = store::get_conn();
    // The list's grouped sums agree with the one-product query.
    for (const auto& p : list_products(conn))
        EXPECT_EQ(p["on_hand"], product_on_hand(conn, p["id"].get<std::int64_t>(), p["starting_qty"])) << p["sku"];
}

TEST_F(Products, RefusedMovementsWriteNothing) {
    const auto tracked = make({.sku = "T", .name = "T", .starting_qty = 1, .sale_price = 2.0});
    const auto archived = make(widget("ARCH"));
    // Five units are purchased for this product before the cases run, so only its date and order
    // checks can fail.
    const auto priced = make(widget("P"));
    {
        auto conn = store::get_conn();
        archive_product(conn, archived);
    }
    struct Case {
        NewMovement movement;
        std::string message;
    };
    // Product id 0 counts as missing. A negative quantity is refused for a purchase, while an
    // adjustment is bounded at MAX_QUANTITY in both directions. A loss of 3 against 1 on hand is
    // refused.
    const std::vector<Case> cases = {
        {{.product_id = tracked, .movement_type = "steal", .quantity = 1}, "Invalid movement type."},
        {{.product_id = tracked, .movement_type = "adjustment", .quantity = 0}, "Adjustment quantity cannot be zero."},
        {{.product_id = 0, .movement_type = "sale", .quantity = 1},
         "Product, movement type, and positive quantity are required."},
        {{.product_id = tracked, .movement_type = "purchase", .quantity = -2},
         "Product, movement type, and positive quantity are required."},
        {{.product_id = tracked, .movement_type = "purchase", .quantity = MAX_QUANTITY + 1},
         "Quantity cannot be more than 1,000,000,000."},
        {{.product_id = tracked, .movement_type = "adjustment", .quantity = -MAX_QUANTITY - 1},
         "Quantity cannot be more than 1,000,000,000."},
        {{.product_id = 999, .movement_type = "purchase", .quantity = 1}, "Product not found."},
        {{.product_id = archived, .movement_type = "purchase", .quantity = 1},
         "Archived products cannot receive new movements."},
        {{.product_id = tracked, .movement_type = "loss", .quantity = 3},
         "Not enough inventory on hand for this movement."},
        {{.product_id = priced, .movement_type = "purchase", .quantity = 1, .movement_date = "soon"},
         "movement_date must be a date (YYYY-MM-DD)."},
        {{.product_id = priced, .movement_type = "purchase", .quantity = 1, .order_id = 77}, "Order 77 not found."},
    };
    move(priced, "purchase", 5);
    const std::string before = product_rows();
    const auto snapshots = snapshot_count();
    for (const auto& c : cases)
        EXPECT_EQ(validation_error_of([&] { create_movement(c.movement); }), c.message) << c.message;
    // A sale snapshot of "0" is refused even when the product has a price.
    EXPECT_EQ(
        validation_error_of([&] {
            create_movement({.product_id = priced, .movement_type = "sale", .quantity = 1, .sale_price_snapshot = 0.0});
        }),
        "Sale movements need a sale price above $0.00 unless the product is promo.");
    EXPECT_EQ(product_rows(), before);
    // The successful purchase above happened before the counts were taken, so every refusal here
    // leaves both counts where they were.
    EXPECT_EQ(snapshot_count(), snapshots);
}

TEST_F(Products, StockRulesOfTrackedUntrackedAndPromo) {
    const auto tracked = make({.sku = "T", .name = "T", .starting_qty = 1, .sale_price = 2.0});
    const auto untracked =
        make({.sku = "U", .name = "U", .starting_qty = 1, .sale_price = 2.0, .track_inventory = false});
    const auto promo = make({.sku = "PR",
                             .name = "Promo",
                             .starting_qty = 3,
                             .is_for_sale = false,
                             .is_promo_item = true,
                             .taxable = false});
    // Adjustments skip the stock check, so tracked stock can fall to 1 − 3 = −2.
    move(tracked, "adjustment", -3);  // adjustments skip the stock test
    EXPECT_EQ(on_hand(tracked), -2);
    // Stock is not tracked for this product, so a loss of 3 against 1 on hand is allowed.
    move(untracked, "loss", 3);
    EXPECT_EQ(on_hand(untracked), -2);
    // A promo sale is allowed with a snapshot price of 0.
    const Record sale = move(promo, "sale", 1);
    EXPECT_EQ(sale["sale_price_snapshot"], 0.0);
    EXPECT_EQ(on_hand(promo), 2);
}

TEST_F(Products, MovementRecordTakesTheProductsSnapshots) {
    const auto id = make(widget("W"));
    // The type is trimmed and lowercased, the date-time is cut down to a date, the reference is
    // trimmed and the empty reason becomes null. The prices are copied from the product at the
    // time of the movement.
    const Record m = create_movement({.product_id = id,
                                      .movement_type = " PURCHASE ",
                                      .quantity = 4,
                                      .movement_date = "2025-02-01T10:00:00",
                                      .reference = " PO-1 ",
                                      .reason = "",
                                      .legacy_txn_id = 12});
    EXPECT_EQ(keys_of(m), (std::vector<std::string>{"id", "product_id", "sku", "name", "movement_date", "movement_type",
                                                    "quantity", "unit_cost_snapshot", "sale_price_snapshot",
                                                    "reference", "reason", "counterparty", "initials", "notes",
                                                    "legacy_txn_id", "order_id", "created_at"}));
    EXPECT_EQ(m["movement_type"], "purchase");
    EXPECT_EQ(m["movement_date"], "2025-02-01");
    EXPECT_EQ(m["sku"], "W");
    EXPECT_DOUBLE_EQ(m["unit_cost_snapshot"].get<double>(), 4.0);
    EXPECT_DOUBLE_EQ(m["sale_price_snapshot"].get<double>(), 10.0);
    EXPECT_EQ(m["reference"], "PO-1");
    EXPECT_TRUE(m["reason"].is_null());
    EXPECT_EQ(m["legacy_txn_id"], 12);
    EXPECT_EQ(move(id, "sale", 1)["movement_date"], "2025-03-10");  // today when not given
    auto conn = store::get_conn();
    // Called with 1, the listing holds a single movement: the sale dated today.
    const Record listed = list_movements(conn, 1);
    ASSERT_EQ(listed["movements"].size(), 1u);
    EXPECT_EQ(listed["movements"][0]["movement_date"], "2025-03-10");
}

TEST_F(Products, MovementOnItsOwnTakesASnapshotAndCommits) {
    const auto id = make(widget("W"));
    const auto snapshots = snapshot_count();
    auto conn = store::get_conn();
    // With no transaction open on the connection, the movement commits by itself and takes one
    // snapshot.
    create_movement(conn, {.product_id = id, .movement_type = "purchase", .quantity = 2});
    EXPECT_FALSE(store::in_transaction(conn));
    EXPECT_EQ(snapshot_count(), snapshots + 1);
    EXPECT_EQ(on_hand(id), 2);
}

TEST_F(Products, MovementInsideTheCallersWriteIsUndoneByItsRollback) {
    const auto id = make(widget("W"));
    const auto snapshots = snapshot_count();
    {
        auto conn = store::get_conn();
        // The movement joins the caller's open write instead of committing.
        store::Write write(conn);
        create_movement(conn, {.product_id = id, .movement_type = "purchase", .quantity = 2});
        EXPECT_TRUE(store::in_transaction(conn));  // the caller's write is still open
        // A refused movement leaves the caller's earlier work in place.
        EXPECT_EQ(validation_error_of(
                      [&] { create_movement(conn, {.product_id = id, .movement_type = "sale", .quantity = 5}); }),
                  "Not enough inventory on hand for this movement.");
        // Passing 0 as the starting quantity makes this count the movements alone: the earlier
        // purchase of 2 is still there after the refusal.
        EXPECT_EQ(product_on_hand(conn, id, 0), 2);
        // The caller fails later and never commits.
    }
    // The write was destroyed without a commit, so the purchase is rolled back and no snapshot was
    // taken.
    EXPECT_EQ(on_hand(id), 0);
    EXPECT_EQ(snapshot_count(), snapshots);
    {
        auto conn = store::get_conn();
        store::Write write(conn);
        create_movement(conn, {.product_id = id, .movement_type = "purchase", .quantity = 3});
        write.commit();
    }
    EXPECT_EQ(on_hand(id), 3);
    // Even after the caller commits, the movement takes no snapshot of its own.
    EXPECT_EQ(snapshot_count(), snapshots);
}

TEST_F(Products, LowStockShortages) {
    const auto five = make({.sku = "F",
                            .name = "five",
                            .starting_qty = 5,
                            .sale_price = 1.0,
                            .reorder_point = std::optional<std::int64_t>{5}});
    const auto zero =
        make({.sku = "Z", .name = "Zero", .sale_price = 1.0, .reorder_point = std::optional<std::int64_t>{5}});
    const auto negative = make({.sku = "N",
                                .name = "negative",
                                .sale_price = 1.0,
                                .reorder_point = std::optional<std::int64_t>{5},
                                .track_inventory = false});
    make({.sku = "X", .name = "no point", .sale_price = 1.0});
    make({.sku = "H",
          .name = "high",
          .starting_qty = 6,
          .sale_price = 1.0,
          .reorder_point = std::optional<std::int64_t>{5}});
    // An untracked product can go to −2, and its low-stock alert still appears.
    move(negative, "loss", 2);
    auto conn = store::get_conn();
    const Record low = low_stock_products(conn);
    ASSERT_EQ(low["count"], 3);
    struct Want {
        std::int64_t id;
        std::int64_t on_hand;
        std::int64_t shortage;
    };
    // Shortage is reorder point − on hand + 1: 5 − 5 + 1 = 1, 5 − (−2) + 1 = 8, 5 − 0 + 1 = 6. X
    // has no reorder point and H is above its point at 6, so neither is listed.
    const std::vector<Want> want = {{five, 5, 1}, {negative, -2, 8}, {zero, 0, 6}};
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(low["alerts"][i]["id"], want[i].id) << i;
        EXPECT_EQ(low["alerts"][i]["on_hand"], want[i].on_hand) << i;
        EXPECT_EQ(low["alerts"][i]["shortage"], want[i].shortage) << i;
    }
    archive_product(conn, five);
    EXPECT_EQ(low_stock_products(conn)["count"], 2);
}

TEST_F(Products, PriceCalculatorAndProductionMinutes) {
    const auto id = make({.sku = "P", .name = "P", .unit_cost = 4.0, .sale_price = 20.0});
    auto conn = store::get_conn();
    // A product id of 0 or below is refused before any lookup, and a missing product is named by
    // its id.
    EXPECT_EQ(validation_error_of([&] { set_production_minutes(conn, 0, 5); }), "Valid product_id required.");
    EXPECT_EQ(validation_error_of([&] { set_production_minutes(conn, 99, 5); }), "Product 99 not found.");
    EXPECT_EQ(validation_error_of([&] { price_calculator(conn, -1); }), "Valid product_id required.");
    EXPECT_EQ(validation_error_of([&] { price_calculator(conn, 99); }), "Product 99 not found.");
    EXPECT_EQ(set_production_minutes(conn, id, 30)["id"], id);

    // The third argument acts as a per-hour rate: 30 minutes at 20.0 gives a time cost of 10.0.
    // Adding the unit cost of 4.0 gives 14.0. A 40 % margin suggests 14 / 0.6 = 23.33, which is
    // 3.33 above the price of 20.0 and 9.33 above cost. The current margins are (20 − 4) / 20 = 80
    // % and (20 − 14) / 20 = 30 %.
    const Record r = price_calculator(conn, id, 20.0, 40.0);
    EXPECT_DOUBLE_EQ(r["time_cost"].get<double>(), 10.0);
    EXPECT_DOUBLE_EQ(r["total_cost"].get<double>(), 14.0);
    EXPECT_DOUBLE_EQ(r["suggested_price"].get<double>(), 23.33);
    EXPECT_DOUBLE_EQ(r["current_margin_pct_no_time"].get<double>(), 80.0);
    EXPECT_DOUBLE_EQ(r["current_margin_pct_with_time"].get<double>(), 30.0);
    EXPECT_DOUBLE_EQ(r["price_gap"].get<double>(), 3.33);
    EXPECT_DOUBLE_EQ(r["breakdown"]["margin_dollars"].get<double>(), 9.33);
    // A 0 % margin suggests the bare cost. A margin of 150 is clamped to 99.9. A negative rate
    // adds no time cost, so the suggestion is just the unit cost of 4.0.
    EXPECT_DOUBLE_EQ(price_calculator(conn, id, 20.0, 0.0)["suggested_price"].get<double>(), 14.0);
    EXPECT_DOUBLE_EQ(price_calculator(conn, id, 20.0, 150.0)["target_margin_pct"].get<double>(), 99.9);
    EXPECT_DOUBLE_EQ(price_calculator(conn, id, -5.0, 0.0)["suggested_price"].get<double>(), 4.0);

    set_production_minutes(conn, id, -10);  // below zero counts as none
    EXPECT_DOUBLE_EQ(price_calculator(conn, id)["production_minutes"].get<double>(), 0.0);
    const auto promo = make({.sku = "Q", .name = "Q", .is_for_sale = false, .is_promo_item = true, .taxable = false});
    // With a sale price of 0, the margin is reported as null rather than divided by zero.
    EXPECT_TRUE(price_calculator(conn, promo)["current_margin_pct_no_time"].is_null());
}

TEST_F(Products, ProfitabilityRanksSoldProductsByMargin) {
    // A price of 0 makes the product a non-taxable promo item, because a for-sale product must
    // have a price. Starting stock of 5 covers every sale.
    const auto product = [&](const std::string& name, double cost, double price) {
        ProductFields f{.sku = name, .name = name, .starting_qty = 5, .unit_cost = cost, .sale_price = price};
        if (price == 0) {
            f.is_for_sale = false;
            f.is_promo_item = true;
            f.taxable = false;
        }
        return make(f);
    };
    // Name order is the reverse of the expected ranking.
    const auto unsold = product("Alpha", 1.0, 2.0);
    const auto free = product("Bravo", 1.0, 0.0);
    const auto loss = product("Charlie", 9.0, 8.0);
    const auto even = product("Delta", 10.0, 10.0);
    const auto best = product("Echo", 7.0, 10.0);
    const auto archived = product("Foxtrot", 1.0, 5.0);
    // Each product except Alpha sells one unit in March, inside the period. Echo also sells 2 in
    // January, outside the period, and its March purchase is not a sale.
    for (const auto id : {free, loss, even, best, archived})
        create_movement({.product_id = id, .movement_type = "sale", .quantity = 1, .movement_date = "2025-03-01"});
    create_movement({.product_id = best, .movement_type = "sale", .quantity = 2, .movement_date = "2025-01-01"});
    create_movement({.product_id = best, .movement_type = "purchase", .quantity = 9, .movement_date = "2025-03-01"});
    auto conn = store::get_conn();
    archive_product(conn, archived);

    // By default the archived product is left out. The rows are ranked by period margin: Echo 30
    // %, Delta 0 %, Charlie (8 − 9) / 8 = −12.5 %, then the free item and the unsold one.
    const Record r = product_profitability_report(conn, "2025-02-01", std::nullopt);
    EXPECT_EQ(r["period"], (Record{{"from", "2025-02-01"}, {"to", nullptr}}));
    std::vector<std::int64_t> order;
    for (const auto& p : r["products"]) order.push_back(p["id"]);
    EXPECT_EQ(order, (std::vector<std::int64_t>{best, even, loss, free, unsold}));
    const Record& top = r["products"][0];
    EXPECT_EQ(top["units_sold"], 1);  // the January sale is outside the period
    EXPECT_DOUBLE_EQ(top["revenue"].get<double>(), 10.0);
    EXPECT_DOUBLE_EQ(top["cogs"].get<double>(), 7.0);
    EXPECT_DOUBLE_EQ(top["gross_profit"].get<double>(), 3.0);
    EXPECT_DOUBLE_EQ(top["margin_pct"].get<double>(), 30.0);
    EXPECT_DOUBLE_EQ(top["current_margin_pct"].get<double>(), 30.0);
    EXPECT_DOUBLE_EQ(r["products"][2]["margin_pct"].get<double>(), -12.5);
    EXPECT_TRUE(r["products"][3]["margin_pct"].is_null());
    EXPECT_TRUE(r["products"][3]["current_margin_pct"].is_null());
    EXPECT_EQ(r["products"][4]["units_sold"], 0);
    // The totals include the free item's cost: revenue 10 + 10 + 8 + 0 = 28, cost 7 + 10 + 9 + 1 =
    // 27, margin 1 / 28 = 3.57, shown as 3.6.
    EXPECT_DOUBLE_EQ(r["totals"]["revenue"].get<double>(), 28.0);
    EXPECT_DOUBLE_EQ(r["totals"]["cogs"].get<double>(), 27.0);
    EXPECT_DOUBLE_EQ(r["totals"]["gross_profit"].get<double>(), 1.0);
    EXPECT_DOUBLE_EQ(r["totals"]["margin_pct"].get<double>(), 3.6);

    // With no start date and every product in scope, Foxtrot's (5 − 1) / 5 = 80 % ranks first.
    // Echo's January sale of 2 now counts too, giving 3 units.
    const Record all = product_profitability_report(conn, std::nullopt, "2025-12-31", ProfitabilityScope::All);
    EXPECT_EQ(all["products"].size(), 6u);
    EXPECT_EQ(all["products"][0]["id"], archived);  // 80 % margin, listed when all are asked for
    EXPECT_EQ(all["products"][1]["units_sold"], 3);
}

}  // namespace
}  // namespace pellix::products
