/*
 * Records business expenses and personal spending, each as an expenses row plus a balanced
 * two-posting ledger transaction, and lists them page by page. The user_profile setting picks the
 * mode. The mode decides which account types a category may have, the wording of refusals and
 * labels, the deductible flag and the ledger source module. create_expense checks all input and
 * looks up accounts before it opens a store::Write with a snapshot, so refused input writes
 * nothing. The row and the transaction are then written together and read back after the commit.
 * Rows are read through EXPENSE_COLUMNS and serialize_expense, which turn stored dollar amounts
 * into cents and money.
 */
#include "expenses/expenses.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "base/dates.h"
#include "base/errors.h"
#include "base/money.h"
#include "base/text.h"
#include "ledger/accounting.h"
#include "ledger/constants.h"
#include "store/row.h"

namespace pellix::expenses {

namespace {

using base::ValidationError;

// serialize_expense reads these columns by position, so their order here must match its indexes 0
// to 10.
constexpr std::string_view EXPENSE_COLUMNS =
    "id, expense_date, category, vendor, amount, tax_amount, payment_method, reference, notes, deductible, "
    "created_at";

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that contains the searched text
    // is not matched again. For example, ":" becoming " › " or "COGS:" becoming "COGS: " is done
    // only once.
    for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
    return s;
}

std::string_view profile_text(bool personal) { return personal ? "personal" : "business"; }

// The record of the current row of a query over EXPENSE_COLUMNS.
Record serialize_expense(SQLite::Statement& q, bool personal) {
    const auto value = [&q](int i) { return store::column_value(q.getColumn(i)); };
    // Amounts are stored as dollars; their shortest text gives the cents back exactly.
    const std::int64_t amount = base::money_to_cents(value(4));
    const std::int64_t tax = base::money_to_cents(value(5));
    // The raw account name is kept as category, and the mode decides how category_label shortens
    // it.
    const std::string category = q.getColumn(2).getString();
    base::RecordBuilder r(16);
    r.add("id", value(0))
        .add("expense_date", value(1))
        .add("category", category)
        .add("category_label", _category_label(category, personal))
        .add("vendor", value(3))
        .add("amount", base::cents_to_money(amount))
        .add("amount_cents", amount)
        .add("tax_amount", base::cents_to_money(tax))
        .add("tax_amount_cents", tax)
        .add("payment_method", value(6))
        .add("reference", value(7))
        .add("notes", value(8))
        .add("deductible", q.getColumn(9).getInt64() != 0)
        .add("created_at", value(10))
        .add("profile_label", personal ? "spending" : "expense");
    return std::move(r).done();
}

Record expense_by_id(store::Conn& conn, std::int64_t id, bool personal) {
    SQLite::Statement q(conn, fmt::format("SELECT {} FROM expenses WHERE id = ?", EXPENSE_COLUMNS));
    q.bind(1, id);
    // A missing row throws std::runtime_error, not ValidationError; create_expense calls this only
    // right after its own insert.
    if (!q.executeStep()) throw std::runtime_error(fmt::format("Expense {} not found", id));
    return serialize_expense(q, personal);
}

struct Account {
    std::int64_t id = 0;
    std::string name = {};
};

// The category account, checked as the owner's words for the mode say.
Account category_account(store::Conn& conn, std::int64_t account_id, bool personal) {
    SQLite::Statement q(conn, "SELECT name, account_type, is_active FROM accounts WHERE id = ?");
    q.bind(1, account_id);
    if (!q.executeStep())
        throw ValidationError(personal ? "Expense category was not found." : "Expense account was not found.");
    // is_active 0 marks an archived account, which is refused even when its type is right.
    if (q.getColumn(2).getInt64() == 0)
        throw ValidationError(personal ? "Expense category is archived." : "Expense account is archived.");
    // The charts keep cost of goods as expense accounts; "cogs" is accepted
    // for accounts typed that way.
    const std::string type = q.getColumn(1).getString();
    // Personal mode accepts only type expense; business mode also accepts cogs. A cost-of-goods
    // account is therefore refused in personal mode, with the spending wording.
    if (personal ? type != "expense" : type != "expense" && type != "cogs")
        throw ValidationError(personal ? "Choose a spending category." : "Choose an Expense or COGS account.");
    return {.id = account_id, .name = q.getColumn(0).getString()};
}

void require_property(store::Conn& conn, std::int64_t property_id) {
    SQLite::Statement q(conn, "SELECT 1 FROM properties WHERE id = ?");
    q.bind(1, property_id);
    if (!q.executeStep()) throw ValidationError(fmt::format("Property {} not found.", property_id));
}

std::optional<std::int64_t> positive_or_none(std::optional<std::int64_t> id) {
    // A zero or negative id is treated as no link at all rather than refused.
    return id && *id > 0 ? id : std::nullopt;
}

}  // namespace

