#pragma once
// Financial statements read from the ledger: profit and loss over a date
// range, balance sheet and trial balance as of a date, the ledger of one
// account with its running balance, and the flat export of every posting in
// a range. Each is a JSON record; the first three also come as CSV and PDF,
// the account ledger as CSV.
//
// Dates are "YYYY-MM-DD" texts compared as text against the transaction date;
// ranges include both ends. An absent or empty `date_from` means
// "2000-01-01", an absent or empty `date_to` or `as_of` means today. A range
// that holds no entries (or ends before it starts) gives an empty statement.
// Amounts are summed in integer cents; income, liability and equity accounts
// are shown as the negation of their posting sum, assets and expenses as the
// sum itself. Every operation only reads; the forms without a connection
// open their own.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/record.h"
#include "store/db.h"

namespace pellix::reports {

using OptionalDate = std::optional<std::string>;

// {period {from, to}, income_lines, total_income(_cents), cogs_lines,
// total_cogs(_cents), gross_profit(_cents), opex_lines, total_opex(_cents),
// net_income(_cents)} over the active accounts; lines are {name, cents,
// amount, indent}.
// Per account: the net of its postings and the sums of its debits (positive
// postings) and credits (negative postings, kept negative).
struct AccountSums {
    std::int64_t net = 0, debits = 0, credits = 0;
};
using SumsByAccount = std::map<std::int64_t, AccountSums>;

// The sums by account of the postings dated in [lower, upper] (an empty
// `lower`: from the first entry), of the accounts `ids`, or of every account
// when `ids` is empty. One grouped query: the whole months inside the range
// come from the ledger's month totals, the days at either end from the
// entries. `lower` after `upper` sums nothing.
SumsByAccount period_sums(store::Conn& conn, const std::string& lower, const std::string& upper,
                          std::span<const std::int64_t> ids = {});

Record report_pnl(store::Conn& conn, const OptionalDate& date_from, const OptionalDate& date_to);
std::string report_pnl_csv(store::Conn& conn, const OptionalDate& date_from, const OptionalDate& date_to);
std::string report_pnl_pdf(store::Conn& conn, const OptionalDate& date_from, const OptionalDate& date_to);

// {as_of, asset_lines, liability_lines, equity_lines (ending with the earnings
// of every year to date), their totals, total_liabilities_and_equity(_cents),
// balanced, imbalance_cents} over the active accounts, postings dated on or
// before `as_of`.
Record report_balance_sheet(store::Conn& conn, const OptionalDate& as_of);
std::string report_balance_sheet_csv(store::Conn& conn, const OptionalDate& as_of);
std::string report_balance_sheet_pdf(store::Conn& conn, const OptionalDate& as_of);

// {as_of, rows, total_debits_cents, total_credits_cents, balanced}: every
// active account, and every archived one whose balance is not zero, by code.
Record report_trial_balance(store::Conn& conn, const OptionalDate& as_of);
std::string report_trial_balance_csv(store::Conn& conn, const OptionalDate& as_of);
std::string report_trial_balance_pdf(store::Conn& conn, const OptionalDate& as_of);

// {account {id, code, name, type}, date_from, date_to, opening, closing and
// running balances}: the account's postings in the range by date, transaction
// and posting. Balances are debit-positive in the `_cents` keys; the money
// values are unsigned and the `side` words ("debit", "credit") carry the sign.
// Throws ValidationError "Please select an account." for an id not above 0
// and "Account {id} not found." for an unknown one (archived accounts count).
Record report_account_ledger(store::Conn& conn, std::int64_t account_id, const OptionalDate& date_from,
                             const OptionalDate& date_to);
std::string report_account_ledger_csv(store::Conn& conn, std::int64_t account_id, const OptionalDate& date_from,
                                      const OptionalDate& date_to);

// Every posting whose transaction is dated in [date_from, date_to], with its
// transaction and account, as CSV ordered by date, transaction and posting.
std::string _report_transactions_csv(store::Conn& conn, std::string_view date_from, std::string_view date_to);

}  // namespace pellix::reports
