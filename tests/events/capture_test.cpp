// Field capture on a real database: the load pack, the results import (its
// refusals, the tax modes, failures that leave the pack unlogged, resends),
// the cash summary and the settlement of the drawer.

#include "events/capture.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/dates.h"
#include "events/events.h"
#include "ledger/accounting.h"
#include "orders/orders.h"
#include "products/products.h"
#include "store/db.h"
#include "support/db_checks.h"
#include "support/temp_data.h"

namespace pellix::events {
namespace {

using testing::posting_lines;
using testing::rows_text;
using testing::snapshot_count;
using testing::validation_error_of;

constexpr char NOW[] = "2025-03-10T09:00:00";
constexpr const char* DAY = "2025-03-08";

// Counts the rows of one table. The name is pasted into the SQL text, so only the fixed table
// names used in these tests go here.
std::int64_t count(const std::string& table) {
    auto conn = store::get_conn();
    SQLite::Statement q(conn, "SELECT COUNT(*) FROM " + table);
    q.executeStep();
    return q.getColumn(0).getInt64();
}

// Dumps every table an import can write to, plus the snapshot count. Comparing the text from
// before and after a call proves that a refused or repeated import changed nothing at all.
std::string books() {
    auto conn = store::get_conn();
    return rows_text(conn, {"events", "event_sales", "event_expenses", "orders", "order_items", "inventory_movements",
                            "mileage_logs", "expenses", "transactions", "postings", "event_import_log"}) +
           "snapshots: " + std::to_string(snapshot_count());
}

// One sale line. The price is per unit: in the tax test, two units at 1060 make 2120 gross. Lines
// are taxable unless false is passed.
Record sale(std::int64_t product_id, std::int64_t qty, std::int64_t price_cents, bool taxable = true) {
    return Record{{"product_id", product_id}, {"qty", qty}, {"price_cents", price_cents}, {"taxable", taxable}};
}

// Fixture whose helpers create products, events and results packs. Each helper returns the id read
// back from the created row, so tests can refer to rows without assuming how they are numbered.
class Capture : public testing::ClockedDb<NOW> {
protected:
    // Full-control form of the product helper, for tests that set promo, for-sale or taxable
    // flags.
    std::int64_t product(products::ProductFields fields) {
        auto conn = store::get_conn();
        return products::create_product(conn, fields)["id"].get<std::int64_t>();
    }
    // For sale at `price` dollars, costing nothing unless said.
    std::int64_t product(const std::string& sku, std::int64_t on_hand, double price = 10.0, double cost = 0.0) {
        // The name is built from the sku, so each test only has to keep its skus distinct.
        return product(
            {.sku = sku, .name = "Item " + sku, .starting_qty = on_hand, .unit_cost = cost, .sale_price = price});
    }
    // Tests that make several events pass their own names, such as the tax mode, so each event can
    // be told apart in failure output.
    std::int64_t event(const std::string& name = "Spring Fair") {
        auto conn = store::get_conn();
        return create_event(conn, {.name = name})["id"].get<std::int64_t>();
    }

