// Orders on the 200,000-entry ledger plus 20,000 orders of 5,000 customers
// (generated once into /tmp/pellix-bench-orders and reused): the list of the
// 100 newest with their shipment counts, one invoice PDF, creating a
// five-item order — through the server with the snapshot it takes, and the
// order's own work alone (checks, five movements, two entries) in one
// process — and the customer list, one customer's 200-order history and the
// typeahead.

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
#include "ledger_data.h"
#include "orders/orders.h"
#include "store/backups.h"
#include "store/db.h"

namespace pellix::bench {
namespace {

namespace fs = std::filesystem;

// These counts, like SEED, feed marker_text, so changing any of them makes the stored marker
// differ from the expected text.
constexpr int PRODUCTS = 200;
constexpr int ORDERS = 20000;
constexpr int CUSTOMERS = 5000;
// Customer 1 is the regular whose history is read: every hundredth order.
constexpr int REGULAR_EVERY = 100;
// A fixed seed gives mt19937 the same sequence of draws on every generation, so the same rows are
// built each time.
constexpr unsigned SEED = 20240611;
// This is the name of the marker file that ensure_ledger_copy compares with marker_text.
constexpr std::string_view ORDERS_MARKER = "pellix-bench-orders.txt";

// Each generation parameter gets one key=value line, so the text begins products=200, then
// orders=20000.
std::string marker_text() {
    return fmt::format("products={}\norders={}\ncustomers={}\nseed={}\n", PRODUCTS, ORDERS, CUSTOMERS, SEED);
}

// The order index is mapped linearly onto 1095 days from the start day, with the product taken in
// 64 bits and truncated. For example, i=10000 gives 10000*1095/20000 = 547 days in, and i=19999
// gives day 1094. Dates therefore never decrease as i grows.
std::string date_of(int i) {
    const auto start = std::chrono::sys_days{std::chrono::year{2023} / 1 / 1};
    const auto day = std::chrono::year_month_day{
        start + std::chrono::days{static_cast<int>(static_cast<std::int64_t>(i) * 1095 / ORDERS)}};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                       static_cast<unsigned>(day.day()));
}

// Customers, products, orders with one to five items, their sale movements
// and (for two orders in three) a shipment, written straight into the tables.
void fill_orders(store::Conn& conn) {
    // A single generator serves the whole fill, so every row depends on how many rng() calls came
    // before it. Adding, removing or reordering a draw changes all later rows.
    std::mt19937 rng(SEED);
    // Every insert below shares this one write, and they are kept only through the commit at the
    // end.
    store::Write write(conn);
    // Each statement is prepared once and rebound for every row. reset() after exec() is what
    // allows the next bind and exec.
    SQLite::Statement customer(conn,
                               "INSERT INTO customers (name, email, phone, state, country, created_at, updated_at) "
                               "VALUES (?, ?, ?, 'WA', 'US', '2023-01-01T09:00:00', '2023-01-01T09:00:00')");
    // Orders later store a customer number as customer_id directly. That matches these rows only
    // if they receive ids 1 to CUSTOMERS in insertion order.
    for (int c = 1; c <= CUSTOMERS; ++c) {
        // The name is zero-padded, so c=12 gives Customer 0012.
        customer.bind(1, fmt::format("Customer {:04}", c));
        customer.bind(2, fmt::format("c{}@example.com", c));
        customer.bind(3, fmt::format("555-{:04}", c));
        customer.exec();
        customer.reset();
    }
    SQLite::Statement product(conn,
                              "INSERT INTO products (sku, name, type, starting_qty, unit_cost, sale_price, "
                              "track_inventory, is_for_sale, is_active, created_at, updated_at) VALUES (?, ?, "
                              "'physical', 1000000, ?, ?, 1, 1, 1, '2023-01-01T09:00:00', '2023-01-01T09:00:00')");
    // Both vectors are indexed by product number 1..PRODUCTS, with slot 0 unused, and hold integer
    // cents.
    std::vector<int> cost(PRODUCTS + 1), price(PRODUCTS + 1);
    for (int p = 1; p <= PRODUCTS; ++p) {
        // Cost is 100..2099 cents. Price is two or three times cost, so a cost of 1500 gives a
        // price of 3000 or 4500.
        cost[p] = 100 + static_cast<int>(rng() % 2000);
        price[p] = cost[p] * (2 + static_cast<int>(rng() % 2));
        product.bind(1, fmt::format("ORD-{:04}", p));
        product.bind(2, fmt::format("Stock item {:04}", p));
        // The product columns take currency units as doubles, so cents are divided by 100: 1500
        // becomes 15.0.
        product.bind(3, cost[p] / 100.0);
        product.bind(4, price[p] / 100.0);
        product.exec();
        product.reset();
    }
    SQLite::Statement order(
        conn,
        "INSERT INTO orders (order_number, order_date, channel, customer_name, customer_email, "
        "is_taxable, subtotal_cents, shipping_charged_cents, sales_tax_cents, total_cents, "
        "payment_method, status, created_at, updated_at, customer_id) VALUES (?, ?, ?, ?, ?, 1, ?, ?, ?, "
        "?, 'stripe', 'completed', ?, ?, ?)");
    SQLite::Statement item(conn,
                           "INSERT INTO order_items (order_id, product_id, sku_snapshot, product_name_snapshot, "
                           "quantity, unit_price_cents, unit_cost_cents, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    SQLite::Statement movement(conn,
                               "INSERT INTO inventory_movements (product_id, movement_date, movement_type, quantity, "
                               "unit_cost_snapshot, sale_price_snapshot, reference, order_id, created_at) VALUES (?, "
                               "?, 'sale', ?, ?, ?, ?, ?, ?)");
    SQLite::Statement shipment(conn,
                               "INSERT INTO shipments (order_id, ship_date, carrier, tracking_number, postage_cents, "
                               "created_at) VALUES (?, ?, 'USPS', ?, 645, ?)");
    // One of these four channel names is drawn with rng() % 4 for each order.
    const char* channels[] = {"online", "etsy", "in_person", "shopify"};
    std::string last_date;
    int sequence = 0;
    for (int i = 0; i < ORDERS; ++i) {
        const std::string date = date_of(i);
        // Because dates never decrease with i, each day's orders are consecutive, and restarting
        // the count at 1 on a new date keeps numbers unique. With about 18 orders a day, {:03}
        // gives suffixes like 001 to 019.
        sequence = date == last_date ? sequence + 1 : 1;
        last_date = date;
        const std::string number =
            fmt::format("PX-{}{}{}-{:03}", date.substr(0, 4), date.substr(5, 2), date.substr(8, 2), sequence);
        // An order has 1 to 5 lines. The product is drawn independently for each line, so the same
        // product can appear twice in one order.
        const int lines = 1 + static_cast<int>(rng() % 5);
        std::vector<std::pair<int, int>> picked;
        std::int64_t subtotal = 0;
        for (int l = 0; l < lines; ++l) {
            const int p = 1 + static_cast<int>(rng() % PRODUCTS);
            const int qty = 1 + static_cast<int>(rng() % 3);
            picked.emplace_back(p, qty);
            subtotal += static_cast<std::int64_t>(price[p]) * qty;
        }
        // Shipping is 595 cents when rng() % 3 is non-zero, which happens two draws in three, and
        // 0 otherwise.
        const std::int64_t shipping = rng() % 3 ? 595 : 0;
        // Tax is 6% of the subtotal, truncated to whole cents: 4500 gives 270, and 4510 gives 270
        // too.
        const std::int64_t tax = subtotal * 6 / 100;
        const std::string stamp = date + "T12:00:00";
        order.bind(1, number);
        order.bind(2, date);
        order.bind(3, channels[rng() % 4]);
        // Orders 0, 100, 200 and so on go to customer 1, giving 200 orders in all. Every other
        // order draws from 2 + rng() % 4999, which is 2..5000.
        const int who = i % REGULAR_EVERY == 0 ? 1 : 2 + static_cast<int>(rng() % (CUSTOMERS - 1));
        order.bind(4, fmt::format("Customer {:04}", who));
        order.bind(5, fmt::format("c{}@example.com", who));
        order.bind(6, subtotal);
        order.bind(7, shipping);
        order.bind(8, tax);
        // The total is subtotal, shipping and tax added up; 4500 + 595 + 270 gives 5365.
        order.bind(9, subtotal + shipping + tax);
        order.bind(10, stamp);
        order.bind(11, stamp);
        order.bind(12, who);
        order.exec();
        order.reset();
        // This id must be read right after the order insert, before any item or movement insert
        // replaces the last rowid.
        const std::int64_t id = conn.getLastInsertRowid();
        for (const auto& [p, qty] : picked) {
            item.bind(1, id);
            item.bind(2, p);
            item.bind(3, fmt::format("ORD-{:04}", p));
            item.bind(4, fmt::format("Stock item {:04}", p));
            item.bind(5, qty);
            // Items keep prices in integer cents, while the movement snapshots below take the same
            // values as doubles divided by 100.
            item.bind(6, price[p]);
            item.bind(7, cost[p]);
            item.bind(8, stamp);
            item.exec();
            item.reset();
            movement.bind(1, p);
            movement.bind(2, date);
            movement.bind(3, qty);
            movement.bind(4, cost[p] / 100.0);
            movement.bind(5, price[p] / 100.0);
            // The order number is stored as the movement's reference, alongside the order id.
            movement.bind(6, number);
            movement.bind(7, id);
            movement.bind(8, stamp);
            movement.exec();
            movement.reset();
        }
        // This is a fresh draw, independent of the shipping charge. About two orders in three get
        // a shipment, whether or not shipping was charged.
        if (rng() % 3) {
            shipment.bind(1, id);
            shipment.bind(2, date);
            // The raw rng() value is zero-padded to 18 digits after a fixed prefix. A 32-bit draw
            // has at most 10 digits, so the padding fills the rest.
            shipment.bind(3, fmt::format("9400{:018}", rng()));
            shipment.bind(4, stamp);
            shipment.exec();
            shipment.reset();
        }
    }
    // A single commit for all of the roughly 20,000 orders and their items, movements and
    // shipments.
    write.commit();
}

// The orders folder: a copy of the 200,000-entry ledger with the orders
// added; reused while its marker matches.
const fs::path& orders_dir() {
    // A function-local static, so the folder is checked and filled at most once per process, on
    // the first call. The settings are written before fill_orders runs.
    static const fs::path dir =
        ensure_ledger_copy("pellix-bench-orders", ORDERS_MARKER, marker_text(), [](store::Conn& conn) {
            store::set_setting(conn, "backup_retention", "10");
            store::set_setting(conn, "enable_inventory", "1");
            fill_orders(conn);
        });
    // This runs on every call, not only the first, because other benchmarks in the same process
    // point the data directory elsewhere.
    base::set_data_dir(dir);
    return dir;
}

// The highest id is the last order fill_orders inserted, or one created by BM_Http_OrderCreate if
// that has already run on this folder.
std::int64_t newest_order() {
    auto conn = store::get_conn();
    return conn.execAndGet("SELECT MAX(id) FROM orders").getInt64();
}

// The orders folder is prepared and selected before the child server is started on it.
void run_orders_get(benchmark::State& state, const std::string& path) { run_child_get(state, orders_dir(), path); }

void BM_Http_Orders(benchmark::State& state) { run_orders_get(state, "/api/orders"); }
void BM_Http_Customers(benchmark::State& state) { run_orders_get(state, "/api/customers"); }
// This is customer 1's history, which holds the 200 orders assigned by REGULAR_EVERY.
void BM_Http_CustomerHistory(benchmark::State& state) { run_orders_get(state, "/api/customers/1"); }
void BM_Http_CustomerTypeahead(benchmark::State& state) {
    // %20 is an encoded space, so the query text is Customer 12.
    run_orders_get(state, "/api/customers/typeahead?q=Customer%2012");
}
void BM_Http_OrderInvoice(benchmark::State& state) {
    // The argument to run_orders_get is evaluated before that function calls orders_dir. Without
    // this line, newest_order would read before the data directory pointed at the orders folder.
    orders_dir();
    run_orders_get(state, fmt::format("/api/orders/{}/invoice.pdf", newest_order()));
}

// The item objects carry no surrounding brackets because they are spliced into "items":[...] in
// the request body. Products 1 to 5 take quantities 2, 1, 1, 3 and 1.
const char* FIVE_ITEMS = R"({"product_id":1,"quantity":2},{"product_id":2,"quantity":1},{"product_id":3,"quantity":1},)"
                         R"({"product_id":4,"quantity":3},{"product_id":5,"quantity":1})";

// A five-item order through the server (the snapshot comes first), and a
// snapshot of the same folder alone for its share.
void BM_Http_OrderCreate(benchmark::State& state) {
    const fs::path dir = orders_dir();
    // Doubled braces are literal braces for fmt; the single {} takes FIVE_ITEMS.
    const std::string body = fmt::format(
        R"({{"items":[{}],"channel":"online","payment_method":"stripe","customer_name":"Bench","is_taxable":true,)"
        R"("sales_tax":"3.10","shipping_charged":"5.95","discount":"2.00"}})",
        FIVE_ITEMS);
    // Three backups are timed together and averaged before the server starts, so they do not
    // overlap the posted orders.
    const int probes = 3;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < probes; ++i) store::backup_db();
    const double snapshot_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / probes;
    ChildServer server = start_child_server(dir);
    const std::string host = fmt::format("127.0.0.1:{}", server.port);
    httplib::Client client("127.0.0.1", server.port);
    // Origin carries the same host and port as Host.
    const httplib::Headers headers = {{"Host", host}, {"Origin", "http://" + host}};
    double total = 0;
    for (auto _ : state) {
        auto t = std::chrono::steady_clock::now();
        auto res = client.Post("/api/orders", headers, body, "application/json");
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
        // A failed or non-200 post ends the loop, and its time is neither recorded nor added to
        // total.
        if (!res || res->status != 200) {
            state.SkipWithError("the order was refused");
            break;
        }
        // Only the POST round trip counts toward the iteration time.
        state.SetIterationTime(s);
        total += s;
    }
    stop_child_server(server);
    state.counters["snapshot_ms"] = snapshot_s * 1000;
    // The share is snapshot time over mean post time, so 40 ms over a 50 ms average gives 0.8.
    // Zero iterations give 0 instead of a division by zero.
    state.counters["snapshot_share"] =
        state.iterations() ? snapshot_s / (total / static_cast<double>(state.iterations())) : 0;
    // The size is taken after the loop, so it includes whatever the posts added to the reused
    // folder.
    state.counters["db_MB"] = static_cast<double>(fs::file_size(dir / "pellix.db")) / 1e6;
}

