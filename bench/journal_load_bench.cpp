// POST /api/journal from eight clients at once through the real server, on a
// small folder (about 1 MB) and on a copy of the 200,000-entry ledger: writes
// per second, mean time per write as a client sees it, and the share of the
// wall time spent taking the snapshot that precedes every owner's write
// (snapshots run one at a time).

#include <SQLiteCpp/Statement.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "harness.h"
#include "store/backups.h"
#include "store/db.h"

namespace pellix::bench {
namespace {

namespace fs = std::filesystem;

constexpr int CLIENTS = 8;

// A folder of its own for the run, so its snapshots never pile up in a cached
// ledger; snapshots kept to the minimum.
fs::path load_folder(const std::string& name, const fs::path& source_db) {
    fs::path dir = fs::temp_directory_path() / ("pellix-bench-load-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file(source_db, dir / "pellix.db");
    base::set_data_dir(dir);
    auto conn = store::get_conn();
    store::set_setting(conn, "backup_retention", "10");
    return dir;
}

const fs::path& small_source() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / "pellix-bench-2500";
        ensure_ledger(d, 2500, 20240611);
        return d;
    }();
    return dir;
}

std::int64_t account_in(const std::string& name) {
    auto conn = store::get_conn();
    SQLite::Statement q(conn, "SELECT id FROM accounts WHERE name = ?");
    q.bind(1, name);
    if (!q.executeStep()) throw std::runtime_error("no account " + name);
    return q.getColumn(0).getInt64();
}

void run_load(benchmark::State& state, const fs::path& source_db, const std::string& name) {
    const fs::path dir = load_folder(name, source_db);
    const std::int64_t checking = account_in("Assets:Bank:Checking");
    const std::int64_t cash = account_in("Assets:Cash");
    // What one snapshot of this folder costs, taken here the way a write takes it.
    const int probes = 3;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < probes; ++i) store::backup_db();
    const double snapshot_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / probes;

    ChildServer child = start_child_server(dir);
    const std::string host = fmt::format("127.0.0.1:{}", child.port);
    const auto seconds = std::chrono::seconds(state.range(0));
    std::int64_t writes = 0;
    double busy_s = 0;
    double wall_s = 0;
    for (auto _ : state) {
        std::atomic<std::int64_t> done{0};
        std::atomic<std::int64_t> failed{0};
        std::atomic<std::int64_t> busy_us{0};
        const auto start = std::chrono::steady_clock::now();
        const auto until = start + seconds;
        std::vector<std::thread> clients;
        for (int c = 0; c < CLIENTS; ++c) {
            clients.emplace_back([&, c] {
                httplib::Client client("127.0.0.1", child.port);
                client.set_read_timeout(std::chrono::seconds(120));
                const httplib::Headers headers = {{"Host", host}, {"Origin", "http://" + host}};
                for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
                    std::string body = fmt::format(
                        R"({{"date":"2025-12-31","description":"Load {}-{}","postings":[{{"account_id":{},"amount_cents":100}},{{"account_id":{},"amount_cents":-100}}]}})",
                        c, i, checking, cash);
                    auto t = std::chrono::steady_clock::now();
                    auto res = client.Post("/api/journal", headers, body, "application/json");
                    busy_us +=
                        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t)
                            .count();
                    if (res && res->status == 200)
                        ++done;
                    else
                        ++failed;
                }
            });
        }
        for (auto& t : clients) t.join();
        wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(wall_s);
        writes = done;
        busy_s = static_cast<double>(busy_us) / 1e6;
        if (failed) state.SkipWithError(fmt::format("{} writes failed", failed.load()).c_str());
    }
    stop_child_server(child);
    const double per_s = static_cast<double>(writes) / wall_s;
    state.counters["writes_per_s"] = per_s;
    state.counters["ms_per_write"] = writes ? busy_s * 1000 / static_cast<double>(writes) : 0;
    state.counters["snapshot_ms"] = snapshot_s * 1000;
    state.counters["snapshot_share"] = per_s * snapshot_s;
    state.counters["db_MB"] = static_cast<double>(fs::file_size(dir / "pellix.db")) / 1e6;
    fs::remove_all(dir);
}

void BM_Http_JournalLoad_Small(benchmark::State& state) { run_load(state, small_source() / "pellix.db", "small"); }

void BM_Http_JournalLoad_200k(benchmark::State& state) {
    bench_ledger();
    run_load(state, bench_ledger_dir() / "pellix.db", "200k");
}

}  // namespace

BENCHMARK(BM_Http_JournalLoad_Small)->Arg(5)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Http_JournalLoad_200k)->Arg(10)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace pellix::bench
