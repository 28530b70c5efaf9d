// The import queue at bank-statement scale, each on a data folder of its own
// (the benchmark ledger is left alone): preview and upload of a 100,000-row
// bank CSV through the server with the server's peak memory, the pending
// list of 10,000 rows with contractor suggestions, and bulk acceptance of
// 1,000 suggested rows.

#include <SQLiteCpp/Statement.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/modules.h"
#include "base/crypto.h"
#include "base/files.h"
#include "base/money.h"
#include "harness.h"
#include "imports/queue.h"
#include "imports/staging.h"
#include "imports/suggestions.h"
#include "store/db.h"

namespace pellix::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int BANK_ROWS = 100000;
constexpr int PENDING_ROWS = 10000;
constexpr int ACCEPT_ROWS = 1000;

// Descriptions as a contractor's bank prints them: card-network noise,
// store numbers, and vendors that the keyword rules know or do not know.
constexpr const char* VENDORS[] = {
    "HOME DEPOT #0456 ATLANTA GA",
    "LOWES #01822 MARIETTA GA",
    "SHELL OIL 57442211 ROSWELL",
    "WAWA 8123",
    "UNITED RENTALS 118",
    "CITY OF ATLANTA PERMITS",
    "STARBUCKS STORE 10223",
    "STAPLES 00123",
    "QUICKBOOKS ONLINE INTUIT",
    "STATE FARM INSURANCE",
    "MONTHLY SERVICE FEE",
    "AMAZON MKTPLACE PMTS",
    "ACE HARDWARE 4410",
    "NAPA AUTO PARTS 22",
    "TRUCK WASH 7",
};
constexpr const char* PAYERS[] = {"MOBILE DEPOSIT", "ZELLE FROM J SMITH", "CLIENT INVOICE 1042", "STRIPE PAYOUT",
                                  "INTEREST PAYMENT"};

// A bank export of `rows` rows over about three years, newest last, with a
// running balance: "Date,Description,Amount,Balance", CR LF lines, some
// descriptions quoted. The same text for the same seed.
std::string bank_csv(int rows, unsigned seed = 20240611) {
    std::mt19937 rng(seed);
    std::string out = "Date,Description,Amount,Balance\r\n";
    out.reserve(static_cast<size_t>(rows) * 72);
    std::int64_t balance = 2500000;
    const auto start = std::chrono::sys_days{std::chrono::year{2023} / 1 / 1};
    for (int i = 0; i < rows; ++i) {
        const bool money_in = rng() % 5 == 0;
        std::int64_t cents = money_in ? 5000 + static_cast<std::int64_t>(rng() % 400000)
                                      : -(100 + static_cast<std::int64_t>(rng() % 60000));
        balance += cents;
        const auto day = std::chrono::year_month_day{start + std::chrono::days{i * 1095 / rows}};
        std::string description = money_in ? PAYERS[rng() % std::size(PAYERS)]
                                           : fmt::format("POS DEBIT CARD PURCHASE {:04} {}", rng() % 10000,
                                                         VENDORS[rng() % std::size(VENDORS)]);
        if (rng() % 10 == 0) description = "\"" + description + ", REF " + std::to_string(rng() % 100000) + "\"";
        out += fmt::format("{:02}/{:02}/{},{},{},{}\r\n", static_cast<unsigned>(day.month()),
                           static_cast<unsigned>(day.day()), static_cast<int>(day.year()), description,
                           base::money_text(cents), base::money_text(balance));
    }
    return out;
}

Record bank_mapping() {
    return Record{{"date_col", "Date"},
                  {"amount_col", "Amount"},
                  {"debit_col", nullptr},
                  {"credit_col", nullptr},
                  {"description_col", "Description"}};
}

