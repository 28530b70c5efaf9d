// The product catalogue at a busy seller's scale: 2,000 products with
// 500,000 inventory movements over three years, on a data folder of its own
// (generated once into /tmp/pellix-bench-catalogue and reused): the product
// list with on-hand and value, low stock, the year's product profitability,
// and one movement written through the server with the snapshot it takes.

#include <SQLiteCpp/Statement.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/files.h"
#include "harness.h"
#include "store/backups.h"
#include "store/db.h"

namespace pellix::bench {
namespace {

namespace fs = std::filesystem;

// These values feed marker_text, so changing one makes the stored marker differ and the catalogue
// is rebuilt.
constexpr int PRODUCTS = 2000;
constexpr int MOVEMENTS = 500000;
constexpr unsigned SEED = 20240611;
constexpr std::string_view CATALOGUE_MARKER = "pellix-bench-catalogue.txt";

// One movement type and its chance of being drawn.
struct Kind {
    const char* name;
    // The eight weights add up to exactly 100, so every roll from 0..99 lands on a kind.
    int weight;  // out of 100
};
// Mostly sales; stock comes in by purchase and production.
constexpr Kind KINDS[] = {{"sale", 60},  {"purchase", 15}, {"production", 10}, {"giveaway", 5},
                          {"return", 4}, {"damage", 2},    {"loss", 1},        {"adjustment", 3}};

// The marker holds one key=value line per parameter that shapes the generated rows.
std::string marker_text() { return fmt::format("products={}\nmovements={}\nseed={}\n", PRODUCTS, MOVEMENTS, SEED); }

// Products and movements written straight into the tables, in one write.
void fill_catalogue(store::Conn& conn) {
    // The same seed and a single generator make the catalogue identical on every rebuild, provided
    // the draws stay in this order.
    std::mt19937 rng(SEED);
    store::Write write(conn);
    SQLite::Statement product(conn,
                              "INSERT INTO products (sku, name, type, category, starting_qty, unit_cost, sale_price, "
                              "reorder_point, track_inventory, is_for_sale, is_active, created_at, updated_at) "
                              "VALUES (?, ?, 'physical', ?, ?, ?, ?, ?, 1, 1, ?, '2023-01-01T09:00:00', "
                              "'2023-01-01T09:00:00')");
    // Unlike the orders fill, these hold currency units as doubles, indexed by product number with
    // slot 0 unused.
    std::vector<double> cost(PRODUCTS + 1), price(PRODUCTS + 1);
    for (int p = 1; p <= PRODUCTS; ++p) {
        // Cost ranges over 1.00..40.99: 100 + rng() % 4000 cents, divided by 100.
        cost[p] = static_cast<double>(100 + rng() % 4000) / 100;
        // Price is cost times 1.80..2.99, rounded to whole cents. A cost of 10.00 with a factor of
        // 250 gives round(2500) / 100 = 25.00.
        price[p] = std::round(cost[p] * (180 + rng() % 120)) / 100;
        product.bind(1, fmt::format("SKU-{:05}", p));
        product.bind(2, fmt::format("Product {:05}", p));
        // p % 25 spreads products over 25 categories, numbered 0..24.
        product.bind(3, fmt::format("Category {}", p % 25));
        // Starting quantity is 50..549, and the reorder point on the line after is 5..64.
        product.bind(4, static_cast<int>(50 + rng() % 500));
        product.bind(5, cost[p]);
        product.bind(6, price[p]);
        product.bind(7, static_cast<int>(5 + rng() % 60));
        // This binds is_active: one draw in twenty makes the product inactive.
        product.bind(8, rng() % 20 == 0 ? 0 : 1);
        product.exec();
        product.reset();
    }
    SQLite::Statement movement(conn,
                               "INSERT INTO inventory_movements (product_id, movement_date, movement_type, quantity, "
                               "unit_cost_snapshot, sale_price_snapshot, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)");
    const auto start = std::chrono::sys_days{std::chrono::year{2023} / 1 / 1};
    for (int i = 0; i < MOVEMENTS; ++i) {
        const int p = 1 + static_cast<int>(rng() % PRODUCTS);
        // Each weight is subtracted in turn until the roll falls below one. A roll of 80 leaves 20
        // after sale, which is not below 15, then 5 after purchase, which is below 10, so the kind
        // is production.
        int roll = static_cast<int>(rng() % 100);
        const Kind* kind = &KINDS[0];
        for (const Kind& k : KINDS) {
            if (roll < k.weight) {
                kind = &k;
                break;
            }
            roll -= k.weight;
        }
        // As in the orders fill, movements are spread linearly over 1095 days: i=250000 gives
        // 250000*1095/500000 = 547 days in.
        const auto day = std::chrono::year_month_day{
            start + std::chrono::days{static_cast<int>(static_cast<std::int64_t>(i) * 1095 / MOVEMENTS)}};
        const std::string date = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()),
                                             static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
        // Purchases bring in 1..40 units; every other kind moves 1..4.
        int qty = 1 + static_cast<int>(rng() % (std::string_view(kind->name) == "purchase" ? 40 : 4));
        // About half of the adjustments get a negative quantity; every other kind stays positive.
        if (std::string_view(kind->name) == "adjustment" && rng() % 2) qty = -qty;
        movement.bind(1, p);
        movement.bind(2, date);
        movement.bind(3, kind->name);
        movement.bind(4, qty);
        movement.bind(5, cost[p]);
        movement.bind(6, price[p]);
        movement.bind(7, date + "T12:00:00");
        movement.exec();
        movement.reset();
    }
    // All 2,000 products and 500,000 movements are committed together.
    write.commit();
}

// The catalogue folder, made on first use (a small ledger with setup done,
// then the products and movements); reused while its marker matches.
const fs::path& catalogue_dir() {
    // This runs once per process. A missing marker file reads as an empty string, which never
    // equals marker_text, so that case also rebuilds.
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / "pellix-bench-catalogue";
        std::ifstream in(d / CATALOGUE_MARKER);
        std::string cached((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (cached != marker_text()) {
            // Only this benchmark writes here.
            fs::remove_all(d);
            generate_ledger(d, 2500, SEED);
            auto conn = store::get_conn();
            fill_catalogue(conn);
            // The marker is written last, so a run that stops mid-fill leaves no matching marker
            // and the next run rebuilds.
            std::ofstream(d / CATALOGUE_MARKER) << marker_text();
        }
        base::set_data_dir(d);
        return d;
    }();
    // This is set on every call, because other benchmarks switch the data directory between runs.
    base::set_data_dir(dir);
    return dir;
}

// A single child server serves every iteration. The client is scoped so its connection closes
// before the server is stopped.
void run_catalogue_get(benchmark::State& state, const std::string& path) {
    ChildServer server = start_child_server(catalogue_dir());
    size_t bytes = 0;
    {
        LocalClient client(server.port);
        for (auto _ : state) {
            auto t = std::chrono::steady_clock::now();
            // Only the last answer's size is kept; it is reported as answer_kB.
            bytes = client.get(path).size();
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
        }
    }
    stop_child_server(server);
    state.counters["answer_kB"] = static_cast<double>(bytes) / 1000;
}

void BM_Http_Products(benchmark::State& state) { run_catalogue_get(state, "/api/products"); }
void BM_Http_LowStock(benchmark::State& state) { run_catalogue_get(state, "/api/inventory/low-stock"); }
void BM_Http_ProductProfitability(benchmark::State& state) {
    // The query covers the whole last year of the three the generated movements span.
    run_catalogue_get(state, "/api/reports/product-profitability?date_from=2025-01-01&date_to=2025-12-31");
}

// One purchase movement through the server (the snapshot comes first), and
// a snapshot of the same folder alone for its share.
void BM_Http_MovementWrite(benchmark::State& state) {
    const fs::path dir = catalogue_dir();
    // The settings write and the product lookup use a short-lived connection that is closed before
    // the snapshot probes and the server start.
    std::int64_t product = 0;
    {
        auto conn = store::get_conn();
        store::set_setting(conn, "backup_retention", "10");
        // The product with the lowest id among active ones is chosen; the one-in-twenty inactive
        // products are skipped.
        product = conn.execAndGet("SELECT MIN(id) FROM products WHERE is_active = 1").getInt64();
    }
    const std::string body =
        fmt::format(R"({{"product_id":{},"movement_type":"purchase","quantity":3,"notes":"bench"}})", product);
    const int probes = 3;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < probes; ++i) store::backup_db();
    // The three backups are averaged, as in the order benchmark, and taken before the server
    // starts.
    const double snapshot_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / probes;
    ChildServer server = start_child_server(dir);
    const int port = server.port;
    const std::string host = fmt::format("127.0.0.1:{}", port);
    httplib::Client client("127.0.0.1", port);
    const httplib::Headers headers = {{"Host", host}, {"Origin", "http://" + host}};
    double total = 0;
    for (auto _ : state) {
        auto t = std::chrono::steady_clock::now();
        auto res = client.Post("/api/movements", headers, body, "application/json");
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
        if (!res || res->status != 200) state.SkipWithError("the movement was refused");
        state.SetIterationTime(s);
        total += s;
    }
    stop_child_server(server);
    state.counters["snapshot_ms"] = snapshot_s * 1000;
    // Mean snapshot time over mean post time, with zero iterations giving 0.
    state.counters["snapshot_share"] =
        state.iterations() ? snapshot_s / (total / static_cast<double>(state.iterations())) : 0;
    state.counters["db_MB"] = static_cast<double>(fs::file_size(dir / "pellix.db")) / 1e6;
}

}  // namespace

BENCHMARK(BM_Http_Products)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Http_LowStock)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Http_ProductProfitability)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
// Ten posts, each adding a movement to the reused folder.
BENCHMARK(BM_Http_MovementWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace pellix::bench
