/*
 * Keeps the compliance tables: one SQL script creates them, and the profile and deadline functions
 * check the owner's input, write it, and return the stored row as a serialized Record. Each create
 * or update builds its checked row before store::Write begins, so refused input throws
 * ValidationError and no snapshot is taken. Updates and deadline creates then build the row a
 * second time inside the write, from the row as the write sees it. The bind helpers fix the
 * leading parameter order, and each INSERT or UPDATE adds timestamps and the id after them.
 * Seeding writes only into empty tables, and the summary counts and sums across the tables and
 * adds the vocabularies.
 */
#include "compliance/compliance.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>
#include <vector>

#include "base/dates.h"
#include "base/errors.h"
#include "base/input.h"
#include "base/money.h"
#include "base/text.h"
#include "compliance/catalogue.h"
#include "store/row.h"

namespace pellix::compliance {

namespace {

// Each statement uses IF NOT EXISTS, so running the script on a database that already has the
// tables changes nothing. Money is kept in integer cents and dates in TEXT. Dates that this file
// writes are checked "YYYY-MM-DD", so the due_date index orders them by day.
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

// The records' columns, in table order.
constexpr char PROFILE_SELECT[] =
    "SELECT id, entity_type, legal_name, business_name, dba_name, owner_name, tax_home_state, filing_state, "
    "local_jurisdiction, federal_ein_last_four, has_ein, tax_basis, fiscal_year_start, fiscal_year_end, "
    "accountant_name, accountant_email, accountant_phone, notes, is_active, created_at, updated_at "
    "FROM compliance_profiles";
// serialize_deadline reads is_active, the two amount columns and deadline_type from this row by
// name with at, so those columns must stay in this list.
constexpr char DEADLINE_SELECT[] =
    "SELECT id, profile_id, deadline_type, status, title, jurisdiction, agency, period_start, period_end, due_date, "
    "amount_due_cents, amount_paid_cents, frequency, confirmation_ref, filing_url, notes, completed_at, is_active, "
    "created_at, updated_at FROM compliance_deadlines";

// ---- the rules of the owner's fields -----------------------------------------

// Without surrounding blanks; an empty text is null.
std::optional<std::string> nullable(const std::optional<std::string>& text) {
    // An absent input goes straight to nullopt. A present one goes through base::_optional_text,
    // so "  Acme " is stored as "Acme" and "   " as null.
    return text ? base::_optional_text(*text) : std::nullopt;
}

// Any text passes: only blanks and letter case change, so " ca " is stored as "CA".
std::optional<std::string> state_code(const std::optional<std::string>& text) {
    auto code = nullable(text);
    if (code) code = base::upper(*code);
    return code;
}

// Null when empty, else a real calendar day: a due date stored as
// "next frida" or "2025-02-30" would sort and compare wrongly everywhere.
std::optional<std::string> checked_date(const std::optional<std::string>& text, std::string_view field) {
    // The check runs after trimming, so " 2025-04-15 " passes and is stored without blanks. An
    // absent or blank text returns null without error.
    auto date = nullable(text);
    // `field` names the column in the message, for example "period_end must be a date
    // (YYYY-MM-DD)."
    if (date && !base::is_iso_date(*date))
        throw base::ValidationError(fmt::format("{} must be a date (YYYY-MM-DD).", field));
    return date;
}

// Only a blank title counts as missing; "  Q1 estimate " is kept as "Q1 estimate".
std::string required_title(const std::string& title) {
    std::string trimmed = base::trim(title);
    if (trimmed.empty()) throw base::ValidationError("Deadline title is required.");
    return trimmed;
}

// checked_date refuses a malformed date first. A blank due date therefore gets the "required"
// message, and "2025-02-30" gets the date message.
std::string required_due_date(const std::string& due_date) {
    auto date = checked_date(due_date, "due_date");
    if (!date) throw base::ValidationError("Deadline due_date is required.");
    return *date;
}

// Zero is allowed and there is no upper bound. The amount paid may exceed the amount due;
// serialize_deadline then shows the balance as zero.
std::int64_t checked_amount(std::int64_t cents, std::string_view field) {
    if (cents < 0) throw base::ValidationError(fmt::format("{} cannot be negative.", field));
    return cents;
}

// The profile a deadline names, if any. A missing profile is the owner's
// mistake, not a store failure.
std::optional<std::int64_t> linked_profile(store::Conn& conn, std::optional<std::int64_t> id) {
    // No id means no link and no query. An id is checked for existence alone, so an inactive
    // profile can still be linked.
    if (!id) return id;
    SQLite::Statement q(conn, "SELECT 1 FROM compliance_profiles WHERE id = ?");
    q.bind(1, *id);
    if (!q.executeStep()) throw base::ValidationError(fmt::format("Compliance profile {} not found.", *id));
    return id;
}

// ---- profiles ----------------------------------------------------------------

ProfileFields checked_profile(const ProfileFields& p) {
    // Copying first lets the two enums and the two booleans pass through unchanged, while each
    // text field is rebuilt by its rule. A bad fiscal_year_start throws before fiscal_year_end is
    // looked at.
    ProfileFields out = p;
    out.legal_name = nullable(p.legal_name);
    out.business_name = nullable(p.business_name);
    out.dba_name = nullable(p.dba_name);
    out.owner_name = nullable(p.owner_name);
    out.tax_home_state = state_code(p.tax_home_state);
    out.filing_state = state_code(p.filing_state);
    out.local_jurisdiction = nullable(p.local_jurisdiction);
    out.federal_ein_last_four = nullable(p.federal_ein_last_four);
    out.fiscal_year_start = checked_date(p.fiscal_year_start, "fiscal_year_start");
    out.fiscal_year_end = checked_date(p.fiscal_year_end, "fiscal_year_end");
    out.accountant_name = nullable(p.accountant_name);
    out.accountant_email = nullable(p.accountant_email);
    out.accountant_phone = nullable(p.accountant_phone);
    out.notes = nullable(p.notes);
    return out;
}

// The stored profile with the sent changes applied by the rules of a new
// profile. Values that are not sent stay as stored, unchecked, but for the
// two types, which are read again.
ProfileFields changed_profile(store::Conn& conn, std::int64_t id, const ProfileChanges& c) {
    // The lambdas below read the stored columns by name with getColumn, so an unsent field falls
    // back to the stored value of the same column.
    SQLite::Statement q(conn,
                        "SELECT entity_type, tax_basis, legal_name, business_name, dba_name, owner_name, "
                        "tax_home_state, filing_state, local_jurisdiction, federal_ein_last_four, has_ein, "
                        "fiscal_year_start, fiscal_year_end, accountant_name, accountant_email, accountant_phone, "
                        "notes, is_active FROM compliance_profiles WHERE id = ?");
    q.bind(1, id);
    if (!q.executeStep()) throw base::ValidationError(fmt::format("Compliance profile {} not found.", id));
    // A sent value, even an empty one, goes through the rule for a new profile. An unsent one is
    // copied as stored, without being checked again.
    auto text = [&](const std::optional<std::string>& sent, const char* column) {
        return sent ? nullable(sent) : store::optional_text(q.getColumn(column));
    };
    auto state = [&](const std::optional<std::string>& sent, const char* column) {
        return sent ? state_code(sent) : store::optional_text(q.getColumn(column));
    };
    auto date = [&](const std::optional<std::string>& sent, const char* column) {
        return sent ? checked_date(sent, column) : store::optional_text(q.getColumn(column));
    };
    auto flag = [&](std::optional<bool> sent, const char* column) {
        // A stored 0 reads as false and any other integer as true.
        return sent ? *sent : q.getColumn(column).getInt() != 0;
    };
    ProfileFields p;
    // An unsent type is read back through entity_type_of. Stored text outside the set therefore
    // refuses the whole update, even when the change leaves the type alone.
    p.entity_type = c.entity_type ? *c.entity_type : entity_type_of(q.getColumn("entity_type").getString());
    p.tax_basis = c.tax_basis ? *c.tax_basis : tax_basis_of(q.getColumn("tax_basis").getString());
    p.legal_name = text(c.legal_name, "legal_name");
    p.business_name = text(c.business_name, "business_name");
    p.dba_name = text(c.dba_name, "dba_name");
    p.owner_name = text(c.owner_name, "owner_name");
    p.tax_home_state = state(c.tax_home_state, "tax_home_state");
    p.filing_state = state(c.filing_state, "filing_state");
    p.local_jurisdiction = text(c.local_jurisdiction, "local_jurisdiction");
    p.federal_ein_last_four = text(c.federal_ein_last_four, "federal_ein_last_four");
    p.has_ein = flag(c.has_ein, "has_ein");
    p.fiscal_year_start = date(c.fiscal_year_start, "fiscal_year_start");
    p.fiscal_year_end = date(c.fiscal_year_end, "fiscal_year_end");
    p.accountant_name = text(c.accountant_name, "accountant_name");
    p.accountant_email = text(c.accountant_email, "accountant_email");
    p.accountant_phone = text(c.accountant_phone, "accountant_phone");
    p.notes = text(c.notes, "notes");
    p.is_active = flag(c.is_active, "is_active");
    return p;
}

// Binds the profile's columns from entity_type to is_active, in table
// order, to parameters 1 to 18.
void bind_profile(SQLite::Statement& q, const ProfileFields& p) {
    // The enums are bound as their text so the row reads back through entity_type_of and
    // tax_basis_of. Parameters 19 and 20 are left to the caller for timestamps or the id.
    q.bind(1, std::string(text_of(p.entity_type)));
    store::bind_value(q, 2, p.legal_name);
    store::bind_value(q, 3, p.business_name);
    store::bind_value(q, 4, p.dba_name);
    store::bind_value(q, 5, p.owner_name);
    store::bind_value(q, 6, p.tax_home_state);
    store::bind_value(q, 7, p.filing_state);
    store::bind_value(q, 8, p.local_jurisdiction);
    store::bind_value(q, 9, p.federal_ein_last_four);
    // Booleans are stored as 0 or 1 in the INTEGER flag columns, which is what serialize_profile
    // and the flag lambda read back.
    q.bind(10, p.has_ein ? 1 : 0);
    q.bind(11, std::string(text_of(p.tax_basis)));
    store::bind_value(q, 12, p.fiscal_year_start);
    store::bind_value(q, 13, p.fiscal_year_end);
    store::bind_value(q, 14, p.accountant_name);
    store::bind_value(q, 15, p.accountant_email);
    store::bind_value(q, 16, p.accountant_phone);
    store::bind_value(q, 17, p.notes);
    q.bind(18, p.is_active ? 1 : 0);
}

// Called after each write, so the caller gets the row as stored, with its defaults and timestamps,
// rather than its own input.
Record read_profile(store::Conn& conn, std::int64_t id) {
    SQLite::Statement q(conn, std::string(PROFILE_SELECT) + " WHERE id = ?");
    q.bind(1, id);
    if (!q.executeStep()) throw base::ValidationError(fmt::format("Compliance profile {} not found.", id));
    return serialize_profile(store::row_record(q));
}

// ---- deadlines ---------------------------------------------------------------

// A deadline row as written. The type is text: a stored one the owner did not
// change is kept as it is, whether in the list or not.
struct DeadlineRow {
    std::optional<std::int64_t> profile_id = {};
    // Text rather than DeadlineType, so changed_deadline can copy a stored type that the enum
    // cannot name, such as the catalogue's.
    std::string deadline_type = {};
    // Seeded rows leave this unset and so are stored as upcoming.
    DeadlineStatus status = DeadlineStatus::Upcoming;
    std::string title = {};
    std::optional<std::string> jurisdiction = {};
    std::optional<std::string> agency = {};
    std::optional<std::string> period_start = {};
    std::optional<std::string> period_end = {};
    std::string due_date = {};
    std::int64_t amount_due_cents = 0;
    std::int64_t amount_paid_cents = 0;
    Frequency frequency = Frequency::Once;
    std::optional<std::string> confirmation_ref = {};
    std::optional<std::string> filing_url = {};
    std::optional<std::string> notes = {};
    // Always computed by completed_at() from the status and the stored value, never taken from the
    // owner's input.
    std::optional<std::string> completed_at = {};
    // Seeded rows leave this unset and so are stored active.
    bool is_active = true;
};

// Set when the deadline is first done; emptied only on request, away from done.
std::optional<std::string> completed_at(DeadlineStatus status, std::optional<std::string> stored, bool clear) {
    // Three cases, in this order. Done with no stored time (null or blank) stamps now; not done
    // with `clear` empties the time; anything else keeps the stored value. So re-saving a done
    // deadline keeps its first time, and a deadline moved back to upcoming without `clear` keeps
    // its old stamp.
    const bool done = is_done(status);
    if (done && !nullable(stored)) return base::now_iso();
    if (!done && clear) return std::nullopt;
    return stored;
}

// The order of the steps decides which error the owner sees first: the title, then the due date,
// then the profile lookup, the amounts and the period dates.
DeadlineRow new_deadline(store::Conn& conn, const DeadlineFields& d) {
    DeadlineRow row;
    row.title = required_title(d.title);
    row.due_date = required_due_date(d.due_date);
    row.status = d.status;
    // A new row has nothing stored, so a done status is stamped now and any other status leaves
    // completed_at null.
    row.completed_at = completed_at(d.status, std::nullopt, false);
    row.deadline_type = std::string(text_of(d.deadline_type));
    row.frequency = d.frequency;
    // This step queries the store, so new_deadline needs a connection even when it is only
    // checking input.
    row.profile_id = linked_profile(conn, d.profile_id);
    row.amount_due_cents = checked_amount(d.amount_due_cents, "amount_due");
    row.amount_paid_cents = checked_amount(d.amount_paid_cents, "amount_paid");
    row.jurisdiction = nullable(d.jurisdiction);
    row.agency = nullable(d.agency);
    row.confirmation_ref = nullable(d.confirmation_ref);
    row.filing_url = nullable(d.filing_url);
    row.notes = nullable(d.notes);
    row.period_start = checked_date(d.period_start, "period_start");
    row.period_end = checked_date(d.period_end, "period_end");
    row.is_active = d.is_active;
    return row;
}

// The stored deadline with the sent changes applied by the rules of a new
// deadline. Values that are not sent stay as stored, unchecked, but for the
// status and the frequency, which are read again.
DeadlineRow changed_deadline(store::Conn& conn, std::int64_t id, const DeadlineChanges& c) {
    SQLite::Statement q(conn,
                        "SELECT profile_id, deadline_type, status, title, jurisdiction, agency, period_start, "
                        "period_end, due_date, amount_due_cents, amount_paid_cents, frequency, confirmation_ref, "
                        "filing_url, notes, completed_at, is_active FROM compliance_deadlines WHERE id = ?");
    q.bind(1, id);
    if (!q.executeStep()) throw base::ValidationError(fmt::format("Compliance deadline {} not found.", id));
    auto text = [&](const std::optional<std::string>& sent, const char* column) {
        return sent ? nullable(sent) : store::optional_text(q.getColumn(column));
    };
    auto date = [&](const std::optional<std::string>& sent, const char* column) {
        return sent ? checked_date(sent, column) : store::optional_text(q.getColumn(column));
    };
    // Unlike the text fields, a stored amount also goes through checked_amount. A negative stored
    // amount therefore refuses the update even when the change leaves that amount alone.
    auto amount = [&](std::optional<std::int64_t> sent, const char* column, std::string_view field) {
        return checked_amount(sent ? *sent : q.getColumn(column).getInt64(), field);
    };
    DeadlineRow row;
    // An unsent title or due date is copied as stored. A sent one must not be blank, and a sent
    // due date must be a real day.
    row.title = c.title ? required_title(*c.title) : q.getColumn("title").getString();
    row.due_date = c.due_date ? required_due_date(*c.due_date) : q.getColumn("due_date").getString();
    // Read back through deadline_status_of, so the stored status must name a DeadlineStatus even
    // when the change leaves it alone.
    row.status = c.status ? *c.status : deadline_status_of(q.getColumn("status").getString());
    // Uses the new status. Sending a done status to a row with an empty completed_at stamps it;
    // sending a status that is not done with clear_completed_at empties it.
    row.completed_at =
        completed_at(row.status, store::optional_text(q.getColumn("completed_at")), c.clear_completed_at);
    // Unlike status and frequency, an unsent type is copied as text without going through the
    // vocabulary.
    row.deadline_type =
        c.deadline_type ? std::string(text_of(*c.deadline_type)) : q.getColumn("deadline_type").getString();
    row.frequency = c.frequency ? *c.frequency : frequency_of(q.getColumn("frequency").getString());
    // A present outer optional that holds nullopt unlinks the profile, because linked_profile
    // returns it unchanged. An absent outer optional keeps the stored link.
    row.profile_id =
        c.profile_id ? linked_profile(conn, *c.profile_id) : store::optional_int(q.getColumn("profile_id"));
    row.amount_due_cents = amount(c.amount_due_cents, "amount_due_cents", "amount_due");
    row.amount_paid_cents = amount(c.amount_paid_cents, "amount_paid_cents", "amount_paid");
    row.jurisdiction = text(c.jurisdiction, "jurisdiction");
    row.agency = text(c.agency, "agency");
    row.confirmation_ref = text(c.confirmation_ref, "confirmation_ref");
    row.filing_url = text(c.filing_url, "filing_url");
    row.notes = text(c.notes, "notes");
    row.period_start = date(c.period_start, "period_start");
    row.period_end = date(c.period_end, "period_end");
    row.is_active = c.is_active ? *c.is_active : q.getColumn("is_active").getInt() != 0;
    return row;
}

// Binds the deadline's columns from profile_id to is_active, in table order,
// to parameters 1 to 17.
void bind_deadline(SQLite::Statement& q, const DeadlineRow& d) {
    // deadline_type is bound as the stored text, while status and frequency go through text_of.
    // Parameters 18 and 19 are left for timestamps or the id.
    store::bind_value(q, 1, d.profile_id);
    q.bind(2, d.deadline_type);
    q.bind(3, std::string(text_of(d.status)));
    q.bind(4, d.title);
    store::bind_value(q, 5, d.jurisdiction);
    store::bind_value(q, 6, d.agency);
    store::bind_value(q, 7, d.period_start);
    store::bind_value(q, 8, d.period_end);
    q.bind(9, d.due_date);
    q.bind(10, d.amount_due_cents);
    q.bind(11, d.amount_paid_cents);
    q.bind(12, std::string(text_of(d.frequency)));
    store::bind_value(q, 13, d.confirmation_ref);
    store::bind_value(q, 14, d.filing_url);
    store::bind_value(q, 15, d.notes);
    store::bind_value(q, 16, d.completed_at);
    q.bind(17, d.is_active ? 1 : 0);
}

// created_at and updated_at get the same `now`. The caller passes it in, so one seeding stamps
// every row alike.
std::int64_t insert_deadline(store::Conn& conn, const DeadlineRow& row, const std::string& now) {
    SQLite::Statement q(conn,
                        "INSERT INTO compliance_deadlines (profile_id, deadline_type, status, title, jurisdiction, "
                        "agency, period_start, period_end, due_date, amount_due_cents, amount_paid_cents, frequency, "
                        "confirmation_ref, filing_url, notes, completed_at, is_active, created_at, updated_at) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    bind_deadline(q, row);
    q.bind(18, now);
    q.bind(19, now);
    q.exec();
    // getLastInsertRowid reports the connection's latest insert, so it must be read before another
    // insert runs on this connection.
    return conn.getLastInsertRowid();
}

// Used after each deadline write so the caller gets the stored row, with balance and labels added
// by serialize_deadline.
Record read_deadline(store::Conn& conn, std::int64_t id) {
    SQLite::Statement q(conn, std::string(DEADLINE_SELECT) + " WHERE id = ?");
    q.bind(1, id);
    if (!q.executeStep()) throw base::ValidationError(fmt::format("Compliance deadline {} not found.", id));
    return serialize_deadline(store::row_record(q));
}

// ---- summary -----------------------------------------------------------------

// A map from each value of `column` to its count, in value order.
Record counts_by(store::Conn& conn, const std::string& sql, std::optional<std::int64_t> year) {
    // Parameter 1 is bound only when a year is given, so the SQL must carry a `?` exactly when
    // `year` is set. Example: two "upcoming" rows and one "archived" row give {"archived": 1,
    // "upcoming": 2}.
    SQLite::Statement q(conn, sql);
    if (year) q.bind(1, *year);
    Record out = Record::object();
    while (q.executeStep()) out[q.getColumn(0).getString()] = q.getColumn(1).getInt64();
    return out;
}

// Copies each view into an owned string, so the Record keeps no views into the vocabulary.
Record plain_list(std::span<const std::string_view> values) {
    Record out = Record::array();
    for (auto v : values) out.push_back(std::string(v));
    return out;
}

}  // namespace

// conn.exec runs the whole multi-statement script in one call; because every statement uses IF NOT
// EXISTS, a second run is harmless.
void ensure_compliance_schema(store::Conn& conn) { conn.exec(SCHEMA_SQL); }

int seed_deadlines_for_state(store::Conn& conn, std::string_view state) {
    store::Write write(conn);
    // Any row at all stops the seed, archived or not. Once deadlines exist, deleting some of them
    // never brings the seed back. The early return skips commit.
    if (conn.execAndGet("SELECT EXISTS (SELECT 1 FROM compliance_deadlines)").getInt() != 0) return 0;
    const int year = catalogue_base_year();
    std::vector<CatalogueDeadline> rows = federal_deadlines(year);
    // Federal rows come first, then the state's. The code is trimmed and upper-cased first, so "
    // ny" looks up "NY".
    for (auto& row : state_deadlines(base::upper(base::trim(state)), year)) rows.push_back(std::move(row));
    const std::string now = base::now_iso();
    for (const auto& row : rows) {
        // Catalogue rows skip new_deadline, so no title, date or profile checks run on them.
        // Fields left out take DeadlineRow's defaults: upcoming, active, no profile, zero amounts,
        // no period and no completed_at.
        insert_deadline(conn,
                        {.deadline_type = std::string(text_of(row.deadline_type)),
                         .title = row.title,
                         .jurisdiction = row.jurisdiction,
                         .agency = row.agency,
                         .due_date = row.due_date,
                         .frequency = row.frequency,
                         .filing_url = row.filing_url,
                         .notes = row.notes},
                        now);
    }
    write.commit();
    // The number of rows inserted, federal and state together.
    return static_cast<int>(rows.size());
}

// ---- profiles ----------------------------------------------------------------

Record serialize_profile(const Record& row) {
    // The flags come from the row as integers. Each is read as a whole number and compared with
    // zero, so a stored 2 also reads as true.
    Record out = row;
    out["has_ein"] = base::whole_number(row.at("has_ein"), "has_ein") != 0;
    out["is_active"] = base::whole_number(row.at("is_active"), "is_active") != 0;
    out["entity_type_label"] = entity_type_label(base::text_of(row.at("entity_type")));
    return out;
}

Record list_profiles(store::Conn& conn, ProfileFilter filter) {
    // With All, is_active DESC puts active rows first. COALESCE to '' sorts profiles without a
    // business name before named ones, since '' sorts first. id DESC breaks the remaining ties in
    // favour of the newest row.
    SQLite::Statement q(conn,
                        fmt::format("{}{} ORDER BY is_active DESC, LOWER(COALESCE(business_name, '')), "
                                    "LOWER(COALESCE(legal_name, '')), id DESC",
                                    PROFILE_SELECT, filter == ProfileFilter::ActiveOnly ? " WHERE is_active = 1" : ""));
    Record profiles = Record::array();
    while (q.executeStep()) profiles.push_back(serialize_profile(store::row_record(q)));
    return Record{{"ok", true}, {"profiles", std::move(profiles)}};
}

namespace {

// Inserts a checked profile inside the caller's write; returns its id.
std::int64_t insert_profile(store::Conn& conn, const ProfileFields& row) {
    // Both timestamps get one `now`, so a new profile's created_at equals its updated_at.
    SQLite::Statement q(conn,
                        "INSERT INTO compliance_profiles (entity_type, legal_name, business_name, dba_name, "
                        "owner_name, tax_home_state, filing_state, local_jurisdiction, federal_ein_last_four, "
                        "has_ein, tax_basis, fiscal_year_start, fiscal_year_end, accountant_name, accountant_email, "
                        "accountant_phone, notes, is_active, created_at, updated_at) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    bind_profile(q, row);
    const std::string now = base::now_iso();
    q.bind(19, now);
    q.bind(20, now);
    q.exec();
    return conn.getLastInsertRowid();
}

}  // namespace

Record create_profile(store::Conn& conn, const ProfileFields& profile) {
    // Checked before the write, so a bad date throws and no snapshot is taken. The check needs no
    // store lookup, so unlike the update it is not run again inside the write.
    const ProfileFields row = checked_profile(profile);
    store::Write write(conn, store::Snapshot::Take);
    // The read runs inside the same write, before commit, so the returned record is the row just
    // inserted.
    Record out = read_profile(conn, insert_profile(conn, row));
    write.commit();
    return out;
}

bool seed_profile(store::Conn& conn, const ProfileFields& profile) {
    // Checked before the write opens, so bad input throws with nothing begun. The emptiness test
    // then runs inside the write.
    const ProfileFields row = checked_profile(profile);
    store::Write write(conn);
    // Returns without commit when any profile exists, active or not.
    if (conn.execAndGet("SELECT EXISTS (SELECT 1 FROM compliance_profiles)").getInt() != 0) return false;
    insert_profile(conn, row);
    write.commit();
    return true;
}

Record update_profile(store::Conn& conn, std::int64_t profile_id, const ProfileChanges& changes) {
    // Refused input takes no snapshot: the change is checked before the write
    // begins, then applied to the row as the write finds it.
    changed_profile(conn, profile_id, changes);
    // The first call's result is thrown away; only whether it throws matters. The row may change
    // between the calls, so the second call reads it again inside the write.
    store::Write write(conn, store::Snapshot::Take);
    const ProfileFields row = changed_profile(conn, profile_id, changes);
    SQLite::Statement q(conn,
                        "UPDATE compliance_profiles SET entity_type = ?, legal_name = ?, business_name = ?, "
                        "dba_name = ?, owner_name = ?, tax_home_state = ?, filing_state = ?, "
                        "local_jurisdiction = ?, federal_ein_last_four = ?, has_ein = ?, tax_basis = ?, "
                        "fiscal_year_start = ?, fiscal_year_end = ?, accountant_name = ?, accountant_email = ?, "
                        "accountant_phone = ?, notes = ?, is_active = ?, updated_at = ? WHERE id = ?");
    bind_profile(q, row);
    // Parameter 19 is updated_at and 20 is the id, after the 18 bound by bind_profile; created_at
    // is never rewritten.
    q.bind(19, base::now_iso());
    q.bind(20, profile_id);
    q.exec();
    Record out = read_profile(conn, profile_id);
    write.commit();
    return out;
}

// ---- deadlines ---------------------------------------------------------------

Record serialize_deadline(const Record& row) {
    // Example: due 12500 and paid 15000 cents give a balance of 0, not -2500. Due 12500 and paid
    // 5000 give 7500, which is also shown as money through cents_to_money.
    Record out = row;
    out["is_active"] = base::whole_number(row.at("is_active"), "is_active") != 0;
    const std::int64_t due = base::whole_number(row.at("amount_due_cents"), "amount_due_cents");
    const std::int64_t paid = base::whole_number(row.at("amount_paid_cents"), "amount_paid_cents");
    const std::int64_t balance = std::max<std::int64_t>(0, due - paid);
    out["deadline_type_label"] = deadline_type_label(base::text_of(row.at("deadline_type")));
    out["amount_due"] = base::cents_to_money(due);
    out["amount_paid"] = base::cents_to_money(paid);
    out["balance_due_cents"] = balance;
    out["balance_due"] = base::cents_to_money(balance);
    return out;
}

Record list_deadlines(store::Conn& conn, const DeadlineQuery& query) {
    // Examples: a limit of 0 gives 200, 1000 gives 500 and -5 gives 1; an offset of -3 gives 0.
    const std::int64_t limit = std::clamp<std::int64_t>(query.limit == 0 ? 200 : query.limit, 1, 500);
    const std::int64_t offset = std::max<std::int64_t>(0, query.offset);

    // "1 = 1" lets each filter append with AND without tracking whether it is the first one.
    std::string where = " WHERE 1 = 1";
    // A chosen status takes precedence over include_archived, so asking for "archived" lists
    // archived rows even when include_archived is false.
    if (query.status)
        where += " AND status = ?";
    else if (!query.include_archived)
        where += " AND status != 'archived'";
    if (query.deadline_type) where += " AND deadline_type = ?";
    if (query.profile_id) where += " AND profile_id = ?";
    // Binds in the order the clauses were appended and returns the next free index, so the count
    // and page queries bind alike. Example: with status and profile_id set it binds 1 and 2 and
    // returns 3, so LIMIT gets 3 and OFFSET gets 4.
    auto bind_filters = [&](SQLite::Statement& q) {
        int i = 1;
        if (query.status) q.bind(i++, std::string(text_of(*query.status)));
        if (query.deadline_type) q.bind(i++, std::string(text_of(*query.deadline_type)));
        if (query.profile_id) q.bind(i++, *query.profile_id);
        return i;
    };

    // Uses the same WHERE without LIMIT, so `total` counts every match.
    SQLite::Statement count(conn, "SELECT COUNT(*) FROM compliance_deadlines" + where);
    bind_filters(count);
    count.executeStep();
    const std::int64_t total = count.getColumn(0).getInt64();

    // id breaks ties between equal due dates, so a row's place across pages does not depend on the
    // engine's choice.
    SQLite::Statement page(conn, DEADLINE_SELECT + where + " ORDER BY due_date, id LIMIT ? OFFSET ?");
    const int next = bind_filters(page);
    page.bind(next, limit);
    page.bind(next + 1, offset);
    Record deadlines = Record::array();
    while (page.executeStep()) deadlines.push_back(serialize_deadline(store::row_record(page)));
    return Record{
        {"ok", true}, {"deadlines", std::move(deadlines)}, {"total", total}, {"limit", limit}, {"offset", offset}};
}

Record create_deadline(store::Conn& conn, const DeadlineFields& deadline) {
    new_deadline(conn, deadline);  // refused input takes no snapshot
    store::Write write(conn, store::Snapshot::Take);
    // Built again inside the write because the profile lookup reads the store, which may have
    // changed since the check.
    const std::int64_t id = insert_deadline(conn, new_deadline(conn, deadline), base::now_iso());
    Record out = read_deadline(conn, id);
    write.commit();
    return out;
}

Record update_deadline(store::Conn& conn, std::int64_t deadline_id, const DeadlineChanges& changes) {
    // Refused input takes no snapshot: the change is checked before the write
    // begins, then applied to the row as the write finds it.
    changed_deadline(conn, deadline_id, changes);
    store::Write write(conn, store::Snapshot::Take);
    const DeadlineRow row = changed_deadline(conn, deadline_id, changes);
    SQLite::Statement q(conn,
                        "UPDATE compliance_deadlines SET profile_id = ?, deadline_type = ?, status = ?, title = ?, "
                        "jurisdiction = ?, agency = ?, period_start = ?, period_end = ?, due_date = ?, "
                        "amount_due_cents = ?, amount_paid_cents = ?, frequency = ?, confirmation_ref = ?, "
                        "filing_url = ?, notes = ?, completed_at = ?, is_active = ?, updated_at = ? WHERE id = ?");
    bind_deadline(q, row);
    // Parameters 18 and 19 follow the 17 bound by bind_deadline.
    q.bind(18, base::now_iso());
    q.bind(19, deadline_id);
    q.exec();
    Record out = read_deadline(conn, deadline_id);
    write.commit();
    return out;
}

Record archive_deadline(store::Conn& conn, std::int64_t deadline_id) {
    // Goes through update_deadline, so it takes a snapshot, keeps every other field, and applies
    // the usual completed_at rule to the archived status.
    return update_deadline(conn, deadline_id, {.status = DeadlineStatus::Archived, .is_active = false});
}

// ---- summary -----------------------------------------------------------------

Record compliance_summary(store::Conn& conn, std::optional<std::int64_t> tax_year) {
    // tax_year filters only the checklist counts and the mileage; the profile and deadline counts
    // cover every row.
    Record out;
    out["ok"] = true;
    out["tax_year"] = tax_year ? Record(*tax_year) : Record(nullptr);
    // Counts active profiles only, whatever tax_year is.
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

    // Each row's deductible adds parking and tolls to the mileage deduction. COALESCE makes an
    // empty table, or a year with no trips, give 0 rather than NULL.
    SQLite::Statement trips(conn, fmt::format("SELECT COALESCE(SUM(miles), 0), "
                                              "COALESCE(SUM(deductible_cents + parking_tolls_cents), 0) "
                                              "FROM mileage_logs{}",
                                              tax_year ? " WHERE trip_date >= ? AND trip_date <= ?" : ""));
    if (tax_year) {
        // The bounds compare as text, from "{year}-01-01" to "{year}-12-31" inclusive. This
        // follows calendar order for trip_date values stored as "YYYY-MM-DD".
        trips.bind(1, fmt::format("{}-01-01", *tax_year));
        trips.bind(2, fmt::format("{}-12-31", *tax_year));
    }
    trips.executeStep();
    const double miles = trips.getColumn(0).getDouble();
    const std::int64_t deductible = trips.getColumn(1).getInt64();
    // Rounds to two decimals, so 123.456 miles is reported as 123.46.
    out["mileage_total_miles"] = std::round(miles * 100.0) / 100.0;
    out["mileage_deductible_cents"] = deductible;
    out["mileage_deductible"] = base::cents_to_money(deductible);

    Record entity_types = Record::array();
    // Each vocabulary entry is paired with its label so the caller needs no separate lookup.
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
