// The dashboard on the 200,000-entry ledger plus 2,000 products, 20,000
// orders with their sale movements, giveaways, materials and 500 pending
// import rows (generated once into /tmp/pellix-bench-dashboard and reused):
// GET /api/dashboard for each period, the exceptions and the monthly series,
// through the server (real clock) and as direct calls with the clock fixed on
// the ledger's last day, so that every period holds entries.

#include <SQLiteCpp/Statement.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "base/dates.h"
#include "base/files.h"
#include "harness.h"
#include "ledger_data.h"
#include "reports/dashboard.h"
#include "store/db.h"

namespace pellix::bench {
namespace {

namespace fs = std::filesystem;

// These four sizes and SEED all go into marker_text, which is passed with MARKER to
// ensure_ledger_copy.
constexpr int PRODUCTS = 2000;
constexpr int ORDERS = 20000;
constexpr int MATERIALS = 200;
constexpr int PENDING_IMPORTS = 500;
// The one std::mt19937 in fill starts from this seed. Every value depends on the order of draws,
// so adding, removing or moving any rng() call changes all rows after it.
constexpr unsigned SEED = 20240611;
constexpr std::string_view MARKER = "pellix-bench-dashboard.txt";

std::string marker_text() {
    return fmt::format("products={}\norders={}\nmaterials={}\nimports={}\nseed={}\n", PRODUCTS, ORDERS, MATERIALS,
                       PENDING_IMPORTS, SEED);
}

// Spreads index i of count over the 1,095 days from 2023-01-01, using the offset i*1095/count. The
// product is computed in 64 bits so it cannot overflow int when count is large. With count 20000,
// i=0 gives 2023-01-01, i=10000 gives 547 days (2024-07-01), and i=19999 gives day 1094
// (2025-12-31).
std::string date_of(int i, int count) {
    const auto start = std::chrono::sys_days{std::chrono::year{2023} / 1 / 1};
    const std::chrono::year_month_day day{start + std::chrono::days{static_cast<int>(std::int64_t{i} * 1095 / count)}};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                       static_cast<unsigned>(day.day()));
}

// Fills all tables in one Write transaction with one prepared statement per table: products first,
// then each order followed by its movements, then materials, then pending imports.
void fill(store::Conn& conn) {
    std::mt19937 rng(SEED);
    store::Write write(conn);
    SQLite::Statement product(conn,
                              "INSERT INTO products (sku, name, type, starting_qty, unit_cost, sale_price, "
                              "reorder_point, created_at, updated_at) VALUES (?, ?, 'physical', ?, ?, ?, ?, "
                              "'2023-01-01T09:00:00', '2023-01-01T09:00:00')");
    for (int p = 1; p <= PRODUCTS; ++p) {
        product.bind(1, fmt::format("DB-{:04}", p));
        product.bind(2, fmt::format("Dashboard item {:04}", p));
        // starting_qty runs from 20 to 79.
        product.bind(3, 20 + static_cast<int>(rng() % 60));
        // The unit cost is 100 plus 0 to 1999, divided by 100, giving 1.00 to 20.99.
        product.bind(4, (100 + static_cast<int>(rng() % 2000)) / 100.0);
        // The sale price is 500 plus 0 to 4999, divided by 100, giving 5.00 to 54.99.
        product.bind(5, (500 + static_cast<int>(rng() % 5000)) / 100.0);
        // Two products in three get a reorder point of 5 to 14. Every third product (p = 3, 6,
        // ...) binds NULL and draws nothing from rng. The NULL has to be bound explicitly, because
        // reset keeps the previous row's bindings.
        if (p % 3)
            product.bind(6, 5 + static_cast<int>(rng() % 10));
        else
            product.bind(6);
        product.exec();
        // The statement must be reset before it can be bound and run again.
        product.reset();
    }
    SQLite::Statement order(conn,
                            "INSERT INTO orders (order_number, order_date, channel, payment_method, status, "
                            "total_cents, created_at, updated_at) VALUES (?, ?, ?, 'stripe', ?, ?, ?, ?)");
    SQLite::Statement movement(conn,
                               "INSERT INTO inventory_movements (product_id, movement_date, movement_type, quantity, "
                               "unit_cost_snapshot, order_id, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)");
    const char* channels[] = {"online", "etsy", "in_person", "shopify", "promo"};
    for (int i = 0; i < ORDERS; ++i) {
        const std::string date = date_of(i, ORDERS);
        const std::string stamp = date + "T12:00:00";
        order.bind(1, fmt::format("DB-{:06}", i));
        order.bind(2, date);
        order.bind(3, channels[rng() % 5]);
        // About one order in twenty, where rng() % 20 is 0, is cancelled.
        order.bind(4, rng() % 20 ? "completed" : "cancelled");
        // total_cents runs from 1000 to 20999 and is drawn apart from the movements' costs.
        order.bind(5, static_cast<std::int64_t>(1000 + rng() % 20000));
        order.bind(6, stamp);
        order.bind(7, stamp);
        order.exec();
        order.reset();
        // This is read right after the order insert and before any movement insert, which would
        // replace the last rowid.
        const std::int64_t id = conn.getLastInsertRowid();
        // Each order gets one or two movement lines; the count is drawn once, when the inner loop
        // starts.
        for (int l = 0, lines = 1 + static_cast<int>(rng() % 2); l < lines; ++l) {
            movement.bind(1, 1 + static_cast<int>(rng() % PRODUCTS));
            movement.bind(2, date);
            // About one movement in ten is a giveaway.
            movement.bind(3, rng() % 10 ? "sale" : "giveaway");
            movement.bind(4, 1);
            movement.bind(5, (100 + static_cast<int>(rng() % 2000)) / 100.0);
            movement.bind(6, id);
            movement.bind(7, stamp);
            movement.exec();
            movement.reset();
        }
    }
    SQLite::Statement material(conn,
                               "INSERT INTO materials (code, name, quantity_on_hand, cost_per_unit, created_at, "
                               "updated_at) VALUES (?, ?, ?, ?, '2023-01-01T09:00:00', '2023-01-01T09:00:00')");
    for (int m = 1; m <= MATERIALS; ++m) {
        material.bind(1, fmt::format("MAT-{:03}", m));
        material.bind(2, fmt::format("Material {:03}", m));
        // The quantity is counted in quarter units, from 0 to 124.75 (0 to 499 divided by 4).
        material.bind(3, static_cast<double>(rng() % 500) / 4);
        material.bind(4, static_cast<std::int64_t>(10 + rng() % 990));
        material.exec();
        material.reset();
    }
    SQLite::Statement import(conn,
                             "INSERT INTO imported_raw_data (source, external_id, external_date, amount_cents, "
                             "status, created_at) VALUES ('csv', ?, ?, ?, 'pending', '2025-12-31T09:00:00')");
    // Import dates start 1000 days after 2023-01-01 (i = 0 gives 2025-09-27) and advance one day
    // per row. Amounts run from -10000 to 9999 cents, so both signs occur.
    for (int i = 0; i < PENDING_IMPORTS; ++i) {
        import.bind(1, fmt::format("bench-{}", i));
        import.bind(2, date_of(1000 + i, 1095));
        import.bind(3, static_cast<std::int64_t>(rng() % 20000) - 10000);
        import.exec();
        import.reset();
    }
    // Nothing is committed until every table has been filled.
    write.commit();
}

// The lambda builds the folder once per process. set_data_dir is repeated on every call because
// other benchmarks in the same program point the store at their own folders.
const fs::path& dashboard_dir() {
    static const fs::path dir =
        ensure_ledger_copy("pellix-bench-dashboard", MARKER, marker_text(), [](store::Conn& conn) {
            store::set_setting(conn, "enable_inventory", "1");
            fill(conn);
        });
    base::set_data_dir(dir);
    return dir;
}

// ---- through the server (its own clock: today) --------------------------------

void BM_Http_Dashboard(benchmark::State& state, const std::string& path) {
    // Starts a server of its own on this folder for each benchmark.
    run_child_get(state, dashboard_dir(), path);
}

// ---- direct calls, today being the ledger's last day -----------------------------

template <typename Read>
void BM_Direct_Dashboard(benchmark::State& state, Read read) {
    // Called only for its effect: it builds the folder on first use and makes it the data folder
    // that get_conn opens.
    dashboard_dir();
    base::set_fixed_clock("2025-12-31T12:00:00");
    std::string text;
    for (auto _ : state) {
        auto conn = store::get_conn();
        // dump runs inside the loop, so turning the report into text is part of the measured time.
        text = read(conn).dump();
        benchmark::DoNotOptimize(text.data());
    }
    // Cleared after the loop so benchmarks that run later see the real clock again.
    base::set_fixed_clock(std::nullopt);
    // The size of the last answer, in units of 1000 bytes.
    state.counters["answer_kB"] = static_cast<double>(text.size()) / 1000;
}

}  // namespace

