// Field capture on the 200,000-entry ledger plus 2,000 products with sale
// history (generated once into /tmp/pellix-bench-events and reused):
// importing a results pack of 3 days of 300 cash sales over 150 products
// (three orders of 300 items, their event sales, the snapshot of each day),
// the same with the snapshots' share measured apart, and the load pack of the
// 2,000-product catalogue.

#include <SQLiteCpp/Statement.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include "base/record.h"
#include "events/capture.h"
#include "events/events.h"
#include "harness.h"
#include "ledger_data.h"
#include "store/backups.h"
#include "store/db.h"

namespace pellix::bench {
namespace {

namespace fs = std::filesystem;

constexpr int PRODUCTS = 2000;
constexpr int PACK_PRODUCTS = 150;
constexpr int DAYS = 3;
constexpr int SALES_PER_DAY = 300;
constexpr int MOVEMENTS = 40000;
constexpr unsigned SEED = 20240611;
constexpr std::string_view EVENTS_MARKER = "pellix-bench-events.txt";

std::string marker_text() { return fmt::format("products={}\nmovements={}\nseed={}\n", PRODUCTS, MOVEMENTS, SEED); }

// Products with plenty of stock and a history of sale movements, and one
// event, written straight into the tables.
void fill_events(store::Conn& conn) {
    std::mt19937 rng(SEED);
    store::Write write(conn);
    SQLite::Statement product(conn,
                              "INSERT INTO products (sku, name, type, starting_qty, unit_cost, sale_price, "
                              "track_inventory, is_for_sale, is_active, taxable, created_at, updated_at) VALUES (?, ?, "
                              "'physical', 1000000, ?, ?, 1, 1, 1, 1, '2023-01-01T09:00:00', '2023-01-01T09:00:00')");
    for (int p = 1; p <= PRODUCTS; ++p) {
        const int cost = 100 + static_cast<int>(rng() % 2000);
        product.bind(1, fmt::format("EVT-{:04}", p));
        product.bind(2, fmt::format("Market item {:04}", PRODUCTS - p));
        product.bind(3, cost / 100.0);
        product.bind(4, cost * 2 / 100.0);
        product.exec();
        product.reset();
    }
    SQLite::Statement movement(conn,
                               "INSERT INTO inventory_movements (product_id, movement_date, movement_type, quantity, "
                               "created_at) VALUES (?, '2024-06-01', 'sale', ?, '2024-06-01T12:00:00')");
    for (int m = 0; m < MOVEMENTS; ++m) {
        movement.bind(1, 1 + static_cast<int>(rng() % PRODUCTS));
        movement.bind(2, 1 + static_cast<int>(rng() % 3));
        movement.exec();
        movement.reset();
    }
    conn.exec(
        "INSERT INTO events (name, event_type, status, start_date, venue, city, state, created_at, updated_at) "
        "VALUES ('Bench Market', 'craft_market', 'active', '2025-06-07', 'Hall 3', 'Salem', 'OR', "
        "'2025-01-01T09:00:00', '2025-01-01T09:00:00')");
    write.commit();
}

const fs::path& events_dir() {
    static const fs::path dir =
        ensure_ledger_copy("pellix-bench-events", EVENTS_MARKER, marker_text(), [](store::Conn& conn) {
            // The cached ledger may predate the events module's tables.
            events::ensure_events_schema(conn);
            events::ensure_event_capture_schema(conn);
            store::set_setting(conn, "backup_retention", "10");
            store::set_setting(conn, "sales_tax_rate", "6.0");
            fill_events(conn);
        });
    return dir;
}

std::int64_t bench_event() {
    auto conn = store::get_conn();
    return conn.execAndGet("SELECT MAX(id) FROM events").getInt64();
}

// A new event for each import: the days of a pack count as imported for
// their event once they are in.
std::int64_t new_event() {
    auto conn = store::get_conn();
    conn.exec(
        "INSERT INTO events (name, event_type, status, start_date, created_at, updated_at) "
        "VALUES ('Bench Market', 'craft_market', 'active', '2025-06-07', '2025-01-01T09:00:00', "
        "'2025-01-01T09:00:00')");
    return conn.getLastInsertRowid();
}

// A results pack of DAYS days of SALES_PER_DAY sales over PACK_PRODUCTS
// products, inclusive tax at 6 %; each pack has an id of its own.
Record results_pack(std::int64_t event_id, int n) {
    Record days = Record::array();
    for (int d = 0; d < DAYS; ++d) {
        Record sales = Record::array();
        for (int s = 0; s < SALES_PER_DAY; ++s)
            sales.push_back(Record{{"product_id", 1 + (s + d * 7) % PACK_PRODUCTS},
                                   {"qty", 1 + s % 2},
                                   {"price_cents", 1060 + 100 * (s % 5)}});
        days.push_back(Record{{"date", fmt::format("2025-06-{:02}", 7 + d)}, {"sales", std::move(sales)}});
    }
    return Record{
        {"pack_type", "event_results"},
        {"pack_id", fmt::format("bench-{}-{}", std::chrono::steady_clock::now().time_since_epoch().count(), n)},
        {"event_id", event_id},
        {"tax", Record{{"mode", "inclusive"}, {"rate_pct", 6}}},
        {"days", std::move(days)}};
}

// The whole import, snapshots included; the snapshot of this folder alone is
// timed apart for its share (one per day of sales).
void BM_EventImport_3x300(benchmark::State& state) {
    events_dir();
    const int probes = 3;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < probes; ++i) store::backup_db();
    const double snapshot_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / probes;
    double total = 0;
    int n = 0;
    for (auto _ : state) {
        const Record pack = results_pack(new_event(), ++n);
        auto t = std::chrono::steady_clock::now();
        const Record summary = events::import_event_results(pack);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
        if (summary["orders_created"] != DAYS) {
            state.SkipWithError(("the pack was not imported whole: " + summary["errors"].dump()).c_str());
            break;
        }
        state.SetIterationTime(s);
        total += s;
    }
    state.counters["snapshot_ms"] = snapshot_s * 1000;
    state.counters["snapshots_share"] =
        state.iterations() ? DAYS * snapshot_s / (total / static_cast<double>(state.iterations())) : 0;
    state.counters["db_MB"] = static_cast<double>(fs::file_size(events_dir() / "pellix.db")) / 1e6;
}

void BM_EventLoadPack_2000(benchmark::State& state) {
    events_dir();
    const std::int64_t event_id = bench_event();
    auto conn = store::get_conn();
    for (auto _ : state) {
        auto t = std::chrono::steady_clock::now();
        const Record pack = events::build_event_load_pack(conn, event_id);
        benchmark::DoNotOptimize(pack.dump(2));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
        if (pack["inventory"].size() != PRODUCTS) state.SkipWithError("the catalogue is not whole");
    }
}

}  // namespace

BENCHMARK(BM_EventImport_3x300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_EventLoadPack_2000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace pellix::bench
