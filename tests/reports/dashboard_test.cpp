// The dashboard on a small hand-built ledger with every figure worked out by
// hand: the period figures of each period, the position, stock, the recent
// feed, each kind of exception, the personal form, and the monthly series;
// then the endpoints through the real server.

#include "reports/dashboard.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/dates.h"
#include "base/errors.h"
#include "ledger/accounting.h"
#include "products/products.h"
#include "store/db.h"
#include "support/live_server.h"
#include "support/temp_data.h"

namespace pellix::reports {
namespace {

// A Friday: the week began on Monday 2026-05-11, the quarter on 2026-04-01.
constexpr char NOW[] = "2026-05-15T12:00:00";

// One posting of a test entry: the account's full name and signed cents. In every entry built here
// the positive amounts go to the debited side (assets, expenses, COGS), and the lines of an entry
// add up to zero.
struct Line {
    std::string account;
    std::int64_t cents;
};

std::int64_t account_id(store::Conn& conn, const std::string& name) {
    return ledger::get_account_by_name(conn, name)["id"].get<std::int64_t>();
}

// Opens its own connection for each entry, so later reads on other connections see it. The module
// defaults to "journal". Passing std::nullopt gives an entry with no source module, which the
// recent feed shows as "Manual". Returns the new transaction id, which the exception test uses to
// link imports to the entry and later delete it.
std::int64_t post_entry(const std::string& date, const std::string& description, const std::vector<Line>& lines,
                        std::optional<std::string> module = "journal") {
    auto conn = store::get_conn();
    std::vector<ledger::Posting> postings;
    for (const auto& l : lines) postings.push_back({account_id(conn, l.account), l.cents, std::nullopt});
    return ledger::create_transaction_with_postings(
        conn, {.txn_date = date, .description = description, .source_module = module, .postings = postings});
}

// Runs a raw statement on a fresh connection. The tests use it to insert rows directly, to change
// settings, and to archive or delete rows.
void sql(const std::string& statement) {
    auto conn = store::get_conn();
    conn.exec(statement);
}

// The unit cost is in dollars and the sale price is always 20.0. The reorder point is set only
// when one is given. For example, "LOW" with 5 on hand at 3.25 adds 5 × 325 = 1625 cents of
// inventory value.
std::int64_t add_product(const std::string& sku, std::int64_t starting, double unit_cost,
                         std::optional<std::int64_t> reorder) {
    auto conn = store::get_conn();
    products::ProductFields f;
    f.sku = sku;
    f.name = "Product " + sku;
    f.starting_qty = starting;
    f.unit_cost = unit_cost;
    f.sale_price = 20.0;
    if (reorder) f.reorder_point = std::optional<std::int64_t>(*reorder);
    return products::create_product(conn, f)["id"].get<std::int64_t>();
}

// The values are pasted into the SQL text, so none of them may contain a quote. Both timestamps
// are the fixed NOW.
void add_order(const std::string& number, const std::string& date, const std::string& channel,
               const std::string& status) {
    sql(
        fmt::format("INSERT INTO orders (order_number, order_date, channel, payment_method, status, created_at, "
                    "updated_at) VALUES ('{}', '{}', '{}', 'cash', '{}', '{}', '{}')",
                    number, date, channel, status, NOW, NOW));
}

// The sign of the amount gives the direction: in the personal form a -1000 row shows up as 1000
// cents of money out. "linked" becomes the SQL NULL when absent.
void add_import(const std::string& external_id, const std::string& date, std::int64_t cents, const std::string& status,
                std::optional<std::int64_t> linked = std::nullopt) {
    sql(
        fmt::format("INSERT INTO imported_raw_data (source, external_id, external_date, amount_cents, status, "
                    "linked_transaction_id, created_at) VALUES ('csv', '{}', '{}', {}, '{}', {}, '{}')",
                    external_id, date, cents, status, linked ? std::to_string(*linked) : "NULL", NOW));
}

// The fixture base takes NOW as a template argument, and each test reads "today" as 2026-05-15
// from it, as the expected period_to and updated_at values show.
class Dashboard : public pellix::testing::ClockedDb<NOW> {
protected:
    // Each helper opens a new connection, so it sees every row the setup wrote through the other
    // connections.
    static Record board(const std::string& period) {
        auto conn = store::get_conn();
        return dashboard(conn, period);
    }
    static Record exceptions() {
        auto conn = store::get_conn();
        return exceptions_summary(conn);
    }
    static Record series() {
        auto conn = store::get_conn();
        return dashboard_series(conn);
    }