// With manual time each iteration counts only the request that run_child_get times, not the
// server's start or stop.
#define PELLIX_DASHBOARD_HTTP(name, path) \
    BENCHMARK_CAPTURE(BM_Http_Dashboard, name, path)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20)
// The macro is variadic so the call passed in may contain commas, as in reports::dashboard(conn,
// "daily"). The lambda receives the connection opened in each iteration.
#define PELLIX_DASHBOARD_DIRECT(name, ...)                                                      \
    BENCHMARK_CAPTURE(BM_Direct_Dashboard, name, [](store::Conn& conn) { return __VA_ARGS__; }) \
        ->Unit(benchmark::kMillisecond)                                                         \
        ->UseRealTime()                                                                         \
        ->Iterations(20)

// Each HTTP benchmark has a direct benchmark of the same name below, so every report can be
// compared with and without the server.
PELLIX_DASHBOARD_HTTP(Daily, "/api/dashboard?period=daily");
PELLIX_DASHBOARD_HTTP(Weekly, "/api/dashboard?period=weekly");
PELLIX_DASHBOARD_HTTP(Monthly, "/api/dashboard?period=monthly");
PELLIX_DASHBOARD_HTTP(Quarterly, "/api/dashboard?period=quarterly");
PELLIX_DASHBOARD_HTTP(Ytd, "/api/dashboard?period=ytd");
PELLIX_DASHBOARD_HTTP(Alltime, "/api/dashboard?period=alltime");
PELLIX_DASHBOARD_HTTP(Exceptions, "/api/dashboard/exceptions");
PELLIX_DASHBOARD_HTTP(Series, "/api/dashboard/series");

PELLIX_DASHBOARD_DIRECT(Daily, reports::dashboard(conn, "daily"));
PELLIX_DASHBOARD_DIRECT(Weekly, reports::dashboard(conn, "weekly"));
PELLIX_DASHBOARD_DIRECT(Monthly, reports::dashboard(conn, "monthly"));
PELLIX_DASHBOARD_DIRECT(Quarterly, reports::dashboard(conn, "quarterly"));
PELLIX_DASHBOARD_DIRECT(Ytd, reports::dashboard(conn, "ytd"));
PELLIX_DASHBOARD_DIRECT(Alltime, reports::dashboard(conn, "alltime"));
PELLIX_DASHBOARD_DIRECT(Exceptions, reports::exceptions_summary(conn));
PELLIX_DASHBOARD_DIRECT(Series, reports::dashboard_series(conn));

}  // namespace pellix::bench
