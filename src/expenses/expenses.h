#pragma once
// Expenses recorded by hand: one row of `expenses` (read by the tax and 1099
// reports) and one ledger entry between the expense account and the account
// that paid, written together or not at all. In the legacy personal mode
// (setting user_profile "personal") the same operation speaks of spending and
// categories and marks the row not deductible.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/record.h"
#include "store/db.h"

namespace pellix::expenses {

// Adds the list's index (newest date, then newest id). Runs at start-up and
// after restore or reset; the table itself is in the base schema.
void ensure_expenses_schema(store::Conn& conn);

// True when the stored setting user_profile is "personal".
bool personal_mode(store::Conn& conn);

// "Expenses:Bank Fees" -> "Bank Fees", "COGS:Order Packaging" -> "COGS: Order
// Packaging"; in personal mode the family prefixes go and ":" becomes " › ".
// An empty result is "Uncategorized".
std::string _category_label(std::string_view category, bool personal);

// An expense as the caller gives it. Texts are trimmed by the operation.
struct NewExpense {
    std::string expense_date = {};                // its first ten characters; empty: today
    std::optional<std::string> vendor = {};       // empty: none
    std::optional<std::string> description = {};  // stored as the notes; empty: none
    std::int64_t account_id = 0;                  // the expense (or COGS) account
    std::int64_t amount_cents = 0;
    std::string payment_method = {};  // a word of ledger::PAYMENT_ACCOUNT_BY_METHOD; empty: "bank"
    std::optional<std::string> reference = {};
    std::optional<std::int64_t> job_id = {};       // 0 or none: untagged
    std::optional<std::int64_t> property_id = {};  // 0 or none: untagged
    bool personal = false;                         // the caller asks for personal mode
};

// Records the expense and its entry (debit the expense account, credit the
// payment method's account) after a snapshot, in one write, and returns
// {"ok": true, "user_profile", "expense": record, "transaction": the ledger
// record}. Personal mode holds when `expense.personal` is set or the stored
// profile is "personal". Inside a caller's write it is part of that write.
// Refusals (ValidationError, nothing written, no snapshot): "Amount must be
// greater than zero.", "Expense category is required.", "Expense account was
// not found." / "Expense category was not found.", "Expense account is
// archived." / "Expense category is archived.", "Choose an Expense or COGS
// account." / "Choose a spending category.", "expense_date must be a date
// (YYYY-MM-DD).", "Property {id} not found.", and the ledger's own refusals.
Record create_expense(store::Conn& conn, const NewExpense& expense);

// {"ok", "user_profile", "is_personal", "labels", "expenses", "total",
// "limit", "offset"}: newest expense date first, then newest id. `limit` is
// held between 1 and 200, `offset` at 0 or more; `total` counts them all.
Record list_expenses(store::Conn& conn, std::int64_t limit = 50, std::int64_t offset = 0);

}  // namespace pellix::expenses
