/*
 * Test fixtures for the import tests. mapping builds the five-member column mapping record, and
 * refusal_of turns a thrown base::Failure into its body. ImportDb keeps one store connection open
 * from SetUp to TearDown. Every ImportDb helper goes through conn(), which dereferences conn_, so
 * none of them may run before SetUp or after TearDown. stage writes pending queue rows directly
 * with SQL and gives each call its own external id. remember wraps the vendor-rule write in a
 * store::Write of its own.
 */
#include "imports/import_support.h"

#include <SQLiteCpp/Statement.h>

#include "base/errors.h"
#include "imports/suggestions.h"
#include "store/row.h"

namespace pellix::imports::fixtures {

Record mapping(const char* date, const char* amount, const char* description, const char* debit, const char* credit) {
    // A null pointer becomes a JSON null, so the member is still present in the record, only
    // without a value.
    auto v = [](const char* s) { return s ? Record(s) : Record(); };
    return Record{{"date_col", v(date)},
                  {"amount_col", v(amount)},
                  {"debit_col", v(debit)},
                  {"credit_col", v(credit)},
                  {"description_col", v(description)}};
}

Record refusal_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const base::Failure& e) {
        return e.body();
    }
    // A null Record here is how callers tell "no refusal" apart from a failure body.
    return nullptr;
}

void ImportDb::SetUp() {
    InitializedDb::SetUp();
    // The connection is opened only after the base fixture has set up the data folder, so there is
    // an initialised database to connect to.
    conn_.emplace(store::get_conn());
}

void ImportDb::TearDown() {
    conn_.reset();  // before the folder goes
    InitializedDb::TearDown();
}

// execAndGet reads the first column of the first result row, so this suits COUNT(*) and other
// single-value queries.
std::int64_t ImportDb::scalar(const std::string& sql) { return conn().execAndGet(sql).getInt64(); }

void ImportDb::exec(const std::string& sql) { conn().exec(sql); }

void ImportDb::set_profile(const std::string& profile) { store::set_setting(conn(), "user_profile", profile); }

std::vector<Record> ImportDb::queue_rows() {
    SQLite::Statement q(conn(), "SELECT * FROM imported_raw_data ORDER BY id");
    std::vector<Record> rows;
    while (q.executeStep()) rows.push_back(store::row_record(q));
    return rows;
}

void ImportDb::remember(const std::string& source, const std::string& description,
                        std::optional<std::int64_t> account_id) {
    store::Write write(conn());
    // commit runs only once the rule has been recorded. If _remember_vendor_rule throws, commit is
    // skipped and the write is not committed.
    _remember_vendor_rule(conn(), source, description, account_id);
    write.commit();
}

std::int64_t ImportDb::stage(const std::string& source, const std::string& date, std::int64_t cents,
                             const std::string& description, const std::string& detail) {
    SQLite::Statement q(conn(),
                        "INSERT INTO imported_raw_data (source, source_detail, raw_json_payload, external_date, "
                        "external_id, external_type, amount_cents, status, created_at) "
                        "VALUES (?, ?, ?, ?, ?, 'csv_row', ?, 'pending', '2024-01-01T00:00:00')");
    q.bind(1, source);
    q.bind(2, detail);
    // The payload holds only Date and Description. The amount is stored in amount_cents alone.
    q.bind(3, Record{{"Date", date}, {"Description", description}}.dump());
    q.bind(4, date);
    // staged_ counts calls on this fixture, so ids run ext-1, ext-2 and so on, and two stages of
    // the same row still get distinct external ids.
    q.bind(5, "ext-" + std::to_string(++staged_));
    q.bind(6, cents);
    q.exec();
    // Reads back the id of the row just inserted on this same connection.
    return conn().getLastInsertRowid();
}

}  // namespace pellix::imports::fixtures