    // A results pack of one event whose members the test adds.
    static Record pack(std::int64_t event_id, const std::string& pack_id = "pack-1") {
        // These three keys are exactly what the envelope checks require. The pack_type must be
        // "event_results", pack_id must be non-blank, and event_id must name an existing event
        // greater than 0.
        return Record{{"pack_type", "event_results"}, {"pack_id", pack_id}, {"event_id", event_id}};
    }
    // One dated day of a pack. Every day uses DAY, and comps default to an empty list.
    static Record day(Record sales, Record comps = Record::array()) {
        return Record{{"date", DAY}, {"sales", std::move(sales)}, {"comps", std::move(comps)}};
    }
};

// The load pack lists for-sale and promo items, but leaves out products that are neither, and
// archived products. Money is turned into cents: 12.5 becomes 1250 and 0.35 becomes 35.
TEST_F(Capture, LoadPackOfASmallCatalogue) {
    {
        auto conn = store::get_conn();
        store::Write w(conn);
        // The rate is committed in its own write before the pack is built. The pack then reports
        // it as tax.rate_pct 6.25.
        store::set_setting(conn, "sales_tax_rate", "6.25");
        w.commit();
    }
    auto conn = store::get_conn();
    // The state is given in lowercase. The pack shows it as "OR", both in location ("Hall 3, OR")
    // and in tax.home_state.
    const std::int64_t id =
        create_event(conn, {.name = "Spring Fair", .start_date = "2025-04-05", .venue = "Hall 3", .state = "or"})["id"]
            .get<std::int64_t>();
    const auto zeta =
        product({.sku = "Z1", .name = "Zeta mug", .starting_qty = 5, .unit_cost = 4.0, .sale_price = 12.5});
    const auto apple = product(
        {.sku = "A1", .name = "apple pin", .starting_qty = 9, .unit_cost = 0.35, .sale_price = 3.0, .taxable = false});
    const auto sticker = product({.sku = "S1",
                                  .name = "Sticker",
                                  .starting_qty = 100,
                                  .unit_cost = 0.1,
                                  .sale_price = 0.0,
                                  .is_for_sale = false,
                                  .is_promo_item = true,
                                  .taxable = false});
    // Neither for sale nor promo, so it is absent from the expected inventory.
    product({.sku = "N1", .name = "Display rack", .starting_qty = 1, .sale_price = 0.0, .is_for_sale = false});
    // Archived right after it is created, so it is also absent, even though it has stock and a
    // price.
    const auto archived = product("X1", 3);
    products::archive_product(conn, archived);
    // The damage of 1 is why Zeta's on_hand is 4 in the pack, not the starting 5.
    products::create_movement(conn, {.product_id = zeta, .movement_type = "damage", .quantity = 1});

    // The inventory runs Sticker, Zeta mug, apple pin, which is the byte order of the names:
    // uppercase sorts before lowercase.
    const Record expected = Record::parse(R"({
      "pack_type": "event_load", "schema_version": 1, "generated_at": "2025-03-10T09:00:00",
      "event": {"id": )" + std::to_string(id) +
                                          R"(, "name": "Spring Fair", "event_date": "2025-04-05",
                "location": "Hall 3, OR"},
      "tax": {"mode": "inclusive", "rate_pct": 6.25, "default_taxable": true, "home_state": "OR"},
      "inventory": [
        {"product_id": )" + std::to_string(sticker) +
                                          R"(, "sku": "S1", "name": "Sticker", "price_cents": 0,
         "unit_cost_cents": 10, "taxable": false, "is_promo_item": true, "on_hand": 100},
        {"product_id": )" + std::to_string(zeta) +
                                          R"(, "sku": "Z1", "name": "Zeta mug", "price_cents": 1250,
         "unit_cost_cents": 400, "taxable": true, "is_promo_item": false, "on_hand": 4},
        {"product_id": )" + std::to_string(apple) +
                                          R"(, "sku": "A1", "name": "apple pin", "price_cents": 300,
         "unit_cost_cents": 35, "taxable": false, "is_promo_item": false, "on_hand": 9}]})");
    // Compares the serialised text rather than the records, so the expected literal must match
    // what is dumped exactly.
    EXPECT_EQ(build_event_load_pack(conn, id).dump(), expected.dump());
    // id + 1 names no event, so the build is refused rather than returning an empty pack.
    EXPECT_EQ(validation_error_of([&] { build_event_load_pack(conn, id + 1); }), "Event not found.");
}

