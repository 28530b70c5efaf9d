/*
 * Registers the dashboard and financial-report HTTP endpoints on the router. Each handler opens
 * its own store connection, reads its query parameters, calls one report function and returns
 * either a JSON response or a file response with a content type and download name. The JSON, CSV
 * and PDF variants of one statement take the same parameters and call the matching builder, so the
 * three formats cover the same period. Period and cut-off dates come from `range_of` and `as_of`.
 * The one POST endpoint turns a request body into a `NewTaxAdjustment` and stores it.
 */
#include <string>
#include <string_view>

#include "base/dates.h"
#include "base/input.h"
#include "http/body.h"
#include "reports/dashboard.h"
#include "reports/module.h"
#include "reports/statements.h"
#include "reports/tax.h"

namespace pellix::reports {

using http::file_response;
using http::json_response;
using http::Request;

namespace {

// Content type of every CSV download below.
constexpr const char* CSV = "text/csv";
// Content type of every PDF download below.
constexpr const char* PDF = "application/pdf";

// Period parameters: absent or empty means the statement's default; any other
// text must be a "YYYY-MM-DD" date (400 otherwise, the first bad one named).
struct Range {
    // Each bound is parsed on its own, so a request may give either one, both or neither.
    OptionalDate from, to;
};

// An absent bound stays unset here; the statement builder picks its own default for it.
Range range_of(const Request& r) {
    Range range;
    range.from = r.query_date("date_from");
    range.to = r.query_date("date_to");
    return range;
}

// Cut-off date for the balance sheet and trial balance; when unset, the builders use today.
OptionalDate as_of(const Request& r) { return r.query_date("as_of"); }

// "1", "true", "yes" or "on" turns a flag on; anything else, or nothing,
// leaves it off.
bool query_flag(const Request& r, std::string_view name) {
    // `boolish` decides which texts count; only a result of exactly 1 turns the flag on.
    const auto v = r.query(name);
    return v && base::boolish(Record(*v)) == 1;
}

}  // namespace

// The context argument is unused; every handler gets its connection from `store::get_conn` on each
// request.
void add_routes(http::Router& router, const http::Context&) {
    router.get("/api/dashboard", [](const Request& r) {
        auto conn = store::get_conn();
        // Without a `period` parameter the dashboard is built for "monthly".
        return json_response(dashboard(conn, r.query("period").value_or("monthly")));
    });
    router.get("/api/dashboard/exceptions", [](const Request&) {
        auto conn = store::get_conn();
        return json_response(exceptions_summary(conn));
    });
    router.get("/api/dashboard/series", [](const Request&) {
        auto conn = store::get_conn();
        return json_response(dashboard_series(conn));
    });

    // Profit and loss for [date_from, date_to]; the same range drives the CSV and PDF routes for
    // this statement.
    router.get("/api/reports/pl", [](const Request& r) {
        auto conn = store::get_conn();
        const Range range = range_of(r);
        return json_response(report_pnl(conn, range.from, range.to));
    });
    router.get("/api/reports/balance-sheet", [](const Request& r) {
        auto conn = store::get_conn();
        return json_response(report_balance_sheet(conn, as_of(r)));
    });
    router.get("/api/reports/trial-balance", [](const Request& r) {
        auto conn = store::get_conn();
        return json_response(report_trial_balance(conn, as_of(r)));
    });

    // CSV and PDF routes build the same statement as the JSON route and only change the rendering
    // and the download name.
    router.get("/api/reports/pl.csv", [](const Request& r) {
        auto conn = store::get_conn();
        const Range range = range_of(r);
        return file_response(report_pnl_csv(conn, range.from, range.to), CSV, "pl.csv");
    });
    router.get("/api/reports/balance-sheet.csv", [](const Request& r) {
        auto conn = store::get_conn();
        return file_response(report_balance_sheet_csv(conn, as_of(r)), CSV, "balance-sheet.csv");
    });
    router.get("/api/reports/trial-balance.csv", [](const Request& r) {
        auto conn = store::get_conn();
        return file_response(report_trial_balance_csv(conn, as_of(r)), CSV, "trial-balance.csv");
    });
    router.get("/api/reports/account-ledger.csv", [](const Request& r) {
        auto conn = store::get_conn();
        // A missing or unreadable `account_id` becomes 0, which the ledger builder rejects with
        // "Please select an account." before it runs any query.
        const std::int64_t account_id = r.query_int("account_id").value_or(0);
        const Range range = range_of(r);
        return file_response(report_account_ledger_csv(conn, account_id, range.from, range.to), CSV,
                             "account-ledger.csv");
    });

    router.get("/api/reports/pl.pdf", [](const Request& r) {
        auto conn = store::get_conn();
        const Range range = range_of(r);
        return file_response(report_pnl_pdf(conn, range.from, range.to), PDF, "pl.pdf");
    });
    router.get("/api/reports/balance-sheet.pdf", [](const Request& r) {
        auto conn = store::get_conn();
        return file_response(report_balance_sheet_pdf(conn, as_of(r)), PDF, "balance-sheet.pdf");
    });
    router.get("/api/reports/trial-balance.pdf", [](const Request& r) {
        auto conn = store::get_conn();
        return file_response(report_trial_balance_pdf(conn, as_of(r)), PDF, "trial-balance.pdf");
    });

    // The tax worksheet takes the same date range in JSON, CSV and PDF form.
    router.get("/api/reports/tax", [](const Request& r) {
        auto conn = store::get_conn();
        const Range range = range_of(r);
        return json_response(report_tax_worksheet(conn, range.from, range.to));
    });
    router.get("/api/reports/tax.csv", [](const Request& r) {
        auto conn = store::get_conn();
        const Range range = range_of(r);
        return file_response(report_tax_worksheet_csv(conn, range.from, range.to), CSV, "tax-worksheet.csv");
    });
    router.get("/api/reports/tax.pdf", [](const Request& r) {
        auto conn = store::get_conn();
        const Range range = range_of(r);
        return file_response(report_tax_worksheet_pdf(conn, range.from, range.to), PDF, "tax-worksheet.pdf");
    });
    router.get("/api/reports/deductible-expenses.csv", [](const Request& r) {
        auto conn = store::get_conn();
        const Range range = range_of(r);
        // `include_ledger` is off unless the query gives one of the texts `query_flag` accepts.
        return file_response(
            report_deductible_expenses_csv(conn, range.from, range.to, query_flag(r, "include_ledger")), CSV,
            "deductible-expenses.csv");
    });
    router.post("/api/reports/tax-adjustments", [](const Request& r) {
        // An empty request body is read as an empty object, so each field below falls back to its
        // own default instead of the body failing to parse.
        const http::Body body(r, {.empty = http::EmptyBody::Object});
        // A missing amount becomes 0 cents and `notes` stays optional; all other fields are read
        // as text.
        const NewTaxAdjustment adjustment{.adjustment_date = body.text("adjustment_date"),
                                          .amount_cents = body.cents("amount").value_or(0),
                                          .direction = body.text("direction"),
                                          .tax_type = body.text("tax_type"),
                                          .reason = body.text("reason"),
                                          .notes = body.optional_text("notes")};
        // The body is read before the connection is taken, so a body that fails to parse never
        // opens one.
        auto conn = store::get_conn();
        return json_response(add_tax_adjustment(conn, adjustment));
    });
    router.get("/api/reports/schedule-c", [](const Request& r) {
        auto conn = store::get_conn();
        // Without `year`, the first four characters of `base::today()` are used, which is the
        // current year when today is given as YYYY-MM-DD.
        const std::int64_t year = r.query_int("year").value_or(std::stoll(base::today().substr(0, 4)));
        return json_response(report_schedule_c(conn, year, std::nullopt, std::nullopt));
    });
}

}  // namespace pellix::reports