// The order's own work: the checks, the five movements and the two entries,
// inside a write without a snapshot that is rolled back, so the folder stays
// as it was.
void BM_OrderCreate_OwnWork(benchmark::State& state) {
    // Only the data directory is needed here; no server is started.
    orders_dir();
    auto conn = store::get_conn();
    // inside_callers_write is set because each create_order call runs within the Write opened in
    // the loop below.
    orders::NewOrder order{.channel = "online",
                           .customer_name = "Bench",
                           .is_taxable = true,
                           .payment_method = "stripe",
                           .shipping_charged_cents = 595,
                           .sales_tax_cents = 310,
                           .inside_callers_write = true};
    // Quantities are 1 + p % 3, so products 1 to 5 get 2, 3, 1, 2 and 3.
    for (int p = 1; p <= 5; ++p) order.items.push_back({.product_id = p, .quantity = 1 + p % 3});
    // 200 cents matches the "2.00" discount in the HTTP body.
    order.discount_cents = 200;
    for (auto _ : state) {
        auto t = std::chrono::steady_clock::now();
        {
            // Snapshot::Skip keeps the backup out of the timed work. The write is never committed
            // before the scope closes.
            store::Write write(conn, store::Snapshot::Skip);
            benchmark::DoNotOptimize(orders::create_order(conn, order));
        }  // rolled back
        // The clock is read after the inner scope closes, so the rollback is part of each
        // iteration's time.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
    }
}

}  // namespace

// These wrappers let the tax benchmarks build a folder that also holds these orders and compare it
// with the same marker.
void add_bench_orders(store::Conn& conn) { fill_orders(conn); }
std::string bench_orders_marker() { return marker_text(); }

BENCHMARK(BM_Http_Orders)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Http_Customers)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Http_CustomerHistory)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Http_CustomerTypeahead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Http_OrderInvoice)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
// Each of the 10 iterations adds one more order to the reused folder.
BENCHMARK(BM_Http_OrderCreate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
// Nothing is kept between iterations, so 50 runs leave the folder unchanged.
BENCHMARK(BM_OrderCreate_OwnWork)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace pellix::bench
