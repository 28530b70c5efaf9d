#pragma once
// Tax preparation reports: the sales-tax worksheet (JSON, CSV, PDF), the
// deductible expenses (JSON, CSV) and the Schedule C figures drawn from the
// profit and loss. Each reads one snapshot of the books and writes nothing.
//
// Dates are "YYYY-MM-DD"; an absent or empty `date_from` means "2000-01-01",
// an absent or empty `date_to` means today. A date that is not a date, or a
// range whose start is after its end, throws ValidationError (400): a wrong
// period must not come back as a report of zeros.

#include <cstdint>
#include <optional>
#include <string>

#include "base/record.h"
#include "reports/statements.h"
#include "store/db.h"

namespace pellix::reports {

// {period, worksheet_lines A-H {line, label, cents, amount}, the line figures
// in cents and dollars, adjustment_detail, purchase_tax_detail,
// tax_collected_rows}. Line A counts only orders marked taxable, of the home
// state when one is set, on channels that do not remit the tax themselves,
// neither refunded nor cancelled. Line B is the credits less the debits to
// "Liabilities:Sales Tax Payable" in the range, and each tax_collected_rows
// amount is signed the same way (a refund of tax is negative), so the rows
// add up to line B.
Record report_tax_worksheet(store::Conn& conn, const OptionalDate& date_from, const OptionalDate& date_to);
std::string report_tax_worksheet_csv(store::Conn& conn, const OptionalDate& date_from, const OptionalDate& date_to);
std::string report_tax_worksheet_pdf(store::Conn& conn, const OptionalDate& date_from, const OptionalDate& date_to);

// One sales-tax or use-tax adjustment the owner records by hand (a bad-debt
// credit, tax found owing on an audit, use tax on an untaxed purchase).
struct NewTaxAdjustment {
    std::string adjustment_date = {};  // empty: today
    std::int64_t amount_cents = 0;     // above 0; `direction` gives the side
    std::string direction = {};        // "owed" or "credit"
    std::string tax_type = {};         // "sales_tax" (also when empty) or "use_tax"
    std::string reason = {};
    std::optional<std::string> notes = {};
};

// Records the adjustment (after a snapshot, as every write the owner starts)
// and answers {ok, adjustment {id, date, tax_type, direction, amount,
// amount_cents, reason, notes}}. Throws ValidationError, writing nothing, for
// a date that is not a date, an amount not above 0, an unknown direction or
// tax type, or a blank reason.
Record add_tax_adjustment(store::Conn& conn, const NewTaxAdjustment& adjustment);

// {period, include_ledger, groups {category, subtotal(_cents), items},
// grand_total(_cents), total_line_items, total_expense_rows,
// total_ledger_rows}: deductible expense records and, with `include_ledger`,
// the debits to expense accounts that no listed expense already accounts for
// (neither by reference nor as the entry the expense itself wrote).
Record report_deductible_expenses(store::Conn& conn, const OptionalDate& date_from, const OptionalDate& date_to,
                                  bool include_ledger);
std::string report_deductible_expenses_csv(store::Conn& conn, const OptionalDate& date_from,
                                           const OptionalDate& date_to, bool include_ledger);

// The profit and loss of the period mapped onto the Schedule C lines. A given
// `tax_year` (1000-9999, else ValidationError) means 1 January to 31 December
// of that year and takes precedence over the dates.
Record report_schedule_c(store::Conn& conn, std::optional<std::int64_t> tax_year, const OptionalDate& date_from,
                         const OptionalDate& date_to);

}  // namespace pellix::reports
