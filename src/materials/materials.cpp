/*
 * Keeps the materials catalogue: stock quantity, cost in whole cents, unit, supplier and active
 * flag. Its product bills of materials hold per-unit quantities and waste factors. Creates,
 * updates, adjustments and purchases all run the same way: validate, then take a snapshot write,
 * validate again, change the materials row, add a material_movements row, and re-read the row for
 * the reply. Purchases also post a balanced ledger transaction from the payment account into
 * raw-materials inventory, and they blend the new cost into the stored one. The legacy columns
 * code, vendor and default_unit_cost are written together with sku, supplier and cost_per_unit so
 * the two sets stay equal.
 */
#include "materials/materials.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>

#include "base/dates.h"
#include "base/errors.h"
#include "base/money.h"
#include "base/text.h"
#include "ledger/accounting.h"
#include "ledger/constants.h"
#include "store/row.h"

namespace pellix::materials {

namespace {

// Quantities and costs in cents beyond this are refused: far past any real
// stock or price, and their products stay inside the ledger's 64-bit cents.
constexpr double LIMIT = 1'000'000'000;
// This is the text shown in refusals and must read the same as LIMIT.
constexpr std::string_view LIMIT_TEXT = "1,000,000,000";

// Compares the absolute value, so a delta of -2,000,000,000 is refused the same way as
// +2,000,000,000.
void check_limit(double value, std::string_view field) {
    if (std::fabs(value) > LIMIT)
        throw base::ValidationError(fmt::format("{} cannot be more than {}.", field, LIMIT_TEXT));
}

using base::ValidationError;

// A null, text or missing column counts as 0, so a stored NULL quantity or cost is read as zero.
double real_of(const Record& v) { return v.is_number() ? v.get<double>() : 0.0; }
std::int64_t int_of(const Record& v) { return v.is_number() ? v.get<std::int64_t>() : 0; }
// Only a string gives text; NULL, numbers and missing members give nullopt.
std::optional<std::string> text_or_null(const Record& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::nullopt;
}

// Returns every column as a Record keyed by column name, or nullopt when no row has that id.
std::optional<Record> material_row(store::Conn& conn, std::int64_t material_id) {
    SQLite::Statement q(conn, "SELECT * FROM materials WHERE id = ?");
    q.bind(1, material_id);
    if (!q.executeStep()) return std::nullopt;
    return store::row_record(q);
}

// An unknown id is refused with ValidationError, not NotFound, so callers reply with a validation
// failure.
Record material_or_refuse(store::Conn& conn, std::int64_t material_id) {
    auto row = material_row(conn, material_id);
    if (!row) throw ValidationError(fmt::format("Material {} not found.", material_id));
    return *row;
}

// Ids of zero or below are refused before any query.
void require_material_id(std::int64_t material_id) {
    if (material_id <= 0) throw ValidationError("Valid material_id is required.");
}

// A material's values after the fields were applied over the stored row
// (or the defaults) and checked.
struct Settled {
    // The name and sku are trimmed and non-empty after settle.
    std::string name;
    std::string sku;
    std::string unit;
    // The quantity is finite and lies between 0 and LIMIT.
    double quantity_on_hand = 0;
    // The cost is in whole cents, between 0 and LIMIT.
    std::int64_t cost_per_unit = 0;
    std::optional<std::string> supplier;
    std::optional<std::string> notes;
    bool is_active = true;
};

// Joins VALID_UNITS with ", " for the refusal message, keeping their order.
std::string units_text() {
    std::string out;
    for (const auto unit : VALID_UNITS) out += (out.empty() ? "" : ", ") + std::string(unit);
    return out;
}

// Each field takes the request value when present, otherwise the stored column (on update),
// otherwise a default. With existing null (create), stored_text always gives nullopt. Checks run
// in field order, so the first bad field is the one reported.
Settled settle(const MaterialFields& f, const Record* existing) {
    const auto stored_text = [&](const char* column) {
        return existing ? text_or_null((*existing)[column]) : std::nullopt;
    };
    Settled s;
    s.name = base::trim(f.name ? *f.name : stored_text("name").value_or(""));
    if (s.name.empty()) throw ValidationError("Material name is required.");
    // A stored row with no sku falls back to its legacy code column, so an old row keeps its
    // identifier when it is updated without a sku.
    s.sku = base::trim(f.sku ? *f.sku : stored_text("sku").value_or(stored_text("code").value_or("")));
    if (s.sku.empty()) throw ValidationError("Material sku is required.");
    // A passed quantity wins even on update. The stored quantity applies only when the field is
    // absent.
    s.quantity_on_hand = f.quantity_on_hand ? *f.quantity_on_hand
                         : existing         ? real_of((*existing)["quantity_on_hand"])
                                            : 0.0;
    if (!std::isfinite(s.quantity_on_hand)) throw ValidationError("quantity_on_hand must be a number.");
    if (s.quantity_on_hand < 0) throw ValidationError("quantity_on_hand cannot be negative.");
    check_limit(s.quantity_on_hand, "quantity_on_hand");
    s.cost_per_unit = f.cost_per_unit ? *f.cost_per_unit : existing ? int_of((*existing)["cost_per_unit"]) : 0;
    if (s.cost_per_unit < 0) throw ValidationError("cost_per_unit cannot be negative.");
    check_limit(static_cast<double>(s.cost_per_unit), "cost_per_unit");
    // The unit is normalised before the membership check: " Fluid Ounce " becomes "fluid ounce"
    // and then "fluid_ounce". An empty or missing unit becomes "each".
    std::string unit =
        base::lower(base::trim(f.unit_of_measure ? *f.unit_of_measure : stored_text("unit_of_measure").value_or("")));
    if (unit.empty()) unit = "each";
    std::replace_if(
        unit.begin(), unit.end(), [](char c) { return c == ' ' || c == '\t'; }, '_');
    if (std::find(VALID_UNITS.begin(), VALID_UNITS.end(), unit) == VALID_UNITS.end())
        throw ValidationError("unit_of_measure must be one of: " + units_text());
    s.unit = unit;
    // An empty or blank request value is turned to none by trimmed_or_none, which clears the
    // stored supplier or notes rather than keeping them.
    s.supplier = base::trimmed_or_none(f.supplier ? f.supplier : stored_text("supplier"));
    s.notes = base::trimmed_or_none(f.notes ? f.notes : stored_text("notes"));
    // A stored is_active of any non-zero number counts as active, and on create the default is
    // active.
    s.is_active = f.is_active ? *f.is_active : existing ? int_of((*existing)["is_active"]) != 0 : true;
    return s;
}

// True when a material other than `except_id` has this SKU (or this code:
// both are unique by the same rule).
bool sku_taken(store::Conn& conn, const std::string& sku, std::int64_t except_id) {
    // ?1 is used twice, so a new sku also clashes with another row's legacy code. create_material
    // passes 0 as except_id. Update passes the material's own id, so keeping its own sku is no
    // clash.
    SQLite::Statement q(conn, "SELECT 1 FROM materials WHERE (sku = ?1 OR code = ?1) AND id <> ?2");
    q.bind(1, sku);
    q.bind(2, except_id);
    return q.executeStep();
}

// Binds ?1 … ?10 in the column order of the statements below; ?11 is the time.
void bind_settled(SQLite::Statement& q, const Settled& s, const std::string& now) {
    q.bind(1, s.sku);
    q.bind(2, s.name);
    q.bind(3, s.unit);
    q.bind(4, base::round_places(static_cast<double>(s.cost_per_unit) / 100.0, 4));
    store::bind_value(q, 5, s.supplier);
    // The flag is stored as 1 or 0 so that the list filter's is_active = 1 test matches.
    q.bind(6, s.is_active ? 1 : 0);
    store::bind_value(q, 7, s.notes);
    q.bind(8, s.quantity_on_hand);
    q.bind(9, s.cost_per_unit);
    q.bind(10, now);
}

// Reads the account's id from the record that get_account_by_name returns. Its lookup is by the
// exact name from ledger constants.
std::int64_t account_id(store::Conn& conn, std::string_view name) {
    return ledger::get_account_by_name(conn, name)["id"].get<std::int64_t>();
}

// The delta as people write it: up to six decimals, no trailing zeros.
std::string delta_text(double delta) {
    std::string text = fmt::format("{:.6f}", delta);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text == "-0" ? "0" : text;
}

// Lines sort by material code case-insensitively, then by line id, so ties keep their insert
// order.
constexpr char BILL_SELECT_SQL[] =
    "SELECT pm.id, pm.product_id, pm.material_id, m.code, m.name, m.category, m.unit_of_measure,"
    " m.default_unit_cost, pm.quantity_per_unit, pm.waste_factor_percent, pm.notes, m.is_active"
    " FROM product_materials pm JOIN materials m ON m.id = pm.material_id"
    " WHERE pm.product_id = ? ORDER BY m.code COLLATE NOCASE, pm.id";

// Costs come from the legacy default_unit_cost in dollars. extended_cost is per_unit × cost × (1 +
// waste/100), rounded to four places: 2 × 1.50 × 1.10 = 3.3. A product with no lines gives an
// empty array.
Record bill_lines(store::Conn& conn, std::int64_t product_id) {
    SQLite::Statement q(conn, BILL_SELECT_SQL);
    q.bind(1, product_id);
    Record lines = Record::array();
    while (q.executeStep()) {
        const double cost = q.getColumn(7).getDouble();
        const double per_unit = q.getColumn(8).getDouble();
        const double waste = q.getColumn(9).getDouble();
        lines.push_back(Record{{"id", q.getColumn(0).getInt64()},
                               {"product_id", q.getColumn(1).getInt64()},
                               {"material_id", q.getColumn(2).getInt64()},
                               {"material_code", store::column_value(q.getColumn(3))},
                               {"material_name", store::column_value(q.getColumn(4))},
                               {"material_category", store::column_value(q.getColumn(5))},
                               {"unit_of_measure", store::column_value(q.getColumn(6))},
                               {"default_unit_cost", cost},
                               {"quantity_per_unit", per_unit},
                               {"waste_factor_percent", waste},
                               {"notes", store::column_value(q.getColumn(10))},
                               {"material_is_active", q.getColumn(11).getInt64() != 0},
                               {"extended_cost", base::round_places(per_unit * cost * (1.0 + waste / 100.0), 4)}});
    }
    return lines;
}

// A missing product is refused with ValidationError, matching the other refusals here.
void require_product(store::Conn& conn, std::int64_t product_id) {
    if (product_id <= 0) throw ValidationError("Product is required.");
    SQLite::Statement q(conn, "SELECT 1 FROM products WHERE id = ?");
    q.bind(1, product_id);
    if (!q.executeStep()) throw ValidationError("Product not found.");
}

}  // namespace

void ensure_materials_schema(store::Conn& conn) {
    // Columns an older table may lack, each with the definition it gets.
    static constexpr std::pair<const char*, const char*> COLUMNS[] = {
        {"sku", "TEXT"},
        {"unit_of_measure", "TEXT"},
        {"quantity_on_hand", "REAL NOT NULL DEFAULT 0"},
        {"cost_per_unit", "INTEGER NOT NULL DEFAULT 0"},
        {"supplier", "TEXT"},
        {"notes", "TEXT"},
        {"is_active", "INTEGER NOT NULL DEFAULT 1"},
        {"created_at", "TEXT"},
        {"updated_at", "TEXT"},
    };
    std::set<std::string> present;
    SQLite::Statement info(conn, "PRAGMA table_info(materials)");
    while (info.executeStep()) present.insert(info.getColumn(1).getString());
    for (const auto& [column, definition] : COLUMNS)
        if (!present.count(column))
            conn.exec(fmt::format("ALTER TABLE materials ADD COLUMN {} {}", column, definition));
    conn.exec("CREATE INDEX IF NOT EXISTS idx_materials_sku ON materials (sku)");
}

// A null or empty unit is shown as "each". inventory_value_cents is quantity × cost as a double,
// not rounded: 2.5 units at 400 cents give 1000.
Record serialize_material(const Record& row) {
    const double quantity = real_of(row["quantity_on_hand"]);
    const std::int64_t cost = int_of(row["cost_per_unit"]);
    const auto unit = text_or_null(row["unit_of_measure"]);
    return Record{{"id", row["id"]},
                  {"name", row["name"]},
                  {"sku", row["sku"]},
                  {"unit_of_measure", unit && !unit->empty() ? *unit : std::string("each")},
                  {"quantity_on_hand", quantity},
                  {"cost_per_unit", cost},
                  {"inventory_value_cents", quantity * static_cast<double>(cost)},
                  {"supplier", row["supplier"]},
                  {"notes", row["notes"]},
                  {"is_active", int_of(row["is_active"]) != 0},
                  {"created_at", row["created_at"]},
                  {"updated_at", row["updated_at"]}};
}

// limit is clamped to 1–500 and offset to at least 0 before use: a limit of 0 becomes 1. total
// counts all matches regardless of paging, so the client can page through them.
Record list_materials(store::Conn& conn, MaterialFilter filter, const std::string& search, std::int64_t limit,
                      std::int64_t offset) {
    limit = std::clamp<std::int64_t>(limit, 1, 500);
    offset = std::max<std::int64_t>(offset, 0);
    const std::string needle = base::trim(search);
    // ?1 = 0 disables the active filter, and ?2 = '' matches everything. Otherwise the trimmed
    // search text must occur, case-insensitively, in the name, sku, supplier or notes, with NULLs
    // treated as empty.
    const std::string where =
        " WHERE (?1 = 0 OR is_active = 1) AND (?2 = '' OR instr(lower(COALESCE(name, '')), lower(?2)) > 0"
        " OR instr(lower(COALESCE(sku, '')), lower(?2)) > 0 OR instr(lower(COALESCE(supplier, '')), lower(?2)) > 0"
        " OR instr(lower(COALESCE(notes, '')), lower(?2)) > 0)";
    const int active_only = filter == MaterialFilter::ActiveOnly ? 1 : 0;
    SQLite::Statement count(conn, "SELECT COUNT(*) FROM materials" + where);
    count.bind(1, active_only);
    count.bind(2, needle);
    count.executeStep();
    const std::int64_t total = count.getColumn(0).getInt64();
    // The sort ends on id, so rows with equal names and skus keep a stable order across pages.
    SQLite::Statement q(conn, "SELECT * FROM materials" + where +
                                  " ORDER BY name COLLATE NOCASE, sku COLLATE NOCASE, id LIMIT ?3 OFFSET ?4");
    q.bind(1, active_only);
    q.bind(2, needle);
    q.bind(3, limit);
    q.bind(4, offset);
    Record materials = Record::array();
    while (q.executeStep()) materials.push_back(serialize_material(store::row_record(q)));
    // The reply also carries the allowed units so the client can offer them.
    Record units = Record::array();
    for (const auto unit : VALID_UNITS) units.push_back(unit);
    return Record{{"ok", true},       {"materials", std::move(materials)}, {"total", total}, {"limit", limit},
                  {"offset", offset}, {"units", std::move(units)}};
}

Record get_material(store::Conn& conn, std::int64_t material_id) {
    require_material_id(material_id);
    return serialize_material(material_or_refuse(conn, material_id));
}

// Settles the fields with no stored row, so an absent unit becomes "each" and absent numbers
// become 0.
Record create_material(store::Conn& conn, const MaterialFields& fields) {
    const Settled s = settle(fields, nullptr);
    // This first check refuses before a snapshot is taken; the repeat after the Write catches a
    // create that slipped in between.
    if (sku_taken(conn, s.sku, 0)) throw ValidationError("Material sku already exists.");
    store::Write write(conn, store::Snapshot::Take);
    // Checked again under the write lock: a concurrent create may have taken it.
    if (sku_taken(conn, s.sku, 0)) throw ValidationError("Material sku already exists.");
    SQLite::Statement q(conn,
                        "INSERT INTO materials (code, sku, name, unit_of_measure, default_unit_cost, vendor,"
                        " supplier, is_active, notes, quantity_on_hand, cost_per_unit, weighted_avg_qty,"
                        " weighted_avg_total_cost, created_at, updated_at)"
                        " VALUES (?1, ?1, ?2, ?3, ?4, ?5, ?5, ?6, ?7, ?8, ?9, 0, 0, ?10, ?10)");
    const std::string now = base::now_iso();
    bind_settled(q, s, now);
    q.exec();
    // Read right after the insert, before any other statement on this connection, so it is the new
    // material's id.
    const std::int64_t id = conn.getLastInsertRowid();
    // Only a positive opening quantity gets a movement, because record_material_movement refuses a
    // zero quantity. The cost is passed in dollars.
    if (s.quantity_on_hand > 0)
        record_material_movement(conn, {.material_id = id,
                                        .movement_type = "opening",
                                        .quantity = s.quantity_on_hand,
                                        .unit_cost_snapshot = static_cast<double>(s.cost_per_unit) / 100.0,
                                        .reference = s.sku,
                                        .reason = std::string("Opening material quantity"),
                                        .counterparty = s.supplier,
                                        .notes = s.notes});
    Record out = serialize_material(material_or_refuse(conn, id));
    // The reply is built before commit, so it reflects exactly the row this write produced.
    write.commit();
    return out;
}

// Re-reads the row and settles the fields again under the write lock, so the values written come
// from the row as it stands inside the write, not from the check before it.
Record update_material(store::Conn& conn, std::int64_t material_id, const MaterialFields& fields) {
    require_material_id(material_id);
    const auto check = [&] {
        const Record existing = material_or_refuse(conn, material_id);
        Settled s = settle(fields, &existing);
        if (sku_taken(conn, s.sku, material_id)) throw ValidationError("Another material already uses that sku.");
        // Only an explicitly passed cost that differs from the stored one counts: passing the same
        // 500 cents again keeps the weighted averages.
        const bool cost_changed = fields.cost_per_unit && *fields.cost_per_unit != int_of(existing["cost_per_unit"]);
        return std::pair{std::move(s), cost_changed};
    };
    check();
    store::Write write(conn, store::Snapshot::Take);
    const auto [s, cost_changed] = check();
    SQLite::Statement q(conn,
                        "UPDATE materials SET code = ?1, sku = ?1, name = ?2, unit_of_measure = ?3,"
                        " default_unit_cost = ?4, vendor = ?5, supplier = ?5, is_active = ?6, notes = ?7,"
                        " quantity_on_hand = ?8, cost_per_unit = ?9, updated_at = ?10,"
                        " weighted_avg_qty = CASE WHEN ?11 THEN 0 ELSE weighted_avg_qty END,"
                        " weighted_avg_total_cost = CASE WHEN ?11 THEN 0 ELSE weighted_avg_total_cost END"
                        " WHERE id = ?12");
    bind_settled(q, s, base::now_iso());
    // Bound after bind_settled, since that fills ?1 to ?10 only.
    q.bind(11, cost_changed ? 1 : 0);
    q.bind(12, material_id);
    q.exec();
    Record out = serialize_material(material_or_refuse(conn, material_id));
    write.commit();
    return out;
}

// Moves quantity_on_hand by a signed delta without any ledger posting, and records an "adjustment"
// movement.
Record adjust_quantity(store::Conn& conn, std::int64_t material_id, double delta,
                       const std::optional<std::string>& note) {
    require_material_id(material_id);
    if (!std::isfinite(delta)) throw ValidationError("delta must be a number.");
    // Zero, non-finite and over-limit deltas are refused before any read.
    if (delta == 0) throw ValidationError("delta cannot be zero.");
    check_limit(delta, "delta");
    const auto check = [&] {
        Record row = material_or_refuse(conn, material_id);
        const double quantity = real_of(row["quantity_on_hand"]) + delta;
        // Going below zero is refused: a stock of 3 with a delta of -4 gives -1. A delta that
        // lands exactly on 0 is allowed.
        if (quantity < 0) throw ValidationError("Quantity adjustment would make quantity_on_hand negative.");
        return std::pair{std::move(row), quantity};
    };
    check();
    store::Write write(conn, store::Snapshot::Take);
    const auto [row, quantity] = check();
    const std::string now = base::now_iso();
    const auto cleaned_note = base::trimmed_or_none(note);
    auto notes = text_or_null(row["notes"]);
    // A note is appended to the material's notes as its own line, for example "[<time>] Quantity
    // adjusted by -1.5: spilled". Without a note, the stored notes are rewritten unchanged.
    if (cleaned_note) {
        const std::string line = fmt::format("[{}] Quantity adjusted by {}: {}", now, delta_text(delta), *cleaned_note);
        notes = notes && !notes->empty() ? *notes + "\n" + line : line;
    }
    SQLite::Statement q(conn, "UPDATE materials SET quantity_on_hand = ?, updated_at = ?, notes = ? WHERE id = ?");
    q.bind(1, quantity);
    q.bind(2, now);
    store::bind_value(q, 3, notes);
    q.bind(4, material_id);
    q.exec();
    const auto sku = base::trimmed_or_none(text_or_null(row["sku"]));
    record_material_movement(conn, {.material_id = material_id,
                                    .movement_type = "adjustment",
                                    .quantity = delta,
                                    .unit_cost_snapshot = real_of(row["cost_per_unit"]) / 100.0,
                                    .reference = sku ? sku : text_or_null(row["code"]),
                                    .reason = std::string("Manual material quantity adjustment"),
                                    .notes = cleaned_note});
    Record out = serialize_material(material_or_refuse(conn, material_id));
    write.commit();
    return out;
}

// Adds purchased stock, blends its cost into the stored cost_per_unit, posts the payment, and
// records a "purchase" movement with the transaction id, all in one write.
Record receive_material_purchase(store::Conn& conn, std::int64_t material_id, const Purchase& purchase) {
    if (!std::isfinite(purchase.quantity)) throw ValidationError("quantity must be a number.");
    if (purchase.quantity < 0) throw ValidationError("quantity cannot be negative.");
    if (purchase.unit_cost_cents < 0) throw ValidationError("unit_cost cannot be negative.");
    check_limit(purchase.quantity, "quantity");
    check_limit(static_cast<double>(purchase.unit_cost_cents), "unit_cost");
    require_material_id(material_id);
    // Zero is refused apart from negatives: a zero quantity would make the blended cost divide by
    // zero.
    if (purchase.quantity == 0) throw ValidationError("Quantity must be greater than zero.");
    if (purchase.unit_cost_cents == 0) throw ValidationError("Unit cost must be greater than zero.");
    // The method is lowercased and trimmed before the lookup, so " Cash " pays from Assets:Cash,
    // and an unknown method pays from Assets:Bank:Checking.
    const std::string method = base::lower(base::trim(purchase.payment_method));
    // The cost is rounded half-to-even to whole cents: 2.5 units at 333 cents is 832.5, which
    // becomes 832.
    const std::int64_t amount =
        base::round_half_even(purchase.quantity * static_cast<double>(purchase.unit_cost_cents));
    // The date is required. A date-time value is cut to its date, and a missing date fails the ISO
    // check.
    const std::string date = base::date_only(base::trim(purchase.date.value_or("")));
    if (!base::is_iso_date(date)) throw ValidationError("date must be a date (YYYY-MM-DD).");
    const auto reference = base::trimmed_or_none(purchase.reference);
    const auto vendor = base::trimmed_or_none(purchase.vendor);
    // This lookup refuses an unknown material before a snapshot is taken.
    material_or_refuse(conn, material_id);

    store::Write write(conn, store::Snapshot::Take);
    const Record row = material_or_refuse(conn, material_id);
    const double stored_quantity = real_of(row["quantity_on_hand"]);
    const double quantity = stored_quantity + purchase.quantity;
    // Weighted average in cents: 10 units at 200 cents plus 5 bought for 1300 gives (2000 + 1300)
    // / 15 = 220. quantity is positive, because the purchase quantity is above zero.
    const std::int64_t cost = base::round_half_even(
        (stored_quantity * static_cast<double>(int_of(row["cost_per_unit"])) + static_cast<double>(amount)) / quantity);
    SQLite::Statement q(conn,
                        "UPDATE materials SET quantity_on_hand = ?, cost_per_unit = ?, default_unit_cost = ?,"
                        " updated_at = ? WHERE id = ?");
    q.bind(1, quantity);
    q.bind(2, cost);
    q.bind(3, static_cast<double>(cost) / 100.0);
    q.bind(4, base::now_iso());
    q.bind(5, material_id);
    q.exec();

    // Both posting lines take the reference as their memo, or the vendor when there is no
    // reference.
    const auto memo = reference ? reference : vendor;
    // Debits raw-materials inventory and credits the payment account by the same amount, so the
    // entry balances. Its source module "materials_receipt" is one of INVENTORY_SOURCE_MODULES,
    // which may post to inventory accounts.
    const std::int64_t transaction_id = ledger::create_transaction_with_postings(
        conn, {.txn_date = date,
               .description = "Material received: " + row["name"].get<std::string>(),
               .reference_id = reference,
               .source_module = std::string("materials_receipt"),
               .source_id = material_id,
               .postings = {{account_id(conn, ledger::ACCT_RAW_MATERIALS_INVENTORY), amount, memo},
                            {account_id(conn, ledger::payment_account_for_method(method)), -amount, memo}}});
    // The movement carries the purchase's own unit cost in dollars, not the blended cost, and
    // links back to the ledger transaction.
    const std::int64_t movement_id =
        record_material_movement(conn, {.material_id = material_id,
                                        .movement_type = "purchase",
                                        .quantity = purchase.quantity,
                                        .unit_cost_snapshot = static_cast<double>(purchase.unit_cost_cents) / 100.0,
                                        .movement_date = date,
                                        .transaction_id = transaction_id,
                                        .reference = reference,
                                        .reason = std::string("Material purchase received"),
                                        .counterparty = vendor,
                                        .notes = base::trimmed_or_none(purchase.notes)});
    Record material = serialize_material(material_or_refuse(conn, material_id));
    write.commit();
    return Record{{"ok", true},
                  {"material", std::move(material)},
                  {"transaction_id", transaction_id},
                  {"movement_id", movement_id}};
}

// Appends one movement row and returns its id. Every caller in this file calls it inside that
// caller's own write; this Write takes no snapshot.
std::int64_t record_material_movement(store::Conn& conn, const MaterialMovement& m) {
    require_material_id(m.material_id);
    // Zero and non-finite quantities are refused; negative quantities, meaning outflows, are
    // allowed.
    if (m.quantity == 0 || !std::isfinite(m.quantity))
        throw ValidationError("Material movement quantity cannot be zero.");
    const double unit_cost = m.unit_cost_snapshot.value_or(0.0);
    store::Write write(conn);
    SQLite::Statement q(conn,
                        "INSERT INTO material_movements (material_id, movement_date, movement_type, quantity,"
                        " unit_cost_snapshot, total_cost_cents, transaction_id, inventory_movement_id, reference,"
                        " reason, counterparty, notes, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    q.bind(1, m.material_id);
    // A missing date is bound as the result of date_only on an empty string.
    q.bind(2, base::date_only(base::trim(m.movement_date.value_or(""))));
    q.bind(3, base::lower(base::trim(m.movement_type)));
    q.bind(4, m.quantity);
    q.bind(5, unit_cost);
    // unit_cost is in dollars, so the total is |quantity| × dollars × 100 rounded half-even: -2
    // units at 1.25 gives 250 cents, always non-negative.
    q.bind(6, base::round_half_even(std::fabs(m.quantity) * unit_cost * 100.0));
    // An id of 0 is stored as NULL, the same as an absent one.
    store::bind_value(q, 7, m.transaction_id && *m.transaction_id != 0 ? m.transaction_id : std::nullopt);
    store::bind_value(
        q, 8, m.inventory_movement_id && *m.inventory_movement_id != 0 ? m.inventory_movement_id : std::nullopt);
    store::bind_value(q, 9, base::trimmed_or_none(m.reference));
    store::bind_value(q, 10, base::trimmed_or_none(m.reason));
    store::bind_value(q, 11, base::trimmed_or_none(m.counterparty));
    store::bind_value(q, 12, base::trimmed_or_none(m.notes));
    q.bind(13, base::now_iso());
    q.exec();
    const std::int64_t id = conn.getLastInsertRowid();
    write.commit();
    return id;
}

// Wraps the bill lines with the product id; an unknown product gives an empty list rather than a
// refusal.
Record list_product_materials(store::Conn& conn, std::int64_t product_id) {
    return Record{{"ok", true}, {"product_id", product_id}, {"components", bill_lines(conn, product_id)}};
}

// Replaces a product's whole bill with the given lines: the existing rows are deleted and the kept
// lines inserted, within one snapshot write.
Record replace_product_materials(store::Conn& conn, std::int64_t product_id, const std::vector<Component>& components) {
    require_product(conn, product_id);
    // Every line is checked before the snapshot, so refused input takes none;
    // the lines are checked again under the write lock.
    const auto check = [&] {
        std::vector<Component> kept;
        std::set<std::int64_t> seen;
        for (const Component& c : components) {
            // Lines with no valid material id are dropped silently, before the duplicate check.
            if (c.material_id <= 0) continue;
            if (!seen.insert(c.material_id).second)
                throw ValidationError("A material can only appear once in a product build.");
            const auto row = material_row(conn, c.material_id);
            if (!row) throw ValidationError("One of the materials was not found.");
            if (int_of((*row)["is_active"]) == 0)
                throw ValidationError("Archived materials cannot be used in a product build.");
            const double quantity = c.quantity_per_unit.value_or(0.0);
            const double waste = c.waste_factor_percent.value_or(0.0);
            if (!std::isfinite(quantity)) throw ValidationError("Quantity per unit must be a valid number.");
            if (quantity < 0) throw ValidationError("Quantity per unit cannot be negative.");
            if (!std::isfinite(waste)) throw ValidationError("Waste factor must be a valid number.");
            if (waste < 0) throw ValidationError("Waste factor cannot be negative.");
            // A zero quantity drops the line after the sign checks. Such a line skips the waste
            // cap, and its material id still counts as seen.
            if (quantity == 0) continue;
            if (waste > 500) throw ValidationError("Waste factor looks unrealistic. Keep it at 500% or less.");
            kept.push_back({.material_id = c.material_id,
                            .quantity_per_unit = quantity,
                            .waste_factor_percent = waste,
                            .notes = base::trimmed_or_none(c.notes)});
        }
        return kept;
    };
    check();
    // The product is checked again under the lock, since it may have been removed after the first
    // check.
    store::Write write(conn, store::Snapshot::Take);
    require_product(conn, product_id);
    const auto kept = check();
    SQLite::Statement clear(conn, "DELETE FROM product_materials WHERE product_id = ?");
    clear.bind(1, product_id);
    clear.exec();
    const std::string now = base::now_iso();
    // All rows share one timestamp, so created_at and updated_at are equal for every line of the
    // new bill.
    for (const Component& c : kept) {
        SQLite::Statement q(conn,
                            "INSERT INTO product_materials (product_id, material_id, quantity_per_unit,"
                            " waste_factor_percent, notes, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)");
        q.bind(1, product_id);
        q.bind(2, c.material_id);
        q.bind(3, *c.quantity_per_unit);
        q.bind(4, *c.waste_factor_percent);
        store::bind_value(q, 5, c.notes);
        q.bind(6, now);
        q.bind(7, now);
        q.exec();
    }
    // Read back through the same join as the listing, so the reply shows the stored lines with
    // their material details and costs.
    Record lines = bill_lines(conn, product_id);
    write.commit();
    return Record{{"product_id", product_id}, {"components", std::move(lines)}};
}

}  // namespace pellix::materials
