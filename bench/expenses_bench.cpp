// Expenses on the 200,000-entry ledger plus 100,000 expense rows (generated
// once into /tmp/pellix-bench-expenses and reused): the page of the 50 newest,
// and posting a due recurring occurrence, through the server with the
// snapshot it takes and as its own work alone (one process, no snapshot).

#include <SQLiteCpp/Statement.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/files.h"
#include "expenses/expenses.h"
#include "expenses/recurring.h"
#include "harness.h"
#include "ledger_data.h"
#include "store/backups.h"
#include "store/db.h"

namespace pellix::bench {
namespace {

namespace fs = std::filesystem;

constexpr int EXPENSES = 100000;
constexpr unsigned SEED = 20240611;
constexpr std::string_view EXPENSES_MARKER = "pellix-bench-expenses.txt";

std::string marker_text() { return fmt::format("expenses={}\nseed={}\n", EXPENSES, SEED); }

// 100,000 expenses over 2023-2025 on the chart's expense accounts, written
// straight into the table, and one monthly template due long ago.
void fill_expenses(store::Conn& conn) {
    expenses::ensure_expenses_schema(conn);
    expenses::ensure_recurring_schema(conn);
    std::mt19937 rng(SEED);
    store::Write write(conn);
    std::vector<std::string> categories;
    {
        SQLite::Statement q(conn, "SELECT name FROM accounts WHERE name LIKE 'Expenses:%' AND is_active = 1");
        while (q.executeStep()) categories.push_back(q.getColumn(0).getString());
    }
    const char* methods[] = {"bank", "cash", "paypal", "stripe", "check"};
    SQLite::Statement ins(conn,
                          "INSERT INTO expenses (expense_date, category, vendor, amount, tax_amount, payment_method,"
                          " reference, notes, deductible, created_at) VALUES (?, ?, ?, ?, 0, ?, NULL, ?, 1, ?)");
    const auto start = std::chrono::sys_days{std::chrono::year{2023} / 1 / 1};
    for (int i = 0; i < EXPENSES; ++i) {
        // Dates in random order, so the list's order comes from the index, not the row order.
        const std::chrono::year_month_day day{start + std::chrono::days{static_cast<int>(rng() % 1095)}};
        const std::string date = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()),
                                             static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
        ins.bind(1, date);
        ins.bind(2, categories[rng() % categories.size()]);
        ins.bind(3, fmt::format("Vendor {:03}", rng() % 400));
        ins.bind(4, static_cast<double>(100 + rng() % 50000) / 100.0);
        ins.bind(5, methods[rng() % 5]);
        ins.bind(6, fmt::format("Bench expense {}", i));
        ins.bind(7, date + "T12:00:00");
        ins.exec();
        ins.reset();
    }
    conn.exec(
        "INSERT INTO recurring_transactions (name, kind, account_id, payment_account_id, amount_cents, vendor,"
        " cadence, next_due, created_at, updated_at) SELECT 'Studio rent', 'expense',"
        " (SELECT id FROM accounts WHERE name = 'Expenses:Software & Web'),"
        " (SELECT id FROM accounts WHERE name = 'Assets:Bank:Checking'), 120000, 'Landlord', 'monthly',"
        " '2000-01-31', '2023-01-01T09:00:00', '2023-01-01T09:00:00'");
    write.commit();
}

const fs::path& expenses_dir() {
    static const fs::path dir =
        ensure_ledger_copy("pellix-bench-expenses", EXPENSES_MARKER, marker_text(), [](store::Conn& conn) {
            store::set_setting(conn, "backup_retention", "10");
            fill_expenses(conn);
        });
    base::set_data_dir(dir);
    return dir;
}

std::int64_t template_id() {
    auto conn = store::get_conn();
    return conn.execAndGet("SELECT MIN(id) FROM recurring_transactions").getInt64();
}

void BM_Http_Expenses(benchmark::State& state) { run_child_get(state, expenses_dir(), "/api/expenses"); }

// One occurrence through the server (the snapshot comes first), and a
// snapshot of the same folder alone for its share. Each post moves the
// template's due date a month on; it stays due (it starts in 2000).
void BM_Http_RecurringPost(benchmark::State& state) {
    const fs::path dir = expenses_dir();
    const std::string path = fmt::format("/api/recurring/{}/post", template_id());
    const int probes = 3;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < probes; ++i) store::backup_db();
    const double snapshot_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / probes;
    ChildServer server = start_child_server(dir);
    const std::string host = fmt::format("127.0.0.1:{}", server.port);
    httplib::Client client("127.0.0.1", server.port);
    const httplib::Headers headers = {{"Host", host}, {"Origin", "http://" + host}};
    double total = 0;
    for (auto _ : state) {
        auto t = std::chrono::steady_clock::now();
        auto res = client.Post(path, headers, "{}", "application/json");
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
        if (!res || res->status != 200 || res->body.find("\"ok\":true") == std::string::npos) {
            state.SkipWithError("the occurrence was refused");
            break;
        }
        state.SetIterationTime(s);
        total += s;
    }
    stop_child_server(server);
    state.counters["snapshot_ms"] = snapshot_s * 1000;
    state.counters["snapshot_share"] =
        state.iterations() ? snapshot_s / (total / static_cast<double>(state.iterations())) : 0;
    state.counters["db_MB"] = static_cast<double>(fs::file_size(dir / "pellix.db")) / 1e6;
}

// The occurrence's own work: the entry, the due date moved on and the answer
// with the transaction record, inside a write without a snapshot that is
// rolled back, so the folder stays as it was.
void BM_RecurringPost_OwnWork(benchmark::State& state) {
    expenses_dir();
    const std::int64_t id = template_id();
    auto conn = store::get_conn();
    for (auto _ : state) {
        auto t = std::chrono::steady_clock::now();
        {
            store::Write write(conn, store::Snapshot::Skip);
            const Record r = expenses::post_recurring(conn, id, std::nullopt);
            if (r["ok"] != true) state.SkipWithError("the occurrence was refused");
        }  // rolled back
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
    }
}

}  // namespace

void add_bench_expenses(store::Conn& conn) { fill_expenses(conn); }
std::string bench_expenses_marker() { return marker_text(); }

BENCHMARK(BM_Http_Expenses)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Http_RecurringPost)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_RecurringPost_OwnWork)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace pellix::bench
