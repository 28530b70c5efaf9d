#pragma once
// Recurring templates (rent, subscriptions, a regular income), posted to the
// ledger one occurrence at a time when due. Their operations answer the
// owner's refusals as {"ok": false, "error": message} with status 200, the
// shape their callers read; nothing is written then.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/record.h"
#include "store/db.h"

namespace pellix::expenses {

inline constexpr std::array<std::string_view, 5> VALID_CADENCES = {"weekly", "biweekly", "monthly", "quarterly",
                                                                   "yearly"};
inline constexpr std::array<std::string_view, 2> VALID_KINDS = {"expense", "income"};

// Creates recurring_transactions when missing. Runs at start-up and after
// restore or reset.
void ensure_recurring_schema(store::Conn& conn);

// The due date one cadence step after `due` (its first ten characters; today
// when they are not a date): weekly 7 days, biweekly 14, monthly one month,
// quarterly three, yearly twelve, anything else one month. Months keep the
// day, limited to the target month's last day: 2024-01-31 -> 2024-02-29.
std::string advance_due(std::string_view due, std::string_view cadence);

// The members of a create or update as sent: JSON values (null when absent),
// read by the operation so that its refusals keep the ok-false shape.
struct TemplateFields {
    Record name = nullptr;
    Record kind = nullptr;
    Record cadence = nullptr;
    Record amount_cents = nullptr;  // whole cents; wins over amount when present
    Record amount = nullptr;        // dollars, an exact half cent to the even cent
    Record account_id = nullptr;
    Record payment_account_id = nullptr;
    Record next_due = nullptr;
    Record vendor = nullptr;
    Record notes = nullptr;
    Record is_active = nullptr;  // update only; its truth (boolish)
};

// {"ok": true, "recurring": [records]}: by next_due, then id; active ones
// only unless `active_only` is false.
Record list_recurring(store::Conn& conn, bool active_only = true);

// {"ok": true, "due": [records]}: active templates due on or before `as_of`
// (today when empty), earliest first.
Record due_recurring(store::Conn& conn, const std::string& as_of = {});

// Creates an active template after a snapshot: {"ok": true, "recurring":
// record}. Refusals: "A name is required.", "kind must be 'expense' or
// 'income'.", "cadence must be one of weekly, biweekly, monthly, quarterly,
// yearly.", "Amount must be greater than zero.", "Choose a category
// account.", "Category account not found.", "Expense recurring needs an
// expense/COGS category.", "Income recurring needs an income category.",
// "Payment account must be a cash/bank (asset) account.", "next_due must be a
// date (YYYY-MM-DD).", and the readers' "{field} must be a whole number." /
// "'{text}' is not a valid amount.".
Record create_recurring(store::Conn& conn, const TemplateFields& fields);

// Writes every field of the template, the stored value standing in for what
// is not sent (an empty vendor or notes keeps the stored one), after a
// snapshot. Refusals as create, and "Recurring template not found.".
Record update_recurring(store::Conn& conn, std::int64_t id, const TemplateFields& fields);

// Removes the template after a snapshot: {"ok": true, "deleted": id}. Throws
// NotFound "Recurring template {id} not found." (in the ok-false shape) when
// there is none, taking no snapshot.
Record delete_recurring(store::Conn& conn, std::int64_t id);

// Posts one occurrence, active or not, dated `post_date` (its first ten
// characters), else the stored next_due, else today; advances next_due one
// step from its stored value. After a snapshot, in one write: {"ok": true,
// "transaction": the ledger record, "next_due"}. Refusals: "Recurring
// template not found.", "post_date must be a date (YYYY-MM-DD).", and the
// ledger's own (an archived account).
Record post_recurring(store::Conn& conn, std::int64_t id, const std::optional<std::string>& post_date);

}  // namespace pellix::expenses
