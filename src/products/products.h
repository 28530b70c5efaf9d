#pragma once
// The product catalogue and its quantity ledger. A product's quantity on hand
// is never stored: it is the starting quantity plus the append-only
// inventory movements. The tables come from the store's base schema.
//
// Costs, prices and movement snapshots are stored as dollars (real numbers);
// a consumer that needs cents converts with base::money_to_cents.
//
// Every write the owner starts checks its input first, then takes a snapshot
// and writes in one store::Write; refused input writes nothing and takes no
// snapshot. Input the owner can fix throws ValidationError.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/record.h"
#include "store/db.h"

namespace pellix::products {

// ---- vocabulary ------------------------------------------------------------

inline constexpr std::array<std::string_view, 6> VALID_PRODUCT_TYPES = {"physical", "print",   "digital",
                                                                        "bundle",   "service", "other"};

// How a movement kind moves the quantity on hand: inbound adds the absolute
// quantity, outbound takes it away, neutral (an adjustment) adds it signed.
enum class MovementDirection { Inbound, Outbound, Neutral };

struct MovementKind {
    std::string_view name;
    MovementDirection direction;
};

inline constexpr std::array<MovementKind, 8> MOVEMENT_KINDS = {{
    {"production", MovementDirection::Inbound},
    {"purchase", MovementDirection::Inbound},
    {"return", MovementDirection::Inbound},
    {"sale", MovementDirection::Outbound},
    {"giveaway", MovementDirection::Outbound},
    {"damage", MovementDirection::Outbound},
    {"loss", MovementDirection::Outbound},
    {"adjustment", MovementDirection::Neutral},
}};

// The largest quantity one movement or a starting quantity may hold; the
// on-hand sum stays far inside 64 bits.
inline constexpr std::int64_t MAX_QUANTITY = 1'000'000'000;

// ---- products --------------------------------------------------------------

// The fields of a create or an update. nullopt means "not given": an update
// keeps the stored value, a create takes the default. A given text is
// trimmed and an empty one is stored as null. reorder_point holds an inner
// nullopt when it was given empty (stored as null: no reorder alerts).
struct ProductFields {
    std::optional<std::string> sku = {};
    std::optional<std::string> name = {};
    std::optional<std::string> type = {};
    std::optional<std::string> category = {};
    std::optional<std::string> vendor = {};
    std::optional<std::string> location = {};
    std::optional<std::int64_t> starting_qty = {};
    std::optional<double> unit_cost = {};
    std::optional<double> sale_price = {};
    std::optional<std::optional<std::int64_t>> reorder_point = {};
    std::optional<bool> track_inventory = {};
    std::optional<bool> is_for_sale = {};
    std::optional<bool> is_promo_item = {};
    std::optional<bool> is_active = {};
    std::optional<bool> taxable = {};
    std::optional<std::string> image_path = {};
    std::optional<std::string> invoice_number = {};
    std::optional<std::string> invoice_date = {};
    std::optional<std::string> notes = {};
};

// starting_qty plus the movements of the product (inbound kinds add their
// absolute quantity, outbound kinds take it away, adjustments add it
// signed), in one aggregate query. May be negative.
std::int64_t product_on_hand(store::Conn& conn, std::int64_t product_id, std::int64_t starting_qty);

// The product record: the stored columns but production_minutes, the flags
// as booleans, on_hand, inventory_value (on_hand × unit_cost, 2 places) and
// image_exists. ValidationError "Product with id {id} not found" when there
// is none.
Record get_product(store::Conn& conn, std::int64_t product_id);

enum class ProductFilter { All, ActiveOnly };

// Every product (or the active ones), ordered by SKU ignoring letter case.
// On-hand comes from one grouped query over all movements.
Record list_products(store::Conn& conn, ProductFilter filter = ProductFilter::All);

// Checks the fields (messages in the order the rules are checked: the
// numbers first, "SKU and Product Name are required.", "Pick a valid
// product type from the list.", the promo and sale-price rules), then
// "SKU already exists."; writes and returns the product record.
Record create_product(store::Conn& conn, const ProductFields& fields);

// As create_product over the stored row: fields not given keep their value.
// "Product not found." for an unknown id, "Another product already uses that
// SKU." for a clash. updated_at is always set.
Record update_product(store::Conn& conn, std::int64_t product_id, const ProductFields& fields);

// An update that sets is_active to 0.
Record archive_product(store::Conn& conn, std::int64_t product_id);

// ---- movements -------------------------------------------------------------

// A movement as recorded. movement_type is trimmed and lower-cased before
// it is checked; the snapshots default to the product's current unit cost
// and sale price; movement_date defaults to today (its date part is kept).
struct NewMovement {
    std::int64_t product_id = 0;
    std::string movement_type = {};
    std::int64_t quantity = 0;
    std::optional<std::string> movement_date = {};
    std::optional<double> unit_cost_snapshot = {};
    std::optional<double> sale_price_snapshot = {};
    std::optional<std::string> reference = {};
    std::optional<std::string> reason = {};
    std::optional<std::string> counterparty = {};
    std::optional<std::string> initials = {};
    std::optional<std::string> notes = {};
    std::optional<std::int64_t> legacy_txn_id = {};
    std::optional<std::int64_t> order_id = {};
    // A "production" movement builds the units from the product's bill of
    // materials unless this is set: it then only adds stock.
    bool skip_journal = false;
};

// Records one movement and returns its movement record. Refusals, in order:
// "Invalid movement type.", "Adjustment quantity cannot be zero." /
// "Product, movement type, and positive quantity are required.", "Product
// not found.", "Archived products cannot receive new movements.", "Not
// enough inventory on hand for this movement." (outbound kinds of a product
// that tracks inventory), "Sale movements need a sale price above $0.00
// unless the product is promo.".
//
// A "production" movement (without skip_journal) consumes the product's bill
// of materials in the same write: each line's quantity × (1 + waste %) ×
// units leaves the material's stock with a "consume_production" subledger
// row, and the cost moves from raw materials to finished goods in one ledger
// entry (none when the cost is zero). "Not enough material on hand for
// production: {code} needs {n}, has {m}." refuses it before anything is
// written.
//
// On a connection with no open write it takes a snapshot, writes and
// commits. Inside the caller's open write it is a savepoint of it: no
// snapshot, nothing committed, and the caller's rollback undoes it. The stock
// check and the row are one transaction, so no concurrent movement slips in
// between.
Record create_movement(store::Conn& conn, const NewMovement& movement);
// The same on a connection of its own.
Record create_movement(const NewMovement& movement);

// {"ok": true, "movements": [...]}: the latest `limit` movements (newest
// date first, then newest id), each with the product's sku and name. A limit
// below 1 means 200.
Record list_movements(store::Conn& conn, std::int64_t limit = 200);

// ---- reports and pricing ---------------------------------------------------

// {"ok": true, "alerts": [...], "count": n}: active products with a reorder
// point whose on-hand is at or below it, by name ignoring letter case, each
// with shortage = max(0, reorder_point − on_hand + 1).
Record low_stock_products(store::Conn& conn);

// Sales by product from the "sale" movements dated within the bounds (each
// optional, inclusive): {"ok": true, "period": {"from", "to"}, "products":
// [...], "totals": {"revenue", "cogs", "gross_profit", "margin_pct"}}.
// Revenue and COGS use the movements' snapshots (null counts as 0). Products
// with sales come first, then the rest; each group by margin_pct
// descending, a null margin last, ties in name order.
enum class ProfitabilityScope { ActiveOnly, All };
Record product_profitability_report(store::Conn& conn, const std::optional<std::string>& date_from,
                                    const std::optional<std::string>& date_to,
                                    ProfitabilityScope scope = ProfitabilityScope::ActiveOnly);

// One row per product, by SKU ignoring letter case: {product_id, sku, name,
// is_active, current_unit_cost, rolled_material_cost (Σ quantity per unit ×
// the material's default unit cost × (1 + waste %), 4 places), cost_gap
// (current − rolled, 4 places), material_lines}.
Record product_costing_rows(store::Conn& conn);

// Stores the estimated minutes of work per unit (max(0, minutes)) and
// returns the product record. "Valid product_id required." for an id below
// 1, "Product {id} not found." for an unknown one.
Record set_production_minutes(store::Conn& conn, std::int64_t product_id, double minutes);

// The price that covers the unit cost and the work time at the hourly rate
// (max(0, rate)) with the target margin (clamped to 0 … 99.9). "Valid
// product_id required." / "Product {id} not found." as above.
Record price_calculator(store::Conn& conn, std::int64_t product_id, double desired_hourly_rate = 20.0,
                        double target_margin_pct = 40.0);

}  // namespace pellix::products
