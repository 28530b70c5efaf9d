// The benchmark program: prepares the benchmark ledger (generated once, then
// cached), runs the benchmarks and stops the server they shared.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <exception>
#include <iostream>

#include "harness.h"

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    int status = 0;
    try {
        const auto& ledger = pellix::bench::bench_ledger();
        benchmark::AddCustomContext(
            "ledger",
            fmt::format("{}: {} transactions, {} postings, {} to {}", pellix::bench::bench_ledger_dir().string(),
                        ledger.transactions, ledger.postings, ledger.first_date, ledger.last_date));
        benchmark::AddCustomContext("server", pellix::bench::server_binary().string());
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception& e) {
        std::cerr << "pellix_bench: " << e.what() << "\n";
        status = 1;
    }
    pellix::bench::stop_bench_server();
    benchmark::Shutdown();
    return status;
}
