/*
 * Stores recurring expense and income templates in SQLite and posts each one as a balanced
 * two-line ledger transaction. Create and update pass the sent fields through validate, which lays
 * them over the stored template (blank fields keep stored values) and checks every rule before any
 * write starts. Each write runs inside a store::Write that takes a snapshot and commits only after
 * its statements succeed. Listing and the due query share one joined SELECT and one serializer,
 * which adds account names, a dollar amount and the days left until due, counted from today.
 * Posting creates the transaction and moves next_due on by the cadence in the same write.
 */
#include "expenses/recurring.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/dates.h"
#include "base/errors.h"
#include "base/input.h"
#include "base/money.h"
#include "base/text.h"
#include "ledger/accounting.h"
#include "ledger/constants.h"
#include "store/row.h"

namespace pellix::expenses {

namespace {

using base::ValidationError;

// ensure_recurring_schema has to run before the other calls. IF NOT EXISTS makes running it again
// harmless. next_due holds ISO date text, so the index order and the `<=` text comparison in
// due_recurring follow calendar order.
constexpr std::string_view SCHEMA_SQL = R"sql(
CREATE TABLE IF NOT EXISTS recurring_transactions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    kind TEXT NOT NULL DEFAULT 'expense',
    account_id INTEGER NOT NULL,
    payment_account_id INTEGER NOT NULL,
    amount_cents INTEGER NOT NULL,
    vendor TEXT,
    cadence TEXT NOT NULL DEFAULT 'monthly',
    next_due TEXT NOT NULL,
    is_active INTEGER NOT NULL DEFAULT 1,
    notes TEXT,
    last_posted_at TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_recurring_next_due ON recurring_transactions (next_due);
)sql";

// update and post answer this message as ok false. delete builds its own NotFound message, which
// includes the id.
constexpr std::string_view NOT_FOUND = "Recurring template not found.";

// A template as stored, or as a create or update will write it.
struct Template {
    // Stays 0 for a template that validate builds for a create.
    std::int64_t id = 0;
    std::string name = {};
    // Checked against VALID_KINDS. Only "expense" and "income" get specific account-type rules and
    // posting directions.
    std::string kind = "expense";
    std::int64_t account_id = 0;
    std::int64_t payment_account_id = 0;
    // After validate this is always greater than zero, whether it was sent or stored.
    std::int64_t amount_cents = 0;
    std::optional<std::string> vendor = {};
    std::string cadence = "monthly";
    // A YYYY-MM-DD date once validated. advance_due and the serializer read only its first 10
    // characters.
    std::string next_due = {};
    bool is_active = true;
    std::optional<std::string> notes = {};
};

// Answers nullopt when no row has this id. A NULL vendor or notes stays nullopt, and any nonzero
// is_active reads as true.
std::optional<Template> stored(store::Conn& conn, std::int64_t id) {
    SQLite::Statement q(conn,
                        "SELECT name, kind, account_id, payment_account_id, amount_cents, vendor, cadence, next_due,"
                        " is_active, notes FROM recurring_transactions WHERE id = ?");
    q.bind(1, id);
    if (!q.executeStep()) return std::nullopt;
    return Template{.id = id,
                    .name = q.getColumn(0).getString(),
                    .kind = q.getColumn(1).getString(),
                    .account_id = q.getColumn(2).getInt64(),
                    .payment_account_id = q.getColumn(3).getInt64(),
                    .amount_cents = q.getColumn(4).getInt64(),
                    .vendor = store::optional_text(q.getColumn(5)),
                    .cadence = q.getColumn(6).getString(),
                    .next_due = q.getColumn(7).getString(),
                    .is_active = q.getColumn(8).getInt64() != 0,
                    .notes = store::optional_text(q.getColumn(9))};
}

// Only the type and the active flag of an account, which is all that validate checks.
struct AccountRow {
    std::string type = {};
    bool active = false;
};

// A missing account gives nullopt. validate refuses it the same way as an inactive one.
std::optional<AccountRow> account_row(store::Conn& conn, std::int64_t id) {
    SQLite::Statement q(conn, "SELECT account_type, is_active FROM accounts WHERE id = ?");
    q.bind(1, id);
    if (!q.executeStep()) return std::nullopt;
    return AccountRow{.type = q.getColumn(0).getString(), .active = q.getColumn(1).getInt64() != 0};
}

// The sent text trimmed, or the stored one when nothing is sent.
std::string text_or(const Record& sent, std::string_view fallback) {
    const std::string t = base::trim(base::text_of(sent));
    return t.empty() ? std::string(fallback) : t;
}

// Blank sent text keeps the stored value, so sending an empty vendor or notes leaves it unchanged
// rather than clearing it.
std::optional<std::string> optional_or(const Record& sent, const std::optional<std::string>& fallback) {
    const std::string t = base::trim(base::text_of(sent));
    return t.empty() ? fallback : std::optional<std::string>(t);
}

// A non-blank amount_cents wins over amount. When both are blank, the stored cents are kept, which
// for a create is the default 0 that validate then refuses.
std::int64_t amount_of(const TemplateFields& f, std::int64_t stored_cents) {
    if (!base::is_blank(f.amount_cents)) return base::whole_number(f.amount_cents, "amount_cents", stored_cents);
    if (base::is_blank(f.amount)) return stored_cents;
    // The dollars' decimal text read exactly: a JSON number as it prints.
    const std::string text = f.amount.is_string() ? base::trim(f.amount.get<std::string>()) : f.amount.dump();
    // Only a string or a JSON number is converted. Any other JSON value yields nullopt, and the
    // error message quotes its dump.
    const auto cents = f.amount.is_string() || f.amount.is_number()
                           ? base::decimal_text_to_cents(text, base::Rounding::HalfEven)
                           : std::nullopt;
    if (!cents) throw ValidationError(fmt::format("'{}' is not a valid amount.", text));
    return *cents;
}

// The template a create (`existing` empty) or update writes: every refusal a
// ValidationError whose message the operation answers as ok false.
Template validate(store::Conn& conn, const TemplateFields& f, const std::optional<Template>& existing) {
    // A create starts from the Template defaults (kind expense, cadence monthly). An update starts
    // from a copy of the stored row.
    Template t = existing.value_or(Template{});
    t.name = text_or(f.name, t.name);
    if (t.name.empty()) throw ValidationError("A name is required.");

    // Lower-cased before the check, so "Income" is accepted and stored as "income".
    t.kind = base::lower(text_or(f.kind, t.kind));
    if (std::find(VALID_KINDS.begin(), VALID_KINDS.end(), t.kind) == VALID_KINDS.end())
        throw ValidationError("kind must be 'expense' or 'income'.");
    t.cadence = base::lower(text_or(f.cadence, t.cadence));
    if (std::find(VALID_CADENCES.begin(), VALID_CADENCES.end(), t.cadence) == VALID_CADENCES.end())
        throw ValidationError("cadence must be one of weekly, biweekly, monthly, quarterly, yearly.");

    // The merged amount is checked, so a stored value of zero or below is refused even when no
    // amount is sent.
    t.amount_cents = amount_of(f, t.amount_cents);
    if (t.amount_cents <= 0) throw ValidationError("Amount must be greater than zero.");

    t.account_id = base::whole_number(f.account_id, "account_id", t.account_id);
    if (t.account_id <= 0) throw ValidationError("Choose a category account.");
    const auto category = account_row(conn, t.account_id);
    if (!category || !category->active) throw ValidationError("Category account not found.");
    // An expense template needs an expense or cogs category, and an income template needs an
    // income category. Any other kind never reaches this point.
    if (t.kind == "expense" && category->type != "expense" && category->type != "cogs")
        throw ValidationError("Expense recurring needs an expense/COGS category.");
    if (t.kind == "income" && category->type != "income")
        throw ValidationError("Income recurring needs an income category.");

    // A payment id of zero or below falls back to the account named ledger::ACCT_CHECKING. That
    // account must then pass the same asset and active checks.
    t.payment_account_id = base::whole_number(f.payment_account_id, "payment_account_id", t.payment_account_id);
    if (t.payment_account_id <= 0)
        t.payment_account_id = ledger::get_account_by_name(conn, ledger::ACCT_CHECKING)["id"].get<std::int64_t>();
    const auto payment = account_row(conn, t.payment_account_id);
    if (!payment || !payment->active || payment->type != "asset")
        throw ValidationError("Payment account must be a cash/bank (asset) account.");

    t.next_due = text_or(f.next_due, t.next_due);
    // A longer value such as a timestamp keeps only its first 10 characters, its date part. An
    // empty value becomes today.
    t.next_due = t.next_due.empty() ? base::today() : t.next_due.substr(0, 10);
    if (!base::is_iso_date(t.next_due)) throw ValidationError("next_due must be a date (YYYY-MM-DD).");

    t.vendor = optional_or(f.vendor, t.vendor);
    t.notes = optional_or(f.notes, t.notes);
    // is_active changes only when it is sent non-null. create_recurring sets it back to true
    // anyway.
    if (!f.is_active.is_null()) t.is_active = base::boolish(f.is_active) != 0;
    return t;
}

// The LEFT JOINs keep a template in the results even when its account row is missing; its account
// names then come back null. serialize_recurring reads these columns by position.
constexpr std::string_view RECORD_SELECT =
    "SELECT r.id, r.name, r.kind, r.account_id, a.name, r.payment_account_id, p.name, r.amount_cents, r.vendor,"
    " r.cadence, r.next_due, r.is_active, r.notes, r.last_posted_at FROM recurring_transactions r"
    " LEFT JOIN accounts a ON a.id = r.account_id LEFT JOIN accounts p ON p.id = r.payment_account_id";

// days_until is the day number of next_due minus today's. For example, a template due three days
// ago gets -3 and due_now true. Both are null or false when next_due is not a date.
Record serialize_recurring(SQLite::Statement& q, std::int64_t today_day) {
    const auto value = [&q](int i) { return store::column_value(q.getColumn(i)); };
    const std::int64_t cents = q.getColumn(7).getInt64();
    const std::string next_due = q.getColumn(10).getString();
    const auto due_day = base::day_number(next_due.substr(0, std::min<size_t>(10, next_due.size())));
    Record days_until = due_day ? Record(*due_day - today_day) : Record(nullptr);
    base::RecordBuilder r(17);
    r.add("id", value(0))
        .add("name", value(1))
        .add("kind", value(2))
        .add("account_id", value(3))
        .add("account_name", value(4))
        .add("payment_account_id", value(5))
        .add("payment_account_name", value(6))
        .add("amount_cents", cents)
        .add("amount", base::cents_to_money(cents))
        .add("vendor", value(8))
        .add("cadence", value(9))
        .add("next_due", next_due)
        .add("days_until", days_until)
        .add("due_now", due_day && *due_day <= today_day)
        .add("is_active", q.getColumn(11).getInt64() != 0)
        .add("notes", value(12))
        .add("last_posted_at", value(13));
    return std::move(r).done();
}

// Falls back to 0 when today's date cannot be turned into a day number.
std::int64_t today_day() { return base::day_number(base::today()).value_or(0); }

// Throws std::runtime_error rather than answering ok false. The callers use it only after
// committing the row they look up.
Record recurring_by_id(store::Conn& conn, std::int64_t id) {
    SQLite::Statement q(conn, fmt::format("{} WHERE r.id = ?", RECORD_SELECT));
    q.bind(1, id);
    if (!q.executeStep()) throw std::runtime_error(fmt::format("Recurring template {} not found", id));
    return serialize_recurring(q, today_day());
}

// Binds parameters 1 to 11 in the column order that both the INSERT and the UPDATE use. Parameter
// 11 is the current time.
void bind_template(SQLite::Statement& q, const Template& t) {
    q.bind(1, t.name);
    q.bind(2, t.kind);
    q.bind(3, t.account_id);
    q.bind(4, t.payment_account_id);
    q.bind(5, t.amount_cents);
    store::bind_value(q, 6, t.vendor);
    q.bind(7, t.cadence);
    q.bind(8, t.next_due);
    q.bind(9, t.is_active ? 1 : 0);
    store::bind_value(q, 10, t.notes);
    q.bind(11, base::now_iso());
}

}  // namespace