TEST_F(Capture, EnvelopeAndCheckRefusalsWriteNothing) {
    const auto ev = event();
    const auto mug = product("MUG", 5);
    const auto old = product("ARC", 5);
    {
        auto conn = store::get_conn();
        products::archive_product(conn, old);
    }
    // Copies the base pack with one key replaced, so each case breaks exactly one thing.
    const auto with = [&](const std::string& key, Record value) {
        Record p = pack(ev);
        p[key] = std::move(value);
        return p;
    };
    struct Case {
        const char* what;
        Record pack;
        std::string message;
    };
    // Only qty is swapped, to a word, so the sale fails the number check and not the product
    // check.
    Record worded_qty = sale(mug, 1, 1000);
    worded_qty["qty"] = "two";
    // Removing the keys outright tests their absence. This is separate from the blank pack id and
    // the event_id of 0, which are rejected with the same messages.
    Record no_id = pack(ev);
    no_id.erase("pack_id");
    Record no_event = pack(ev);
    no_event.erase("event_id");
    // The "beyond stock" case sells 3 and comps 3 of MUG. Sales and comps are summed against
    // stock, and 6 is more than the 5 on hand.
    const std::vector<Case> cases = {
        {"not a record", Record::array(), "Not an event_results pack."},
        {"load pack", with("pack_type", "event_load"), "Not an event_results pack."},
        {"no pack id", no_id, "Results pack is missing a pack_id (needed to prevent double-import)."},
        {"blank pack id", with("pack_id", "  "),
         "Results pack is missing a pack_id (needed to prevent double-import)."},
        {"no event", no_event, "Results pack is missing event_id."},
        {"event 0", with("event_id", 0), "Results pack is missing event_id."},
        {"unknown event", with("event_id", ev + 1), "Event not found for this results pack."},
        {"sale qty 0", with("days", Record::array({day(Record::array({sale(mug, 0, 1000)}))})),
         "Each sale needs a product_id and positive qty."},
        {"comp product 0",
         with("days", Record::array({day(Record::array(), Record::array({{{"product_id", 0}, {"qty", 1}}}))})),
         "Each comp needs a product_id and positive qty."},
        {"unknown product", with("days", Record::array({day(Record::array({sale(999, 1, 1000)}))})),
         "Product id 999 from the pack was not found."},
        {"archived product", with("days", Record::array({day(Record::array({sale(old, 1, 1000)}))})),
         "Product ARC is archived — can't import sales for it."},
        {"beyond stock",
         with("days", Record::array({day(Record::array({sale(mug, 3, 1000)}),
                                         Record::array({{{"product_id", mug}, {"qty", 3}}}))})),
         "Pack sells/comps 6 of MUG but only 5 on hand. Fix inventory or the pack."},
        {"qty not a number", with("days", Record::array({day(Record::array({worded_qty}))})),
         "qty must be a whole number."},
        {"bad date", with("days", Record::array({{{"date", "soon"}}})), "date must be a date (YYYY-MM-DD)."},
        {"days not a list", with("days", "monday"), "days must be a list."},
        {"miles not a number", with("mileage", Record::array({{{"miles", "far"}}})), "miles must be a number."},
        {"rate not a number", with("tax", Record{{"rate_pct", "six"}}), "rate_pct must be a number."},
    };
    // Taken once before all cases, so a write left behind by any single case shows up in the final
    // check.
    const std::string before = books();
    for (const Case& c : cases)
        EXPECT_EQ(validation_error_of([&] { import_event_results(c.pack); }), c.message) << c.what;
    // No refusal wrote a row or took a snapshot.
    EXPECT_EQ(books(), before);
}

