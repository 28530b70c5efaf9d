#pragma once
// Raw materials: the stock a maker builds products from, each with a
// quantity on hand and a cost per unit kept as the weighted average of the
// purchases received, and the material subledger (material_movements) that
// records every change of quantity. Receiving a purchase is the only write
// here that reaches the ledger; openings and adjustments change the
// subledger only, and the dashboard's tie-out shows the difference.
//
// The materials table holds the same facts twice: the catalogue columns
// (code, default_unit_cost in dollars, vendor) that costing and production
// read, and the stock columns (sku, cost_per_unit in cents,
// quantity_on_hand, supplier) shown here. Every write keeps them in step.
//
// Every write the owner starts checks its input first, then takes a snapshot
// and writes in one store::Write; refused input writes nothing and takes no
// snapshot. Input the owner can fix throws ValidationError.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"
#include "store/db.h"

namespace pellix::materials {

inline constexpr std::array<std::string_view, 8> VALID_UNITS = {"each", "sheet", "yard", "oz",
                                                                "ml",   "lb",    "roll", "other"};

// Adds to an older materials table the columns it lacks and the SKU index.
// Never drops or renames a column.
void ensure_materials_schema(store::Conn& conn);

// The material record of a materials row.
Record serialize_material(const Record& row);

// ---- materials -------------------------------------------------------------

// The fields of a create or an update; nullopt means "not given" (an update
// keeps the stored value, a create takes the default). The routes resolve
// the aliases (code, default_unit_cost, vendor) before filling this.
struct MaterialFields {
    std::optional<std::string> name = {};
    std::optional<std::string> sku = {};
    std::optional<std::string> unit_of_measure = {};
    std::optional<double> quantity_on_hand = {};
    std::optional<std::int64_t> cost_per_unit = {};
    std::optional<std::string> supplier = {};
    std::optional<std::string> notes = {};
    std::optional<bool> is_active = {};
};

enum class MaterialFilter { ActiveOnly, All };

// {"ok": true, "materials", "total", "limit", "offset", "units"}: limit
// clamped to 1 … 500, offset to ≥ 0; `search` matches anywhere in name,
// SKU, supplier or notes; ordered by name, then SKU, ignoring letter case.
Record list_materials(store::Conn& conn, MaterialFilter filter, const std::string& search, std::int64_t limit,
                      std::int64_t offset);

// "Valid material_id is required." / "Material {id} not found.".
Record get_material(store::Conn& conn, std::int64_t material_id);

// Refusals: "Material name is required.", "Material sku is required.",
// "quantity_on_hand cannot be negative.", "cost_per_unit cannot be
// negative.", "unit_of_measure must be one of: …", "Material sku already
// exists.". An opening quantity above 0 appends an "opening" subledger row
// (no ledger entry).
Record create_material(store::Conn& conn, const MaterialFields& fields);

// As create over the stored row. "Another material already uses that sku."
// for a clash. A changed cost per unit resets the weighted-average pair; a
// quantity sent here replaces the stored one without a subledger row.
Record update_material(store::Conn& conn, std::int64_t material_id, const MaterialFields& fields);

// Adds `delta` to the quantity on hand and appends an "adjustment" row;
// a note is appended to the material's notes with the time. Refusals:
// "Valid material_id is required.", "delta cannot be zero.", "Material {id}
// not found.", "Quantity adjustment would make quantity_on_hand negative.".
Record adjust_quantity(store::Conn& conn, std::int64_t material_id, double delta,
                       const std::optional<std::string>& note);

struct Purchase {
    double quantity = 0;
    std::int64_t unit_cost_cents = 0;
    std::optional<std::string> date = {};
    std::optional<std::string> vendor = {};
    std::optional<std::string> reference = {};
    std::optional<std::string> notes = {};
    std::string payment_method = "bank";
};

// Receives a purchase: the weighted-average cost, the ledger entry (debit
// raw materials, credit the payment method's account) and a "purchase"
// subledger row, all in one write. {"ok": true, "material",
// "transaction_id", "movement_id"}. Refusals, in order: "quantity cannot be
// negative.", "unit_cost cannot be negative.", "Valid material_id is
// required.", "Quantity must be greater than zero.", "Unit cost must be
// greater than zero.", "Material {id} not found.".
Record receive_material_purchase(store::Conn& conn, std::int64_t material_id, const Purchase& purchase);

// ---- subledger -------------------------------------------------------------

struct MaterialMovement {
    std::int64_t material_id = 0;
    std::string movement_type = {};
    double quantity = 0;
    std::optional<double> unit_cost_snapshot = {};
    std::optional<std::string> movement_date = {};
    std::optional<std::int64_t> transaction_id = {};
    std::optional<std::int64_t> inventory_movement_id = {};
    std::optional<std::string> reference = {};
    std::optional<std::string> reason = {};
    std::optional<std::string> counterparty = {};
    std::optional<std::string> notes = {};
};

// Appends one subledger row inside the caller's open write and returns its
// id: total_cost_cents = |quantity| × unit cost × 100 to the even cent, the
// date cut to 10 characters (today when empty), the type trimmed and
// lower-cased. "Valid material_id is required." / "Material movement
// quantity cannot be zero.".
std::int64_t record_material_movement(store::Conn& conn, const MaterialMovement& movement);

// ---- bills of materials ----------------------------------------------------

// {"ok": true, "product_id", "components": [bill lines]} ordered by material
// code ignoring letter case.
Record list_product_materials(store::Conn& conn, std::int64_t product_id);

struct Component {
    std::int64_t material_id = 0;
    std::optional<double> quantity_per_unit = {};
    std::optional<double> waste_factor_percent = {};
    std::optional<std::string> notes = {};
};

// Replaces the product's bill whole: {"product_id", "components"}. Lines with
// no material id or a quantity of 0 are dropped. Refusals: "Product is
// required.", "Product not found.", "A material can only appear once in a
// product build.", "One of the materials was not found.", "Archived
// materials cannot be used in a product build.", "Quantity per unit cannot
// be negative.", "Waste factor cannot be negative.", "Waste factor looks
// unrealistic. Keep it at 500% or less.". A refusal leaves the old bill.
Record replace_product_materials(store::Conn& conn, std::int64_t product_id, const std::vector<Component>& components);

}  // namespace pellix::materials