// A fresh data folder under the system temporary folder with the program's
// database, setup complete and `profile`. The store points at it until the
// object ends, then back at the benchmark ledger.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name, const std::string& profile = "business")
        : dir_(fs::temp_directory_path() / ("pellix-bench-import-" + name)) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        base::set_data_dir(dir_);
        app::register_module_steps();
        store::initialize_db();
        auto conn = store::get_conn();
        store::set_setting(conn, "setup_complete", "1");
        store::set_setting(conn, "user_profile", profile);
    }
    ~ScratchFolder() {
        base::set_data_dir(bench_ledger_dir());
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
};

// The peak resident memory of a process in kB (VmHWM), -1 when unreadable.
std::int64_t peak_kb(pid_t pid) {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
    }
    return -1;
}

// POST of a JSON body as the front end sends it; the answer's body, which
// must have status 200.
std::string post_json(int port, const std::string& path, const std::string& body) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(std::chrono::seconds(120));
    client.set_write_timeout(std::chrono::seconds(120));
    const std::string origin = fmt::format("http://127.0.0.1:{}", port);
    httplib::Headers headers{{"Host", fmt::format("127.0.0.1:{}", port)}, {"Origin", origin}};
    auto res = client.Post(path, headers, body, "application/json");
    if (!res) throw std::runtime_error(fmt::format("POST {}: {}", path, httplib::to_string(res.error())));
    if (res->status != 200)
        throw std::runtime_error(fmt::format("POST {}: status {}: {}", path, res->status, res->body.substr(0, 300)));
    return std::move(res->body);
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// ---- preview and upload of a 100,000-row file -----------------------------------