void ensure_recurring_schema(store::Conn& conn) { conn.exec(std::string(SCHEMA_SQL)); }

// A due date that is not a valid date is replaced by today as the base. Weekly adds 7 days and
// biweekly adds 14. Quarterly adds 3 months, yearly adds 12, and any other cadence adds 1 month.
std::string advance_due(std::string_view due, std::string_view cadence) {
    std::string date(due.substr(0, std::min<size_t>(10, due.size())));
    if (!base::is_iso_date(date)) date = base::today();
    // The date has been checked above or replaced by today, so the day number is taken to exist.
    const std::int64_t day = *base::day_number(date);
    if (cadence == "weekly") return base::date_of_day_number(day + 7);
    if (cadence == "biweekly") return base::date_of_day_number(day + 14);
    const int months = cadence == "quarterly" ? 3 : cadence == "yearly" ? 12 : 1;

    using namespace std::chrono;
    const year_month_day ymd{sys_days{days{day}}};
    // Month arithmetic carries into the year: month 11 plus 3 months gives month 2 of the next
    // year.
    const year_month target = year_month{ymd.year(), ymd.month()} + std::chrono::months{months};
    const unsigned last =
        static_cast<unsigned>(year_month_day_last{target.year(), month_day_last{target.month()}}.day());
    // The day is capped at the target month's length: day 31 moved monthly into a 30-day month
    // becomes day 30. The capped day is what is stored, so the next step starts from day 30.
    const unsigned kept = std::min(static_cast<unsigned>(ymd.day()), last);
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(target.year()), static_cast<unsigned>(target.month()),
                       kept);
}

