// Snapshots and the full export on the 200,000-entry ledger: what a snapshot
// costs, what it adds to one journal write, and the export's time and peak
// memory. Runs on a copy of the benchmark folder so its snapshots never pile
// up in the cached ledger.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/files.h"
#include "harness.h"
#include "ledger/accounting.h"
#include "store/backups.h"
#include "store/db.h"

namespace pellix::bench {
namespace {

namespace fs = std::filesystem;

// A copy of the benchmark ledger with a small snapshot retention, made the
// store's data folder.
const fs::path& snapshot_folder() {
    static const fs::path dir = [] {
        const fs::path source = bench_ledger_dir();
        bench_ledger();
        fs::path copy = fs::temp_directory_path() / "pellix-bench-snapshots";
        fs::remove_all(copy);
        fs::create_directories(copy);
        fs::copy_file(source / "pellix.db", copy / "pellix.db");
        base::set_data_dir(copy);
        auto conn = store::get_conn();
        store::set_setting(conn, "backup_retention", "10");
        return copy;
    }();
    base::set_data_dir(dir);
    return dir;
}

// Peak resident memory of this process so far, in kB (VmHWM).
std::int64_t peak_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
    return -1;
}

ledger::JournalEntry journal_entry(int i) {
    return {.date = "2025-12-31", .description = fmt::format("Bench entry {}", i), .postings = {{6, 100}, {1, -100}}};
}

void BM_Snapshot(benchmark::State& state) {
    const fs::path dir = snapshot_folder();
    for (auto _ : state) store::backup_db();
    state.counters["db_MB"] = static_cast<double>(fs::file_size(dir / "pellix.db")) / 1e6;
}

// The owner's journal write as the endpoint does it: snapshot, then the entry.
void BM_JournalWrite_WithSnapshot(benchmark::State& state) {
    snapshot_folder();
    int i = 0;
    for (auto _ : state) {
        auto conn = store::get_conn();
        benchmark::DoNotOptimize(ledger::create_journal_entry(conn, journal_entry(i++)));
    }
}

// The same entry without the snapshot, to show what the snapshot adds.
void BM_JournalWrite_WithoutSnapshot(benchmark::State& state) {
    snapshot_folder();
    int i = 0;
    for (auto _ : state) {
        auto conn = store::get_conn();
        const ledger::JournalEntry entry = journal_entry(i++);
        store::Write tx(conn, store::Snapshot::Skip, {.attempts = 1});
        const std::int64_t id = ledger::create_transaction_with_postings(conn, {.txn_date = entry.date,
                                                                                .description = entry.description,
                                                                                .source_module = "journal",
                                                                                .postings = entry.postings});
        benchmark::DoNotOptimize(ledger::serialize_transaction(conn, id));
        tx.commit();
    }
}

void BM_FullExport(benchmark::State& state) {
    snapshot_folder();
    const std::int64_t before = peak_kb();
    size_t bytes = 0;
    for (auto _ : state) bytes = store::export_all_data().size();
    state.counters["zip_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["peak_MB_before"] = static_cast<double>(before) / 1024;
    state.counters["peak_MB_after"] = static_cast<double>(peak_kb()) / 1024;
}

BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_JournalWrite_WithSnapshot)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_JournalWrite_WithoutSnapshot)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_FullExport)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace pellix::bench
