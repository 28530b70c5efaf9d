// The ledger on 200,000 entries: the account list with balances and pages of
// the transaction listing, through the running server and, to tell the SQL
// from the HTTP and JSON work, as direct calls.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>

#include "harness.h"
#include "ledger/accounting.h"
#include "store/db.h"

namespace pellix::bench {
namespace {

// ---- through the server ------------------------------------------------------

void BM_Http_Accounts(benchmark::State& state, ClientKind kind) { run_get(state, kind, "/api/accounts"); }

// Without query parameters this asks for the server's default first page of the listing, the HTTP
// counterpart of BM_Direct_LedgerFirstPage.
void BM_Http_LedgerFirstPage(benchmark::State& state, ClientKind kind) { run_get(state, kind, "/api/ledger"); }

void BM_Http_LedgerBusyAccount(benchmark::State& state, ClientKind kind) {
    // The id is looked up once, before run_get enters its timed loop, so the lookup never counts
    // in the figures.
    run_get(state, kind, fmt::format("/api/ledger?account_id={}", bench_account_id(BUSY_ACCOUNT)));
}

void BM_Http_LedgerRareAccount(benchmark::State& state, ClientKind kind) {
    run_get(state, kind, fmt::format("/api/ledger?account_id={}", bench_account_id(RARE_ACCOUNT)));
}

// A fixed calendar month; how many entries it matches depends on the dates the generated ledger
// spans.
void BM_Http_LedgerOneMonth(benchmark::State& state, ClientKind kind) {
    run_get(state, kind, "/api/ledger?date_from=2025-06-01&date_to=2025-06-30");
}

void BM_Http_LedgerLastPage(benchmark::State& state, ClientKind kind) {
    // Starts the listing 100 entries before the end. With 200,000 entries the offset is 199,900;
    // with fewer than 100, std::max clamps it to 0 so it never goes negative.
    run_get(state, kind, fmt::format("/api/ledger?offset={}", std::max(0, bench_ledger().transactions - 100)));
}

// ---- direct calls (connection, query, JSON text; no HTTP) -------------------

void BM_Direct_Accounts(benchmark::State& state) {
    // Generates or finds the ledger and points the store at its folder before the loop, so
    // get_conn opens that ledger and generation stays untimed.
    bench_ledger();
    for (auto _ : state) {
        // The connection is opened inside each iteration, so its cost is part of every measured
        // call.
        auto conn = store::get_conn();
        // Turning the result into text puts the JSON work in the timing too.
        std::string text = ledger::list_accounts_with_balances(conn).dump();
        benchmark::DoNotOptimize(text.data());
    }
}

// Shared by the three direct listing benchmarks; std::nullopt gives the unfiltered listing that
// BM_Direct_LedgerFirstPage measures.
void direct_page(benchmark::State& state, std::optional<std::int64_t> account_id) {
    bench_ledger();
    for (auto _ : state) {
        auto conn = store::get_conn();
        std::string text = ledger::list_transactions(conn, account_id, std::nullopt, std::nullopt).dump();
        benchmark::DoNotOptimize(text.data());
    }
}

void BM_Direct_LedgerFirstPage(benchmark::State& state) { direct_page(state, std::nullopt); }
// The account id is resolved here, once, outside direct_page's timed loop.
void BM_Direct_LedgerBusyAccount(benchmark::State& state) { direct_page(state, bench_account_id(BUSY_ACCOUNT)); }
void BM_Direct_LedgerRareAccount(benchmark::State& state) { direct_page(state, bench_account_id(RARE_ACCOUNT)); }

}  // namespace

// Each HTTP benchmark runs with the three kinds of client (see ClientKind).
#define PELLIX_HTTP_BENCHMARK(fn)                           \
    BENCHMARK_CAPTURE(fn, fresh, ClientKind::fresh)         \
        ->Unit(benchmark::kMillisecond)                     \
        ->UseRealTime()                                     \
        ->ComputeStatistics("min", min_of);                 \
    BENCHMARK_CAPTURE(fn, keepalive, ClientKind::keepalive) \
        ->Unit(benchmark::kMillisecond)                     \
        ->UseRealTime()                                     \
        ->ComputeStatistics("min", min_of);                 \
    BENCHMARK_CAPTURE(fn, browser, ClientKind::browser)     \
        ->Unit(benchmark::kMillisecond)                     \
        ->UseRealTime()                                     \
        ->ComputeStatistics("min", min_of)

// Each line registers three benchmarks, suffixed fresh, keepalive and browser. Real time is used
// because the server works in another process, which this process's CPU time would miss.
PELLIX_HTTP_BENCHMARK(BM_Http_Accounts);
PELLIX_HTTP_BENCHMARK(BM_Http_LedgerFirstPage);
PELLIX_HTTP_BENCHMARK(BM_Http_LedgerBusyAccount);
PELLIX_HTTP_BENCHMARK(BM_Http_LedgerRareAccount);
PELLIX_HTTP_BENCHMARK(BM_Http_LedgerOneMonth);
PELLIX_HTTP_BENCHMARK(BM_Http_LedgerLastPage);
// Direct calls run wholly in this process, so the default CPU-time measure is kept.
BENCHMARK(BM_Direct_Accounts)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", min_of);
BENCHMARK(BM_Direct_LedgerFirstPage)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", min_of);
BENCHMARK(BM_Direct_LedgerBusyAccount)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", min_of);
BENCHMARK(BM_Direct_LedgerRareAccount)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", min_of);

}  // namespace pellix::bench