// Ordered by due date, then by id. When active_only is set, inactive templates are left out.
Record list_recurring(store::Conn& conn, bool active_only) {
    SQLite::Statement q(conn, fmt::format("{}{} ORDER BY r.next_due, r.id", RECORD_SELECT,
                                          active_only ? " WHERE r.is_active = 1" : ""));
    const std::int64_t today = today_day();
    Record list = Record::array();
    while (q.executeStep()) list.push_back(serialize_recurring(q, today));
    return Record{{"ok", true}, {"recurring", std::move(list)}};
}

// Includes every active template due on or before the cutoff, overdue ones too. The cutoff is
// today when as_of is empty, else the date part of as_of, and it is compared as text.
Record due_recurring(store::Conn& conn, const std::string& as_of) {
    SQLite::Statement q(
        conn, fmt::format("{} WHERE r.is_active = 1 AND r.next_due <= ? ORDER BY r.next_due, r.id", RECORD_SELECT));
    q.bind(1, as_of.empty() ? base::today() : base::date_only(as_of));
    const std::int64_t today = today_day();
    Record list = Record::array();
    while (q.executeStep()) list.push_back(serialize_recurring(q, today));
    return Record{{"ok", true}, {"due", std::move(list)}};
}

// Validation runs before the Write, so a refusal takes no snapshot and writes nothing. A new
// template is always active.
Record create_recurring(store::Conn& conn, const TemplateFields& fields) {
    Template t;
    try {
        t = validate(conn, fields, std::nullopt);
    } catch (const ValidationError& e) {
        return base::ok_false(e.what());
    }
    t.is_active = true;
    store::Write write(conn, store::Snapshot::Take);
    SQLite::Statement ins(conn,
                          "INSERT INTO recurring_transactions (name, kind, account_id, payment_account_id,"
                          " amount_cents, vendor, cadence, next_due, is_active, notes, created_at, updated_at)"
                          " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?11)");
    bind_template(ins, t);
    ins.exec();
    // The row id is read before the commit, on the same connection that inserted the row.
    const std::int64_t id = conn.getLastInsertRowid();
    write.commit();
    return Record{{"ok", true}, {"recurring", recurring_by_id(conn, id)}};
}