// Each iteration: a fresh folder and server (not timed), then POST
// /api/import/preview and POST /api/import/upload of the same file, timed
// together; the server's peak resident memory is read afterwards.
void BM_Http_ImportPreviewUpload(benchmark::State& state) {
    try {
        const std::string csv = bank_csv(BANK_ROWS);
        const std::string b64 = base::base64_encode(csv);
        const std::string preview_body = Record{{"csv_b64", b64}, {"source_name", "Checking"}}.dump();
        const std::string upload_body =
            Record{{"csv_b64", b64}, {"source_name", "Checking"}, {"mapping", bank_mapping()}}.dump();
        std::vector<double> preview_ms, upload_ms, peak_mb;
        std::int64_t inserted = 0;
        for (auto _ : state) {
            ScratchFolder folder("upload");
            ChildServer child = start_child_server(folder.dir());
            try {
                const auto t0 = Clock::now();
                post_json(child.port, "/api/import/preview", preview_body);
                const double preview = seconds_since(t0);
                const auto t1 = Clock::now();
                Record result = Record::parse(post_json(child.port, "/api/import/upload", upload_body));
                const double upload = seconds_since(t1);
                state.SetIterationTime(preview + upload);
                preview_ms.push_back(preview * 1000);
                upload_ms.push_back(upload * 1000);
                peak_mb.push_back(static_cast<double>(peak_kb(child.pid)) / 1024.0);
                inserted = result.value("inserted", std::int64_t{0});
            } catch (...) {
                stop_child_server(child);
                throw;
            }
            stop_child_server(child);
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v.empty() ? 0.0 : v[v.size() / 2];
        };
        state.counters["file_MB"] = static_cast<double>(csv.size()) / (1024.0 * 1024.0);
        state.counters["rows_staged"] = static_cast<double>(inserted);
        state.counters["preview_ms"] = median(preview_ms);
        state.counters["upload_ms"] = median(upload_ms);
        state.counters["peak_rss_MB_max"] = peak_mb.empty() ? 0 : *std::max_element(peak_mb.begin(), peak_mb.end());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// The same file staged by a direct call (decoding, reading, snapshot and
// the write transaction; no HTTP, JSON body or Base64), on a fresh folder
// each iteration.
void BM_Direct_ImportCsv100k(benchmark::State& state) {
    try {
        const std::string csv = bank_csv(BANK_ROWS);
        for (auto _ : state) {
            ScratchFolder folder("upload-direct");
            const auto t0 = Clock::now();
            auto conn = store::get_conn();
            Record result = imports::import_csv(
                conn, {.csv_bytes = csv, .source_name = "Checking", .mapping = bank_mapping(), .save_mapping = true});
            state.SetIterationTime(seconds_since(t0));
            if (result.value("inserted", std::int64_t{0}) != BANK_ROWS)
                throw std::runtime_error("import failed: " + result.dump().substr(0, 300));
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// ---- the pending list ----------------------------------------------------------------

// 10,000 pending rows under the contractor profile, 300 of their vendors
// remembered.
void fill_pending(int rows) {
    auto conn = store::get_conn();
    imports::import_csv(
        conn,
        {.csv_bytes = bank_csv(rows, 7), .source_name = "Checking", .mapping = bank_mapping(), .save_mapping = false});
    store::Write tx(conn);
    SQLite::Statement account(conn, "SELECT id FROM accounts WHERE name = 'Expenses:Job Supplies'");
    account.executeStep();
    const std::int64_t supplies = account.getColumn(0).getInt64();
    for (int i = 0; i < 300; ++i)
        imports::_remember_vendor_rule(conn, "Checking", fmt::format("VENDOR NUMBER {}", i), supplies);
    imports::_remember_vendor_rule(conn, "Checking", "TRUCK WASH 7", supplies);
    tx.commit();
}

void BM_Http_PendingList10k(benchmark::State& state) {
    try {
        ScratchFolder folder("pending", "contractor");
        fill_pending(PENDING_ROWS);
        ChildServer child = start_child_server(folder.dir());
        try {
            LocalClient client(child.port, ClientKind::keepalive);
            const std::string path = fmt::format("/api/import/pending?limit={}", PENDING_ROWS);
            std::string body = client.get(path);
            for (auto _ : state) {
                body = client.get(path);
                benchmark::DoNotOptimize(body.data());
            }
            state.counters["answer_MB"] = static_cast<double>(body.size()) / (1024.0 * 1024.0);
        } catch (...) {
            stop_child_server(child);
            throw;
        }
        stop_child_server(child);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void BM_Direct_PendingList10k(benchmark::State& state) {
    try {
        ScratchFolder folder("pending-direct", "contractor");
        fill_pending(PENDING_ROWS);
        for (auto _ : state) {
            auto conn = store::get_conn();
            std::string text = imports::list_all_imports_json(
                conn, {.status = std::string(imports::text_of(imports::RowStatus::Pending)), .limit = PENDING_ROWS});
            benchmark::DoNotOptimize(text.data());
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// ---- bulk acceptance ---------------------------------------------------------------------

// Each iteration: a fresh folder with 1,000 pending rows under the
// contractor profile (not timed), then POST /api/import/accept-suggestions
// with min_confidence "low", so that every row posts.
void BM_Http_AcceptSuggestions1k(benchmark::State& state) {
    try {
        std::int64_t posted = 0;
        for (auto _ : state) {
            ScratchFolder folder("accept", "contractor");
            fill_pending(ACCEPT_ROWS);
            ChildServer child = start_child_server(folder.dir());
            try {
                const auto t0 = Clock::now();
                Record result = Record::parse(
                    post_json(child.port, "/api/import/accept-suggestions", Record{{"min_confidence", "low"}}.dump()));
                state.SetIterationTime(seconds_since(t0));
                posted = result.value("posted", std::int64_t{0});
            } catch (...) {
                stop_child_server(child);
                throw;
            }
            stop_child_server(child);
        }
        state.counters["rows_posted"] = static_cast<double>(posted);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

}  // namespace

BENCHMARK(BM_Http_ImportPreviewUpload)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3)
    ->ComputeStatistics("min", min_of);
BENCHMARK(BM_Direct_ImportCsv100k)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3)
    ->ComputeStatistics("min", min_of);
BENCHMARK(BM_Http_PendingList10k)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", min_of);
BENCHMARK(BM_Direct_PendingList10k)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", min_of);
BENCHMARK(BM_Http_AcceptSuggestions1k)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3)
    ->ComputeStatistics("min", min_of);

}  // namespace pellix::bench