void ensure_expenses_schema(store::Conn& conn) {
    // Lists are ordered by expense_date DESC, id DESC, which this index matches.
    conn.exec("CREATE INDEX IF NOT EXISTS idx_expenses_date ON expenses (expense_date DESC, id DESC);");
    // The tax worksheet lists the expenses that paid tax: few of them, spread
    // over the whole table, so they get an index of their own (on tables that
    // have the column; some older ones do not).
    if (store::column_exists(conn, "expenses", "tax_amount"))
        conn.exec("CREATE INDEX IF NOT EXISTS idx_expenses_taxed ON expenses (expense_date) WHERE tax_amount > 0;");
}

// A missing user_profile setting, or any value other than personal, means business mode.
bool personal_mode(store::Conn& conn) { return store::get_setting(conn, "user_profile").value_or("") == "personal"; }

std::string _category_label(std::string_view category, bool personal) {
    std::string s(category);
    if (personal) {
        // Each prefix is removed wherever it occurs, not only at the start. Every remaining colon
        // then becomes a separator, so Expenses:Travel:Meals becomes Travel › Meals.
        for (auto prefix : {"Expenses:", "COGS:", "Income:", "Assets:"}) s = replace_all(s, prefix, "");
        s = replace_all(s, ":", " › ");
    } else {
        // Business labels drop only Expenses: and keep COGS visible with a space after it:
        // Expenses:Travel gives Travel, and COGS:Materials gives COGS: Materials.
        s = replace_all(s, "Expenses:", "");
        s = replace_all(s, "COGS:", "COGS: ");
    }
    s = base::trim(s);
    // A name that is empty once the prefixes are stripped, such as a bare Expenses:, shows as
    // Uncategorized.
    return s.empty() ? "Uncategorized" : s;
}