// Worked numbers at 6%. Inclusive: 2 × 1060 = 2120 gross, which splits into 2000 of subtotal and
// 120 of tax. Add: the taxable 1000 gets 60, and the untaxed 500 gets none, giving 1500 + 60.
// Uppercase INCLUSIVE is accepted, giving 1000 + 60 plus the untaxed 500. None: the whole 2120 is
// subtotal.
TEST_F(Capture, TaxModesGiveTheOrderAndTheEventSale) {
    struct Case {
        const char* mode;
        std::vector<Record> sales;
        std::int64_t subtotal;
        std::int64_t tax;
    };
    const auto item = product("MUG", 50);
    const std::vector<Case> cases = {
        {"inclusive", {sale(item, 2, 1060)}, 2000, 120},
        {"add", {sale(item, 1, 1000), sale(item, 1, 500, false)}, 1500, 60},
        // An untaxed line keeps its price in inclusive mode.
        {"INCLUSIVE", {sale(item, 1, 1060), sale(item, 1, 500, false)}, 1500, 60},
        {"none", {sale(item, 2, 1060)}, 2120, 0},
    };
    for (const Case& c : cases) {
        // Each case has its own event and pack id, so no pack is treated as already imported by an
        // earlier case.
        const auto ev = event(c.mode);
        Record p = pack(ev, std::string("tax-") + c.mode);
        p["tax"] = Record{{"mode", c.mode}, {"rate_pct", 6}};
        p["days"] = Record::array({day(c.sales)});
        const Record summary = import_event_results(p);
        // ASSERT stops the case before indexing summary["orders"][0] when the import failed.
        ASSERT_EQ(summary["errors"], Record::array()) << c.mode;
        ASSERT_EQ(summary["orders"].size(), 1u) << c.mode;
        auto conn = store::get_conn();
        const Record order = orders::get_order(conn, summary["orders"][0]["id"].get<std::int64_t>());
        EXPECT_EQ(order["subtotal_cents"], c.subtotal) << c.mode;
        EXPECT_EQ(order["sales_tax_cents"], c.tax) << c.mode;
        // is_taxable is true exactly when some tax was charged, so it is false for the "none"
        // mode.
        EXPECT_EQ(order["is_taxable"], c.tax > 0) << c.mode;
        EXPECT_EQ(order["channel"], "in_person");
        EXPECT_EQ(order["payment_method"], "cash");
        EXPECT_EQ(order["customer_name"], "In-person (event)");
        EXPECT_EQ(order["notes"], std::string("Cash event sales ") + DAY);
        // Cash sales are the order's full total, with tax included, while the event sale and
        // revenue keep only the subtotal.
        EXPECT_EQ(summary["cash_sales_cents"], c.subtotal + c.tax) << c.mode;
        EXPECT_EQ(summary["orders"][0]["total"], static_cast<double>(c.subtotal + c.tax) / 100) << c.mode;
        EXPECT_EQ(summary["tax_collected"], static_cast<double>(c.tax) / 100) << c.mode;
        const Record e = get_event(conn, ev);
        ASSERT_EQ(e["sales"].size(), 1u);
        EXPECT_EQ(e["sales"][0]["amount_cents"], c.subtotal) << c.mode;
        EXPECT_EQ(e["sales"][0]["tax_cents"], c.tax) << c.mode;
        EXPECT_EQ(e["sales"][0]["channel"], "cash");
        EXPECT_EQ(e["sales"][0]["order_id"], order["id"]);
        EXPECT_EQ(e["actual_revenue_cents"], c.subtotal);
    }
    // 21.20 for the inclusive example.
    auto conn = store::get_conn();
    // Relies on the inclusive case having created the first order row, with id 1.
    EXPECT_EQ(orders::get_order(conn, 1)["total"], 21.2);
}

TEST_F(Capture, AFailingDayLeavesThePackUnlogged) {
    const auto plain = product("PLAIN", 5);
    struct Case {
        std::int64_t price_cents;
        std::string error;
    };
    // A zero price on a product that is not promo is refused. In the second case, 2 ×
    // 9,000,000,000,000,000,000 cents goes past the int64 maximum of about 9.22e18, which is what
    // gives "too large".
    for (const Case& c : std::vector<Case>{{0, "PLAIN is zero-dollar. Mark it promo first or enter a real sale price."},
                                           {9'000'000'000'000'000'000, "Order amounts are too large."}}) {
        const auto ev = event();
        // The pack id is taken from the price, so the two failing packs never share a log key.
        Record p = pack(ev, "pack-" + std::to_string(c.price_cents));
        p["tax"] = Record{{"mode", "add"}, {"rate_pct", 6}};
        p["days"] = Record::array({day(Record::array({sale(plain, 2, c.price_cents)}))});
        const Record summary = import_event_results(p);
        EXPECT_EQ(summary["ok"], false);
        // Day errors are prefixed with "Order for", the date and a colon.
        EXPECT_EQ(summary["errors"], Record::array({std::string("Order for ") + DAY + ": " + c.error}));
        EXPECT_EQ(summary["logged"], false);
        EXPECT_EQ(summary["already_imported"], false);
    }
    // Neither failure leaves a log entry, an order or an event sale behind.
    EXPECT_EQ(count("event_import_log"), 0);
    EXPECT_EQ(count("orders"), 0);
    EXPECT_EQ(count("event_sales"), 0);
}

