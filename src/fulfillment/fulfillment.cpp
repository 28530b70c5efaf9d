/*
 * Stores fulfillment profiles, per-product fulfillment configurations and per-order fulfillment
 * records in SQLite, and renders them as JSON records. The Mode, ProfileType and Status enums map
 * to their texts by position in the closed lists. Each write first resolves its input against the
 * stored row outside any write, so refused input takes no snapshot. It then opens a store::Write
 * with a snapshot, resolves again, binds the resolved row, reads the result back through a
 * serializer and commits. Serializers turn 0/1 columns into booleans and add money forms and mode
 * labels. The summary counts active configurations by mode and records by status.
 */
#include "fulfillment/fulfillment.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>

#include "base/dates.h"
#include "base/errors.h"
#include "base/input.h"
#include "base/money.h"
#include "base/text.h"
#include "store/row.h"

namespace pellix::fulfillment {

namespace {

// Each enum's last enumerator plus one must equal its text list's size. This lets an enum value
// index its list directly, and adding an enumerator without its text stops the build.
static_assert(static_cast<std::size_t>(Mode::PickupEvent) + 1 == FULFILLMENT_MODES.size());
static_assert(static_cast<std::size_t>(ProfileType::Other) + 1 == FULFILLMENT_PROFILE_TYPES.size());
static_assert(static_cast<std::size_t>(Status::Exception) + 1 == FULFILLMENT_STATUSES.size());

// Labels in the order of the mode texts.
constexpr std::array<std::string_view, FULFILLMENT_MODES.size()> MODE_LABELS = {
    "Self fulfilled",   "Print on demand",           "Third-party fulfillment",
    "Digital delivery", "Service / time-based work", "Event pickup"};

// Indexes the list by the enum's underlying value. The static_asserts above keep every enumerator
// inside the list.
template <class E>
std::string_view text_in(std::span<const std::string_view> texts, E value) {
    return texts[static_cast<std::size_t>(value)];
}

// _normalize_choice turns the text into one of the choices, given a default text and a field name
// for its message. The chosen text's position in the list is then cast back to the enum, which
// relies on the list and enum orders matching.
template <class E>
E choice_in(std::span<const std::string_view> choices, std::string_view text, std::string_view default_text,
            std::string_view field) {
    const std::string chosen = base::_normalize_choice(Record(std::string(text)), choices, default_text, field);
    return static_cast<E>(std::find(choices.begin(), choices.end(), chosen) - choices.begin());
}

// Every statement is IF NOT EXISTS, so running this on every start leaves existing tables and data
// alone. product_id is UNIQUE in product_fulfillment, so a product has at most one configuration.
// upsert_product_fulfillment relies on this when it updates by product_id or else inserts. Flags
// are stored as INTEGER 0/1.
constexpr char SCHEMA_SQL[] = R"sql(
CREATE TABLE IF NOT EXISTS fulfillment_profiles (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    profile_type TEXT NOT NULL DEFAULT 'other',
    vendor_name TEXT,
    contact_name TEXT,
    email TEXT,
    phone TEXT,
    website TEXT,
    notes TEXT,
    is_active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_fulfillment_profiles_active ON fulfillment_profiles (is_active);

CREATE TABLE IF NOT EXISTS product_fulfillment (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    product_id INTEGER NOT NULL UNIQUE,
    fulfillment_mode TEXT NOT NULL,
    profile_id INTEGER REFERENCES fulfillment_profiles (id),
    external_sku TEXT,
    vendor_product_id TEXT,
    production_cost_cents INTEGER NOT NULL DEFAULT 0,
    packaging_cost_cents INTEGER NOT NULL DEFAULT 0,
    shipping_cost_cents INTEGER NOT NULL DEFAULT 0,
    handling_fee_cents INTEGER NOT NULL DEFAULT 0,
    track_local_inventory INTEGER NOT NULL DEFAULT 1,
    requires_shipping INTEGER NOT NULL DEFAULT 1,
    requires_production INTEGER NOT NULL DEFAULT 0,
    is_digital INTEGER NOT NULL DEFAULT 0,
    auto_mark_fulfilled INTEGER NOT NULL DEFAULT 0,
    lead_time_days INTEGER,
    notes TEXT,
    is_active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_product_fulfillment_product ON product_fulfillment (product_id);
CREATE INDEX IF NOT EXISTS idx_product_fulfillment_mode ON product_fulfillment (fulfillment_mode);

CREATE TABLE IF NOT EXISTS fulfillment_records (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    product_id INTEGER,
    order_id INTEGER,
    order_item_id INTEGER,
    fulfillment_mode TEXT NOT NULL,
    profile_id INTEGER REFERENCES fulfillment_profiles (id),
    status TEXT NOT NULL DEFAULT 'not_started',
    quantity INTEGER NOT NULL DEFAULT 1,
    external_order_id TEXT,
    tracking_number TEXT,
    carrier TEXT,
    pickup_location TEXT,
    digital_delivery_ref TEXT,
    notes TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    fulfilled_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_fulfillment_records_status ON fulfillment_records (status);
CREATE INDEX IF NOT EXISTS idx_fulfillment_records_order ON fulfillment_records (order_id);
)sql";

// The records' columns, in table order.
constexpr char PROFILE_SELECT[] =
    "SELECT id, name, profile_type, vendor_name, contact_name, email, phone, website, notes, is_active, created_at, "
    "updated_at FROM fulfillment_profiles";
// serialize_product_fulfillment reads flags, costs and fulfillment_mode from the row by column
// name, so every column named in CONFIG_FLAGS and COSTS must stay in this list.
constexpr char CONFIG_SELECT[] =
    "SELECT id, product_id, fulfillment_mode, profile_id, external_sku, vendor_product_id, production_cost_cents, "
    "packaging_cost_cents, shipping_cost_cents, handling_fee_cents, track_local_inventory, requires_shipping, "
    "requires_production, is_digital, auto_mark_fulfilled, lead_time_days, notes, is_active, created_at, updated_at "
    "FROM product_fulfillment";
// serialize_fulfillment_record reads fulfillment_mode from the row by name, so that column must
// stay selected.
constexpr char RECORD_SELECT[] =
    "SELECT id, product_id, order_id, order_item_id, fulfillment_mode, profile_id, status, quantity, "
    "external_order_id, tracking_number, carrier, pickup_location, digital_delivery_ref, notes, created_at, "
    "updated_at, fulfilled_at FROM fulfillment_records";

// The 0/1 columns that serialize_product_fulfillment reports as booleans.
constexpr std::string_view CONFIG_FLAGS[] = {"track_local_inventory", "requires_shipping",
                                             "requires_production",   "is_digital",
                                             "auto_mark_fulfilled",   "is_active"};
// Each cost's cents column and its money key.
constexpr std::pair<std::string_view, std::string_view> COSTS[] = {{"production_cost_cents", "production_cost"},
                                                                   {"packaging_cost_cents", "packaging_cost"},
                                                                   {"shipping_cost_cents", "shipping_cost"},
                                                                   {"handling_fee_cents", "handling_fee"}};

// ---- the rules of the owner's fields ---------------------------------------

// Without surrounding blanks; an empty text is null.
std::optional<std::string> nullable(const std::optional<std::string>& text) {
    return text ? base::_optional_text(*text) : std::nullopt;
}

// Returns the value unchanged so it can be used inline. The message uses the field as given, for
// example "lead_time_days cannot be negative."
std::int64_t not_negative(std::int64_t value, std::string_view field) {
    if (value < 0) throw base::ValidationError(fmt::format("{} cannot be negative.", field));
    return value;
}

// A job of no stated size is one unit.
std::int64_t checked_quantity(std::int64_t quantity) { return quantity == 0 ? 1 : not_negative(quantity, "quantity"); }

// The profile a configuration or record names, if any: 0 names none. A
// missing profile is the owner's mistake, not a store failure.
std::optional<std::int64_t> linked_profile(store::Conn& conn, std::optional<std::int64_t> id) {
    // Both an absent id and 0 mean no profile, so sending 0 clears a link. A positive id only has
    // to exist; whether the profile is active is not checked.
    if (!id || *id == 0) return std::nullopt;
    SQLite::Statement q(conn, "SELECT 1 FROM fulfillment_profiles WHERE id = ?");
    q.bind(1, *id);
    if (!q.executeStep()) throw base::ValidationError(fmt::format("Fulfillment profile {} not found.", *id));
    return id;
}

// Any nonzero stored value counts as true.
bool flag_column(const SQLite::Statement& q, const char* column) { return q.getColumn(column).getInt() != 0; }

// ---- profiles ----------------------------------------------------------------

std::string required_name(const std::string& name) {
    // The name is stored trimmed. A name of only blanks is refused.
    std::string trimmed = base::trim(name);
    if (trimmed.empty()) throw base::ValidationError("Fulfillment profile name is required.");
    return trimmed;
}

// Only the name and the text fields are normalized. profile_type and is_active are copied as sent.
ProfileFields checked_profile(const ProfileFields& p) {
    ProfileFields out = p;
    out.name = required_name(p.name);
    out.vendor_name = nullable(p.vendor_name);
    out.contact_name = nullable(p.contact_name);
    out.email = nullable(p.email);
    out.phone = nullable(p.phone);
    out.website = nullable(p.website);
    out.notes = nullable(p.notes);
    return out;
}

// Only positive ids are accepted, so 0 and negative ids are refused before any query runs.
void check_profile_id(std::int64_t id) {
    if (id <= 0) throw base::ValidationError("Valid profile_id is required.");
}

// The stored profile with the sent changes applied by the rules of a new one.
ProfileFields changed_profile(store::Conn& conn, std::int64_t id, const ProfileChanges& c) {
    // The id is checked first, then the profile must exist.
    check_profile_id(id);
    SQLite::Statement q(conn,
                        "SELECT name, profile_type, vendor_name, contact_name, email, phone, website, notes, "
                        "is_active FROM fulfillment_profiles WHERE id = ?");
    q.bind(1, id);
    if (!q.executeStep()) throw base::ValidationError(fmt::format("Fulfillment profile {} not found.", id));
    // A sent text goes through nullable, so sending "  " clears the field to null. A field that is
    // not sent keeps its stored value.
    auto text = [&](const std::optional<std::string>& sent, const char* column) {
        return sent ? nullable(sent) : store::optional_text(q.getColumn(column));
    };
    ProfileFields p;
    // A sent name must not be blank. An unsent name keeps the stored text as it is.
    p.name = c.name ? required_name(*c.name) : q.getColumn("name").getString();
    // The stored type is re-read through profile_type_of, which normalizes it like an incoming
    // value.
    p.profile_type = c.profile_type ? *c.profile_type : profile_type_of(q.getColumn("profile_type").getString());
    p.vendor_name = text(c.vendor_name, "vendor_name");
    p.contact_name = text(c.contact_name, "contact_name");
    p.email = text(c.email, "email");
    p.phone = text(c.phone, "phone");
    p.website = text(c.website, "website");
    p.notes = text(c.notes, "notes");
    p.is_active = c.is_active ? *c.is_active : flag_column(q, "is_active");
    return p;
}

// Binds the profile's columns from name to is_active, in table order, to
// parameters 1 to 9.
void bind_profile(SQLite::Statement& q, const ProfileFields& p) {
    // Parameters 10 and 11 are left to the caller: created_at and updated_at on insert, updated_at
    // and the id on update.
    q.bind(1, p.name);
    q.bind(2, std::string(text_of(p.profile_type)));
    store::bind_value(q, 3, p.vendor_name);
    store::bind_value(q, 4, p.contact_name);
    store::bind_value(q, 5, p.email);
    store::bind_value(q, 6, p.phone);
    store::bind_value(q, 7, p.website);
    store::bind_value(q, 8, p.notes);
    q.bind(9, p.is_active ? 1 : 0);
}

// Callers read the row back inside their open write, before commit, so the record returned is the
// row just written.
Record read_profile(store::Conn& conn, std::int64_t id) {
    SQLite::Statement q(conn, std::string(PROFILE_SELECT) + " WHERE id = ?");
    q.bind(1, id);
    if (!q.executeStep()) throw base::ValidationError(fmt::format("Fulfillment profile {} not found.", id));
    return serialize_profile(store::row_record(q));
}

// ---- product configurations ----------------------------------------------------

// A product_fulfillment row as written, from fulfillment_mode to is_active.
struct ConfigRow {
    // The defaults match the column defaults in the schema, and self_fulfilled is the mode used
    // when none is sent or stored.
    Mode fulfillment_mode = Mode::SelfFulfilled;
    std::optional<std::int64_t> profile_id = {};
    std::optional<std::string> external_sku = {};
    std::optional<std::string> vendor_product_id = {};
    std::int64_t costs[4] = {0, 0, 0, 0};  // in the order of COSTS
    bool track_local_inventory = true;
    bool requires_shipping = true;
    bool requires_production = false;
    bool is_digital = false;
    bool auto_mark_fulfilled = false;
    std::optional<std::int64_t> lead_time_days = {};
    std::optional<std::string> notes = {};
    bool is_active = true;
};

// exists tells upsert_product_fulfillment whether to run an UPDATE or an INSERT.
struct ResolvedConfig {
    ConfigRow row = {};
    bool exists = false;
};

// The product's configuration after the changes: each field sent, else
// stored, else the default of a new configuration of the resolved mode.
ResolvedConfig changed_config(store::Conn& conn, std::int64_t product_id, const ProductFulfillmentChanges& c) {
    if (product_id <= 0) throw base::ValidationError("Valid product_id is required.");
    SQLite::Statement q(conn,
                        "SELECT fulfillment_mode, profile_id, external_sku, vendor_product_id, "
                        "production_cost_cents, packaging_cost_cents, shipping_cost_cents, handling_fee_cents, "
                        "track_local_inventory, requires_shipping, requires_production, is_digital, "
                        "auto_mark_fulfilled, lead_time_days, notes, is_active FROM product_fulfillment "
                        "WHERE product_id = ?");
    q.bind(1, product_id);
    // When no row is found, the column reads below are skipped, and each field uses its sent value
    // or its default.
    const bool exists = q.executeStep();

    ConfigRow row;
    // The mode is the sent one, else the stored one (normalized through mode_of), else
    // self_fulfilled.
    row.fulfillment_mode = c.fulfillment_mode ? *c.fulfillment_mode
                           : exists           ? mode_of(q.getColumn("fulfillment_mode").getString())
                                              : Mode::SelfFulfilled;
    // The mode's defaults apply only to a new configuration. For example, an existing
    // self_fulfilled row switched to digital keeps its stored requires_shipping = 1 unless
    // requires_shipping is also sent.
    const ModeDefaults defaults = defaults_of(row.fulfillment_mode);
    auto text = [&](const std::optional<std::string>& sent, const char* column) {
        if (sent) return nullable(sent);
        return exists ? store::optional_text(q.getColumn(column)) : std::nullopt;
    };
    auto flag = [&](std::optional<bool> sent, const char* column, bool fresh) {
        if (sent) return *sent;
        return exists ? flag_column(q, column) : fresh;
    };
    // The outer optional says whether the field was sent; a sent inner null clears the value. When
    // nothing is sent and no row exists, the result is null.
    auto number = [&](const std::optional<std::optional<std::int64_t>>& sent, const char* column) {
        if (sent) return *sent;
        return exists ? store::optional_int(q.getColumn(column)) : std::nullopt;
    };

    // A sent profile (null or 0 clears it) must name an existing profile. An unsent one keeps the
    // stored link without re-checking it.
    row.profile_id = c.profile_id ? linked_profile(conn, *c.profile_id) : number(c.profile_id, "profile_id");
    row.external_sku = text(c.external_sku, "external_sku");
    row.vendor_product_id = text(c.vendor_product_id, "vendor_product_id");
    const std::optional<std::int64_t> sent_costs[4] = {c.production_cost_cents, c.packaging_cost_cents,
                                                       c.shipping_cost_cents, c.handling_fee_cents};
    // Each cost is the sent value, else the stored one, else 0. The stored value is checked as
    // well. A negative value is refused under its money key, for example "shipping_cost cannot be
    // negative."
    for (std::size_t i = 0; i < 4; ++i) {
        const std::int64_t stored = exists ? q.getColumn(COSTS[i].first.data()).getInt64() : 0;
        row.costs[i] = not_negative(sent_costs[i].value_or(stored), COSTS[i].second);
    }
    row.track_local_inventory = flag(c.track_local_inventory, "track_local_inventory", defaults.track_local_inventory);
    row.requires_shipping = flag(c.requires_shipping, "requires_shipping", defaults.requires_shipping);
    row.requires_production = flag(c.requires_production, "requires_production", defaults.requires_production);
    row.is_digital = flag(c.is_digital, "is_digital", defaults.is_digital);
    row.auto_mark_fulfilled = flag(c.auto_mark_fulfilled, "auto_mark_fulfilled", defaults.auto_mark_fulfilled);
    row.lead_time_days = number(c.lead_time_days, "lead_time_days");
    // A null lead time passes; a negative one is refused whether it was sent or stored.
    if (row.lead_time_days) not_negative(*row.lead_time_days, "lead_time_days");
    row.notes = text(c.notes, "notes");
    // A new configuration is active whatever its mode.
    row.is_active = flag(c.is_active, "is_active", true);
    return {.row = row, .exists = exists};
}

// Binds the configuration's columns from fulfillment_mode to is_active, in
// table order, to parameters 1 to 16.
void bind_config(SQLite::Statement& q, const ConfigRow& r) {
    // The caller binds 17 onward: updated_at and product_id on update, or created_at, updated_at
    // and product_id on insert.
    q.bind(1, std::string(text_of(r.fulfillment_mode)));
    store::bind_value(q, 2, r.profile_id);
    store::bind_value(q, 3, r.external_sku);
    store::bind_value(q, 4, r.vendor_product_id);
    // The costs fill parameters 5 to 8 in COSTS order, which matches the column order in both
    // statements.
    for (int i = 0; i < 4; ++i) q.bind(5 + i, r.costs[i]);
    q.bind(9, r.track_local_inventory ? 1 : 0);
    q.bind(10, r.requires_shipping ? 1 : 0);
    q.bind(11, r.requires_production ? 1 : 0);
    q.bind(12, r.is_digital ? 1 : 0);
    q.bind(13, r.auto_mark_fulfilled ? 1 : 0);
    store::bind_value(q, 14, r.lead_time_days);
    store::bind_value(q, 15, r.notes);
    q.bind(16, r.is_active ? 1 : 0);
}

// ---- fulfillment records ---------------------------------------------------------

// A fulfillment_records row as written, from product_id to notes, and
// fulfilled_at. Mode and status are text: a stored one the owner did not
// change is kept as it is.
struct RecordRow {
    std::optional<std::int64_t> product_id = {};
    std::optional<std::int64_t> order_id = {};
    std::optional<std::int64_t> order_item_id = {};
    std::string fulfillment_mode = {};
    std::optional<std::int64_t> profile_id = {};
    std::string status = {};
    // A new row is one unit unless a quantity is given.
    std::int64_t quantity = 1;
    std::optional<std::string> external_order_id = {};
    std::optional<std::string> tracking_number = {};
    std::optional<std::string> carrier = {};
    std::optional<std::string> pickup_location = {};
    std::optional<std::string> digital_delivery_ref = {};
    std::optional<std::string> notes = {};
    std::optional<std::string> fulfilled_at = {};
};

// Stamped when the record first becomes fulfilled; emptied only on request,
// away from fulfilled, so a record sent back for a fix keeps its first date.
std::optional<std::string> fulfilled_at(std::string_view status, std::optional<std::string> stored, bool clear) {
    // Traces: status fulfilled with nothing stored stamps now; fulfilled with a stored date keeps
    // that date; shipped with clear gives null; shipped without clear keeps the stored date; clear
    // while fulfilled is ignored.
    const bool fulfilled = status == text_of(Status::Fulfilled);
    // nullable treats a blank stored text as no date, so such a record gets stamped.
    if (fulfilled && !nullable(stored)) return base::now_iso();
    if (!fulfilled && clear) return std::nullopt;
    return stored;
}

// Mode and status come from enums, so their texts are always known ones. Since nothing is stored
// yet, a record created as fulfilled is stamped now.
RecordRow new_record(store::Conn& conn, const RecordFields& r) {
    RecordRow row;
    row.product_id = r.product_id;
    row.order_id = r.order_id;
    row.order_item_id = r.order_item_id;
    row.fulfillment_mode = std::string(text_of(r.fulfillment_mode));
    row.profile_id = linked_profile(conn, r.profile_id);
    row.status = std::string(text_of(r.status));
    // A quantity of 0 becomes 1, and a negative one is refused.
    row.quantity = checked_quantity(r.quantity);
    row.external_order_id = nullable(r.external_order_id);
    row.tracking_number = nullable(r.tracking_number);
    row.carrier = nullable(r.carrier);
    row.pickup_location = nullable(r.pickup_location);
    row.digital_delivery_ref = nullable(r.digital_delivery_ref);
    row.notes = nullable(r.notes);
    row.fulfilled_at = fulfilled_at(row.status, std::nullopt, false);
    return row;
}

RecordRow changed_record(store::Conn& conn, std::int64_t id, const RecordChanges& c) {
    // The id must be positive and the record must exist, or the change is refused.
    if (id <= 0) throw base::ValidationError("Valid record_id is required.");
    SQLite::Statement q(conn,
                        "SELECT product_id, order_id, order_item_id, fulfillment_mode, profile_id, status, quantity, "
                        "external_order_id, tracking_number, carrier, pickup_location, digital_delivery_ref, notes, "
                        "fulfilled_at FROM fulfillment_records WHERE id = ?");
    q.bind(1, id);
    if (!q.executeStep()) throw base::ValidationError(fmt::format("Fulfillment record {} not found.", id));
    // As with profiles, a sent blank text clears the field and an unsent one keeps the stored
    // value.
    auto text = [&](const std::optional<std::string>& sent, const char* column) {
        return sent ? nullable(sent) : store::optional_text(q.getColumn(column));
    };
    auto ref = [&](const std::optional<std::optional<std::int64_t>>& sent, const char* column) {
        return sent ? *sent : store::optional_int(q.getColumn(column));
    };
    RecordRow row;
    row.product_id = ref(c.product_id, "product_id");
    row.order_id = ref(c.order_id, "order_id");
    row.order_item_id = ref(c.order_item_id, "order_item_id");
    // The stored mode text is kept as it is, without normalization, when no mode is sent.
    row.fulfillment_mode =
        c.fulfillment_mode ? std::string(text_of(*c.fulfillment_mode)) : q.getColumn("fulfillment_mode").getString();
    // A sent profile is checked for existence; null or 0 clears it. An unsent one keeps the stored
    // link.
    row.profile_id = c.profile_id ? linked_profile(conn, *c.profile_id) : ref(c.profile_id, "profile_id");
    row.status = c.status ? std::string(text_of(*c.status)) : q.getColumn("status").getString();
    // A sent 0 becomes 1. The stored quantity is used unchecked.
    row.quantity = c.quantity ? checked_quantity(*c.quantity) : q.getColumn("quantity").getInt64();
    row.external_order_id = text(c.external_order_id, "external_order_id");
    row.tracking_number = text(c.tracking_number, "tracking_number");
    row.carrier = text(c.carrier, "carrier");
    row.pickup_location = text(c.pickup_location, "pickup_location");
    row.digital_delivery_ref = text(c.digital_delivery_ref, "digital_delivery_ref");
    row.notes = text(c.notes, "notes");
    // The stamp follows the resolved status, so sending only status fulfilled to a record with no
    // date stamps it now.
    row.fulfilled_at =
        fulfilled_at(row.status, store::optional_text(q.getColumn("fulfilled_at")), c.clear_fulfilled_at);
    return row;
}

// Binds the record's columns from product_id to notes, in table order, to
// parameters 1 to 13, and fulfilled_at to 14.
void bind_record(SQLite::Statement& q, const RecordRow& r) {
    // The caller binds 15 onward: created_at and updated_at on insert, or updated_at and the id on
    // update.
    store::bind_value(q, 1, r.product_id);
    store::bind_value(q, 2, r.order_id);
    store::bind_value(q, 3, r.order_item_id);
    q.bind(4, r.fulfillment_mode);
    store::bind_value(q, 5, r.profile_id);
    q.bind(6, r.status);
    q.bind(7, r.quantity);
    store::bind_value(q, 8, r.external_order_id);
    store::bind_value(q, 9, r.tracking_number);
    store::bind_value(q, 10, r.carrier);
    store::bind_value(q, 11, r.pickup_location);
    store::bind_value(q, 12, r.digital_delivery_ref);
    store::bind_value(q, 13, r.notes);
    store::bind_value(q, 14, r.fulfilled_at);
}

Record read_record(store::Conn& conn, std::int64_t id) {
    SQLite::Statement q(conn, std::string(RECORD_SELECT) + " WHERE id = ?");
    q.bind(1, id);
    if (!q.executeStep()) throw base::ValidationError(fmt::format("Fulfillment record {} not found.", id));
    return serialize_fulfillment_record(store::row_record(q));
}

// ---- summary ---------------------------------------------------------------------

// Each known value at 0, then the counts the query finds (other stored
// values after the known ones).
Record counts_of(store::Conn& conn, std::span<const std::string_view> known, const char* sql) {
    Record out = Record::object();
    for (auto value : known) out[std::string(value)] = 0;
    SQLite::Statement q(conn, sql);
    while (q.executeStep()) out[q.getColumn(0).getString()] = q.getColumn(1).getInt64();
    return out;
}

}  // namespace

// ---- closed sets -------------------------------------------------------------------

std::string_view text_of(Mode mode) { return text_in(FULFILLMENT_MODES, mode); }

// Passes self_fulfilled as the default text and fulfillment_mode as the field named in any
// refusal.
Mode mode_of(std::string_view text) {
    return choice_in<Mode>(FULFILLMENT_MODES, text, "self_fulfilled", "fulfillment_mode");
}

// A text outside the mode list is returned as its own label, so a stored "legacy" reads back as
// "legacy".
std::string mode_label(std::string_view mode) {
    for (std::size_t i = 0; i < FULFILLMENT_MODES.size(); ++i)
        if (FULFILLMENT_MODES[i] == mode) return std::string(MODE_LABELS[i]);
    return std::string(mode);
}

// Each mode sets its own flags. Digital, for example, needs no local inventory or shipping, is
// digital and is marked fulfilled automatically.
ModeDefaults defaults_of(Mode mode) {
    switch (mode) {
        case Mode::SelfFulfilled:
            return {.track_local_inventory = true, .requires_shipping = true};
        case Mode::PrintOnDemand:
            return {.track_local_inventory = false, .requires_shipping = true, .requires_production = true};
        case Mode::ThirdParty:
            return {.track_local_inventory = false, .requires_shipping = true};
        case Mode::Digital:
            return {.track_local_inventory = false,
                    .requires_shipping = false,
                    .is_digital = true,
                    .auto_mark_fulfilled = true};
        case Mode::Service:
            return {.track_local_inventory = false, .requires_shipping = false, .auto_mark_fulfilled = true};
        case Mode::PickupEvent:
            return {.track_local_inventory = true, .requires_shipping = false};
    }
    // Reached only by a value outside the enumerators; it returns a default-built ModeDefaults.
    return {};
}

std::string_view text_of(ProfileType type) { return text_in(FULFILLMENT_PROFILE_TYPES, type); }

ProfileType profile_type_of(std::string_view text) {
    return choice_in<ProfileType>(FULFILLMENT_PROFILE_TYPES, text, "other", "profile_type");
}

std::string_view text_of(Status status) { return text_in(FULFILLMENT_STATUSES, status); }

Status status_of(std::string_view text) {
    return choice_in<Status>(FULFILLMENT_STATUSES, text, "not_started", "status");
}

// ---- schema and vocabularies -------------------------------------------------------

void ensure_fulfillment_schema(store::Conn& conn) { conn.exec(SCHEMA_SQL); }

// Walks the modes by position; the static_assert keeps each cast index a valid Mode. Each entry
// lists four default flags, and auto_mark_fulfilled is not among them.
Record list_fulfillment_modes() {
    Record modes = Record::array();
    for (std::size_t i = 0; i < FULFILLMENT_MODES.size(); ++i) {
        const ModeDefaults d = defaults_of(static_cast<Mode>(i));
        modes.push_back(Record{{"mode", std::string(FULFILLMENT_MODES[i])},
                               {"label", std::string(MODE_LABELS[i])},
                               {"track_local_inventory", d.track_local_inventory},
                               {"requires_shipping", d.requires_shipping},
                               {"requires_production", d.requires_production},
                               {"is_digital", d.is_digital}});
    }
    return Record{{"ok", true}, {"modes", std::move(modes)}};
}

Record list_fulfillment_statuses() {
    Record statuses = Record::array();
    for (auto s : FULFILLMENT_STATUSES) statuses.push_back(std::string(s));
    return Record{{"ok", true}, {"statuses", std::move(statuses)}};
}

// ---- profiles ----------------------------------------------------------------------

Record serialize_profile(const Record& row) {
    Record out = row;
    // Reports the stored 0/1 as a boolean; any nonzero value is true.
    out["is_active"] = base::whole_number(row.at("is_active"), "is_active") != 0;
    return out;
}

Record list_profiles(store::Conn& conn, ActiveFilter filter) {
    // Profiles are sorted by name ignoring case; id orders equal names, so the order is the same
    // on every call.
    SQLite::Statement q(conn, fmt::format("{}{} ORDER BY LOWER(name), id", PROFILE_SELECT,
                                          filter == ActiveFilter::ActiveOnly ? " WHERE is_active = 1" : ""));
    Record profiles = Record::array();
    while (q.executeStep()) profiles.push_back(serialize_profile(store::row_record(q)));
    return Record{{"ok", true}, {"profiles", std::move(profiles)}};
}

Record create_profile(store::Conn& conn, const ProfileFields& profile) {
    // Checking comes before the Write, so a refused profile takes no snapshot. Both timestamps get
    // the same moment.
    const ProfileFields row = checked_profile(profile);
    store::Write write(conn, store::Snapshot::Take);
    SQLite::Statement q(conn,
                        "INSERT INTO fulfillment_profiles (name, profile_type, vendor_name, contact_name, email, "
                        "phone, website, notes, is_active, created_at, updated_at) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    bind_profile(q, row);
    const std::string now = base::now_iso();
    q.bind(10, now);
    q.bind(11, now);
    q.exec();
    // The new row is read back by its rowid before commit.
    Record out = read_profile(conn, conn.getLastInsertRowid());
    write.commit();
    return out;
}

Record update_profile(store::Conn& conn, std::int64_t profile_id, const ProfileChanges& changes) {
    // Refused input takes no snapshot: the change is checked before the write
    // begins, then applied to the row as the write finds it.
    changed_profile(conn, profile_id, changes);
    store::Write write(conn, store::Snapshot::Take);
    // Resolved again inside the write so the change is applied to the row as it stands now.
    const ProfileFields row = changed_profile(conn, profile_id, changes);
    SQLite::Statement q(conn,
                        "UPDATE fulfillment_profiles SET name = ?, profile_type = ?, vendor_name = ?, "
                        "contact_name = ?, email = ?, phone = ?, website = ?, notes = ?, is_active = ?, "
                        "updated_at = ? WHERE id = ?");
    bind_profile(q, row);
    q.bind(10, base::now_iso());
    q.bind(11, profile_id);
    q.exec();
    Record out = read_profile(conn, profile_id);
    write.commit();
    return out;
}

Record archive_profile(store::Conn& conn, std::int64_t profile_id) {
    // Only is_active is sent, so every other field keeps its stored value. The same update with
    // is_active true restores the profile.
    return update_profile(conn, profile_id, {.is_active = false});
}

// ---- product configurations ----------------------------------------------------------

Record serialize_product_fulfillment(const Record& row) {
    // Flags become booleans, and each cost also gets a money form. The costs are summed; for
    // example, 500 + 50 + 0 + 25 cents gives total_expected_cost_cents 575.
    Record out = row;
    for (auto flag : CONFIG_FLAGS) {
        const std::string key(flag);
        out[key] = base::whole_number(row.at(key), flag) != 0;
    }
    std::int64_t total = 0;
    for (const auto& [cents_key, money_key] : COSTS) {
        const std::int64_t cents = base::whole_number(row.at(std::string(cents_key)), cents_key);
        out[std::string(money_key)] = base::cents_to_money(cents);
        total += cents;
    }
    out["total_expected_cost_cents"] = total;
    out["total_expected_cost"] = base::cents_to_money(total);
    out["fulfillment_label"] = mode_label(base::text_of(row.at("fulfillment_mode")));
    return out;
}

std::optional<Record> get_product_fulfillment(store::Conn& conn, std::int64_t product_id) {
    SQLite::Statement q(conn, std::string(CONFIG_SELECT) + " WHERE product_id = ?");
    q.bind(1, product_id);
    // A product with no configuration returns nullopt, not an error.
    if (!q.executeStep()) return std::nullopt;
    return serialize_product_fulfillment(store::row_record(q));
}

Record list_product_fulfillment(store::Conn& conn, std::optional<Mode> mode, ActiveFilter filter) {
    // "1 = 1" lets each filter append with AND. The mode is the only bound parameter, since the
    // active filter is literal SQL.
    std::string where = " WHERE 1 = 1";
    if (mode) where += " AND fulfillment_mode = ?";
    if (filter == ActiveFilter::ActiveOnly) where += " AND is_active = 1";
    SQLite::Statement q(conn, CONFIG_SELECT + where + " ORDER BY product_id");
    if (mode) q.bind(1, std::string(text_of(*mode)));
    Record products = Record::array();
    while (q.executeStep()) products.push_back(serialize_product_fulfillment(store::row_record(q)));
    return Record{{"ok", true}, {"products", std::move(products)}};
}

Record upsert_product_fulfillment(store::Conn& conn, std::int64_t product_id,
                                  const ProductFulfillmentChanges& changes) {
    // The first resolve only checks the input; its result is not used.
    changed_config(conn, product_id, changes);  // refused input takes no snapshot
    store::Write write(conn, store::Snapshot::Take);
    // Resolved again inside the write so exists and the stored values match the row being changed.
    const ResolvedConfig config = changed_config(conn, product_id, changes);
    const std::string now = base::now_iso();
    if (config.exists) {
        SQLite::Statement q(conn,
                            "UPDATE product_fulfillment SET fulfillment_mode = ?, profile_id = ?, external_sku = ?, "
                            "vendor_product_id = ?, production_cost_cents = ?, packaging_cost_cents = ?, "
                            "shipping_cost_cents = ?, handling_fee_cents = ?, track_local_inventory = ?, "
                            "requires_shipping = ?, requires_production = ?, is_digital = ?, "
                            "auto_mark_fulfilled = ?, lead_time_days = ?, notes = ?, is_active = ?, updated_at = ? "
                            "WHERE product_id = ?");
        bind_config(q, config.row);
        q.bind(17, now);
        q.bind(18, product_id);
        q.exec();
    } else {
        SQLite::Statement q(conn,
                            "INSERT INTO product_fulfillment (fulfillment_mode, profile_id, external_sku, "
                            "vendor_product_id, production_cost_cents, packaging_cost_cents, shipping_cost_cents, "
                            "handling_fee_cents, track_local_inventory, requires_shipping, requires_production, "
                            "is_digital, auto_mark_fulfilled, lead_time_days, notes, is_active, created_at, "
                            "updated_at, product_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        bind_config(q, config.row);
        q.bind(17, now);
        q.bind(18, now);
        q.bind(19, product_id);
        q.exec();
    }
    // The row for this product was just written in this write, so the optional holds a value.
    Record out = *get_product_fulfillment(conn, product_id);
    write.commit();
    return out;
}

// ---- fulfillment records ----------------------------------------------------------------

Record serialize_fulfillment_record(const Record& row) {
    Record out = row;
    out["fulfillment_label"] = mode_label(base::text_of(row.at("fulfillment_mode")));
    return out;
}

Record list_fulfillment_records(store::Conn& conn, const RecordQuery& query) {
    // limit is clamped to 1..500, so 0 becomes 1 and 1000 becomes 500. A negative offset becomes
    // 0.
    const std::int64_t limit = std::clamp<std::int64_t>(query.limit, 1, 500);
    const std::int64_t offset = std::max<std::int64_t>(0, query.offset);

    std::string where = " WHERE 1 = 1";
    if (query.status) where += " AND status = ?";
    if (query.order_id) where += " AND order_id = ?";
    if (query.product_id) where += " AND product_id = ?";
    // Binds the filters in the same order they were appended and returns the next free index. With
    // status and order_id given, it returns 3, so limit takes 3 and offset takes 4.
    auto bind_filters = [&](SQLite::Statement& q) {
        int i = 1;
        if (query.status) q.bind(i++, std::string(text_of(*query.status)));
        if (query.order_id) q.bind(i++, *query.order_id);
        if (query.product_id) q.bind(i++, *query.product_id);
        return i;
    };

    SQLite::Statement count(conn, "SELECT COUNT(*) FROM fulfillment_records" + where);
    bind_filters(count);
    count.executeStep();
    // total counts every matching record, regardless of paging.
    const std::int64_t total = count.getColumn(0).getInt64();

    // Newest first; id DESC orders records created in the same second.
    SQLite::Statement page(conn, RECORD_SELECT + where + " ORDER BY created_at DESC, id DESC LIMIT ? OFFSET ?");
    const int next = bind_filters(page);
    page.bind(next, limit);
    page.bind(next + 1, offset);
    Record records = Record::array();
    while (page.executeStep()) records.push_back(serialize_fulfillment_record(store::row_record(page)));
    return Record{
        {"ok", true}, {"records", std::move(records)}, {"total", total}, {"limit", limit}, {"offset", offset}};
}

Record create_fulfillment_record(store::Conn& conn, const RecordFields& record) {
    // The first build only checks the input; its result is not used.
    new_record(conn, record);  // refused input takes no snapshot
    store::Write write(conn, store::Snapshot::Take);
    const RecordRow row = new_record(conn, record);
    SQLite::Statement q(conn,
                        "INSERT INTO fulfillment_records (product_id, order_id, order_item_id, fulfillment_mode, "
                        "profile_id, status, quantity, external_order_id, tracking_number, carrier, "
                        "pickup_location, digital_delivery_ref, notes, fulfilled_at, created_at, updated_at) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    bind_record(q, row);
    const std::string now = base::now_iso();
    q.bind(15, now);
    q.bind(16, now);
    q.exec();
    // The new record is read back by its rowid before commit.
    Record out = read_record(conn, conn.getLastInsertRowid());
    write.commit();
    return out;
}

Record update_fulfillment_record(store::Conn& conn, std::int64_t record_id, const RecordChanges& changes) {
    // The first resolve only checks the input before the snapshot is taken.
    changed_record(conn, record_id, changes);  // refused input takes no snapshot
    store::Write write(conn, store::Snapshot::Take);
    const RecordRow row = changed_record(conn, record_id, changes);
    SQLite::Statement q(conn,
                        "UPDATE fulfillment_records SET product_id = ?, order_id = ?, order_item_id = ?, "
                        "fulfillment_mode = ?, profile_id = ?, status = ?, quantity = ?, external_order_id = ?, "
                        "tracking_number = ?, carrier = ?, pickup_location = ?, digital_delivery_ref = ?, "
                        "notes = ?, fulfilled_at = ?, updated_at = ? WHERE id = ?");
    bind_record(q, row);
    q.bind(15, base::now_iso());
    q.bind(16, record_id);
    q.exec();
    Record out = read_record(conn, record_id);
    write.commit();
    return out;
}

// ---- summary ---------------------------------------------------------------------------

Record fulfillment_summary(store::Conn& conn) {
    Record out;
    out["ok"] = true;
    // Modes count active configurations only.
    out["modes"] = counts_of(conn, FULFILLMENT_MODES,
                             "SELECT fulfillment_mode, COUNT(*) FROM product_fulfillment WHERE is_active = 1 "
                             "GROUP BY fulfillment_mode ORDER BY fulfillment_mode");
    // Statuses count every record, active or not.
    out["statuses"] = counts_of(conn, FULFILLMENT_STATUSES,
                                "SELECT status, COUNT(*) FROM fulfillment_records GROUP BY status ORDER BY status");
    // Any status other than fulfilled and cancelled counts as open, including stored texts outside
    // the known list.
    out["open_count"] = conn.execAndGet(
                                "SELECT COUNT(*) FROM fulfillment_records "
                                "WHERE status NOT IN ('fulfilled', 'cancelled')")
                            .getInt64();
    out["available_modes"] = list_fulfillment_modes()["modes"];
    out["available_statuses"] = list_fulfillment_statuses()["statuses"];
    return out;
}

}  // namespace pellix::fulfillment
