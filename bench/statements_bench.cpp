// Financial statements on the 200,000-entry ledger: profit and loss for one
// calendar year, balance sheet and trial balance as of the last day and as of
// a date in the middle of the history (the slowest case: sums reach into both
// halves), as JSON and as PDF, through the running server and as direct
// calls.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <string>

#include "harness.h"
#include "ledger_data.h"
#include "reports/statements.h"
#include "reports/tax.h"
#include "store/db.h"

namespace pellix::bench {
namespace {

// A calendar year wholly inside the ledger's history: the one after its
// first entry.
std::string pnl_year() { return std::to_string(std::stoi(bench_ledger().first_date.substr(0, 4)) + 1); }

std::string last_day() { return bench_ledger().last_date; }

// The year after the first entry's, on the first entry's month and day: about
// a third of the way through three years.
std::string mid_day() {
    const std::string& first = bench_ledger().first_date;
    return pnl_year() + first.substr(4);
}

std::string pnl_query() { return fmt::format("?date_from={0}-01-01&date_to={0}-12-31", pnl_year()); }

// ---- through the server ------------------------------------------------------

using PathOf = std::string (*)();

void BM_Http(benchmark::State& state, PathOf path) { run_get(state, ClientKind::keepalive, path()); }

// ---- direct calls (connection, grouped query, answer text; no HTTP) ---------

using TextOf = std::string (*)();

void BM_Direct(benchmark::State& state, TextOf statement) {
    bench_ledger();
    std::string text = statement();
    for (auto _ : state) {
        text = statement();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["answer_kB"] = static_cast<double>(text.size()) / 1024.0;
}

// A statement read through a connection of its own, as a request reads it.
template <typename Read>
std::string on_new_conn(Read read) {
    auto conn = store::get_conn();
    return read(conn);
}

std::string year_from() { return pnl_year() + "-01-01"; }

// ---- the same ledger with the orders and expenses benchmarks' rows ----------
// (20,000 orders, 100,000 expenses): the worksheet's line A reads the orders,
// the deductible-expenses file the expenses. Through a server of its own.

const std::filesystem::path& tax_dir() {
    static const std::filesystem::path dir =
        ensure_ledger_copy("pellix-bench-tax", "pellix-bench-tax.txt", bench_orders_marker() + bench_expenses_marker(),
                           [](store::Conn& conn) {
                               add_bench_orders(conn);
                               add_bench_expenses(conn);
                           });
    return dir;
}

void BM_HttpWithSales(benchmark::State& state, PathOf path) { run_child_get(state, tax_dir(), path()); }
std::string year_to() { return pnl_year() + "-12-31"; }

}  // namespace

#define PELLIX_STATEMENT_BENCHMARK(fn, name, what) \
    BENCHMARK_CAPTURE(                             \
        fn, name, +[] { return what; })            \
        ->Unit(benchmark::kMillisecond)            \
        ->UseRealTime()                            \
        ->ComputeStatistics("min", min_of)

PELLIX_STATEMENT_BENCHMARK(BM_Http, PnlYear, "/api/reports/pl" + pnl_query());
PELLIX_STATEMENT_BENCHMARK(BM_Http, PnlYearPdf, "/api/reports/pl.pdf" + pnl_query());
PELLIX_STATEMENT_BENCHMARK(BM_Http, BalanceSheetLastDay, "/api/reports/balance-sheet?as_of=" + last_day());
PELLIX_STATEMENT_BENCHMARK(BM_Http, BalanceSheetLastDayPdf, "/api/reports/balance-sheet.pdf?as_of=" + last_day());
PELLIX_STATEMENT_BENCHMARK(BM_Http, BalanceSheetMidHistory, "/api/reports/balance-sheet?as_of=" + mid_day());
PELLIX_STATEMENT_BENCHMARK(BM_Http, BalanceSheetMidHistoryPdf, "/api/reports/balance-sheet.pdf?as_of=" + mid_day());
PELLIX_STATEMENT_BENCHMARK(BM_Http, TrialBalanceLastDay, "/api/reports/trial-balance?as_of=" + last_day());
PELLIX_STATEMENT_BENCHMARK(BM_Http, TrialBalanceLastDayPdf, "/api/reports/trial-balance.pdf?as_of=" + last_day());
PELLIX_STATEMENT_BENCHMARK(BM_Http, TrialBalanceMidHistory, "/api/reports/trial-balance?as_of=" + mid_day());
PELLIX_STATEMENT_BENCHMARK(BM_Http, TaxWorksheetYear, "/api/reports/tax" + pnl_query());
PELLIX_STATEMENT_BENCHMARK(BM_Http, TaxWorksheetYearPdf, "/api/reports/tax.pdf" + pnl_query());
PELLIX_STATEMENT_BENCHMARK(BM_Http, ScheduleCYear, "/api/reports/schedule-c?year=" + pnl_year());
#define PELLIX_TAX_BENCHMARK(name, what)              \
    BENCHMARK_CAPTURE(                                \
        BM_HttpWithSales, name, +[] { return what; }) \
        ->UseManualTime()                             \
        ->Unit(benchmark::kMillisecond)               \
        ->Iterations(20)

PELLIX_TAX_BENCHMARK(TaxWorksheetYearWithSales, "/api/reports/tax" + pnl_query());
PELLIX_TAX_BENCHMARK(TaxWorksheetYearCsvWithSales, "/api/reports/tax.csv" + pnl_query());
PELLIX_TAX_BENCHMARK(ScheduleCYearWithSales, "/api/reports/schedule-c?year=" + pnl_year());
PELLIX_TAX_BENCHMARK(DeductibleExpensesYearWithSales, "/api/reports/deductible-expenses.csv" + pnl_query());
PELLIX_STATEMENT_BENCHMARK(BM_Direct, PnlYear, on_new_conn([](store::Conn& conn) {
                               return reports::report_pnl(conn, year_from(), year_to()).dump();
                           }));
PELLIX_STATEMENT_BENCHMARK(BM_Direct, PnlYearPdf, on_new_conn([](store::Conn& conn) {
                               return reports::report_pnl_pdf(conn, year_from(), year_to());
                           }));
PELLIX_STATEMENT_BENCHMARK(BM_Direct, BalanceSheetLastDay, on_new_conn([](store::Conn& conn) {
                               return reports::report_balance_sheet(conn, last_day()).dump();
                           }));
PELLIX_STATEMENT_BENCHMARK(BM_Direct, BalanceSheetMidHistory, on_new_conn([](store::Conn& conn) {
                               return reports::report_balance_sheet(conn, mid_day()).dump();
                           }));
PELLIX_STATEMENT_BENCHMARK(BM_Direct, BalanceSheetMidHistoryPdf, on_new_conn([](store::Conn& conn) {
                               return reports::report_balance_sheet_pdf(conn, mid_day());
                           }));
PELLIX_STATEMENT_BENCHMARK(BM_Direct, TaxWorksheetYear, on_new_conn([](store::Conn& conn) {
                               return reports::report_tax_worksheet(conn, year_from(), year_to()).dump();
                           }));
PELLIX_STATEMENT_BENCHMARK(
    BM_Direct, ScheduleCYear, on_new_conn([](store::Conn& conn) {
        return reports::report_schedule_c(conn, std::stoi(pnl_year()), std::nullopt, std::nullopt).dump();
    }));
PELLIX_STATEMENT_BENCHMARK(BM_Direct, TrialBalanceMidHistory, on_new_conn([](store::Conn& conn) {
                               return reports::report_trial_balance(conn, mid_day()).dump();
                           }));

}  // namespace pellix::bench