// Fields that are not sent keep their stored values. A missing template is answered as ok false
// with NOT_FOUND.
Record update_recurring(store::Conn& conn, std::int64_t id, const TemplateFields& fields) {
    const auto existing = stored(conn, id);
    if (!existing) return base::ok_false(std::string(NOT_FOUND));
    Template t;
    try {
        t = validate(conn, fields, existing);
    } catch (const ValidationError& e) {
        return base::ok_false(e.what());
    }
    store::Write write(conn, store::Snapshot::Take);
    SQLite::Statement upd(conn,
                          "UPDATE recurring_transactions SET name = ?, kind = ?, account_id = ?,"
                          " payment_account_id = ?, amount_cents = ?, vendor = ?, cadence = ?, next_due = ?,"
                          " is_active = ?, notes = ?, updated_at = ? WHERE id = ?");
    bind_template(upd, t);
    upd.bind(12, id);
    // If no row was updated, for example because the row was deleted after it was read, this
    // returns ok false without committing.
    if (upd.exec() == 0) return base::ok_false(std::string(NOT_FOUND));
    write.commit();
    return Record{{"ok", true}, {"recurring", recurring_by_id(conn, id)}};
}

// Unlike update and post, a missing template throws NotFound, shaped as ok false, and the id
// appears in the message.
Record delete_recurring(store::Conn& conn, std::int64_t id) {
    const auto refuse = [id] {
        return base::NotFound(fmt::format("Recurring template {} not found.", id), base::Shape::OkFalse);
    };
    if (!stored(conn, id)) throw refuse();
    store::Write write(conn, store::Snapshot::Take);
    SQLite::Statement del(conn, "DELETE FROM recurring_transactions WHERE id = ?");
    del.bind(1, id);
    if (del.exec() == 0) throw refuse();
    write.commit();
    return Record{{"ok", true}, {"deleted", id}};
}