TEST_F(Capture, APartialImportIsCompletedByAResend) {
    const auto ev = event();
    const auto mug = product("MUG", 10);
    Record p = pack(ev);
    p["days"] = Record::array({day(Record::array({sale(mug, 2, 1000)}),
                                   Record::array({{{"product_id", mug}, {"qty", 1}, {"reason", " fan "}}}))});
    // The 12.5-mile round trip is stored as 25.0 miles, with its destination trimmed. The two bare
    // 3-mile trips get "Event" as their end location.
    p["mileage"] = Record::array({{{"date", DAY}, {"miles", 12.5}, {"is_round_trip", true}, {"destination", " Salem "}},
                                  {{"date", DAY}, {"miles", 3}},
                                  {{"date", DAY}, {"miles", 3}}});
    p["cash_out"] =
        Record::array({{{"date", DAY}, {"amount_cents", 1234}, {"category", "Shop Supplies"}, {"note", "Ice"}}});

    // No expense account at all: the cash-out fails, everything else goes in.
    const auto expense_accounts = [](int active) {
        auto conn = store::get_conn();
        SQLite::Statement q(conn, "UPDATE accounts SET is_active = ? WHERE account_type = 'expense'");
        q.bind(1, active);
        q.exec();
    };
    expense_accounts(0);
    const Record first = import_event_results(p);
    EXPECT_EQ(first["errors"], Record::array({"Cash-out (Shop Supplies): No expense account available."}));
    EXPECT_EQ(first["ok"], false);
    EXPECT_EQ(first["logged"], false);
    // The failed cash-out does not stop the day's sales from becoming an order, or the comp from
    // being recorded.
    EXPECT_EQ(first["orders_created"], 1);
    EXPECT_EQ(first["comps_units"], 1);
    // Two identical trips of one new pack are both logged.
    EXPECT_EQ(first["mileage_entries"], 3);
    {
        auto conn = store::get_conn();
        SQLite::Statement q(conn, "SELECT miles, end_location, business_purpose FROM mileage_logs ORDER BY id");
        ASSERT_TRUE(q.executeStep());
        EXPECT_EQ(q.getColumn(0).getDouble(), 25.0);
        EXPECT_EQ(q.getColumn(1).getString(), "Salem");
        EXPECT_EQ(q.getColumn(2).getString(), "Event / vendor table");
        ASSERT_TRUE(q.executeStep());
        EXPECT_EQ(q.getColumn(1).getString(), "Event");
        SQLite::Statement m(
            conn, "SELECT reason, reference, notes FROM inventory_movements WHERE movement_type = 'giveaway'");
        ASSERT_TRUE(m.executeStep());
        EXPECT_EQ(m.getColumn(0).getString(), "Event comp / giveaway");
        EXPECT_EQ(m.getColumn(1).getString(), "event:" + std::to_string(ev));
        EXPECT_EQ(m.getColumn(2).getString(), "fan");
    }

    // Accounts are back on and the same unlogged pack is resent. Parts that are already in are
    // skipped, and only the cash-out is written.
    expense_accounts(1);
    const Record second = import_event_results(p);
    EXPECT_EQ(second["errors"], Record::array());
    EXPECT_EQ(second["ok"], true);
    EXPECT_EQ(second["logged"], true);
    EXPECT_EQ(second["orders_created"], 0);
    EXPECT_EQ(second["cash_out_entries"], 1);
    // Skips are listed as sales, then comps, then one entry per mileage row. Both identical trips
    // are reported, each under its end location.
    EXPECT_EQ(second["skipped"], Record::array({std::string("sales ") + DAY + " (already imported)",
                                                std::string("comps ") + DAY + " (already imported)",
                                                std::string("mileage ") + DAY + " Salem (already logged)",
                                                std::string("mileage ") + DAY + " Event (already logged)",
                                                std::string("mileage ") + DAY + " Event (already logged)"}));
    // Still one order and three trips, so the resend doubled nothing.
    EXPECT_EQ(count("orders"), 1);
    EXPECT_EQ(count("mileage_logs"), 3);
    auto conn = store::get_conn();
    const Record e = get_event(conn, ev);
    // The cash-out becomes an event expense with the note as vendor. Its expenses row has
    // "Expenses:" added in front of the category and cash as the payment method.
    ASSERT_EQ(e["expenses"].size(), 1u);
    EXPECT_EQ(e["expenses"][0]["vendor"], "Ice");
    EXPECT_EQ(e["expenses"][0]["amount_cents"], 1234);
    EXPECT_EQ(e["expenses"][0]["notes"], "Imported from event capture — attach receipt.");
    SQLite::Statement x(conn, "SELECT category, payment_method, notes FROM expenses");
    ASSERT_TRUE(x.executeStep());
    EXPECT_EQ(x.getColumn(0).getString(), "Expenses:Shop Supplies");
    EXPECT_EQ(x.getColumn(1).getString(), "cash");
    EXPECT_EQ(x.getColumn(2).getString(), "Ice");

    // Logged: a resend answers the stored summary and writes nothing.
    const std::string before = books();
    Record third = import_event_results(p);
    EXPECT_EQ(third["already_imported"], true);
    // Only the already_imported flag differs. Every other field is the summary that was stored by
    // the logged second import.
    third.erase("already_imported");
    Record stored = second;
    stored.erase("already_imported");
    EXPECT_EQ(third, stored);
    EXPECT_EQ(books(), before);
}

