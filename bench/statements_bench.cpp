// Financial statements on the 200,000-entry ledger: profit and loss for one
// calendar year, balance sheet and trial balance as of the last day and as of
// a date in the middle of the history (the slowest case: sums reach into both
// halves), as JSON and as PDF, through the running server and as direct
// calls.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "harness.h"
#include "reports/statements.h"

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

void BM_Http_PnlYear(benchmark::State& state) {
    run_get(state, ClientKind::keepalive, "/api/reports/pl" + pnl_query());
}
void BM_Http_PnlYearPdf(benchmark::State& state) {
    run_get(state, ClientKind::keepalive, "/api/reports/pl.pdf" + pnl_query());
}
void BM_Http_BalanceSheetLastDay(benchmark::State& state) {
    run_get(state, ClientKind::keepalive, "/api/reports/balance-sheet?as_of=" + last_day());
}
void BM_Http_BalanceSheetLastDayPdf(benchmark::State& state) {
    run_get(state, ClientKind::keepalive, "/api/reports/balance-sheet.pdf?as_of=" + last_day());
}
void BM_Http_BalanceSheetMidHistory(benchmark::State& state) {
    run_get(state, ClientKind::keepalive, "/api/reports/balance-sheet?as_of=" + mid_day());
}
void BM_Http_BalanceSheetMidHistoryPdf(benchmark::State& state) {
    run_get(state, ClientKind::keepalive, "/api/reports/balance-sheet.pdf?as_of=" + mid_day());
}
void BM_Http_TrialBalanceLastDay(benchmark::State& state) {
    run_get(state, ClientKind::keepalive, "/api/reports/trial-balance?as_of=" + last_day());
}
void BM_Http_TrialBalanceLastDayPdf(benchmark::State& state) {
    run_get(state, ClientKind::keepalive, "/api/reports/trial-balance.pdf?as_of=" + last_day());
}
void BM_Http_TrialBalanceMidHistory(benchmark::State& state) {
    run_get(state, ClientKind::keepalive, "/api/reports/trial-balance?as_of=" + mid_day());
}

// ---- direct calls (connection, grouped query, answer text; no HTTP) ---------

template <class F>
void run_direct(benchmark::State& state, F&& statement) {
    bench_ledger();
    std::string text = statement();
    for (auto _ : state) {
        text = statement();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["answer_kB"] = static_cast<double>(text.size()) / 1024.0;
}

void BM_Direct_PnlYear(benchmark::State& state) {
    const std::string y = pnl_year();
    run_direct(state, [&] { return reports::report_pnl(y + "-01-01", y + "-12-31").dump(); });
}
void BM_Direct_PnlYearPdf(benchmark::State& state) {
    const std::string y = pnl_year();
    run_direct(state, [&] { return reports::report_pnl_pdf(y + "-01-01", y + "-12-31"); });
}
void BM_Direct_BalanceSheetLastDay(benchmark::State& state) {
    run_direct(state, [] { return reports::report_balance_sheet(last_day()).dump(); });
}
void BM_Direct_BalanceSheetMidHistory(benchmark::State& state) {
    run_direct(state, [] { return reports::report_balance_sheet(mid_day()).dump(); });
}
void BM_Direct_BalanceSheetMidHistoryPdf(benchmark::State& state) {
    run_direct(state, [] { return reports::report_balance_sheet_pdf(mid_day()); });
}
void BM_Direct_TrialBalanceMidHistory(benchmark::State& state) {
    run_direct(state, [] { return reports::report_trial_balance(mid_day()).dump(); });
}

}  // namespace

#define PELLIX_STATEMENT_BENCHMARK(fn) \
    BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", min_of)

PELLIX_STATEMENT_BENCHMARK(BM_Http_PnlYear);
PELLIX_STATEMENT_BENCHMARK(BM_Http_PnlYearPdf);
PELLIX_STATEMENT_BENCHMARK(BM_Http_BalanceSheetLastDay);
PELLIX_STATEMENT_BENCHMARK(BM_Http_BalanceSheetLastDayPdf);
PELLIX_STATEMENT_BENCHMARK(BM_Http_BalanceSheetMidHistory);
PELLIX_STATEMENT_BENCHMARK(BM_Http_BalanceSheetMidHistoryPdf);
PELLIX_STATEMENT_BENCHMARK(BM_Http_TrialBalanceLastDay);
PELLIX_STATEMENT_BENCHMARK(BM_Http_TrialBalanceLastDayPdf);
PELLIX_STATEMENT_BENCHMARK(BM_Http_TrialBalanceMidHistory);
PELLIX_STATEMENT_BENCHMARK(BM_Direct_PnlYear);
PELLIX_STATEMENT_BENCHMARK(BM_Direct_PnlYearPdf);
PELLIX_STATEMENT_BENCHMARK(BM_Direct_BalanceSheetLastDay);
PELLIX_STATEMENT_BENCHMARK(BM_Direct_BalanceSheetMidHistory);
PELLIX_STATEMENT_BENCHMARK(BM_Direct_BalanceSheetMidHistoryPdf);
PELLIX_STATEMENT_BENCHMARK(BM_Direct_TrialBalanceMidHistory);

}  // namespace pellix::bench
