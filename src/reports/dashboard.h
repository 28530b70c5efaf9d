#pragma once
// The home screen's figures: the period's sales, costs and cash movement, the
// current position, stock warnings, the import queue and the newest ledger
// entries (`dashboard`); the bookkeeping problems that need attention
// (`exceptions_summary`); and the monthly series the charts draw
// (`dashboard_series`).
//
// Each reads one consistent snapshot of the books (one read transaction, or
// the caller's open one), writes nothing, and runs a fixed number of queries
// whatever the size of the ledger. Money is summed in integer cents; every
// figure comes as cents (key ending "_cents") and as a two-place money number.
// A missing account counts as 0.

#include <array>
#include <string>
#include <string_view>

#include "base/record.h"
#include "store/db.h"

namespace pellix::reports {

// The periods of the dashboard, each ending today (local date): today, this
// week from Monday, this month, this calendar quarter, this year, and
// everything since 2000-01-01.
inline constexpr std::array<std::string_view, 6> VALID_PERIODS = {"daily",     "weekly", "monthly",
                                                                  "quarterly", "ytd",    "alltime"};

// The first day of `period` for the day `today` ("YYYY-MM-DD"). Throws
// ValidationError "Unknown period: {period}. Use one of daily, weekly,
// monthly, quarterly, ytd, alltime." for any other text.
std::string period_start(std::string_view period, std::string_view today);

// The dashboard record for `period` (one of VALID_PERIODS): profile and
// labels, the period's figures, the position, stock, the import queue, the
// recent entries and, when the stored user_profile is "personal", the
// personal block. Throws ValidationError for an unknown period.
Record dashboard(store::Conn& conn, std::string_view period = "monthly");

// {pending_imports_total, stale_pending_imports, stale_cutoff,
// negative_inventory_count, negative_inventory_items (at most 8),
// posted_missing_linked_transaction_count, inventory_tie_out,
// inventory_tie_out_drift_count}.
Record exceptions_summary(store::Conn& conn);

// The charts' series over the twelve calendar months ending with the current
// one: {from, to, cash_accounts, months: [{month "YYYY-MM", income, expenses,
// net, cash_balance, each with its _cents}]}. Income is the credit balance of
// the income accounts in the month, expenses the debit balance of the expense
// accounts (cost of goods included), net their difference; the cash balance
// is the balance of the profile's cash and bank accounts at the month's end
// (the current month: today), so it carries over months without entries.
// Months without entries are zero. One grouped query.
Record dashboard_series(store::Conn& conn);

}  // namespace pellix::reports