// Two events share one date and one product. Neither import is skipped, so imports are told apart
// by event and not by date alone.
TEST_F(Capture, TwoEventsOnOneDateEachImportTheirSales) {
    const auto mug = product("MUG", 10);
    for (const auto& [name, pack_id] : {std::pair{"Fair", "a"}, std::pair{"Market", "b"}}) {
        const auto ev = event(name);
        Record p = pack(ev, pack_id);
        p["days"] = Record::array({day(Record::array({sale(mug, 1, 1000)}))});
        const Record summary = import_event_results(p);
        EXPECT_EQ(summary["skipped"], Record::array()) << name;
        EXPECT_EQ(summary["orders_created"], 1) << name;
        auto conn = store::get_conn();
        EXPECT_EQ(get_event(conn, ev)["actual_revenue_cents"], 1000) << name;
    }
    EXPECT_EQ(count("orders"), 2);
}

// Settlement tests share one product, ART with 100 in stock, and build events whose drawer is
// expected to hold 25000 cents.
class Settlement : public Capture {
protected:
    // An event whose drawer should hold 250.00: 260.00 of sales, 10.00 paid out.
    std::int64_t event_expecting_250() {
        // The counter gives each call its own event name and pack id, so repeated calls in one
        // test all import.
        const auto ev = event("Fair " + std::to_string(++events_));
        Record p = pack(ev, "drawer-" + std::to_string(events_));
        // With tax mode none, the 26000 sale is all cash sales: 26000 − 1000 of cash-out = 25000
        // expected.
        p["tax"] = Record{{"mode", "none"}};
        p["days"] = Record::array({day(Record::array({sale(item_, 1, 26000)}))});
        p["cash_out"] = Record::array({{{"date", DAY}, {"amount_cents", 1000}, {"category", "Supplies"}}});
        // A failed import here is reported as an expectation failure, but the event id is still
        // returned.
        EXPECT_EQ(import_event_results(p)["errors"], Record::array());
        return ev;
    }
    // Returns an empty list when the settlement posted no transaction, so an exact count compares
    // equal to {}.
    std::vector<std::string> lines(const Record& result) {
        if (result["settlement_txn_id"].is_null()) return {};
        auto conn = store::get_conn();
        return posting_lines(ledger::serialize_transaction(conn, result["settlement_txn_id"].get<std::int64_t>()));
    }
    // The base SetUp runs first, and item_ is created after it, once per test.
    void SetUp() override {
        Capture::SetUp();
        item_ = product("ART", 100);
    }
    std::int64_t item_ = 0;
    int events_ = 0;
};

