#include "compliance/compliance.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "base/dates.h"
#include "base/errors.h"
#include "base/input.h"
#include "base/money.h"
#include "base/text.h"
#include "compliance/catalogue.h"
#include "store/backups.h"
#include "store/row.h"

namespace pellix::compliance {

namespace {

constexpr char SCHEMA_SQL[] = R"sql(
CREATE TABLE IF NOT EXISTS compliance_profiles (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    entity_type TEXT NOT NULL DEFAULT 'sole_proprietor',
    legal_name TEXT,
    business_name TEXT,
    dba_name TEXT,
    owner_name TEXT,
    tax_home_state TEXT,
    filing_state TEXT,
    local_jurisdiction TEXT,
    federal_ein_last_four TEXT,
    has_ein INTEGER NOT NULL DEFAULT 0,
    tax_basis TEXT NOT NULL DEFAULT 'cash',
    fiscal_year_start TEXT,
    fiscal_year_end TEXT,
    accountant_name TEXT,
    accountant_email TEXT,
    accountant_phone TEXT,
    notes TEXT,
    is_active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_compliance_profiles_active ON compliance_profiles (is_active);

CREATE TABLE IF NOT EXISTS compliance_deadlines (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    profile_id INTEGER REFERENCES compliance_profiles (id),
    deadline_type TEXT NOT NULL DEFAULT 'other',
    status TEXT NOT NULL DEFAULT 'upcoming',
    title TEXT NOT NULL,
    jurisdiction TEXT,
    agency TEXT,
    period_start TEXT,
    period_end TEXT,
    due_date TEXT NOT NULL,
    amount_due_cents INTEGER NOT NULL DEFAULT 0,
    amount_paid_cents INTEGER NOT NULL DEFAULT 0,
    frequency TEXT NOT NULL DEFAULT 'once',
    confirmation_ref TEXT,
    filing_url TEXT,
    notes TEXT,
    completed_at TEXT,
    is_active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_compliance_deadlines_due ON compliance_deadlines (due_date);
CREATE INDEX IF NOT EXISTS idx_compliance_deadlines_status ON compliance_deadlines (status);

CREATE TABLE IF NOT EXISTS mileage_logs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    trip_date TEXT NOT NULL,
    purpose TEXT NOT NULL DEFAULT 'business',
    project_id INTEGER,
    event_id INTEGER,
    start_location TEXT,
    end_location TEXT,
    business_purpose TEXT,
    miles REAL NOT NULL DEFAULT 0,
    rate_cents INTEGER NOT NULL DEFAULT 0,
    deductible_cents INTEGER NOT NULL DEFAULT 0,
    parking_tolls_cents INTEGER NOT NULL DEFAULT 0,
    odometer_start REAL,
    odometer_end REAL,
    notes TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_mileage_logs_date ON mileage_logs (trip_date);
CREATE INDEX IF NOT EXISTS idx_mileage_logs_project ON mileage_logs (project_id);

CREATE TABLE IF NOT EXISTS tax_checklist_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    profile_id INTEGER REFERENCES compliance_profiles (id),
    tax_year INTEGER NOT NULL,
    area TEXT NOT NULL DEFAULT 'other',
    status TEXT NOT NULL DEFAULT 'needed',
    title TEXT NOT NULL,
    description TEXT,
    source_module TEXT,
    export_type TEXT,
    due_date TEXT,
    notes TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_tax_checklist_year ON tax_checklist_items (tax_year);
CREATE INDEX IF NOT EXISTS idx_tax_checklist_status ON tax_checklist_items (status);

CREATE TABLE IF NOT EXISTS accountant_packets (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    profile_id INTEGER REFERENCES compliance_profiles (id),
    tax_year INTEGER NOT NULL,
    name TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'draft',
    period_start TEXT,
    period_end TEXT,
    accountant_name TEXT,
    accountant_email TEXT,
    notes TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sent_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_accountant_packets_year ON accountant_packets (tax_year);

CREATE TABLE IF NOT EXISTS accountant_packet_exports (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    packet_id INTEGER NOT NULL REFERENCES accountant_packets (id),
    export_type TEXT NOT NULL DEFAULT 'other',
    title TEXT NOT NULL,
    file_path TEXT,
    status TEXT NOT NULL DEFAULT 'needed',
    generated_at TEXT,
    notes TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_packet_exports_packet ON accountant_packet_exports (packet_id);
)sql";

constexpr std::array<std::string_view, 21> PROFILE_COLUMNS = {"id",
                                                              "entity_type",
                                                              "legal_name",
                                                              "business_name",
                                                              "dba_name",
                                                              "owner_name",
                                                              "tax_home_state",
                                                              "filing_state",
                                                              "local_jurisdiction",
                                                              "federal_ein_last_four",
                                                              "has_ein",
                                                              "tax_basis",
                                                              "fiscal_year_start",
                                                              "fiscal_year_end",
                                                              "accountant_name",
                                                              "accountant_email",
                                                              "accountant_phone",
                                                              "notes",
                                                              "is_active",
                                                              "created_at",
                                                              "updated_at"};

constexpr std::array<std::string_view, 20> DEADLINE_COLUMNS = {
    "id",           "profile_id",       "deadline_type",    "status",
    "title",        "jurisdiction",     "agency",           "period_start",
    "period_end",   "due_date",         "amount_due_cents", "amount_paid_cents",
    "frequency",    "confirmation_ref", "filing_url",       "notes",
    "completed_at", "is_active",        "created_at",       "updated_at"};

constexpr std::array<std::string_view, 10> PROFILE_TEXT_FIELDS = {"legal_name",         "business_name",
                                                                  "dba_name",           "owner_name",
                                                                  "local_jurisdiction", "federal_ein_last_four",
                                                                  "accountant_name",    "accountant_email",
                                                                  "accountant_phone",   "notes"};
constexpr std::array<std::string_view, 2> PROFILE_STATE_FIELDS = {"tax_home_state", "filing_state"};
constexpr std::array<std::string_view, 2> PROFILE_DATE_FIELDS = {"fiscal_year_start", "fiscal_year_end"};
constexpr std::array<std::string_view, 5> DEADLINE_TEXT_FIELDS = {"jurisdiction", "agency", "confirmation_ref",
                                                                  "filing_url", "notes"};
constexpr std::array<std::string_view, 2> DEADLINE_PERIOD_FIELDS = {"period_start", "period_end"};

bool has(const Record& body, std::string_view key) { return body.is_object() && body.contains(std::string(key)); }

Record member(const Record& body, std::string_view key) { return has(body, key) ? body[std::string(key)] : Record(); }

Record optional_record(const std::optional<std::string>& value) { return value ? Record(*value) : Record(nullptr); }

// _optional_date, and then a real calendar day: a due date stored as
// "next frida" or "2025-02-30" would sort and compare wrongly everywhere.
std::optional<std::string> checked_date(const Record& value, std::string_view field) {
    auto date = base::_optional_date(value);
    if (date && !base::is_iso_date(*date))
        throw base::ValidationError(fmt::format("{} must be a date (YYYY-MM-DD).", field));
    return date;
}

// Inserts `values` (keys are column names from this file's fixed lists) and
// returns the new id.
std::int64_t insert_row(store::Conn& conn, std::string_view table, const Record& values) {
    std::string columns, marks;
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (!columns.empty()) {
            columns += ", ";
            marks += ", ";
        }
        columns += it.key();
        marks += "?";
    }
    SQLite::Statement q(conn, fmt::format("INSERT INTO {} ({}) VALUES ({})", table, columns, marks));
    int i = 1;
    for (auto it = values.begin(); it != values.end(); ++it) store::bind_value(q, i++, it.value());
    q.exec();
    return conn.getLastInsertRowid();
}

// Writes every column of `row` but id back to the row with that id.
void update_row(store::Conn& conn, std::string_view table, const Record& row) {
    std::string sets;
    for (auto it = row.begin(); it != row.end(); ++it) {
        if (it.key() == "id") continue;
        if (!sets.empty()) sets += ", ";
        sets += it.key() + " = ?";
    }
    SQLite::Statement q(conn, fmt::format("UPDATE {} SET {} WHERE id = ?", table, sets));
    int i = 1;
    for (auto it = row.begin(); it != row.end(); ++it)
        if (it.key() != "id") store::bind_value(q, i++, it.value());
    q.bind(i, row["id"].get<std::int64_t>());
    q.exec();
}

std::string column_list(std::span<const std::string_view> columns) {
    std::string out;
    for (auto c : columns) {
        if (!out.empty()) out += ", ";
        out += c;
    }
    return out;
}

std::optional<Record> find_row(store::Conn& conn, std::string_view table, std::span<const std::string_view> columns,
                               std::int64_t id) {
    SQLite::Statement q(conn, fmt::format("SELECT {} FROM {} WHERE id = ?", column_list(columns), table));
    q.bind(1, id);
    if (!q.executeStep()) return std::nullopt;
    return store::row_record(q);
}

Record load_profile(store::Conn& conn, std::int64_t id) {
    auto row = find_row(conn, "compliance_profiles", PROFILE_COLUMNS, id);
    if (!row) throw base::ValidationError(fmt::format("Compliance profile {} not found.", id));
    return *row;
}

Record load_deadline(store::Conn& conn, std::int64_t id) {
    auto row = find_row(conn, "compliance_deadlines", DEADLINE_COLUMNS, id);
    if (!row) throw base::ValidationError(fmt::format("Compliance deadline {} not found.", id));
    return *row;
}

// The profile a deadline names: null when empty, else an existing profile's
// id. A missing profile is the owner's mistake, not a store failure.
Record deadline_profile_id(store::Conn& conn, const Record& value) {
    if (base::is_blank(value)) return nullptr;
    std::int64_t id = base::whole_number(value, "profile_id");
    load_profile(conn, id);
    return id;
}

// The profile row after applying the body: every column of the table in
// order (without id when creating).
Record build_profile(const Record& payload, const Record* existing) {
    const bool creating = existing == nullptr;
    auto stored = [&](std::string_view key) { return creating ? Record() : (*existing)[std::string(key)]; };
    auto sent_or_stored = [&](std::string_view key) { return has(payload, key) ? member(payload, key) : stored(key); };

    std::string entity_type =
        base::_normalize_choice(sent_or_stored("entity_type"), ENTITY_TYPES, "sole_proprietor", "entity_type");
    std::string tax_basis =
        base::_normalize_choice(sent_or_stored("tax_basis"), TAX_BASIS_OPTIONS, "cash", "tax_basis");

    Record row = Record::object();
    if (!creating) row["id"] = (*existing)["id"];
    for (auto column : PROFILE_COLUMNS) {
        const std::string key(column);
        if (key == "id") continue;
        const bool sent = has(payload, key);
        if (key == "entity_type") {
            row[key] = entity_type;
        } else if (key == "tax_basis") {
            row[key] = tax_basis;
        } else if (std::find(PROFILE_TEXT_FIELDS.begin(), PROFILE_TEXT_FIELDS.end(), column) !=
                   PROFILE_TEXT_FIELDS.end()) {
            row[key] = sent || creating ? optional_record(base::_optional_text(member(payload, key))) : stored(key);
        } else if (std::find(PROFILE_STATE_FIELDS.begin(), PROFILE_STATE_FIELDS.end(), column) !=
                   PROFILE_STATE_FIELDS.end()) {
            auto text = base::_optional_text(member(payload, key));
            if (text) text = base::upper(*text);
            row[key] = sent || creating ? optional_record(text) : stored(key);
        } else if (std::find(PROFILE_DATE_FIELDS.begin(), PROFILE_DATE_FIELDS.end(), column) !=
                   PROFILE_DATE_FIELDS.end()) {
            row[key] = sent || creating ? optional_record(checked_date(member(payload, key), key)) : stored(key);
        } else if (key == "has_ein") {
            row[key] = sent || creating ? Record(base::boolish(member(payload, key))) : stored(key);
        } else if (key == "is_active") {
            row[key] = sent ? Record(base::boolish(member(payload, key))) : creating ? Record(1) : stored(key);
        } else if (key == "created_at") {
            row[key] = creating ? Record(base::now_iso()) : stored(key);
        } else if (key == "updated_at") {
            row[key] = base::now_iso();
        }
    }
    return row;
}

// The deadline row after applying the body (see create_deadline and
// update_deadline for the rules).
Record build_deadline(store::Conn& conn, const Record& payload, const Record* existing) {
    const bool creating = existing == nullptr;
    auto stored = [&](std::string_view key) { return creating ? Record() : (*existing)[std::string(key)]; };
    auto sent_or_stored = [&](std::string_view key) { return has(payload, key) ? member(payload, key) : stored(key); };

    Record title = stored("title");
    if (creating || has(payload, "title")) {
        std::string text = base::trim(base::text_of(member(payload, "title")));
        if (text.empty()) throw base::ValidationError("Deadline title is required.");
        title = text;
    }
    Record due_date = stored("due_date");
    if (creating || has(payload, "due_date")) {
        auto date = checked_date(member(payload, "due_date"), "due_date");
        if (!date) throw base::ValidationError("Deadline due_date is required.");
        due_date = *date;
    }
    std::string status = base::_normalize_choice(sent_or_stored("status"), DEADLINE_STATUSES, "upcoming", "status");
    Record completed_at = stored("completed_at");
    const bool done = is_done(deadline_status_of(status));
    if (done && base::is_blank(completed_at)) {
        completed_at = base::now_iso();
    } else if (!done && base::boolish(member(payload, "clear_completed_at"))) {
        completed_at = nullptr;
    }
    Record deadline_type = stored("deadline_type");
    if (creating || has(payload, "deadline_type"))
        deadline_type =
            base::_normalize_choice(member(payload, "deadline_type"), DEADLINE_TYPES, "other", "deadline_type");
    std::string frequency =
        base::_normalize_choice(sent_or_stored("frequency"), FILING_FREQUENCIES, "once", "frequency");
    Record profile_id = stored("profile_id");
    if (creating || has(payload, "profile_id")) profile_id = deadline_profile_id(conn, member(payload, "profile_id"));
    std::int64_t amount_due = base::_money_field(payload, "amount_due_cents", "amount_due", existing);
    std::int64_t amount_paid = base::_money_field(payload, "amount_paid_cents", "amount_paid", existing);

    Record row = Record::object();
    if (!creating) row["id"] = (*existing)["id"];
    for (auto column : DEADLINE_COLUMNS) {
        const std::string key(column);
        if (key == "id") continue;
        const bool sent = has(payload, key);
        if (key == "profile_id") {
            row[key] = profile_id;
        } else if (key == "deadline_type") {
            row[key] = deadline_type;
        } else if (key == "status") {
            row[key] = status;
        } else if (key == "title") {
            row[key] = title;
        } else if (key == "due_date") {
            row[key] = due_date;
        } else if (key == "amount_due_cents") {
            row[key] = amount_due;
        } else if (key == "amount_paid_cents") {
            row[key] = amount_paid;
        } else if (key == "frequency") {
            row[key] = frequency;
        } else if (key == "completed_at") {
            row[key] = completed_at;
        } else if (std::find(DEADLINE_TEXT_FIELDS.begin(), DEADLINE_TEXT_FIELDS.end(), column) !=
                   DEADLINE_TEXT_FIELDS.end()) {
            row[key] = sent || creating ? optional_record(base::_optional_text(member(payload, key))) : stored(key);
        } else if (std::find(DEADLINE_PERIOD_FIELDS.begin(), DEADLINE_PERIOD_FIELDS.end(), column) !=
                   DEADLINE_PERIOD_FIELDS.end()) {
            row[key] = sent || creating ? optional_record(checked_date(member(payload, key), key)) : stored(key);
        } else if (key == "is_active") {
            row[key] = sent ? Record(base::boolish(member(payload, key))) : creating ? Record(1) : stored(key);
        } else if (key == "created_at") {
            row[key] = creating ? Record(base::now_iso()) : stored(key);
        } else if (key == "updated_at") {
            row[key] = base::now_iso();
        }
    }
    return row;
}

// A map from each value of `column` to its count, in value order.
Record counts_by(store::Conn& conn, const std::string& sql, std::optional<std::int64_t> year) {
    SQLite::Statement q(conn, sql);
    if (year) q.bind(1, *year);
    Record out = Record::object();
    while (q.executeStep()) out[q.getColumn(0).getString()] = q.getColumn(1).getInt64();
    return out;
}

Record plain_list(std::span<const std::string_view> values) {
    Record out = Record::array();
    for (auto v : values) out.push_back(std::string(v));
    return out;
}

}  // namespace

void ensure_compliance_schema(store::Conn& conn) {
    // The schema step is the module's first work at start-up, so the
    // catalogue's base year is the year the service started.
    catalogue_base_year();
    conn.exec(SCHEMA_SQL);
}

int seed_deadlines_for_state(store::Conn& conn, std::string_view state) {
    if (conn.execAndGet("SELECT EXISTS (SELECT 1 FROM compliance_deadlines)").getInt() != 0) return 0;
    const int year = catalogue_base_year();
    std::vector<CatalogueDeadline> rows = federal_deadlines(year);
    for (auto& row : state_deadlines(base::upper(base::trim(state)), year)) rows.push_back(std::move(row));
    const std::string now = base::now_iso();
    SQLite::Statement ins(conn,
                          "INSERT INTO compliance_deadlines (profile_id, deadline_type, status, title, jurisdiction, "
                          "agency, period_start, period_end, due_date, amount_due_cents, amount_paid_cents, "
                          "frequency, filing_url, notes, is_active, created_at, updated_at) "
                          "VALUES (NULL, ?, 'upcoming', ?, ?, ?, NULL, NULL, ?, 0, 0, ?, ?, ?, 1, ?, ?)");
    for (const auto& row : rows) {
        ins.reset();
        ins.bind(1, std::string(text_of(row.deadline_type)));
        ins.bind(2, row.title);
        ins.bind(3, row.jurisdiction);
        ins.bind(4, row.agency);
        ins.bind(5, row.due_date);
        ins.bind(6, std::string(text_of(row.frequency)));
        ins.bind(7, row.filing_url);
        ins.bind(8, row.notes);
        ins.bind(9, now);
        ins.bind(10, now);
        ins.exec();
    }
    return static_cast<int>(rows.size());
}

// ---- profiles --------------------------------------------------------------

Record serialize_profile(const Record& row) {
    Record out = Record::object();
    for (auto column : PROFILE_COLUMNS) {
        const std::string key(column);
        Record value = row.contains(key) ? row[key] : Record();
        if (key == "has_ein" || key == "is_active") value = base::whole_number(value, key) != 0;
        out[key] = std::move(value);
    }
    out["entity_type_label"] = entity_type_label(base::text_of(out["entity_type"]));
    return out;
}

Record list_profiles(bool active_only) {
    auto conn = store::get_conn();
    SQLite::Statement q(conn, fmt::format("SELECT {} FROM compliance_profiles{} ORDER BY is_active DESC, "
                                          "LOWER(COALESCE(business_name, '')), LOWER(COALESCE(legal_name, '')), "
                                          "id DESC",
                                          column_list(PROFILE_COLUMNS), active_only ? " WHERE is_active = 1" : ""));
    Record profiles = Record::array();
    while (q.executeStep()) profiles.push_back(serialize_profile(store::row_record(q)));
    return Record{{"ok", true}, {"profiles", std::move(profiles)}};
}

Record create_profile(const Record& payload) {
    Record row = build_profile(payload, nullptr);
    auto conn = store::get_conn();
    store::Write tx(conn, store::Snapshot::Take);
    std::int64_t id = insert_row(conn, "compliance_profiles", row);
    Record out = serialize_profile(load_profile(conn, id));
    tx.commit();
    return out;
}

Record update_profile(std::int64_t profile_id, const Record& payload) {
    auto conn = store::get_conn();
    {
        // Refused input takes no snapshot: check it all before.
        Record existing = load_profile(conn, profile_id);
        build_profile(payload, &existing);
    }
    store::Write tx(conn, store::Snapshot::Take);
    Record existing = load_profile(conn, profile_id);
    update_row(conn, "compliance_profiles", build_profile(payload, &existing));
    Record out = serialize_profile(load_profile(conn, profile_id));
    tx.commit();
    return out;
}

// ---- deadlines -------------------------------------------------------------

Record serialize_deadline(const Record& row) {
    Record out = Record::object();
    for (auto column : DEADLINE_COLUMNS) {
        const std::string key(column);
        Record value = row.contains(key) ? row[key] : Record();
        if (key == "is_active") value = base::whole_number(value, key) != 0;
        out[key] = std::move(value);
    }
    const std::int64_t due = base::whole_number(out["amount_due_cents"], "amount_due_cents");
    const std::int64_t paid = base::whole_number(out["amount_paid_cents"], "amount_paid_cents");
    const std::int64_t balance = std::max<std::int64_t>(0, due - paid);
    out["deadline_type_label"] = deadline_type_label(base::text_of(out["deadline_type"]));
    out["amount_due"] = base::cents_to_money(due);
    out["amount_paid"] = base::cents_to_money(paid);
    out["balance_due_cents"] = balance;
    out["balance_due"] = base::cents_to_money(balance);
    return out;
}

Record list_deadlines(const DeadlineQuery& query) {
    const std::int64_t limit = std::clamp<std::int64_t>(query.limit == 0 ? 200 : query.limit, 1, 500);
    const std::int64_t offset = std::max<std::int64_t>(0, query.offset);
    std::optional<std::string> status, deadline_type;
    if (query.status) status = base::_normalize_choice(*query.status, DEADLINE_STATUSES, "upcoming", "status");
    if (query.deadline_type)
        deadline_type = base::_normalize_choice(*query.deadline_type, DEADLINE_TYPES, "other", "deadline_type");

    auto conn = store::get_conn();
    std::string where = " WHERE 1 = 1";
    if (status)
        where += " AND status = ?";
    else if (!query.include_archived)
        where += " AND status != 'archived'";
    if (deadline_type) where += " AND deadline_type = ?";
    if (query.profile_id) where += " AND profile_id = ?";
    auto bind_filters = [&](SQLite::Statement& q) {
        int i = 1;
        if (status) q.bind(i++, *status);
        if (deadline_type) q.bind(i++, *deadline_type);
        if (query.profile_id) q.bind(i++, *query.profile_id);
        return i;
    };

    SQLite::Statement count(conn, "SELECT COUNT(*) FROM compliance_deadlines" + where);
    bind_filters(count);
    count.executeStep();
    const std::int64_t total = count.getColumn(0).getInt64();

    SQLite::Statement page(conn, fmt::format("SELECT {} FROM compliance_deadlines{} ORDER BY due_date, id "
                                             "LIMIT ? OFFSET ?",
                                             column_list(DEADLINE_COLUMNS), where));
    int next = bind_filters(page);
    page.bind(next, limit);
    page.bind(next + 1, offset);
    Record deadlines = Record::array();
    while (page.executeStep()) deadlines.push_back(serialize_deadline(store::row_record(page)));
    return Record{
        {"ok", true}, {"deadlines", std::move(deadlines)}, {"total", total}, {"limit", limit}, {"offset", offset}};
}

Record create_deadline(const Record& payload) {
    auto conn = store::get_conn();
    build_deadline(conn, payload, nullptr);  // refused input takes no snapshot
    store::Write tx(conn, store::Snapshot::Take);
    std::int64_t id = insert_row(conn, "compliance_deadlines", build_deadline(conn, payload, nullptr));
    Record out = serialize_deadline(load_deadline(conn, id));
    tx.commit();
    return out;
}

Record update_deadline(std::int64_t deadline_id, const Record& payload) {
    auto conn = store::get_conn();
    {
        Record existing = load_deadline(conn, deadline_id);
        build_deadline(conn, payload, &existing);  // refused input takes no snapshot
    }
    store::Write tx(conn, store::Snapshot::Take);
    Record existing = load_deadline(conn, deadline_id);
    update_row(conn, "compliance_deadlines", build_deadline(conn, payload, &existing));
    Record out = serialize_deadline(load_deadline(conn, deadline_id));
    tx.commit();
    return out;
}

Record archive_deadline(std::int64_t deadline_id) {
    return update_deadline(deadline_id, Record{{"status", "archived"}, {"is_active", false}});
}

// ---- summary ---------------------------------------------------------------

Record compliance_summary(std::optional<std::int64_t> tax_year) {
    auto conn = store::get_conn();
    Record out;
    out["ok"] = true;
    out["tax_year"] = tax_year ? Record(*tax_year) : Record(nullptr);
    out["active_profiles"] = conn.execAndGet("SELECT COUNT(*) FROM compliance_profiles WHERE is_active = 1").getInt64();
    out["deadline_statuses"] = counts_by(
        conn, "SELECT status, COUNT(*) FROM compliance_deadlines GROUP BY status ORDER BY status", std::nullopt);
    out["deadline_types"] = counts_by(
        conn, "SELECT deadline_type, COUNT(*) FROM compliance_deadlines GROUP BY deadline_type ORDER BY deadline_type",
        std::nullopt);
    out["checklist_statuses"] =
        counts_by(conn,
                  fmt::format("SELECT status, COUNT(*) FROM tax_checklist_items{} GROUP BY status ORDER BY status",
                              tax_year ? " WHERE tax_year = ?" : ""),
                  tax_year);

    SQLite::Statement trips(conn, fmt::format("SELECT COALESCE(SUM(miles), 0), "
                                              "COALESCE(SUM(deductible_cents + parking_tolls_cents), 0) "
                                              "FROM mileage_logs{}",
                                              tax_year ? " WHERE trip_date >= ? AND trip_date <= ?" : ""));
    if (tax_year) {
        trips.bind(1, fmt::format("{}-01-01", *tax_year));
        trips.bind(2, fmt::format("{}-12-31", *tax_year));
    }
    trips.executeStep();
    const double miles = trips.getColumn(0).getDouble();
    const std::int64_t deductible = trips.getColumn(1).getInt64();
    out["mileage_total_miles"] = std::round(miles * 100.0) / 100.0;
    out["mileage_deductible_cents"] = deductible;
    out["mileage_deductible"] = base::cents_to_money(deductible);

    Record entity_types = Record::array();
    for (auto type : ENTITY_TYPES)
        entity_types.push_back(Record{{"entity_type", std::string(type)}, {"label", entity_type_label(type)}});
    out["entity_types"] = std::move(entity_types);
    Record deadline_types = Record::array();
    for (auto type : DEADLINE_TYPES)
        deadline_types.push_back(Record{{"deadline_type", std::string(type)}, {"label", deadline_type_label(type)}});
    out["deadline_types_available"] = std::move(deadline_types);
    out["mileage_purposes"] = plain_list(MILEAGE_PURPOSES);
    out["checklist_areas"] = plain_list(CHECKLIST_AREAS);
    out["export_types"] = plain_list(EXPORT_TYPES);
    return out;
}

}  // namespace pellix::compliance
