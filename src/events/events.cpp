/*
 * Stores and reports market events: each event row, its child tables of sales, expenses and
 * per-product inventory plans, and the money figures derived from them. Reads go through the
 * serialize_* helpers, which turn the current statement row into a Record, give every amount as
 * both *_cents and money, and add projected and actual profit. Writes check their input first,
 * then open a store::Write that takes a snapshot, change the rows and read the result back before
 * commit. Adding a sale or an expense recomputes the event's actual revenue and expense from all
 * its child rows in that same write. event_summary counts events by status and type and totals
 * their money.
 */
#include "events/events.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "base/dates.h"
#include "base/errors.h"
#include "base/input.h"
#include "base/money.h"
#include "base/text.h"
#include "store/row.h"

namespace pellix::events {

namespace {

using base::ValidationError;

// Applied by ensure_events_schema; IF NOT EXISTS lets it run again on an existing database.
// actual_revenue_cents and actual_expense_cents are kept by refresh_event_totals, and UNIQUE
// (event_id, product_id) is what lets the plan upsert use INSERT OR IGNORE.
constexpr std::string_view SCHEMA_SQL = R"sql(
CREATE TABLE IF NOT EXISTS events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id INTEGER,
    name TEXT NOT NULL,
    event_type TEXT NOT NULL DEFAULT 'other',
    status TEXT NOT NULL DEFAULT 'idea',
    start_date TEXT,
    end_date TEXT,
    venue TEXT,
    city TEXT,
    state TEXT,
    country TEXT NOT NULL DEFAULT 'US',
    application_deadline TEXT,
    table_fee_cents INTEGER NOT NULL DEFAULT 0,
    travel_budget_cents INTEGER NOT NULL DEFAULT 0,
    expected_revenue_cents INTEGER NOT NULL DEFAULT 0,
    actual_revenue_cents INTEGER NOT NULL DEFAULT 0,
    actual_expense_cents INTEGER NOT NULL DEFAULT 0,
    notes TEXT,
    is_active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_events_project ON events(project_id);
CREATE INDEX IF NOT EXISTS idx_events_type ON events(event_type);
CREATE INDEX IF NOT EXISTS idx_events_status ON events(status);
CREATE INDEX IF NOT EXISTS idx_events_start_date ON events(start_date);
CREATE TABLE IF NOT EXISTS event_sales (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    event_id INTEGER NOT NULL REFERENCES events(id),
    sale_date TEXT NOT NULL,
    channel TEXT NOT NULL DEFAULT 'other',
    amount_cents INTEGER NOT NULL DEFAULT 0,
    tax_cents INTEGER NOT NULL DEFAULT 0,
    order_id INTEGER,
    notes TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_event_sales_event ON event_sales(event_id);
CREATE TABLE IF NOT EXISTS event_expenses (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    event_id INTEGER NOT NULL REFERENCES events(id),
    expense_date TEXT NOT NULL,
    expense_type TEXT NOT NULL DEFAULT 'other',
    vendor TEXT,
    amount_cents INTEGER NOT NULL DEFAULT 0,
    expense_id INTEGER,
    notes TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_event_expenses_event ON event_expenses(event_id);
CREATE TABLE IF NOT EXISTS event_inventory_plans (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    event_id INTEGER NOT NULL REFERENCES events(id),
    product_id INTEGER NOT NULL,
    qty_planned INTEGER NOT NULL DEFAULT 0,
    qty_packed INTEGER NOT NULL DEFAULT 0,
    qty_sold INTEGER NOT NULL DEFAULT 0,
    qty_returned INTEGER NOT NULL DEFAULT 0,
    notes TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE (event_id, product_id)
);
CREATE INDEX IF NOT EXISTS idx_event_inventory_event ON event_inventory_plans(event_id);
)sql";

// serialize_event reads these by position (3 is event_type, 12 to 16 the money columns, 18
// is_active), so reordering this list silently shifts every field it reads.
constexpr std::string_view EVENT_COLUMNS =
    "id, project_id, name, event_type, status, start_date, end_date, venue, city, state, country,"
    " application_deadline, table_fee_cents, travel_budget_cents, expected_revenue_cents, actual_revenue_cents,"
    " actual_expense_cents, notes, is_active, created_at, updated_at";

// Keeps only the stored value of each (value, label) pair, the list _normalize_choice checks input
// against.
template <std::size_t N>
std::array<std::string_view, N> values_of(const std::array<Choice, N>& choices) {
    std::array<std::string_view, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = choices[i].first;
    return out;
}

// Built once from the choice tables and shared by every normalisation in this file.
const auto TYPE_VALUES = values_of(EVENT_TYPES);
const auto STATUS_VALUES = values_of(EVENT_STATUSES);

// Unknown values come back as their own label, so a stored type missing from EVENT_TYPES still
// shows up as readable text.
template <std::size_t N>
std::string label_of(const std::array<Choice, N>& choices, const std::string& value) {
    for (const auto& [v, label] : choices)
        if (v == value) return std::string(label);
    return value;
}

// Blank input takes the default passed here, "other" for types and "idea" for statuses; the field
// name goes into the refusal message.
std::string event_type_of(std::string_view given) {
    return base::_normalize_choice(Record(given), TYPE_VALUES, "other", "event_type");
}
std::string status_of(std::string_view given) {
    return base::_normalize_choice(Record(given), STATUS_VALUES, "idea", "status");
}

// Catches zero and negative ids before any query runs.
void require_event_id(std::int64_t event_id) {
    if (event_id <= 0) throw ValidationError("Valid event_id is required.");
}

// Checks existence only and reads no columns; the refusal names the id, as in "Event 7 not
// found.".
void require_event(store::Conn& conn, std::int64_t event_id) {
    SQLite::Statement q(conn, "SELECT 1 FROM events WHERE id = ?");
    q.bind(1, event_id);
    if (!q.executeStep()) throw ValidationError(fmt::format("Event {} not found.", event_id));
}

// Each amount gives two keys, e.g. key "table_fee" with 15000 adds table_fee_cents 15000 and
// table_fee from cents_to_money(15000).
void add_money(base::RecordBuilder& r, std::string_view key, std::int64_t cents) {
    r.add(fmt::format("{}_cents", key), cents).add(key, base::cents_to_money(cents));
}

// The record of the current row of a query over EVENT_COLUMNS.
Record serialize_event(SQLite::Statement& q) {
    // value keeps SQL NULL as null through column_value, while cents uses getInt64, which reads
    // NULL as 0.
    const auto value = [&q](int i) { return store::column_value(q.getColumn(i)); };
    const auto cents = [&q](int i) { return q.getColumn(i).getInt64(); };
    const std::string type = q.getColumn(3).getString();
    const std::string status = q.getColumn(4).getString();
    // A stored empty country reads back as "US", matching the default country_of gives on write.
    const std::string country = q.getColumn(10).getString();
    const std::int64_t table_fee = cents(12), travel = cents(13), expected = cents(14);
    const std::int64_t revenue = cents(15), expense = cents(16);
    base::RecordBuilder r(40);
    r.add("id", value(0))
        .add("project_id", value(1))
        .add("name", value(2))
        .add("event_type", type)
        .add("event_type_label", label_of(EVENT_TYPES, type))
        .add("status", status)
        .add("status_label", label_of(EVENT_STATUSES, status))
        .add("start_date", value(5))
        .add("end_date", value(6))
        .add("venue", value(7))
        .add("city", value(8))
        .add("state", value(9))
        .add("country", country.empty() ? "US" : country)
        .add("application_deadline", value(11));
    add_money(r, "table_fee", table_fee);
    add_money(r, "travel_budget", travel);
    add_money(r, "expected_revenue", expected);
    add_money(r, "actual_revenue", revenue);
    add_money(r, "actual_expense", expense);
    r.add("notes", value(17))
        .add("is_active", cents(18) != 0)
        .add("created_at", value(19))
        .add("updated_at", value(20));
    // Projected cost is table fee plus travel budget: fee 15000, travel 5000 and expected 60000
    // give projected_cost 20000 and projected_profit 40000; actual_profit is revenue less expense
    // and may be negative.
    const std::int64_t projected_cost = table_fee + travel;
    add_money(r, "projected_cost", projected_cost);
    add_money(r, "projected_profit", expected - projected_cost);
    add_money(r, "actual_profit", revenue - expense);
    return std::move(r).done();
}

// Reads the current row in SALE_COLUMNS order; amount and tax go out in both cents and money.
Record serialize_sale(SQLite::Statement& q) {
    const auto value = [&q](int i) { return store::column_value(q.getColumn(i)); };
    base::RecordBuilder r(12);
    r.add("id", value(0)).add("event_id", value(1)).add("sale_date", value(2)).add("channel", value(3));
    add_money(r, "amount", q.getColumn(4).getInt64());
    add_money(r, "tax", q.getColumn(5).getInt64());
    r.add("order_id", value(6)).add("notes", value(7)).add("created_at", value(8)).add("updated_at", value(9));
    return std::move(r).done();
}

Record serialize_expense(SQLite::Statement& q) {
    const auto value = [&q](int i) { return store::column_value(q.getColumn(i)); };
    base::RecordBuilder r(11);
    r.add("id", value(0))
        .add("event_id", value(1))
        .add("expense_date", value(2))
        .add("expense_type", value(3))
        .add("vendor", value(4));
    add_money(r, "amount", q.getColumn(5).getInt64());
    r.add("expense_id", value(6)).add("notes", value(7)).add("created_at", value(8)).add("updated_at", value(9));
    return std::move(r).done();
}

// Expected return is packed less sold, never below zero; shrink_or_overage is returned less that.
// Packed 20, sold 15, returned 4 gives expected 5 and -1 (one short); sold 25 of 20 packed gives
// expected 0, so any return counts as overage.
Record serialize_plan(SQLite::Statement& q) {
    const auto value = [&q](int i) { return store::column_value(q.getColumn(i)); };
    const std::int64_t packed = q.getColumn(4).getInt64();
    const std::int64_t sold = q.getColumn(5).getInt64();
    const std::int64_t returned = q.getColumn(6).getInt64();
    const std::int64_t expected_return = std::max<std::int64_t>(packed - sold, 0);
    base::RecordBuilder r(12);
    r.add("id", value(0))
        .add("event_id", value(1))
        .add("product_id", value(2))
        .add("qty_planned", value(3))
        .add("qty_packed", packed)
        .add("qty_sold", sold)
        .add("qty_returned", returned)
        .add("expected_return_qty", expected_return)
        .add("shrink_or_overage_qty", returned - expected_return)
        .add("notes", value(7))
        .add("created_at", value(8))
        .add("updated_at", value(9));
    return std::move(r).done();
}

// Each list must match the column indexes its serializer reads; changing one without the other
// misreads fields.
constexpr std::string_view SALE_COLUMNS =
    "id, event_id, sale_date, channel, amount_cents, tax_cents, order_id, notes, created_at, updated_at";
constexpr std::string_view EXPENSE_COLUMNS =
    "id, event_id, expense_date, expense_type, vendor, amount_cents, expense_id, notes, created_at, updated_at";
constexpr std::string_view PLAN_COLUMNS =
    "id, event_id, product_id, qty_planned, qty_packed, qty_sold, qty_returned, notes, created_at, updated_at";

// The SQL must take exactly one parameter, the event id; each result row becomes one element
// through serialize, and no rows give an empty array.
Record rows_of(store::Conn& conn, const std::string& sql, std::int64_t event_id,
               Record (*serialize)(SQLite::Statement&)) {
    SQLite::Statement q(conn, sql);
    q.bind(1, event_id);
    Record out = Record::array();
    while (q.executeStep()) out.push_back(serialize(q));
    return out;
}

// Table and column text are formatted into the SQL, so only the file's own constants are passed.
// Callers use it for a row they have just inserted inside the same open write, so the step finds
// it.
Record one_row(store::Conn& conn, std::string_view table, std::string_view columns, std::int64_t id,
               Record (*serialize)(SQLite::Statement&)) {
    SQLite::Statement q(conn, fmt::format("SELECT {} FROM {} WHERE id = ?", columns, table));
    q.bind(1, id);
    q.executeStep();
    return serialize(q);
}

// Recomputes the actual revenue and expense from every row, inside the
// caller's write.
void refresh_event_totals(store::Conn& conn, std::int64_t event_id) {
    // ?1 is used three times, so one bind serves both subqueries and the WHERE. Summing every
    // child row, with COALESCE giving 0 when there are none, keeps the totals right whatever was
    // added before.
    SQLite::Statement q(conn,
                        "UPDATE events SET"
                        " actual_revenue_cents = (SELECT COALESCE(SUM(amount_cents), 0) FROM event_sales"
                        " WHERE event_id = ?1),"
                        " actual_expense_cents = (SELECT COALESCE(SUM(amount_cents), 0) FROM event_expenses"
                        " WHERE event_id = ?1),"
                        " updated_at = ?2 WHERE id = ?1");
    q.bind(1, event_id);
    q.bind(2, base::now_iso());
    q.exec();
}

// Blank or whitespace-only input becomes NULL instead of an empty string.
std::optional<std::string> text_or_null(const std::optional<std::string>& given) {
    return base::trimmed_or_none(given);
}

// Non-blank dates are trimmed and reduced by date_only before storage.
std::optional<std::string> date_or_null(const std::optional<std::string>& given) {
    const auto text = base::trimmed_or_none(given);
    return text ? std::optional<std::string>(base::date_only(*text)) : std::nullopt;
}

// State codes are stored upper-cased, so "ca" and "CA" match.
std::optional<std::string> state_or_null(const std::optional<std::string>& given) {
    const auto text = base::trimmed_or_none(given);
    return text ? std::optional<std::string>(base::upper(*text)) : std::nullopt;
}

// A missing or blank country falls back to "US".
std::string country_of(const std::optional<std::string>& given) { return base::trimmed_or_none(given).value_or("US"); }

// Only values that were given are checked, and zero passes; the caller adds any stricter rule.
void check_money(std::optional<std::int64_t> cents, std::string_view money_key) {
    if (cents && *cents < 0) throw ValidationError(fmt::format("{} cannot be negative.", money_key));
}

// Checks that do not need the database, in the order the owner meets them;
// returns the normalised type and status (nullopt when not given).
std::pair<std::optional<std::string>, std::optional<std::string>> checked_fields(const EventFields& f, bool creating) {
    // When creating, a name is required; when updating, it is checked only if sent, so sending a
    // blank name is refused rather than ignored.
    if ((creating || f.name) && base::trim(f.name.value_or("")).empty())
        throw ValidationError("Event name is required.");
    std::optional<std::string> type, status;
    // On create an unsent type or status is normalised from "", so it takes the default; on update
    // unsent stays nullopt and update_event fills it from the row.
    if (creating || f.event_type) type = event_type_of(f.event_type.value_or(""));
    if (creating || f.status) status = status_of(f.status.value_or(""));
    check_money(f.table_fee_cents, "table_fee");
    check_money(f.travel_budget_cents, "travel_budget");
    check_money(f.expected_revenue_cents, "expected_revenue");
    return {type, status};
}

}  // namespace

// All CREATE statements of SCHEMA_SQL run in one exec call.
void ensure_events_schema(store::Conn& conn) { conn.exec(std::string(SCHEMA_SQL)); }

// Pairs come out in the order EVENT_TYPES declares them, for pickers.
Record list_event_types() {
    Record out = Record::array();
    for (const auto& [value, label] : EVENT_TYPES) out.push_back(Record{{"event_type", value}, {"label", label}});
    return out;
}

Record list_event_statuses() {
    Record out = Record::array();
    for (const auto& [value, label] : EVENT_STATUSES) out.push_back(Record{{"status", value}, {"label", label}});
    return out;
}

// A missing limit means 100; others are clamped to 1..500 (0 becomes 1, 1000 becomes 500), and a
// negative offset becomes 0.
Record list_events(store::Conn& conn, const EventQuery& query) {
    const std::int64_t limit = std::clamp<std::int64_t>(query.limit.value_or(100), 1, 500);
    const std::int64_t offset = std::max<std::int64_t>(query.offset, 0);
    const auto search = base::trimmed_or_none(query.search);
    // A blank type or status filter is dropped instead of being normalised to its default, which
    // would otherwise filter to "other" or "idea".
    const auto type = query.event_type && !base::trim(*query.event_type).empty()
                          ? std::optional<std::string>(event_type_of(*query.event_type))
                          : std::nullopt;
    // An unknown status filter is refused by status_of, not treated as no match.
    const auto status = query.status && !base::trim(*query.status).empty()
                            ? std::optional<std::string>(status_of(*query.status))
                            : std::nullopt;

    // Every condition is always present and switched off by a null parameter,
    // so one text serves every combination of filters.
    const std::string where =
        " WHERE (?1 IS NULL OR name LIKE ?1 OR venue LIKE ?1 OR city LIKE ?1 OR notes LIKE ?1)"
        " AND (?2 IS NULL OR event_type = ?2)"
        " AND (?3 IS NULL OR status = ?3)"
        " AND (?3 IS NOT NULL OR ?4 OR status <> 'archived')"
        " AND (?5 IS NULL OR project_id = ?5)";
    // Parameter 4 hides archived events unless include_archived is set or a status filter is
    // given, so status "archived" still finds them. The search term is wrapped in % for a contains
    // match.
    const auto bind = [&](SQLite::Statement& q) {
        store::bind_value(q, 1, search ? std::optional<std::string>("%" + *search + "%") : std::nullopt);
        store::bind_value(q, 2, type);
        store::bind_value(q, 3, status);
        q.bind(4, query.include_archived ? 1 : 0);
        store::bind_value(q, 5, query.project_id);
    };

    // The count uses the same WHERE and binds but no LIMIT, so total covers every page.
    SQLite::Statement count(conn, "SELECT COUNT(*) FROM events" + where);
    bind(count);
    count.executeStep();
    const std::int64_t total = count.getColumn(0).getInt64();

    // Sorted by stage (active, booked, planning, applied, idea, completed, then anything else such
    // as archived), then by start date or creation time when there is no date, then newest id
    // first on ties.
    SQLite::Statement q(conn, fmt::format("SELECT {} FROM events{} ORDER BY CASE status WHEN 'active' THEN 0"
                                          " WHEN 'booked' THEN 1 WHEN 'planning' THEN 2 WHEN 'applied' THEN 3"
                                          " WHEN 'idea' THEN 4 WHEN 'completed' THEN 5 ELSE 6 END,"
                                          " COALESCE(start_date, created_at), id DESC LIMIT ?6 OFFSET ?7",
                                          EVENT_COLUMNS, where));
    bind(q);
    q.bind(6, limit);
    q.bind(7, offset);
    Record events = Record::array();
    while (q.executeStep()) events.push_back(serialize_event(q));
    return Record{{"ok", true},
                  {"events", std::move(events)},
                  {"total", total},
                  {"limit", limit},
                  {"offset", offset},
                  {"event_types", list_event_types()},
                  {"statuses", list_event_statuses()}};
}

// Without children only the event row is read; with them, sales and expenses come newest first and
// the inventory plan in product order.
Record get_event(store::Conn& conn, std::int64_t event_id, bool with_children) {
    require_event_id(event_id);
    SQLite::Statement q(conn, fmt::format("SELECT {} FROM events WHERE id = ?", EVENT_COLUMNS));
    q.bind(1, event_id);
    if (!q.executeStep()) throw ValidationError(fmt::format("Event {} not found.", event_id));
    Record out = serialize_event(q);
    if (!with_children) return out;
    out["sales"] = rows_of(
        conn,
        fmt::format("SELECT {} FROM event_sales WHERE event_id = ? ORDER BY sale_date DESC, id DESC", SALE_COLUMNS),
        event_id, serialize_sale);
    out["expenses"] = rows_of(conn,
                              fmt::format("SELECT {} FROM event_expenses WHERE event_id = ?"
                                          " ORDER BY expense_date DESC, id DESC",
                                          EXPENSE_COLUMNS),
                              event_id, serialize_expense);
    out["inventory_plan"] = rows_of(
        conn, fmt::format("SELECT {} FROM event_inventory_plans WHERE event_id = ? ORDER BY product_id", PLAN_COLUMNS),
        event_id, serialize_plan);
    return out;
}

// All input checks run before the write opens, so bad input takes no snapshot. The new event is
// read back through get_event before commit, while the write is still open.
Record create_event(store::Conn& conn, const EventFields& f) {
    const auto [type, status] = checked_fields(f, true);
    store::Write write(conn, store::Snapshot::Take);
    const std::string now = base::now_iso();
    SQLite::Statement ins(conn,
                          "INSERT INTO events (project_id, name, event_type, status, start_date, end_date, venue,"
                          " city, state, country, application_deadline, table_fee_cents, travel_budget_cents,"
                          " expected_revenue_cents, actual_revenue_cents, actual_expense_cents, notes, is_active,"
                          " created_at, updated_at)"
                          " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0, ?, ?, ?, ?)");
    // project_id distinguishes not sent (outer empty) from sent as null (inner empty); both store
    // NULL here.
    store::bind_value(ins, 1, f.project_id.value_or(std::nullopt));
    // checked_fields has already refused a missing or blank name when creating, so name and the
    // two normalised choices are present.
    ins.bind(2, base::trim(*f.name));
    ins.bind(3, *type);
    ins.bind(4, *status);
    store::bind_value(ins, 5, date_or_null(f.start_date));
    store::bind_value(ins, 6, date_or_null(f.end_date));
    store::bind_value(ins, 7, text_or_null(f.venue));
    store::bind_value(ins, 8, text_or_null(f.city));
    store::bind_value(ins, 9, state_or_null(f.state));
    ins.bind(10, country_of(f.country));
    store::bind_value(ins, 11, date_or_null(f.application_deadline));
    ins.bind(12, f.table_fee_cents.value_or(0));
    ins.bind(13, f.travel_budget_cents.value_or(0));
    ins.bind(14, f.expected_revenue_cents.value_or(0));
    store::bind_value(ins, 15, text_or_null(f.notes));
    ins.bind(16, f.is_active.value_or(true) ? 1 : 0);
    ins.bind(17, now);
    ins.bind(18, now);
    ins.exec();
    Record out = get_event(conn, conn.getLastInsertRowid(), false);
    write.commit();
    return out;
}

// Checks run in order: the id, the fields that need no database, the event's existence, and only
// then the write with its snapshot.
Record update_event(store::Conn& conn, std::int64_t event_id, const EventFields& f) {
    require_event_id(event_id);
    auto [type, status] = checked_fields(f, false);
    require_event(conn, event_id);
    store::Write write(conn, store::Snapshot::Take);
    SQLite::Statement stored(conn, "SELECT event_type, status FROM events WHERE id = ?");
    stored.bind(1, event_id);
    if (!stored.executeStep()) throw ValidationError(fmt::format("Event {} not found.", event_id));
    // A kept type or status is normalised again, so a row written before the
    // vocabulary settled is refused here rather than kept.
    if (!type) type = event_type_of(stored.getColumn(0).getString());
    if (!status) status = status_of(stored.getColumn(1).getString());
    // Resetting the read statement ends it before the UPDATE runs on the same connection.
    stored.reset();

    // Each "CASE WHEN ?n THEN ?m ELSE column END" changes a column only when
    // its key was sent.
    SQLite::Statement q(conn,
                        "UPDATE events SET"
                        " name = COALESCE(?1, name), event_type = ?2, status = ?3,"
                        " project_id = CASE WHEN ?4 THEN ?5 ELSE project_id END,"
                        " start_date = CASE WHEN ?6 THEN ?7 ELSE start_date END,"
                        " end_date = CASE WHEN ?8 THEN ?9 ELSE end_date END,"
                        " venue = CASE WHEN ?10 THEN ?11 ELSE venue END,"
                        " city = CASE WHEN ?12 THEN ?13 ELSE city END,"
                        " state = CASE WHEN ?14 THEN ?15 ELSE state END,"
                        " country = COALESCE(?16, country),"
                        " application_deadline = CASE WHEN ?17 THEN ?18 ELSE application_deadline END,"
                        " table_fee_cents = COALESCE(?19, table_fee_cents),"
                        " travel_budget_cents = COALESCE(?20, travel_budget_cents),"
                        " expected_revenue_cents = COALESCE(?21, expected_revenue_cents),"
                        " notes = CASE WHEN ?22 THEN ?23 ELSE notes END,"
                        " is_active = COALESCE(?24, is_active),"
                        " updated_at = ?25 WHERE id = ?26");
    // Name uses COALESCE: an unsent name keeps the stored one.
    store::bind_value(q, 1, f.name ? std::optional<std::string>(base::trim(*f.name)) : std::nullopt);
    q.bind(2, *type);
    q.bind(3, *status);
    // The flag at ?4 is set only when project_id was sent, so sending it as null clears the
    // project while leaving it out keeps it.
    q.bind(4, f.project_id ? 1 : 0);
    store::bind_value(q, 5, f.project_id.value_or(std::nullopt));
    // Binds the sent flag at `flag` and the cleaned value at flag + 1. A venue sent as "  " gives
    // flag 1 and NULL, clearing the column; an unsent venue gives flag 0 and keeps it.
    const auto given = [&q](int flag, const std::optional<std::string>& sent, std::optional<std::string> value) {
        q.bind(flag, sent ? 1 : 0);
        store::bind_value(q, flag + 1, value);
    };
    given(6, f.start_date, date_or_null(f.start_date));
    given(8, f.end_date, date_or_null(f.end_date));
    given(10, f.venue, text_or_null(f.venue));
    given(12, f.city, text_or_null(f.city));
    given(14, f.state, state_or_null(f.state));
    // Country cannot be cleared: a sent blank becomes "US" and an unsent one keeps the stored
    // value.
    store::bind_value(q, 16, f.country ? std::optional<std::string>(country_of(f.country)) : std::nullopt);
    given(17, f.application_deadline, date_or_null(f.application_deadline));
    // Money fields use COALESCE, so they can be changed but not set to NULL; checked_fields
    // already refused negatives.
    store::bind_value(q, 19, f.table_fee_cents);
    store::bind_value(q, 20, f.travel_budget_cents);
    store::bind_value(q, 21, f.expected_revenue_cents);
    given(22, f.notes, text_or_null(f.notes));
    // is_active goes in as 0 or 1 when sent, and stays unchanged otherwise.
    store::bind_value(q, 24, f.is_active ? std::optional<std::int64_t>(*f.is_active ? 1 : 0) : std::nullopt);
    q.bind(25, base::now_iso());
    q.bind(26, event_id);
    q.exec();
    Record out = get_event(conn, event_id, false);
    write.commit();
    return out;
}

Record archive_event(store::Conn& conn, std::int64_t event_id) {
    // Goes through update_event, so archiving gets the same checks, snapshot and read-back; only
    // status and is_active change.
    return update_event(conn, event_id, {.status = "archived", .is_active = false});
}

Record add_event_sale(store::Conn& conn, std::int64_t event_id, const NewEventSale& sale) {
    require_event_id(event_id);
    check_money(sale.amount_cents, "amount");
    check_money(sale.tax_cents, "tax");
    // The negative check comes first, so -5 is refused as "amount cannot be negative." and 0 as
    // this message; tax may be zero.
    if (sale.amount_cents <= 0) throw ValidationError("Sale amount must be greater than zero.");
    const std::string channel = base::_normalize_choice(Record(sale.channel), EVENT_SALE_CHANNELS, "other", "channel");
    require_event(conn, event_id);
    // Events are never deleted: checked once, before the snapshot.
    store::Write write(conn, store::Snapshot::Take);
    const std::string now = base::now_iso();
    SQLite::Statement ins(conn,
                          "INSERT INTO event_sales (event_id, sale_date, channel, amount_cents, tax_cents, order_id,"
                          " notes, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    ins.bind(1, event_id);
    // The sale date is trimmed and reduced to its date part, as the other date fields are.
    ins.bind(2, base::date_only(base::trim(sale.sale_date)));
    ins.bind(3, channel);
    ins.bind(4, sale.amount_cents);
    ins.bind(5, sale.tax_cents);
    store::bind_value(ins, 6, sale.order_id);
    store::bind_value(ins, 7, base::trimmed_or_none(sale.notes));
    ins.bind(8, now);
    ins.bind(9, now);
    ins.exec();
    // The new row's id is read right after the insert, before refresh_event_totals runs its
    // update.
    const std::int64_t id = conn.getLastInsertRowid();
    // The totals are recomputed in the same write, so the sale and the event's actual revenue
    // commit together.
    refresh_event_totals(conn, event_id);
    Record out = one_row(conn, "event_sales", SALE_COLUMNS, id, serialize_sale);
    write.commit();
    return out;
}

Record add_event_expense(store::Conn& conn, std::int64_t event_id, const NewEventExpense& expense) {
    require_event_id(event_id);
    check_money(expense.amount_cents, "amount");
    // Same order as for sales: negative first, then zero, so the message says which rule failed.
    if (expense.amount_cents <= 0) throw ValidationError("Expense amount must be greater than zero.");
    const std::string type =
        base::_normalize_choice(Record(expense.expense_type), EVENT_EXPENSE_TYPES, "other", "expense_type");
    require_event(conn, event_id);
    // Events are never deleted: checked once, before the snapshot.
    store::Write write(conn, store::Snapshot::Take);
    const std::string now = base::now_iso();
    SQLite::Statement ins(conn,
                          "INSERT INTO event_expenses (event_id, expense_date, expense_type, vendor, amount_cents,"
                          " expense_id, notes, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    ins.bind(1, event_id);
    ins.bind(2, base::date_only(base::trim(expense.expense_date)));
    ins.bind(3, type);
    store::bind_value(ins, 4, base::trimmed_or_none(expense.vendor));
    ins.bind(5, expense.amount_cents);
    store::bind_value(ins, 6, expense.expense_id);
    store::bind_value(ins, 7, base::trimmed_or_none(expense.notes));
    ins.bind(8, now);
    ins.bind(9, now);
    ins.exec();
    const std::int64_t id = conn.getLastInsertRowid();
    // The expense and the event's actual expense total commit together in this write.
    refresh_event_totals(conn, event_id);
    Record out = one_row(conn, "event_expenses", EXPENSE_COLUMNS, id, serialize_expense);
    write.commit();
    return out;
}

Record upsert_event_inventory_plan(store::Conn& conn, std::int64_t event_id, std::int64_t product_id,
                                   const PlanFields& f) {
    require_event_id(event_id);
    // Each quantity is checked only when sent; zero is allowed.
    if (product_id <= 0) throw ValidationError("Valid product_id is required.");
    for (const auto& qty : {f.qty_planned, f.qty_packed, f.qty_sold, f.qty_returned})
        if (qty && *qty < 0) throw ValidationError("Quantities cannot be negative.");
    require_event(conn, event_id);
    // Events are never deleted: checked once, before the snapshot.
    store::Write write(conn, store::Snapshot::Take);
    const std::string now = base::now_iso();
    // Insert a zero row when there is none, then change what was sent: one
    // path for both cases.
    SQLite::Statement ins(conn,
                          "INSERT OR IGNORE INTO event_inventory_plans (event_id, product_id, created_at, updated_at)"
                          " VALUES (?, ?, ?, ?)");
    ins.bind(1, event_id);
    ins.bind(2, product_id);
    ins.bind(3, now);
    ins.bind(4, now);
    ins.exec();
    // Unsent quantities keep their stored values. A first call sending only qty_packed 20 inserts
    // a zero row and then sets packed to 20, leaving planned at 0; notes follow the sent-flag
    // pattern of update_event.
    SQLite::Statement q(conn,
                        "UPDATE event_inventory_plans SET qty_planned = COALESCE(?1, qty_planned),"
                        " qty_packed = COALESCE(?2, qty_packed), qty_sold = COALESCE(?3, qty_sold),"
                        " qty_returned = COALESCE(?4, qty_returned),"
                        " notes = CASE WHEN ?5 THEN ?6 ELSE notes END, updated_at = ?7"
                        " WHERE event_id = ?8 AND product_id = ?9");
    store::bind_value(q, 1, f.qty_planned);
    store::bind_value(q, 2, f.qty_packed);
    store::bind_value(q, 3, f.qty_sold);
    store::bind_value(q, 4, f.qty_returned);
    q.bind(5, f.notes ? 1 : 0);
    store::bind_value(q, 6, base::trimmed_or_none(f.notes));
    q.bind(7, now);
    q.bind(8, event_id);
    q.bind(9, product_id);
    q.exec();
    // The row is read back by event and product, because INSERT OR IGNORE inserts nothing when the
    // row exists and so leaves no new row id.
    SQLite::Statement row(
        conn, fmt::format("SELECT {} FROM event_inventory_plans WHERE event_id = ? AND product_id = ?", PLAN_COLUMNS));
    row.bind(1, event_id);
    row.bind(2, product_id);
    row.executeStep();
    Record out = serialize_plan(row);
    write.commit();
    return out;
}

// A null project_id covers every event, archived ones included.
Record event_summary(store::Conn& conn, std::optional<std::int64_t> project_id) {
    SQLite::Statement q(conn,
                        "SELECT status, event_type, table_fee_cents, travel_budget_cents, expected_revenue_cents,"
                        " actual_revenue_cents, actual_expense_cents FROM events"
                        " WHERE ?1 IS NULL OR project_id = ?1 ORDER BY id");
    store::bind_value(q, 1, project_id);
    Record statuses = Record::object();
    Record types = Record::object();
    std::int64_t expected = 0, cost = 0, revenue = 0, expense = 0;
    while (q.executeStep()) {
        const std::string status = q.getColumn(0).getString();
        const std::string type = q.getColumn(1).getString();
        // Counts are keyed by the stored text, e.g. two booked events give {"booked": 2}; the
        // value starts at 0 the first time a key is met.
        statuses[status] = statuses.value(status, 0) + 1;
        types[type] = types.value(type, 0) + 1;
        // Cost adds fee and travel per event, the same rule as projected_cost in serialize_event,
        // so the summed projected_profit equals the sum of each event's projected_profit.
        cost += q.getColumn(2).getInt64() + q.getColumn(3).getInt64();
        expected += q.getColumn(4).getInt64();
        revenue += q.getColumn(5).getInt64();
        expense += q.getColumn(6).getInt64();
    }
    base::RecordBuilder r(17);
    r.add("ok", true).add("statuses", std::move(statuses)).add("types", std::move(types));
    add_money(r, "expected_revenue", expected);
    add_money(r, "projected_cost", cost);
    add_money(r, "actual_revenue", revenue);
    add_money(r, "actual_expense", expense);
    add_money(r, "projected_profit", expected - cost);
    add_money(r, "actual_profit", revenue - expense);
    r.add("event_types", list_event_types()).add("event_statuses", list_event_statuses());
    return std::move(r).done();
}

}  // namespace pellix::events