TEST_F(Settlement, CashSummaryCountsLiveCashOrdersAndCashOut) {
    const auto ev = event_expecting_250();
    auto conn = store::get_conn();
    // Worked figures: 26000 of sales minus 1000 of cash-out gives an expected deposit of 25000.
    // Each amount appears both in cents and in dollars.
    EXPECT_EQ(event_cash_summary(conn, ev), (Record{{"event_id", ev},
                                                    {"cash_sales_cents", 26000},
                                                    {"cash_sales", 260.0},
                                                    {"cash_out_cents", 1000},
                                                    {"cash_out", 10.0},
                                                    {"expected_deposit_cents", 25000},
                                                    {"expected_deposit", 250.0}}));
    // Cancelling the only cash order drops cash sales to 0, so only orders that are not cancelled
    // are counted.
    orders::update_order(conn, get_event(conn, ev)["sales"][0]["order_id"].get<std::int64_t>(),
                         {.status = "cancelled"});
    EXPECT_EQ(event_cash_summary(conn, ev)["cash_sales_cents"], 0);
    EXPECT_EQ(validation_error_of([&] { event_cash_summary(conn, ev + 100); }), "Event not found.");
}

TEST_F(Settlement, ShortOverAndExact) {
    struct Case {
        std::int64_t deposit;
        std::int64_t variance;
        const char* kind;
        std::vector<std::string> lines;
    };
    // Short: 25000 − 24550 = 450, which goes to Over & Short with cash credited. Over: 25200 gives
    // −200, posted the other way round. Exact: no transaction. With no note, each line ends in the
    // kind.
    for (const Case& c :
         std::vector<Case>{{24550, 450, "short", {"Expenses:Cash Over & Short 450 short", "Assets:Cash -450 short"}},
                           {25200, -200, "over", {"Assets:Cash 200 over", "Expenses:Cash Over & Short -200 over"}},
                           {25000, 0, "exact", {}}}) {
        const auto ev = event_expecting_250();
        auto conn = store::get_conn();
        const Record r = post_cash_settlement(conn, ev, c.deposit, std::nullopt);
        EXPECT_EQ(r["variance_cents"], c.variance) << c.kind;
        // variance is the absolute amount in dollars, and variance_cents keeps the sign.
        EXPECT_EQ(r["variance"], static_cast<double>(std::abs(c.variance)) / 100) << c.kind;
        EXPECT_EQ(r["variance_kind"], c.kind);
        EXPECT_EQ(r["expected_deposit"], 250.0);
        EXPECT_EQ(r["actual_deposit"], static_cast<double>(c.deposit) / 100);
        EXPECT_EQ(lines(r), c.lines) << c.kind;
        EXPECT_EQ(r["next_step"],
                  "Reconcile the bank deposit in the Reconcile queue as a transfer from Assets:Cash to move it from "
                  "the drawer to the bank.");
    }
}

TEST_F(Settlement, ASecondSettlementPostsOnlyTheDifference) {
    const auto ev = event_expecting_250();
    auto conn = store::get_conn();
    // With a note, the posting lines end in "count 1" instead of the kind.
    const Record first = post_cash_settlement(conn, ev, 24550, "count 1");
    EXPECT_EQ(lines(first),
              (std::vector<std::string>{"Expenses:Cash Over & Short 450 count 1", "Assets:Cash -450 count 1"}));
    // The same count again: the books already say 4.50 short.
    const Record again = post_cash_settlement(conn, ev, 24550, std::nullopt);
    // The books already show 450 short, so a repeat count posts nothing, yet it still reports the
    // variance.
    EXPECT_TRUE(again["settlement_txn_id"].is_null());
    EXPECT_EQ(again["variance_cents"], 450);
    EXPECT_EQ(again["variance_kind"], "short");
    // A recount finds 2.00 more: 2.00 comes back out of Over & Short.
    const Record recount = post_cash_settlement(conn, ev, 24750, std::nullopt);
    // The variance is measured against the expected 25000 (giving 250), but only the 200
    // difference from the 450 already booked is posted.
    EXPECT_EQ(recount["variance_cents"], 250);
    EXPECT_EQ(lines(recount),
              (std::vector<std::string>{"Assets:Cash 200 over", "Expenses:Cash Over & Short -200 over"}));
    // The net effect of 450 short and then 200 back is 250 in Over & Short.
    EXPECT_EQ(testing::account_balance("Expenses:Cash Over & Short"), 250);
    EXPECT_EQ(validation_error_of([&] { post_cash_settlement(conn, ev + 100, 0, std::nullopt); }), "Event not found.");
}

}  // namespace
}  // namespace pellix::events
