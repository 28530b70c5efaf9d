// The server binary on the 200,000-entry folder: time from spawn to the
// "PELLIX_PORT=" line, and resident memory once it has answered a request.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace pellix::bench {
namespace {

void report_spread(benchmark::State& state, std::vector<double> samples, const char* prefix) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters[std::string(prefix) + "min"] = samples.front();
    state.counters[std::string(prefix) + "median"] = samples[samples.size() / 2];
    state.counters[std::string(prefix) + "max"] = samples.back();
}

// Each iteration starts a fresh process and times its start-up; the process
// is stopped outside the timed part.
void BM_Process_Startup(benchmark::State& state) {
    std::vector<double> ms;
    try {
        const auto& dir = bench_ledger_dir();
        for (auto _ : state) {
            ChildServer child = start_child_server(dir);
            state.SetIterationTime(child.startup_seconds);
            ms.push_back(child.startup_seconds * 1000.0);
            stop_child_server(child);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    report_spread(state, ms, "ms_");
}

// Each iteration starts a fresh process, sends one GET /api/accounts, lets it
// settle for 200 ms and reads VmRSS (the idle figure). Then ten pages of the
// busy account, each on a new connection as a browser's several connections
// would be (so several of the server's worker threads take part), and VmRSS
// again. The iteration time is the first request's.
void BM_Process_IdleMemory(benchmark::State& state) {
    std::vector<double> after_one, after_eleven;
    try {
        const auto& dir = bench_ledger_dir();
        const std::string busy_page = "/api/ledger?account_id=" + std::to_string(bench_account_id(BUSY_ACCOUNT));
        for (auto _ : state) {
            ChildServer child = start_child_server(dir);
            try {
                LocalClient client(child.port);
                auto t0 = std::chrono::steady_clock::now();
                client.get("/api/accounts");
                state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                after_one.push_back(static_cast<double>(resident_kb(child.pid)) / 1024.0);
                for (int i = 0; i < 10; ++i) LocalClient(child.port, ClientKind::fresh).get(busy_page);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                after_eleven.push_back(static_cast<double>(resident_kb(child.pid)) / 1024.0);
            } catch (...) {
                stop_child_server(child);
                throw;
            }
            stop_child_server(child);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    report_spread(state, after_one, "rss_MB_");
    if (!after_eleven.empty())
        state.counters["rss_MB_after_11_max"] = *std::max_element(after_eleven.begin(), after_eleven.end());
}

}  // namespace

BENCHMARK(BM_Process_Startup)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_Process_IdleMemory)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace pellix::bench