// The posting date is post_date if one is given, else the stored next_due, cut to 10 characters.
// It falls back to today only when both are empty.
Record post_recurring(store::Conn& conn, std::int64_t id, const std::optional<std::string>& post_date) {
    const auto t = stored(conn, id);
    if (!t) return base::ok_false(std::string(NOT_FOUND));
    const std::string given = base::trim(post_date.value_or(""));
    std::string date = (given.empty() ? t->next_due : given).substr(0, 10);
    if (date.empty()) date = base::today();
    if (!base::is_iso_date(date)) return base::ok_false("post_date must be a date (YYYY-MM-DD).");

    // The first posting's memo is the vendor when there is one, else the template name.
    const std::string& counter_memo = t->vendor ? *t->vendor : t->name;
    std::vector<ledger::Posting> postings;
    // Income moves money into the payment account, and expense takes it from the payment account.
    // Both lines carry the same amount with opposite signs, so they sum to zero.
    if (t->kind == "income") {
        postings = {{.account_id = t->payment_account_id, .amount_cents = t->amount_cents, .memo = counter_memo},
                    {.account_id = t->account_id, .amount_cents = -t->amount_cents, .memo = t->name}};
    } else {
        postings = {{.account_id = t->account_id, .amount_cents = t->amount_cents, .memo = counter_memo},
                    {.account_id = t->payment_account_id, .amount_cents = -t->amount_cents, .memo = t->name}};
    }
    // The advance starts from the stored next_due, not from the posting date. For example, a
    // monthly template due on day 15 and posted late on day 20 next falls due on day 15 of the
    // following month.
    const std::string next_due = advance_due(t->next_due, t->cadence);

    std::int64_t txn_id = 0;
    try {
        // One Write covers both the ledger transaction and the template update. If either fails,
        // next_due and last_posted_at stay as they were.
        store::Write write(conn, store::Snapshot::Take);
        txn_id = ledger::create_transaction_with_postings(conn, {.txn_date = date,
                                                                 .description = t->name,
                                                                 .source_module = std::string("recurring"),
                                                                 .source_id = id,
                                                                 .postings = std::move(postings)});
        SQLite::Statement upd(conn,
                              "UPDATE recurring_transactions SET next_due = ?, last_posted_at = ?, updated_at = ?"
                              " WHERE id = ?");
        const std::string now = base::now_iso();
        upd.bind(1, next_due);
        upd.bind(2, now);
        upd.bind(3, now);
        upd.bind(4, id);
        upd.exec();
        write.commit();
    } catch (const ValidationError& e) {
        // The ledger's refusal (an archived account); the write rolled back.
        return base::ok_false(e.what());
    }
    return Record{{"ok", true}, {"transaction", ledger::serialize_transaction(conn, txn_id)}, {"next_due", next_due}};
}

}  // namespace pellix::expenses