Record create_expense(store::Conn& conn, const NewExpense& expense) {
    // The trimmed text passes through base::date_only and must then be an ISO date. This check and
    // the amount and account checks below run before any store access.
    const std::string date = base::date_only(base::trim(expense.expense_date));
    if (!base::is_iso_date(date)) throw ValidationError("expense_date must be a date (YYYY-MM-DD).");
    const auto vendor = base::trimmed_or_none(expense.vendor);
    const auto description = base::trimmed_or_none(expense.description);
    const auto reference = base::trimmed_or_none(expense.reference);
    if (expense.amount_cents <= 0) throw ValidationError("Amount must be greater than zero.");
    if (expense.account_id <= 0) throw ValidationError("Expense category is required.");

    // The request can force personal mode, but it cannot switch a personal profile setting back to
    // business.
    const bool personal = expense.personal || personal_mode(conn);
    const Account account = category_account(conn, expense.account_id, personal);
    const auto job_id = positive_or_none(expense.job_id);
    const auto property_id = positive_or_none(expense.property_id);
    // A positive but unknown property id is refused; a job id gets no such check here.
    if (property_id) require_property(conn, *property_id);

    // Method texts are matched in lower case, and an empty one means bank.
    // ledger::payment_account_for_method picks the account name that the credit posting uses.
    std::string method = base::lower(base::trim(expense.payment_method));
    if (method.empty()) method = "bank";
    const std::int64_t payment_account =
        ledger::get_account_by_name(conn, ledger::payment_account_for_method(method))["id"].get<std::int64_t>();

    const std::string label = _category_label(account.name, personal);
    // The ledger description falls back from description to vendor to the category label.
    const std::string ledger_description = description ? *description : vendor ? *vendor : label;

    // The snapshot is taken only now, after every check and lookup has passed.
    store::Write write(conn, store::Snapshot::Take);
    SQLite::Statement ins(
        conn,
        "INSERT INTO expenses (expense_date, category, vendor, amount, tax_amount, payment_method,"
        " reference, notes, deductible, created_at, job_id) VALUES (?, ?, ?, ?, 0, ?, ?, ?, ?, ?, ?)");
    ins.bind(1, date);
    ins.bind(2, account.name);
    store::bind_value(ins, 3, vendor);
    // The amount is stored in dollars, the form that serialize_expense converts back to cents.
    ins.bind(4, base::cents_to_money(expense.amount_cents));
    ins.bind(5, method);
    store::bind_value(ins, 6, reference);
    store::bind_value(ins, 7, description);
    ins.bind(8, personal ? 0 : 1);
    ins.bind(9, base::now_iso());
    store::bind_value(ins, 10, job_id);
    ins.exec();
    const std::int64_t expense_id = conn.getLastInsertRowid();

    // The category account is debited and the payment account credited by the same cents, so the
    // two postings sum to zero. The category posting's memo prefers the description, and the
    // payment posting's memo prefers the vendor.
    const std::int64_t txn_id = ledger::create_transaction_with_postings(
        conn, {.txn_date = date,
               .description = ledger_description,
               .reference_id = reference,
               .source_module = std::string(personal ? "spending" : "expenses"),
               .source_id = expense_id,
               .property_id = property_id,
               .job_id = job_id,
               .postings = {{.account_id = account.id,
                             .amount_cents = expense.amount_cents,
                             .memo = description ? description : vendor},
                            {.account_id = payment_account,
                             .amount_cents = -expense.amount_cents,
                             .memo = vendor ? vendor : description}}});
    // The read-back follows the commit, so the returned expense and transaction are the stored
    // ones.
    write.commit();

    Record out = Record::object();
    out["ok"] = true;
    out["user_profile"] = profile_text(personal);
    out["expense"] = expense_by_id(conn, expense_id, personal);
    out["transaction"] = ledger::serialize_transaction(conn, txn_id);
    return out;
}

Record list_expenses(store::Conn& conn, std::int64_t limit, std::int64_t offset) {
    // A limit of 0 becomes 1 and 500 becomes 200; a negative offset starts at the first row.
    limit = std::clamp<std::int64_t>(limit, 1, 200);
    offset = std::max<std::int64_t>(offset, 0);
    const bool personal = personal_mode(conn);

    SQLite::Statement q(
        conn,
        fmt::format("SELECT {} FROM expenses ORDER BY expense_date DESC, id DESC LIMIT ? OFFSET ?", EXPENSE_COLUMNS));
    q.bind(1, limit);
    q.bind(2, offset);
    Record list = Record::array();
    while (q.executeStep()) list.push_back(serialize_expense(q, personal));
    // total counts every expense, whatever the limit and offset, so the caller can page through
    // them.
    SQLite::Statement count(conn, "SELECT COUNT(*) FROM expenses");
    count.executeStep();

    Record out = Record::object();
    out["ok"] = true;
    out["user_profile"] = profile_text(personal);
    out["is_personal"] = personal;
    // The wording follows the mode, so the front end can show spending and category instead of
    // expenses and account.
    out["labels"] = Record{{"expense", personal ? "spending" : "expense"},
                           {"expenses", personal ? "spending" : "expenses"},
                           {"category", personal ? "category" : "account"}};
    out["expenses"] = std::move(list);
    out["total"] = count.getColumn(0).getInt64();
    out["limit"] = limit;
    out["offset"] = offset;
    return out;
}

}  // namespace pellix::expenses