    // One entry in each of the nested periods, from the oldest (all time
    // only) to today's (every period).
    static void build_ledger() {
        // Dated before 2026, so it counts only in "alltime": 10000 of revenue and of money in.
        post_entry("2025-12-20", "Old sale", {{"Assets:Bank:Checking", 10000}, {"Income:Product Sales", -10000}},
                   "orders");
        post_entry("2026-02-10", "Shipped sale",
                   {{"Assets:Stripe", 5000}, {"Income:Product Sales", -4000}, {"Income:Shipping Charged", -1000}},
                   "orders");
        post_entry("2026-04-20", "Cost of goods",
                   {{"COGS:Product COGS", 1500}, {"Assets:Finished Goods Inventory", -1500}}, "orders");
        post_entry("2026-05-04", "Scrap sold", {{"Assets:Cash", 700}, {"Income:Other Income", -700}});
        post_entry("2026-05-12", "To checking", {{"Assets:Bank:Checking", 10000}, {"Assets:Bank:Savings", -10000}});
        post_entry("2026-05-15", "Paper", {{"Expenses:Office Supplies", 2500}, {"Assets:Bank:Checking", -2500}},
                   "orders_refund");
        // The empty description and missing module show in the feed as "Ledger entry" and
        // "Manual". Its largest line, 1080 on Stripe, is the amount shown, and the 80 is the
        // sales-tax liability.
        post_entry("2026-05-15", "",
                   {{"Assets:Stripe", 1080}, {"Income:Product Sales", -1000}, {"Liabilities:Sales Tax Payable", -80}},
                   std::nullopt);
        // A future-dated entry is in no period.
        post_entry("2026-06-01", "Next month", {{"Assets:Cash", 999}, {"Income:Product Sales", -999}});
    }
};

// Weeks start on Monday, even across a year: Thursday 2026-01-01 falls in the week from
// 2025-12-29. "alltime" always starts at 2000-01-01.
TEST_F(Dashboard, PeriodStartsTable) {
    struct Case {
        const char* period;
        const char* today;
        const char* start;
    };
    const Case cases[] = {
        {"daily", "2026-05-15", "2026-05-15"},     {"weekly", "2026-05-17", "2026-05-11"},
        {"weekly", "2026-05-11", "2026-05-11"},    {"weekly", "2026-01-01", "2025-12-29"},
        {"monthly", "2026-05-15", "2026-05-01"},   {"quarterly", "2026-05-15", "2026-04-01"},
        {"quarterly", "2026-12-31", "2026-10-01"}, {"quarterly", "2026-01-01", "2026-01-01"},
        {"ytd", "2026-05-15", "2026-01-01"},       {"alltime", "2026-05-15", "2000-01-01"},
    };
    for (const auto& c : cases) EXPECT_EQ(period_start(c.period, c.today), c.start) << c.period << " " << c.today;
    // Period names must match exactly, so case and trailing blanks are refused. The message
    // repeats the bad name as given.
    for (const char* bad : {"", "Monthly", "yearly", "monthly "})
        EXPECT_EQ(pellix::testing::validation_error_of([&] { period_start(bad, "2026-05-15"); }),
                  fmt::format("Unknown period: {}. Use one of daily, weekly, monthly, quarterly, ytd, alltime.", bad))
            << bad;
}

// Orders counted: O-1 (completed, in person) and, from the quarter on, O-2 (shipped, etsy). The
// promo order O-3 and the cancelled order O-4 are never counted. The promo cost is 2 giveaway
// units × 325 = 650 cents.
TEST_F(Dashboard, PeriodFiguresForEveryPeriod) {
    build_ledger();
    add_order("O-1", "2026-05-15", "in_person", "completed");
    add_order("O-2", "2026-04-02", "etsy", "shipped");
    add_order("O-3", "2026-05-15", "promo", "completed");
    add_order("O-4", "2026-05-14", "in_person", "cancelled");
    const std::int64_t giveaway = add_product("GIVE", 7, 3.25, std::nullopt);
    {
        auto conn = store::get_conn();
        products::create_movement(
            conn, {.product_id = giveaway, .movement_type = "giveaway", .quantity = 2, .movement_date = "2026-05-13"});
    }

    struct Case {
        const char* period;
        const char* from;
        std::int64_t revenue, cogs, money_in, money_out, orders, promo;
    };
    // Traced for "ytd": revenue is 4000 + 1000 shipping + 700 other income + 1000 = 6700, and
    // money in is 5000 Stripe + 700 cash + 10000 checking + 1080 Stripe = 16780. The June entry is
    // never counted, and the December sale is added only for "alltime" (16700 and 26780).
    const Case cases[] = {
        {"daily", "2026-05-15", 1000, 0, 1080, 2500, 1, 0},
        // The transfer from savings counts on both sides.
        {"weekly", "2026-05-11", 1000, 0, 11080, 12500, 1, 650},
        {"monthly", "2026-05-01", 1700, 0, 11780, 12500, 1, 650},
        {"quarterly", "2026-04-01", 1700, 1500, 11780, 12500, 2, 650},
        {"ytd", "2026-01-01", 6700, 1500, 16780, 12500, 2, 650},
        {"alltime", "2000-01-01", 16700, 1500, 26780, 12500, 2, 650},
    };
    for (const auto& c : cases) {
        const Record r = board(c.period);
        SCOPED_TRACE(c.period);
        EXPECT_EQ(r["period"], c.period);
        EXPECT_EQ(r["period_from"], c.from);
        EXPECT_EQ(r["period_to"], "2026-05-15");
        EXPECT_EQ(r["revenue_cents"], c.revenue);
        EXPECT_EQ(r["cogs_cents"], c.cogs);
        EXPECT_EQ(r["gross_profit_cents"], c.revenue - c.cogs);
        EXPECT_EQ(r["money_in_cents"], c.money_in);
        EXPECT_EQ(r["money_out_cents"], c.money_out);
        EXPECT_EQ(r["net_cash_cents"], c.money_in - c.money_out);
        // In the business form, personal spending equals money out in every case here.
        EXPECT_EQ(r["personal_spending_cents"], c.money_out);
        EXPECT_EQ(r["order_count"], c.orders);
        EXPECT_EQ(r["promo_cost_cents"], c.promo);
        // The dollar figure is the cents divided by 100.
        EXPECT_DOUBLE_EQ(r["revenue"].get<double>(), static_cast<double>(c.revenue) / 100);
    }
}

// Whole months are read from the ledger's month totals and the days around
// them from the entries: sales on each side of month, quarter and year edges,
// each a different power of two so a sum names the days it took, against
// every period ending on such an edge.
TEST_F(Dashboard, PeriodFiguresAtMonthEdges) {
    // Each day gets a power of two, from 1 cent for 2025-12-31 up to 2048 for 2027-01-01.
    const char* days[] = {"2025-12-31", "2026-01-01", "2026-01-31", "2026-02-01", "2026-02-28", "2026-03-01",
                          "2026-03-31", "2026-04-01", "2026-06-30", "2026-07-01", "2026-12-31", "2027-01-01"};
    std::int64_t cents = 1;
    std::vector<std::pair<std::string, std::int64_t>> sales;
    for (const char* day : days) {
        post_entry(day, "Sale", {{"Assets:Cash", cents}, {"Income:Product Sales", -cents}}, "orders");
        sales.emplace_back(day, cents);
        cents *= 2;
    }
    for (const char* today : {"2026-01-01", "2026-01-31", "2026-03-31", "2026-04-01", "2026-06-30", "2026-12-31"}) {
        // The clock is moved for each "today", so the board and period_start agree on the end of
        // the period.
        base::set_fixed_clock(fmt::format("{}T12:00:00", today));
        for (const char* period : {"daily", "weekly", "monthly", "quarterly", "ytd", "alltime"}) {
            const std::string from = period_start(period, today);
            std::int64_t expected = 0;
            // ISO dates of one fixed width compare correctly as strings. For example, "monthly" up
            // to 2026-03-31 takes 32 + 64 = 96.
            for (const auto& [day, amount] : sales)
                if (day >= from && day <= today) expected += amount;
            EXPECT_EQ(board(period)["revenue_cents"], expected) << period << " to " << today;
        }
    }
}

TEST_F(Dashboard, PositionStockAndRecentFeed) {
    build_ledger();
    sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('business_name', 'Maple Works')");
    // Stock equal to the reorder point counts as low. "OUT" has 0 on hand and counts only as out
    // of stock. "NORP" has no reorder point, so it is never low.
    add_product("LOW", 5, 3.25, 5);  // at the reorder point: low
    add_product("OUT", 0, 1.0, 5);   // none on hand: out, not low
    add_product("NORP", 1, 2.0, std::nullopt);
    const std::int64_t archived = add_product("GONE", 0, 1.0, 5);
    {
        auto conn = store::get_conn();
        products::archive_product(conn, archived);
    }
    // An archived account's balance is not part of the position.
    post_entry("2026-01-05", "Paypal", {{"Assets:PayPal", 4400}, {"Income:Product Sales", -4400}});

    Record r = board("monthly");
    const Record& p = r["position"];
    // Worked figures: checking is 10000 + 10000 - 2500 = 17500, and Stripe is 5000 + 1080 = 6080.
    // Cash is 700 + 999, so the June-dated entry does count in the position. Inventory is 1625
    // (LOW) + 200 (NORP) = 1825, taken from the products and not from the ledger's -1500.
    const std::map<std::string, std::int64_t> want = {{"checking", 17500},
                                                      {"savings", -10000},
                                                      {"stripe", 6080},
                                                      {"square", 0},
                                                      {"cash", 1699},
                                                      {"paypal", 4400},
                                                      {"sales_tax", 80},
                                                      {"use_tax", 0},
                                                      {"total_tax_liability", 80},
                                                      {"inventory_value", 1825}};
    for (const auto& [key, cents] : want) EXPECT_EQ(p[key + "_cents"], cents) << key;
    EXPECT_DOUBLE_EQ(p["inventory_value"].get<double>(), 18.25);
    EXPECT_EQ(r["inventory_value_cents"], 1825);

    EXPECT_EQ(r["low_stock_count"], 1);
    EXPECT_EQ(r["low_stock_items"][0]["sku"], "LOW");
    EXPECT_EQ(r["out_of_stock_count"], 1);
    EXPECT_EQ(r["out_of_stock_items"][0]["sku"], "OUT");
    // The archived "GONE" is not counted. The ledger count of 9 is the eight entries of
    // build_ledger plus the PayPal entry.
    EXPECT_EQ(r["product_count"], 3);
    EXPECT_EQ(r["pending_imports_count"], 0);
    EXPECT_EQ(r["ledger_txn_count"], 9);
    EXPECT_EQ(r["profile"]["business_name"], "Maple Works");
    EXPECT_EQ(r["user_profile"], "business");
    EXPECT_EQ(r["labels"]["net"], "Net");
    EXPECT_TRUE(r["personal_dashboard"].is_null());
    EXPECT_EQ(r["updated_at"], "2026-05-15T12:00:00");

    // Newest first (date, then id), at most seven; the largest line is shown.
    const Record& feed = r["recent_activity"];
    ASSERT_EQ(feed.size(), 7U);
    // The future-dated entry sorts first. Next comes the untitled 2026-05-15 entry, ahead of
    // "Paper" on the same day because its id is higher.
    EXPECT_EQ(feed[0]["description"], "Next month");
    EXPECT_EQ(feed[1]["description"], "Ledger entry");
    EXPECT_EQ(feed[1]["source"], "Manual");
    EXPECT_EQ(feed[1]["amount_cents"], 1080);
    EXPECT_EQ(feed[1]["amount"], "$10.80");
    // The module "orders_refund" is shown as "Orders Refund".
    EXPECT_EQ(feed[2]["source"], "Orders Refund");
    EXPECT_EQ(feed[3]["amount"], "$100.00");

    // Archiving the account takes it out of the position.
    sql("UPDATE accounts SET is_active = 0 WHERE name = 'Assets:PayPal'");
    r = board("monthly");
    EXPECT_EQ(r["position"]["paypal_cents"], 0);
}

// The feed is not limited to the period: a 2026-05-01 entry appears on the daily board. 123456789
// cents is formatted as "$1,234,567.89", and the module "journal" is shown as "Journal".
TEST_F(Dashboard, RecentFeedUsesThousandsSeparators) {
    post_entry("2026-05-01", "Big sale", {{"Assets:Bank:Checking", 123456789}, {"Income:Product Sales", -123456789}});
    const Record feed = board("daily")["recent_activity"];
    ASSERT_EQ(feed.size(), 1U);
    EXPECT_EQ(feed[0]["amount"], "$1,234,567.89");
    EXPECT_EQ(feed[0]["source"], "Journal");
}

TEST_F(Dashboard, EachExceptionKind) {
    Record e = exceptions();
    // The stale cutoff is seven days before today.
    EXPECT_EQ(e["stale_cutoff"], "2026-05-08");
    EXPECT_EQ(e["pending_imports_total"], 0);
    EXPECT_EQ(e["inventory_tie_out_drift_count"], 0);
    EXPECT_TRUE(e["inventory_tie_out"]["ok"]);
    ASSERT_EQ(e["inventory_tie_out"]["rows"].size(), 5U);
    EXPECT_EQ(e["inventory_tie_out"]["rows"][4]["account_name"], "Assets:Furniture");

    // Stale imports: eight days old is stale, seven is not.
    add_import("a", "2026-05-07", 1200, "pending");
    add_import("b", "2026-05-08", -300, "pending");
    add_import("c", "2026-04-01", 500, "ignored");
    // A posted row whose ledger entry was deleted.
    const std::int64_t linked =
        post_entry("2026-05-01", "Imported", {{"Assets:Bank:Checking", 500}, {"Income:Other Income", -500}});
    // Both rows point at the same entry, so deleting that one entry makes both of them count.
    add_import("d", "2026-05-01", 500, "posted", linked);
    add_import("e", "2026-05-01", 500, "posted", linked);
    e = exceptions();
    EXPECT_EQ(e["pending_imports_total"], 2);
    EXPECT_EQ(e["stale_pending_imports"], 1);
    EXPECT_EQ(e["posted_missing_linked_transaction_count"], 0);
    sql(fmt::format("DELETE FROM transactions WHERE id = {}", linked));
    e = exceptions();
    EXPECT_EQ(e["posted_missing_linked_transaction_count"], 2);

    // Negative stock, in SKU order ignoring case.
    const std::int64_t b = add_product("b-neg", 0, 1.0, std::nullopt);
    const std::int64_t a = add_product("A-neg", 0, 1.0, std::nullopt);
    add_product("C-ok", 4, 0.0, std::nullopt);
    // A "sale" movement of 3 takes b-neg from 0 to -3, and a sale of 1 takes A-neg to -1.
    for (auto [id, qty] : {std::pair{b, 3}, std::pair{a, 1}})
        sql(
            fmt::format("INSERT INTO inventory_movements (product_id, movement_date, movement_type, quantity, "
                        "created_at) VALUES ({}, '2026-05-01', 'sale', {}, '{}')",
                        id, qty, NOW));
    e = exceptions();
    EXPECT_EQ(e["negative_inventory_count"], 2);
    ASSERT_EQ(e["negative_inventory_items"].size(), 2U);
    // The case-insensitive order puts "A-neg" before "b-neg", so the second item is b-neg at -3.
    EXPECT_EQ(e["negative_inventory_items"][0]["sku"], "A-neg");
    EXPECT_EQ(e["negative_inventory_items"][1]["on_hand"], -3);
    // The negative products take 400 cents off the finished-goods subledger.
    const Record fg = e["inventory_tie_out"]["rows"][1];
    EXPECT_EQ(fg["account_name"], "Assets:Finished Goods Inventory");
    // The subledger is -3 × 100 + -1 × 100 + 4 × 0 = -400 against a general-ledger balance of 0,
    // which gives one drifting row.
    EXPECT_EQ(fg["subledger_cents"], -400);
    EXPECT_EQ(e["inventory_tie_out_drift_count"], 1);
    // Deactivated products leave the negative-stock list.
    sql("UPDATE products SET is_active = 0 WHERE sku IN ('A-neg', 'b-neg')");
    EXPECT_EQ(exceptions()["negative_inventory_count"], 0);
}

TEST_F(Dashboard, InventoryTieOutPerAccount) {
    // Worked tie-out: finished goods are 2 × 5.00 = 1000 cents. Raw materials are 2.5 × 333 =
    // 832.5, rounded to 833. Shop equipment is the Kiln's 50000 - 10000 = 40000, since the
    // inactive "Old kiln" is left out. Each of these equals the ledger postings below.
    add_product("FG", 2, 5.0, std::nullopt);  // 1000 cents
    sql(
        fmt::format("INSERT INTO materials (code, name, quantity_on_hand, cost_per_unit, created_at, updated_at) "
                    "VALUES ('M1', 'Wax', 2.5, 333, '{0}', '{0}')",
                    NOW));  // 832.5 -> 833 cents
    sql(
        fmt::format("INSERT INTO fixed_assets (asset_name, asset_account_name, cost_cents, "
                    "accumulated_depreciation_cents, created_at, updated_at) VALUES "
                    "('Kiln', 'Assets:Shop Equipment', 50000, 10000, '{0}', '{0}'), "
                    "('Old kiln', 'Assets:Shop Equipment', 9999, 0, '{0}', '{0}')",
                    NOW));
    sql("UPDATE fixed_assets SET is_active = 0 WHERE asset_name = 'Old kiln'");
    post_entry("2026-05-01", "Stock", {{"Assets:Finished Goods Inventory", 1000}, {"Assets:Bank:Checking", -1000}},
               "inventory");
    post_entry("2026-05-01", "Wax", {{"Assets:Raw Materials Inventory", 833}, {"Assets:Bank:Checking", -833}},
               "materials_receipt");
    post_entry("2026-05-01", "Kiln", {{"Assets:Shop Equipment", 40000}, {"Assets:Bank:Checking", -40000}});
    // The account is archived: its postings still count.
    sql("UPDATE accounts SET is_active = 0 WHERE name = 'Assets:Shop Equipment'");
    Record e = exceptions();
    EXPECT_TRUE(e["inventory_tie_out"]["ok"]) << e["inventory_tie_out"].dump();
    EXPECT_EQ(e["inventory_tie_out"]["rows"][2]["gl_cents"], 40000);

    // A receipt into finished goods without its stock movement drifts.
    post_entry("2026-05-02", "Receipt", {{"Assets:Finished Goods Inventory", 500}, {"Assets:Bank:Checking", -500}},
               "inventory");
    e = exceptions();
    EXPECT_EQ(e["inventory_tie_out_drift_count"], 1);
    EXPECT_FALSE(e["inventory_tie_out"]["ok"]);
    const Record row = e["inventory_tie_out"]["rows"][1];
    EXPECT_EQ(row["gl_cents"], 1500);
    EXPECT_EQ(row["subledger_cents"], 1000);
    EXPECT_EQ(row["difference_cents"], 500);
    EXPECT_DOUBLE_EQ(row["difference"].get<double>(), 5.0);
    EXPECT_FALSE(row["ok"]);
    EXPECT_EQ(e["inventory_tie_out"]["fixed_asset_register"]["message"],
              "Fixed assets are tied out through fixed_assets.");
}

TEST_F(Dashboard, PersonalForm) {
    // The stored value is trimmed and lowercased before use, so " Personal " reads as "personal".
    sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('user_profile', ' Personal ')");
    Record r = board("monthly");
    EXPECT_EQ(r["user_profile"], "personal");
    EXPECT_TRUE(r["is_personal"]);
    EXPECT_EQ(r["labels"]["revenue"], "Money In");
    EXPECT_EQ(r["labels"]["dashboard"], "Overview");
    // An empty ledger asks for the first import.
    ASSERT_EQ(r["personal_dashboard"]["attention"].size(), 1U);
    EXPECT_EQ(r["personal_dashboard"]["attention"][0]["level"], "empty");
    EXPECT_EQ(r["personal_dashboard"]["attention"][0]["action_subtab"], "import");

    // The two subscription-like charges differ in case and trailing digits, yet they form one
    // candidate with a count of 2, labelled with the newer description.
    post_entry("2026-05-02", "Netflix.com 0501", {{"Expenses:Office Supplies", 1599}, {"Assets:PayPal", -1599}});
    post_entry("2026-04-02", "NETFLIX.COM 0401", {{"Expenses:Office Supplies", 1599}, {"Assets:PayPal", -1599}});
    post_entry("2026-05-03", "Hardware", {{"Expenses:Uncategorized", 40000}, {"Assets:Bank:Checking", -40000}});
    post_entry("2026-05-04", "Pay", {{"Assets:Bank:Checking", 10000}, {"Income:Other Income", -10000}});
    add_import("p1", "2026-05-10", 2500, "pending");
    add_import("p2", "2026-05-10", -1000, "pending");
    r = board("monthly");
    // PayPal is a cash account of the personal form only.
    EXPECT_EQ(r["money_in_cents"], 10000);
    EXPECT_EQ(r["money_out_cents"], 41599);
    EXPECT_EQ(r["personal_left_over_cents"], -31599);
    EXPECT_EQ(r["product_count"], 0);
    EXPECT_EQ(r["recent_activity"].size(), 0U);
    const Record& pd = r["personal_dashboard"];
    // The cash figure is a balance, not a period sum, so both monthly charges (3198) count in it.
    EXPECT_EQ(pd["cash_cents"], 10000 - 40000 - 3198);
    const Record& cats = pd["category_breakdown"];
    EXPECT_EQ(cats["total_cents"], 41599);
    ASSERT_EQ(cats["categories"].size(), 2U);
    EXPECT_EQ(cats["categories"][0]["label"], "Uncategorized");
    EXPECT_EQ(cats["categories"][1]["label"], "Office Supplies");
    // 1599 / 41599 is about 3.84%, shown to one decimal as 3.8. The larger category comes first.
    EXPECT_DOUBLE_EQ(cats["categories"][1]["pct"].get<double>(), 3.8);
    EXPECT_EQ(pd["largest_expenses"][0]["cents"], 40000);
    ASSERT_EQ(pd["subscription_candidates"].size(), 1U);
    EXPECT_EQ(pd["subscription_candidates"][0]["label"], "Netflix.com 0501");
    EXPECT_EQ(pd["subscription_candidates"][0]["count"], 2);
    EXPECT_EQ(pd["subscription_candidates"][0]["confidence"], "high");
    EXPECT_EQ(pd["recent_activity"][0]["description"], "Pay");
    EXPECT_EQ(pd["recent_activity"][0]["amount"], "$100.00");
    EXPECT_EQ(pd["recent_activity"][1]["amount"], "-$400.00");
    EXPECT_EQ(pd["recent_activity"][1]["direction"], "out");
    // The pending imports give 2500 in and 1000 out, which appear in the first attention detail as
    // "25.0 in" and "10.0 out".
    EXPECT_EQ(pd["pending_review"]["total"], 2);
    EXPECT_EQ(pd["pending_review"]["money_out_cents"], 1000);
    const Record& attention = pd["attention"];
    ASSERT_EQ(attention.size(), 3U);
    EXPECT_EQ(attention[0]["title"], "Review 2 pending transactions");
    EXPECT_EQ(attention[0]["detail"], "25.0 in \u00b7 10.0 out waiting to be categorized.");
    EXPECT_EQ(attention[1]["title"], "Clean up 1 uncategorized item");
    EXPECT_EQ(attention[2]["detail"], "You are at -315.99 for the current period.");
}

TEST_F(Dashboard, SeriesByMonthWithCarriedCashBalance) {
    // Before the window: counted in the opening cash balance only.
    post_entry("2025-05-31", "Opening", {{"Assets:Bank:Checking", 50000}, {"Income:Product Sales", -50000}});
    post_entry("2025-06-10", "Sale", {{"Assets:Stripe", 3000}, {"Income:Product Sales", -3000}});
    post_entry("2025-06-20", "Supplies", {{"Expenses:Office Supplies", 1000}, {"Assets:Bank:Checking", -1000}});
    post_entry("2026-03-05", "Cost", {{"COGS:Product COGS", 400}, {"Assets:Finished Goods Inventory", -400}}, "orders");
    post_entry("2026-05-15", "Sale", {{"Assets:Cash", 2000}, {"Income:Product Sales", -2000}});
    // After today: in no month shown and not in the balance.
    post_entry("2026-06-02", "Later", {{"Assets:Cash", 777}, {"Income:Product Sales", -777}});

    const Record s = series();
    EXPECT_EQ(s["from"], "2025-06-01");
    EXPECT_EQ(s["to"], "2026-05-15");
    const Record& m = s["months"];
    ASSERT_EQ(m.size(), 12U);
    EXPECT_EQ(m[0]["month"], "2025-06");
    EXPECT_EQ(m[11]["month"], "2026-05");
    EXPECT_EQ(m[0]["income_cents"], 3000);
    EXPECT_EQ(m[0]["expenses_cents"], 1000);
    EXPECT_EQ(m[0]["net_cents"], 2000);
    // 50000 + 3000 Stripe - 1000 gives 52000, which carries unchanged through the empty months.
    EXPECT_EQ(m[0]["cash_balance_cents"], 52000);
    for (int i = 1; i < 9; ++i) {
        EXPECT_EQ(m[i]["income_cents"], 0) << i;
        EXPECT_EQ(m[i]["expenses_cents"], 0) << i;
        EXPECT_EQ(m[i]["cash_balance_cents"], 52000) << i;
    }
    EXPECT_EQ(m[9]["month"], "2026-03");
    // COGS counts as an expense, but moving it out of inventory does not change the cash balance.
    EXPECT_EQ(m[9]["expenses_cents"], 400);
    EXPECT_EQ(m[9]["net_cents"], -400);
    EXPECT_EQ(m[11]["income_cents"], 2000);
    // 52000 + 2000 = 54000. The June 2026 entry is left out.
    EXPECT_EQ(m[11]["cash_balance_cents"], 54000);
    EXPECT_DOUBLE_EQ(m[11]["cash_balance"].get<double>(), 540.0);
}

TEST_F(Dashboard, ReadsWriteNothing) {
    build_ledger();
    auto conn = store::get_conn();
    // total_changes() counts the rows changed through this connection since it opened, so an equal
    // count before and after means the reads wrote nothing here.
    const auto changes = [&conn] { return conn.execAndGet("SELECT total_changes()").getInt64(); };
    const std::int64_t before = changes();
    for (auto p : VALID_PERIODS) dashboard(conn, p);
    exceptions_summary(conn);
    dashboard_series(conn);
    EXPECT_EQ(changes(), before);
    // No transaction may be left open by the reads.
    EXPECT_FALSE(store::in_transaction(conn));
}

// ---- through the server ----------------------------------------------------------

class DashboardHttp : public pellix::testing::LiveServer {
protected:
    // The clock is fixed before the server starts, and it is cleared only after the server stops.
    void SetUp() override {
        base::set_fixed_clock(NOW);
        LiveServer::SetUp();
    }
    void TearDown() override {
        LiveServer::TearDown();
        base::set_fixed_clock(std::nullopt);
    }
};

TEST_F(DashboardHttp, EndpointsAnswerAndRefuseBadPeriods) {
    post_entry("2026-05-15", "Sale", {{"Assets:Bank:Checking", 2500}, {"Income:Product Sales", -2500}});
    // Without a period parameter the endpoint uses "monthly".
    auto a = get("/api/dashboard");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json()["period"], "monthly");
    EXPECT_EQ(a.json()["revenue_cents"], 2500);
    for (auto p : VALID_PERIODS) {
        a = get(fmt::format("/api/dashboard?period={}", p));
        ASSERT_EQ(a.status, 200) << p;
        EXPECT_EQ(a.json()["period"], p);
    }
    // Case matters, and a percent-encoded value is refused the same way with a 400 error.
    for (const char* bad : {"yearly", "DAILY", "%27%3B"}) {
        a = get(fmt::format("/api/dashboard?period={}", bad));
        EXPECT_EQ(a.status, 400) << bad;
        EXPECT_NE(a.json()["error"].get<std::string>().find("Unknown period"), std::string::npos);
    }
    a = get("/api/dashboard/exceptions");
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.json()["inventory_tie_out"]["rows"].size(), 5U);
    a = get("/api/dashboard/series");
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.json()["months"][11]["income_cents"], 2500);
    // The only entry is in the newest month, so its cash balance is just the 2500 of that sale.
    EXPECT_EQ(a.json()["months"][11]["cash_balance_cents"], 2500);
}

}  // namespace
}  // namespace pellix::reports
