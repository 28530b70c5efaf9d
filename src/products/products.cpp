/*
 * Keeps the product catalogue and computes each product's stock from its movements. On-hand is
 * never stored: it is starting_qty plus a signed sum over inventory_movements, and the sign of
 * each movement kind comes from MOVEMENT_KINDS. Creating or updating a product first runs settle,
 * which lays the given fields over the stored row (or the defaults) and checks them; the SKU is
 * then checked for clashes both before and inside the write. A new movement is checked by
 * check_movement twice, before and under the write lock, and then inserted. A production movement
 * then goes through production_build, which consumes the bill of materials and posts its cost from
 * raw materials to finished goods. The reports (low stock, profitability, costing, price
 * calculator) read the same tables without writing.
 */
#include "products/products.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/dates.h"
#include "base/errors.h"
#include "base/money.h"
#include "base/text.h"
#include "ledger/accounting.h"
#include "ledger/constants.h"
#include "materials/materials.h"
#include "store/row.h"

namespace pellix::products {

namespace {

using base::ValidationError;

// These readers are lenient: a null or non-numeric value reads as 0 (or false), and a non-string
// reads as nullopt. Stored rows with NULL columns therefore never throw here.
double real_of(const Record& v) { return v.is_number() ? v.get<double>() : 0.0; }
std::int64_t int_of(const Record& v) { return v.is_number() ? v.get<std::int64_t>() : 0; }
bool flag_of(const Record& v) { return int_of(v) != 0; }
std::optional<std::string> text_or_null(const Record& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::nullopt;
}

// The signed effect of one movement row on on-hand, as an SQL expression
// over `quantity` and `movement_type`, built from the one list of kinds.
// Sales come first: they are most of the rows, and the CASE tests its
// branches in order once per row of a sum over every movement.
const std::string& on_hand_delta_sql() {
    // The SQL is built once, on the first call, by a static initializer. An inbound kind always
    // adds, and an outbound kind always subtracts, whatever sign its stored quantity has: a sale
    // row of 5 or of -5 both take away 5. A neutral kind adds its quantity as stored, so an
    // adjustment of -3 removes 3.
    static const std::string sql = [] {
        auto kinds = MOVEMENT_KINDS;
        // stable_partition moves only "sale" to the front. The other kinds keep their order from
        // MOVEMENT_KINDS.
        std::stable_partition(kinds.begin(), kinds.end(), [](const MovementKind& k) { return k.name == "sale"; });
        std::string out = "CASE movement_type";
        for (const auto& kind : kinds) {
            const char* effect = kind.direction == MovementDirection::Inbound    ? "ABS(quantity)"
                                 : kind.direction == MovementDirection::Outbound ? "-ABS(quantity)"
                                                                                 : "quantity";
            out += fmt::format(" WHEN '{}' THEN {}", kind.name, effect);
        }
        // A movement_type that is not in the list counts as 0, so it never changes on-hand.
        return out + " ELSE 0 END";
    }();
    return sql;
}

// A linear search over MOVEMENT_KINDS by exact name. Callers pass the trimmed, lower-cased type,
// and nullopt means the kind is unknown.
std::optional<MovementDirection> direction_of(std::string_view type) {
    for (const auto& kind : MOVEMENT_KINDS)
        if (kind.name == type) return kind.direction;
    return std::nullopt;
}

// The movement sums of every product that has movements, in one query.
std::map<std::int64_t, std::int64_t> movement_sums(store::Conn& conn) {
    std::map<std::int64_t, std::int64_t> sums;
    // Products with no movements get no entry in the map, and every caller reads a missing entry
    // as 0.
    SQLite::Statement q(conn, "SELECT product_id, COALESCE(SUM(" + on_hand_delta_sql() +
                                  "), 0) FROM inventory_movements GROUP BY product_id");
    while (q.executeStep()) sums[q.getColumn(0).getInt64()] = q.getColumn(1).getInt64();
    return sums;
}

std::optional<Record> product_row(store::Conn& conn, std::int64_t product_id) {
    SQLite::Statement q(conn, "SELECT * FROM products WHERE id = ?");
    q.bind(1, product_id);
    if (!q.executeStep()) return std::nullopt;
    return store::row_record(q);
}

// A stored name is looked up in the product images folder; a full path (or
// a file:// address) is checked where it points. A name that climbs out of
// the folder is not looked up.
bool image_exists(const std::optional<std::string>& image_path) {
    namespace fs = std::filesystem;
    // A missing or empty path means there is no image, and the filesystem is never touched.
    if (!image_path || image_path->empty()) return false;
    const std::string& path = *image_path;
    std::error_code ec;
    if (path.starts_with("file://")) return fs::is_regular_file(path.substr(7), ec);
    // A leading slash, a colon (such as a drive letter) or a backslash marks a full path. It is
    // checked where it points, with no folder limit.
    if (path.starts_with("/") || path.find(':') != std::string::npos || path.find('\\') != std::string::npos)
        return fs::is_regular_file(path, ec);
    const fs::path name(path);
    // Any ".." component refuses the name outright, even one that would end up inside the folder,
    // such as "a/../b.png".
    for (const auto& part : name)
        if (part == "..") return false;
    // The error_code overloads report a filesystem failure as false instead of throwing, so a
    // single bad path cannot break a product list.
    return fs::is_regular_file(store::product_images_dir() / name, ec);
}

// The columns a product record is built from, in the order product_record
// reads them.
constexpr std::string_view PRODUCT_COLUMNS =
    "id, sku, name, type, category, vendor, location, starting_qty, unit_cost, sale_price, reorder_point,"
    " is_for_sale, is_promo_item, is_active, taxable, invoice_number, invoice_date, notes, created_at,"
    " updated_at, track_inventory, image_path";

// The product record of the current row of a query over PRODUCT_COLUMNS,
// given the sum of the product's movements. Built member by member: a list
// holds thousands of these.
Record product_record(SQLite::Statement& q, std::int64_t movement_sum) {
    // The column indices follow PRODUCT_COLUMNS: 7 is starting_qty, 8 is unit_cost and 21 is
    // image_path.
    const auto value = [&q](int i) { return store::column_value(q.getColumn(i)); };
    const auto flag = [&q](int i) { return q.getColumn(i).getInt64() != 0; };
    // For example, starting_qty 10 with a movement sum of -3 gives on_hand 7. With a unit_cost of
    // 2.5, inventory_value is then 17.5, rounded to 2 places.
    const std::int64_t on_hand = q.getColumn(7).getInt64() + movement_sum;
    const double unit_cost = q.getColumn(8).getDouble();
    const auto image_path = store::optional_text(q.getColumn(21));
    // The 25 is the number of members added below, in this order.
    base::RecordBuilder r(25);
    r.add("id", value(0))
        .add("sku", value(1))
        .add("name", value(2))
        .add("type", value(3))
        .add("category", value(4))
        .add("vendor", value(5))
        .add("location", value(6))
        .add("starting_qty", value(7))
        .add("unit_cost", unit_cost)
        .add("sale_price", q.getColumn(9).getDouble())
        .add("reorder_point", value(10))
        .add("is_for_sale", flag(11))
        .add("is_promo_item", flag(12))
        .add("is_active", flag(13))
        .add("taxable", flag(14))
        .add("invoice_number", value(15))
        .add("invoice_date", value(16))
        .add("notes", value(17))
        .add("created_at", value(18))
        .add("updated_at", value(19))
        .add("on_hand", on_hand)
        .add("inventory_value", base::round_places(static_cast<double>(on_hand) * unit_cost, 2))
        .add("track_inventory", flag(20))
        .add("image_path", value(21))
        .add("image_exists", image_exists(image_path));
    return std::move(r).done();
}

// ---- product validation

// A product's values after the fields were applied over the stored row (or
// the defaults) and checked.
struct Settled {
    std::string sku;
    std::string name;
    std::optional<std::string> type;
    std::optional<std::string> category;
    std::optional<std::string> vendor;
    std::optional<std::string> location;
    std::int64_t starting_qty = 0;
    double unit_cost = 0;
    double sale_price = 0;
    // nullopt means the product has no reorder point, and low_stock_products leaves such rows out.
    std::optional<std::int64_t> reorder_point;
    bool track_inventory = true;
    bool is_for_sale = true;
    bool is_promo_item = false;
    bool is_active = true;
    bool taxable = true;
    std::optional<std::string> image_path;
    std::optional<std::string> invoice_number;
    std::optional<std::string> invoice_date;
    std::optional<std::string> notes;
};

// A given value always replaces the stored one, even a blank one after trimming; only a field that
// was not given falls back to the stored column. On create there is no stored row, so a missing
// field is nullopt.
std::optional<std::string> text_field(const std::optional<std::string>& given, const Record* existing,
                                      const char* column) {
    if (given) return base::trimmed_or_none(given);
    if (existing) return base::trimmed_or_none(text_or_null((*existing)[column]));
    return std::nullopt;
}

// The order of precedence is: the given value, then the stored column read as T, then the default.
template <class T>
T pick(const std::optional<T>& given, const Record* existing, const char* column, T default_value) {
    if (given) return *given;
    if (existing) return (*existing)[column].template get<T>();
    return default_value;
}

// A stored flag is read through flag_of, so a NULL or non-numeric column counts as false, not as
// the default.
bool pick_flag(const std::optional<bool>& given, const Record* existing, const char* column, bool default_value) {
    if (given) return *given;
    if (existing) return flag_of((*existing)[column]);
    return default_value;
}

void require_nonnegative(double value, std::string_view field_name) {
    // The finiteness test comes first, because NaN fails `value < 0` and would otherwise pass the
    // sign check.
    if (!std::isfinite(value)) throw ValidationError(fmt::format("{} must be a valid number.", field_name));
    if (value < 0) throw ValidationError(fmt::format("{} cannot be negative.", field_name));
}

Settled settle(const ProductFields& f, const Record* existing) {
    Settled s;
    s.starting_qty = pick<std::int64_t>(f.starting_qty, existing, "starting_qty", 0);
    if (s.starting_qty < 0) throw ValidationError("Starting quantity cannot be negative.");
    if (s.starting_qty > MAX_QUANTITY) throw ValidationError("Starting quantity cannot be more than 1,000,000,000.");
    s.unit_cost = f.unit_cost ? *f.unit_cost : existing ? real_of((*existing)["unit_cost"]) : 0.0;
    require_nonnegative(s.unit_cost, "Unit cost");
    s.sale_price = f.sale_price ? *f.sale_price : existing ? real_of((*existing)["sale_price"]) : 0.0;
    require_nonnegative(s.sale_price, "Sale price");
    // A given reorder point wins. Otherwise the stored one is kept only when it is numeric, so a
    // stored NULL stays nullopt.
    if (f.reorder_point) {
        s.reorder_point = *f.reorder_point;
    } else if (existing && (*existing)["reorder_point"].is_number()) {
        s.reorder_point = int_of((*existing)["reorder_point"]);
    }
    if (s.reorder_point && *s.reorder_point < 0) throw ValidationError("Reorder point cannot be negative.");
    s.track_inventory = pick_flag(f.track_inventory, existing, "track_inventory", true);
    s.is_for_sale = pick_flag(f.is_for_sale, existing, "is_for_sale", true);
    s.is_promo_item = pick_flag(f.is_promo_item, existing, "is_promo_item", false);
    s.is_active = pick_flag(f.is_active, existing, "is_active", true);
    s.taxable = pick_flag(f.taxable, existing, "taxable", true);

    // A missing SKU or name becomes "" here, so the required check below catches it both on create
    // and on update.
    s.sku = text_field(f.sku, existing, "sku").value_or("");
    s.name = text_field(f.name, existing, "name").value_or("");
    s.type = text_field(f.type, existing, "type");
    s.category = text_field(f.category, existing, "category");
    s.vendor = text_field(f.vendor, existing, "vendor");
    s.location = text_field(f.location, existing, "location");
    s.image_path = text_field(f.image_path, existing, "image_path");
    s.invoice_number = text_field(f.invoice_number, existing, "invoice_number");
    s.invoice_date = text_field(f.invoice_date, existing, "invoice_date");
    s.notes = text_field(f.notes, existing, "notes");

    if (s.sku.empty() || s.name.empty()) throw ValidationError("SKU and Product Name are required.");
    if (s.type &&
        std::find(VALID_PRODUCT_TYPES.begin(), VALID_PRODUCT_TYPES.end(), *s.type) == VALID_PRODUCT_TYPES.end())
        throw ValidationError("Pick a valid product type from the list.");
    // A promo item must be not for sale, priced at 0 and not taxable, checked in that order.
    // Otherwise, a for-sale product needs a price above 0 and a product that is not for sale must
    // be at 0. A non-promo, not-for-sale product priced at 0 passes.
    if (s.is_promo_item) {
        if (s.is_for_sale) throw ValidationError("Promo / giveaway items cannot also be marked for sale.");
        if (s.sale_price != 0) throw ValidationError("Promo / giveaway items must use a $0.00 sale price.");
        if (s.taxable) throw ValidationError("Promo / giveaway items should not be taxable.");
    } else if (s.is_for_sale && s.sale_price <= 0) {
        throw ValidationError("For-sale products need a real sale price above $0.00.");
    } else if (!s.is_for_sale && s.sale_price > 0) {
        throw ValidationError(
            "Non-sale products should not carry a normal sale price unless they are marked for sale.");
    }
    // The category falls back to the type only after validation, so a product with neither keeps
    // both empty.
    if (!s.category) s.category = s.type;
    return s;
}

// True when a product other than `except_id` has exactly this SKU.
bool sku_taken(store::Conn& conn, const std::string& sku, std::int64_t except_id) {
    // Create passes 0 as except_id. Update passes the product's own id, so keeping its own SKU is
    // not a clash.
    SQLite::Statement q(conn, "SELECT 1 FROM products WHERE sku = ? AND id <> ?");
    q.bind(1, sku);
    q.bind(2, except_id);
    return q.executeStep();
}

// Binds the settled values to ?1 … ?19 in the column order of the statements
// below, and the time to ?20.
void bind_settled(SQLite::Statement& q, const Settled& s, const std::string& now) {
    // Parameters 1 to 19 follow the column order of both statements below, and booleans are stored
    // as 1 or 0. The caller of UPDATE binds the id to ?21 itself.
    q.bind(1, s.sku);
    q.bind(2, s.name);
    store::bind_value(q, 3, s.type);
    store::bind_value(q, 4, s.category);
    store::bind_value(q, 5, s.vendor);
    store::bind_value(q, 6, s.location);
    q.bind(7, s.starting_qty);
    q.bind(8, s.unit_cost);
    q.bind(9, s.sale_price);
    store::bind_value(q, 10, s.reorder_point);
    q.bind(11, s.track_inventory ? 1 : 0);
    q.bind(12, s.is_for_sale ? 1 : 0);
    q.bind(13, s.is_promo_item ? 1 : 0);
    q.bind(14, s.is_active ? 1 : 0);
    q.bind(15, s.taxable ? 1 : 0);
    store::bind_value(q, 16, s.image_path);
    store::bind_value(q, 17, s.invoice_number);
    store::bind_value(q, 18, s.invoice_date);
    store::bind_value(q, 19, s.notes);
    q.bind(20, now);
}

// ?20 fills both created_at and updated_at, so a new product starts with the two times equal.
constexpr char INSERT_PRODUCT_SQL[] =
    "INSERT INTO products (sku, name, type, category, vendor, location, starting_qty, unit_cost, sale_price,"
    " reorder_point, track_inventory, is_for_sale, is_promo_item, is_active, taxable, image_path,"
    " invoice_number, invoice_date, notes, created_at, updated_at)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?20)";

constexpr char UPDATE_PRODUCT_SQL[] =
    "UPDATE products SET sku = ?1, name = ?2, type = ?3, category = ?4, vendor = ?5, location = ?6,"
    " starting_qty = ?7, unit_cost = ?8, sale_price = ?9, reorder_point = ?10, track_inventory = ?11,"
    " is_for_sale = ?12, is_promo_item = ?13, is_active = ?14, taxable = ?15, image_path = ?16,"
    " invoice_number = ?17, invoice_date = ?18, notes = ?19, updated_at = ?20 WHERE id = ?21";

// ---- movements

// ---- production build

// One material line of a build: how much it consumes and at what cost.
struct Consumption {
    std::int64_t material_id = 0;
    // consumed is in the material's own units and already includes waste. cents is the line's
    // cost, rounded half-even.
    double consumed = 0;
    double unit_cost = 0;
    std::int64_t cents = 0;
};

// The lines of the product's bill consumed by `units`; refuses a build that
// needs more of a material than is on hand.
std::vector<Consumption> bill_consumption(store::Conn& conn, std::int64_t product_id, std::int64_t units) {
    // ORDER BY pm.id makes the consumption order, and the first short material reported, the same
    // on every run.
    SQLite::Statement q(conn,
                        "SELECT m.id, m.code, m.sku, m.default_unit_cost, m.cost_per_unit, m.quantity_on_hand,"
                        " pm.quantity_per_unit, pm.waste_factor_percent FROM product_materials pm"
                        " JOIN materials m ON m.id = pm.material_id WHERE pm.product_id = ? ORDER BY pm.id");
    q.bind(1, product_id);
    std::vector<Consumption> lines;
    while (q.executeStep()) {
        // For example, 2.0 per unit with 10% waste for 5 units gives 2.0 × 1.1 × 5 = 11.0.
        // Rounding to 6 places removes floating-point noise before the comparison with stock.
        const double consumed = base::round_places(
            q.getColumn(6).getDouble() * (1.0 + q.getColumn(7).getDouble() / 100.0) * static_cast<double>(units), 6);
        // Bill lines that work out to zero or less consume nothing and are skipped.
        if (consumed <= 0) continue;
        const double default_cost = q.getColumn(3).getDouble();
        // default_unit_cost (dollars) is used when it is non-zero. Otherwise cost_per_unit is read
        // as whole cents, so 250 becomes 2.50.
        const double unit_cost =
            default_cost != 0 ? default_cost : static_cast<double>(q.getColumn(4).getInt64()) / 100.0;
        const double on_hand = q.getColumn(5).getDouble();
        // The first short material stops the whole build. It is named by code, else by SKU, else
        // by its id.
        if (consumed > on_hand) {
            const auto code = base::trimmed_or_none(store::optional_text(q.getColumn(1)));
            const auto sku = base::trimmed_or_none(store::optional_text(q.getColumn(2)));
            const std::string label = code ? *code : sku ? *sku : std::to_string(q.getColumn(0).getInt64());
            throw ValidationError(fmt::format("Not enough material on hand for production: {} needs {:g}, has {:g}.",
                                              label, consumed, on_hand));
        }
        lines.push_back({.material_id = q.getColumn(0).getInt64(),
                         .consumed = consumed,
                         .unit_cost = unit_cost,
                         .cents = base::round_half_even(consumed * unit_cost * 100.0)});
    }
    return lines;
}

std::int64_t account_id(store::Conn& conn, std::string_view name) {
    return ledger::get_account_by_name(conn, name)["id"].get<std::int64_t>();
}

// Consumes the bill inside the movement's write. A bill that costs nothing
// still consumes its materials; only the ledger entry is left out, as there
// is no amount to post.
void production_build(store::Conn& conn, const std::string& sku, std::int64_t product_id, std::int64_t movement_id,
                      std::int64_t units, const std::string& date, const std::optional<std::string>& reference) {
    // Called inside the movement's write, so the stock refusal in bill_consumption is checked
    // again against current quantities.
    const auto lines = bill_consumption(conn, product_id, units);
    if (lines.empty()) return;
    std::int64_t total = 0;
    for (const auto& line : lines) total += line.cents;
    // The reference defaults to the product SKU and is used on the postings and on each material
    // movement.
    const std::string ref = reference ? *reference : sku;
    std::optional<std::int64_t> transaction_id;
    // The two postings net to zero: finished goods goes up by the total and raw materials goes
    // down by it. When the total is 0, transaction_id stays empty and the material movements carry
    // no transaction.
    if (total > 0)
        transaction_id = ledger::create_transaction_with_postings(
            conn, {.txn_date = date,
                   .description = fmt::format("Production: {} × {} (movement #{})", sku, units, movement_id),
                   .reference_id = ref,
                   .source_module = std::string("inventory"),
                   .source_id = movement_id,
                   .postings = {{account_id(conn, ledger::ACCT_FINISHED_GOODS_INVENTORY), total, ref},
                                {account_id(conn, ledger::ACCT_RAW_MATERIALS_INVENTORY), -total, ref}}});
    const std::string now = base::now_iso();
    for (const auto& line : lines) {
        // MAX(0, …) keeps quantity_on_hand and the weighted-average totals from going below zero.
        // The cost comes off the weighted-average total in dollars (cents / 100).
        SQLite::Statement q(conn,
                            "UPDATE materials SET quantity_on_hand = MAX(0, quantity_on_hand - ?1),"
                            " weighted_avg_qty = MAX(0, weighted_avg_qty - ?1),"
                            " weighted_avg_total_cost = MAX(0, weighted_avg_total_cost - ?2), updated_at = ?3"
                            " WHERE id = ?4");
        q.bind(1, line.consumed);
        q.bind(2, static_cast<double>(line.cents) / 100.0);
        q.bind(3, now);
        q.bind(4, line.material_id);
        q.exec();
        // Each consumed line also leaves a consume_production material movement with a negative
        // quantity. It is linked to the inventory movement and, when there is one, to the ledger
        // transaction.
        materials::record_material_movement(conn,
                                            {.material_id = line.material_id,
                                             .movement_type = "consume_production",
                                             .quantity = -line.consumed,
                                             .unit_cost_snapshot = line.unit_cost,
                                             .movement_date = date,
                                             .transaction_id = transaction_id,
                                             .inventory_movement_id = movement_id,
                                             .reference = ref,
                                             .reason = "Production build: " + sku,
                                             .notes = fmt::format("Consumed for inventory movement #{}", movement_id)});
    }
}

// The product values a movement falls back on when no cost or price snapshot is given, plus the
// SKU used by production builds.
struct MovementProduct {
    std::int64_t id = 0;
    std::string sku;
    double unit_cost = 0;
    double sale_price = 0;
};

// Every refusal of create_movement, in its order; returns the product.
MovementProduct check_movement(store::Conn& conn, const NewMovement& m, const std::string& type) {
    // The checks run in this order because each message assumes the earlier ones passed. A neutral
    // kind may be negative but never zero; inbound and outbound kinds need a positive quantity and
    // a product id above 0.
    const auto direction = direction_of(type);
    if (!direction) throw ValidationError("Invalid movement type.");
    if (*direction == MovementDirection::Neutral) {
        if (m.quantity == 0) throw ValidationError("Adjustment quantity cannot be zero.");
    } else if (m.product_id <= 0 || m.quantity <= 0) {
        throw ValidationError("Product, movement type, and positive quantity are required.");
    }
    // Far beyond any stock; a few such rows would overflow the on-hand sum.
    if (m.quantity > MAX_QUANTITY || m.quantity < -MAX_QUANTITY)
        throw ValidationError("Quantity cannot be more than 1,000,000,000.");
    const auto row = product_row(conn, m.product_id);
    if (!row) throw ValidationError("Product not found.");
    if (!flag_of((*row)["is_active"])) throw ValidationError("Archived products cannot receive new movements.");
    // The date is optional: blank passes, and only a non-blank value whose date part is not
    // YYYY-MM-DD is refused.
    if (m.movement_date && !base::trim(*m.movement_date).empty() &&
        !base::is_iso_date(base::date_only(base::trim(*m.movement_date))))
        throw ValidationError("movement_date must be a date (YYYY-MM-DD).");
    // Only outbound movements of products that track inventory are held to on-hand. For example,
    // with 3 on hand an outbound movement of 4 is refused, while one of 3 passes.
    if (*direction == MovementDirection::Outbound && flag_of((*row)["track_inventory"]) &&
        m.quantity > product_on_hand(conn, m.product_id, int_of((*row)["starting_qty"])))
        throw ValidationError("Not enough inventory on hand for this movement.");
    const MovementProduct p{.id = m.product_id,
                            .sku = text_or_null((*row)["sku"]).value_or(""),
                            .unit_cost = real_of((*row)["unit_cost"]),
                            .sale_price = real_of((*row)["sale_price"])};
    // The price tested is the snapshot when one is given, otherwise the product's price, converted
    // to cents. Promo items may sell at 0.
    if (type == "sale" && !flag_of((*row)["is_promo_item"]) &&
        base::money_to_cents(Record(m.sale_price_snapshot.value_or(p.sale_price))) <= 0)
        throw ValidationError("Sale movements need a sale price above $0.00 unless the product is promo.");
    // bill_consumption runs here only for its shortage refusal, and its lines are thrown away.
    // When skip_journal is set, no bill check is made.
    if (type == "production" && !m.skip_journal) bill_consumption(conn, m.product_id, m.quantity);
    // A movement tied to an order needs that order to exist.
    if (m.order_id) {
        SQLite::Statement q(conn, "SELECT 1 FROM orders WHERE id = ?");
        q.bind(1, *m.order_id);
        if (!q.executeStep()) throw ValidationError(fmt::format("Order {} not found.", *m.order_id));
    }
    return p;
}

constexpr char MOVEMENT_SELECT_SQL[] =
    "SELECT m.id, m.product_id, p.sku, p.name, m.movement_date, m.movement_type, m.quantity,"
    " m.unit_cost_snapshot, m.sale_price_snapshot, m.reference, m.reason, m.counterparty, m.initials,"
    " m.notes, m.legacy_txn_id, m.order_id, m.created_at"
    " FROM inventory_movements m JOIN products p ON p.id = m.product_id";

Record product_or_not_found(store::Conn& conn, std::int64_t product_id) {
    if (product_id <= 0) throw ValidationError("Valid product_id required.");
    auto row = product_row(conn, product_id);
    if (!row) throw ValidationError(fmt::format("Product {} not found.", product_id));
    return *row;
}

}  // namespace

std::int64_t product_on_hand(store::Conn& conn, std::int64_t product_id, std::int64_t starting_qty) {
    SQLite::Statement q(
        conn, "SELECT COALESCE(SUM(" + on_hand_delta_sql() + "), 0) FROM inventory_movements WHERE product_id = ?");
    q.bind(1, product_id);
    q.executeStep();
    return starting_qty + q.getColumn(0).getInt64();
}

Record get_product(store::Conn& conn, std::int64_t product_id) {
    SQLite::Statement q(conn, fmt::format("SELECT {} FROM products WHERE id = ?", PRODUCT_COLUMNS));
    q.bind(1, product_id);
    if (!q.executeStep()) throw ValidationError(fmt::format("Product with id {} not found", product_id));
    // The movement sum is computed with starting_qty 0, because product_record adds the row's
    // starting_qty itself.
    return product_record(q, product_on_hand(conn, product_id, 0));
}

Record list_products(store::Conn& conn, ProductFilter filter) {
    // All the sums come from one grouped query, then one product query, rather than a sum query
    // per product.
    const auto sums = movement_sums(conn);
    SQLite::Statement q(conn, fmt::format("SELECT {} FROM products{} ORDER BY sku COLLATE NOCASE, id", PRODUCT_COLUMNS,
                                          filter == ProductFilter::ActiveOnly ? " WHERE is_active = 1" : ""));
    Record out = Record::array();
    while (q.executeStep()) {
        const auto it = sums.find(q.getColumn(0).getInt64());
        out.push_back(product_record(q, it == sums.end() ? 0 : it->second));
    }
    return out;
}

Record create_product(store::Conn& conn, const ProductFields& fields) {
    const Settled s = settle(fields, nullptr);
    if (sku_taken(conn, s.sku, 0)) throw ValidationError("SKU already exists.");
    // The SKU check is repeated inside the write below. The record is read back before commit, so
    // it shows the insert made in this same write.
    store::Write write(conn, store::Snapshot::Take);
    // Checked again under the write lock: a concurrent create may have taken it.
    if (sku_taken(conn, s.sku, 0)) throw ValidationError("SKU already exists.");
    SQLite::Statement q(conn, INSERT_PRODUCT_SQL);
    bind_settled(q, s, base::now_iso());
    q.exec();
    const std::int64_t id = conn.getLastInsertRowid();
    Record out = get_product(conn, id);
    write.commit();
    return out;
}

Record update_product(store::Conn& conn, std::int64_t product_id, const ProductFields& fields) {
    // The stored row is read before the write and is the base for settle. The SKU check is then
    // repeated inside the write, as in create_product.
    const auto existing = product_row(conn, product_id);
    if (!existing) throw ValidationError("Product not found.");
    const Settled s = settle(fields, &*existing);
    if (sku_taken(conn, s.sku, product_id)) throw ValidationError("Another product already uses that SKU.");
    store::Write write(conn, store::Snapshot::Take);
    if (sku_taken(conn, s.sku, product_id)) throw ValidationError("Another product already uses that SKU.");
    SQLite::Statement q(conn, UPDATE_PRODUCT_SQL);
    bind_settled(q, s, base::now_iso());
    // The id goes to ?21, after the 20 parameters bound by bind_settled.
    q.bind(21, product_id);
    q.exec();
    Record out = get_product(conn, product_id);
    write.commit();
    return out;
}

Record archive_product(store::Conn& conn, std::int64_t product_id) {
    // Archiving is an update that changes only is_active, so settle's checks run over the
    // product's stored values as well.
    return update_product(conn, product_id, {.is_active = false});
}

Record create_movement(store::Conn& conn, const NewMovement& movement) {
    // The type is trimmed and lower-cased before lookup, so " Sale " is treated as "sale" and is
    // stored in that form.
    const std::string type = base::lower(base::trim(movement.movement_type));
    // Refused input takes no snapshot; the checks run again under the write
    // lock so that two sales cannot both take the last unit.
    check_movement(conn, movement, type);
    store::Write write(conn, store::Snapshot::Take);
    const MovementProduct p = check_movement(conn, movement, type);
    SQLite::Statement q(conn,
                        "INSERT INTO inventory_movements (product_id, movement_date, movement_type, quantity,"
                        " unit_cost_snapshot, sale_price_snapshot, reference, reason, counterparty, initials,"
                        " notes, order_id, legacy_txn_id, created_at)"
                        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    q.bind(1, p.id);
    // The stored date is the date part of the trimmed input. When no date was given, date_only is
    // applied to the empty string.
    const std::string date = base::date_only(base::trim(movement.movement_date.value_or("")));
    q.bind(2, date);
    q.bind(3, type);
    q.bind(4, movement.quantity);
    // Missing snapshots default to the product's cost and sale price at the moment of the
    // movement.
    q.bind(5, movement.unit_cost_snapshot.value_or(p.unit_cost));
    q.bind(6, movement.sale_price_snapshot.value_or(p.sale_price));
    store::bind_value(q, 7, base::trimmed_or_none(movement.reference));
    store::bind_value(q, 8, base::trimmed_or_none(movement.reason));
    store::bind_value(q, 9, base::trimmed_or_none(movement.counterparty));
    store::bind_value(q, 10, base::trimmed_or_none(movement.initials));
    store::bind_value(q, 11, base::trimmed_or_none(movement.notes));
    store::bind_value(q, 12, movement.order_id);
    store::bind_value(q, 13, movement.legacy_txn_id);
    q.bind(14, base::now_iso());
    q.exec();
    const std::int64_t movement_id = conn.getLastInsertRowid();
    // The build runs after the insert so its ledger transaction and material movements can refer
    // to the new movement id.
    if (type == "production" && !movement.skip_journal)
        production_build(conn, p.sku, p.id, movement_id, movement.quantity, date,
                         base::trimmed_or_none(movement.reference));
    // The movement is read back through the products join, so the returned record carries the SKU
    // and name.
    SQLite::Statement back(conn, std::string(MOVEMENT_SELECT_SQL) + " WHERE m.id = ?");
    back.bind(1, movement_id);
    back.executeStep();
    Record out = store::row_record(back);
    write.commit();
    return out;
}

// This overload opens its own connection and then follows the same steps.
Record create_movement(const NewMovement& movement) {
    auto conn = store::get_conn();
    return create_movement(conn, movement);
}

Record list_movements(store::Conn& conn, std::int64_t limit) {
    SQLite::Statement q(conn, std::string(MOVEMENT_SELECT_SQL) + " ORDER BY m.movement_date DESC, m.id DESC LIMIT ?");
    // A limit below 1 falls back to 200.
    q.bind(1, limit < 1 ? std::int64_t{200} : limit);
    Record movements = Record::array();
    while (q.executeStep()) movements.push_back(store::row_record(q));
    return Record{{"ok", true}, {"movements", std::move(movements)}};
}

Record low_stock_products(store::Conn& conn) {
    const auto sums = movement_sums(conn);
    SQLite::Statement q(conn,
                        "SELECT id, sku, name, starting_qty, reorder_point, unit_cost, sale_price FROM products"
                        " WHERE is_active = 1 AND reorder_point IS NOT NULL ORDER BY name COLLATE NOCASE, id");
    Record alerts = Record::array();
    while (q.executeStep()) {
        const std::int64_t id = q.getColumn(0).getInt64();
        const auto it = sums.find(id);
        const std::int64_t on_hand = q.getColumn(3).getInt64() + (it == sums.end() ? 0 : it->second);
        const std::int64_t reorder_point = q.getColumn(4).getInt64();
        // A product is listed once on-hand is at or below its reorder point. The shortage is the
        // number of units needed to get back above it: with reorder point 5 and 3 on hand, the
        // shortage is 5 - 3 + 1 = 3.
        if (on_hand > reorder_point) continue;
        alerts.push_back(Record{{"id", id},
                                {"sku", q.getColumn(1).getString()},
                                {"name", q.getColumn(2).getString()},
                                {"on_hand", on_hand},
                                {"reorder_point", reorder_point},
                                {"unit_cost", q.getColumn(5).getDouble()},
                                {"sale_price", q.getColumn(6).getDouble()},
                                {"shortage", std::max<std::int64_t>(0, reorder_point - on_hand + 1)}});
    }
    const auto count = alerts.size();
    return Record{{"ok", true}, {"alerts", std::move(alerts)}, {"count", count}};
}

Record product_profitability_report(store::Conn& conn, const std::optional<std::string>& date_from,
                                    const std::optional<std::string>& date_to, ProfitabilityScope scope) {
    struct Sold {
        std::int64_t units = 0;
        double revenue = 0;
        double cogs = 0;
    };
    std::map<std::int64_t, Sold> sold;
    // Revenue and cost come from the snapshots on each sale movement, not from current prices. ABS
    // makes the sign of the stored quantity irrelevant, and both date bounds are inclusive text
    // comparisons, skipped when null.
    SQLite::Statement sales(conn,
                            "SELECT product_id, SUM(ABS(quantity)),"
                            " SUM(ABS(quantity) * COALESCE(sale_price_snapshot, 0)),"
                            " SUM(ABS(quantity) * COALESCE(unit_cost_snapshot, 0))"
                            " FROM inventory_movements WHERE movement_type = 'sale'"
                            " AND (?1 IS NULL OR movement_date >= ?1) AND (?2 IS NULL OR movement_date <= ?2)"
                            " GROUP BY product_id");
    store::bind_value(sales, 1, date_from);
    store::bind_value(sales, 2, date_to);
    while (sales.executeStep())
        sold[sales.getColumn(0).getInt64()] = {.units = sales.getColumn(1).getInt64(),
                                               .revenue = sales.getColumn(2).getDouble(),
                                               .cogs = sales.getColumn(3).getDouble()};

    const auto margin_of = [](double profit, double revenue) -> Record {
        // A margin over zero revenue is null rather than a division by zero.
        if (revenue == 0) return nullptr;
        return base::round_places(profit / revenue * 100.0, 1);
    };
    SQLite::Statement q(conn, scope == ProfitabilityScope::ActiveOnly
                                  ? "SELECT id, sku, name, unit_cost, sale_price FROM products WHERE is_active = 1"
                                    " ORDER BY name COLLATE NOCASE, id"
                                  : "SELECT id, sku, name, unit_cost, sale_price FROM products"
                                    " ORDER BY name COLLATE NOCASE, id");
    std::vector<Record> rows;
    double total_revenue = 0;
    double total_cogs = 0;
    while (q.executeStep()) {
        const std::int64_t id = q.getColumn(0).getInt64();
        // Products with no sales in the range get zero units, revenue and cost.
        const Sold s = sold.count(id) ? sold[id] : Sold{};
        const double unit_cost = q.getColumn(3).getDouble();
        const double sale_price = q.getColumn(4).getDouble();
        // Revenue and cost are rounded for each row before being added to the totals. The row's
        // gross_profit and margin_pct are computed from the unrounded sums.
        const double revenue = base::round_places(s.revenue, 2);
        const double cogs = base::round_places(s.cogs, 2);
        total_revenue += revenue;
        total_cogs += cogs;
        rows.push_back(Record{{"id", id},
                              {"sku", q.getColumn(1).getString()},
                              {"name", q.getColumn(2).getString()},
                              {"units_sold", s.units},
                              {"revenue", revenue},
                              {"cogs", cogs},
                              {"gross_profit", base::round_places(s.revenue - s.cogs, 2)},
                              {"margin_pct", margin_of(s.revenue - s.cogs, s.revenue)},
                              {"unit_cost", unit_cost},
                              {"sale_price", sale_price},
                              {"current_margin_pct", margin_of(sale_price - unit_cost, sale_price)}});
    }
    // Sold first; within each group the best margin first and an unknown one last.
    std::stable_sort(rows.begin(), rows.end(), [](const Record& a, const Record& b) {
        const bool a_sold = a["units_sold"].get<std::int64_t>() > 0;
        const bool b_sold = b["units_sold"].get<std::int64_t>() > 0;
        if (a_sold != b_sold) return a_sold;
        const bool a_null = a["margin_pct"].is_null();
        const bool b_null = b["margin_pct"].is_null();
        // When either margin is null, a comes first only if a has a margin and b does not. Two
        // null margins compare equal, so stable_sort keeps their name order. Sold margins of 30,
        // null and 45 come out as 45, 30, null.
        if (a_null || b_null) return !a_null && b_null;
        return a["margin_pct"].get<double>() > b["margin_pct"].get<double>();
    });
    Record products = Record::array();
    for (auto& row : rows) products.push_back(std::move(row));
    // The totals are built from the rounded row values, and the total margin is null when there
    // was no revenue at all.
    const double gross = base::round_places(total_revenue - total_cogs, 2);
    return Record{
        {"ok", true},
        {"period",
         {{"from", date_from ? Record(*date_from) : Record()}, {"to", date_to ? Record(*date_to) : Record()}}},
        {"products", std::move(products)},
        {"totals",
         {{"revenue", base::round_places(total_revenue, 2)},
          {"cogs", base::round_places(total_cogs, 2)},
          {"gross_profit", gross},
          {"margin_pct", margin_of(total_revenue - total_cogs, total_revenue)}}}};
}

Record product_costing_rows(store::Conn& conn) {
    // The rolled cost is the sum of quantity_per_unit × default_unit_cost × (1 + waste / 100) over
    // the bill. The LEFT JOINs keep products with no bill, at a cost of 0 with 0 material_lines.
    // Only default_unit_cost is used here, with no cents fallback.
    SQLite::Statement q(conn,
                        "SELECT p.id, p.sku, p.name, p.is_active, p.unit_cost,"
                        " COALESCE(SUM(pm.quantity_per_unit * m.default_unit_cost"
                        " * (1 + pm.waste_factor_percent / 100.0)), 0), COUNT(pm.id)"
                        " FROM products p LEFT JOIN product_materials pm ON pm.product_id = p.id"
                        " LEFT JOIN materials m ON m.id = pm.material_id"
                        " GROUP BY p.id ORDER BY p.sku COLLATE NOCASE, p.id");
    Record rows = Record::array();
    while (q.executeStep()) {
        const double current = q.getColumn(4).getDouble();
        const double rolled = base::round_places(q.getColumn(5).getDouble(), 4);
        rows.push_back(Record{{"product_id", q.getColumn(0).getInt64()},
                              {"sku", q.getColumn(1).getString()},
                              {"name", q.getColumn(2).getString()},
                              {"is_active", q.getColumn(3).getInt64() != 0},
                              {"current_unit_cost", current},
                              {"rolled_material_cost", rolled},
                              {"cost_gap", base::round_places(current - rolled, 4)},
                              {"material_lines", q.getColumn(6).getInt64()}});
    }
    return rows;
}

Record set_production_minutes(store::Conn& conn, std::int64_t product_id, double minutes) {
    // A missing product or a non-finite value is refused before the write opens, and a negative
    // value is stored as 0.
    product_or_not_found(conn, product_id);
    if (!std::isfinite(minutes)) throw ValidationError("minutes must be a valid number.");
    store::Write write(conn, store::Snapshot::Take);
    SQLite::Statement q(conn, "UPDATE products SET production_minutes = ?, updated_at = ? WHERE id = ?");
    q.bind(1, std::max(0.0, minutes));
    q.bind(2, base::now_iso());
    q.bind(3, product_id);
    if (q.exec() == 0) throw ValidationError(fmt::format("Product {} not found.", product_id));
    Record out = get_product(conn, product_id);
    write.commit();
    return out;
}

Record price_calculator(store::Conn& conn, std::int64_t product_id, double desired_hourly_rate,
                        double target_margin_pct) {
    const Record row = product_or_not_found(conn, product_id);
    // A non-finite or negative hourly rate counts as 0. A non-finite margin becomes 40, and any
    // other margin is clamped to 0–99.9, so the divisor (1 - margin / 100) is always at least
    // 0.001.
    const double rate = std::isfinite(desired_hourly_rate) ? std::max(0.0, desired_hourly_rate) : 0.0;
    const double margin = std::isfinite(target_margin_pct) ? std::clamp(target_margin_pct, 0.0, 99.9) : 40.0;
    const double unit_cost = real_of(row["unit_cost"]);
    const double minutes = real_of(row["production_minutes"]);
    const double price = real_of(row["sale_price"]);
    const double time_cost = base::round_places(minutes / 60.0 * rate, 4);
    const double total_cost = base::round_places(unit_cost + time_cost, 4);
    // For example, unit_cost 6 and 30 minutes at 20 an hour give a time_cost of 10 and a total of
    // 16. At a 40% margin the suggested price is 16 / 0.6 = 26.67.
    const double suggested = base::round_places(total_cost / (1.0 - margin / 100.0), 2);
    const auto margin_of = [price](double cost) -> Record {
        // A current price of 0 gives null margins instead of a division by zero.
        if (price == 0) return nullptr;
        return base::round_places((price - cost) / price * 100.0, 1);
    };
    const double margin_dollars = base::round_places(suggested - total_cost, 2);
    return Record{{"ok", true},
                  {"product_id", product_id},
                  {"product_name", row["name"]},
                  {"sku", row["sku"]},
                  {"unit_cost", unit_cost},
                  {"production_minutes", minutes},
                  {"desired_hourly_rate", rate},
                  {"time_cost", time_cost},
                  {"total_cost", total_cost},
                  {"target_margin_pct", margin},
                  {"suggested_price", suggested},
                  {"current_sale_price", price},
                  {"current_margin_pct_no_time", margin_of(unit_cost)},
                  {"current_margin_pct_with_time", margin_of(total_cost)},
                  {"price_gap", base::round_places(suggested - price, 2)},
                  {"breakdown",
                   {{"material_and_direct_cost", unit_cost},
                    {"time_cost", time_cost},
                    {"total_cost", total_cost},
                    {"margin_dollars", margin_dollars},
                    {"margin_pct", margin}}}};
}

}  // namespace pellix::products
