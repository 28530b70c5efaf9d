/*
 * Tests order refunds, cancellation, partial returns and deletion against a database whose clock
 * is fixed at NOW. Each test creates products and sales through the Returns fixture and runs the
 * operation under test. It then reads transactions, postings and inventory movements directly with
 * SQL to check that money, cost and stock entries mirror or offset the sale. The helpers key
 * ledger rows by source module ("orders", "orders_refund", "orders_return") and by order id.
 * Refusal tests compare testing::orders_state before and after a rejected call to prove that
 * nothing was written.
 */
#include "orders/returns.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/dates.h"
#include "orders/orders.h"
#include "products/products.h"
#include "store/db.h"
#include "support/db_checks.h"
#include "support/orders_fixture.h"
#include "support/temp_data.h"

namespace pellix::orders {
namespace {

using testing::rows_text;
using testing::snapshot_count;
using testing::validation_error_of;

// Passed to ClockedDb as its template argument, so it is a char array rather than a pointer.
constexpr char NOW[] = "2025-03-10T09:00:00";
// The date part of NOW. Cancellation entries are expected to carry it, while refunds carry the
// refund_date they are given.
constexpr const char* TODAY = "2025-03-10";

using AccountSums = std::map<std::string, std::int64_t>;

// Per account, the postings of the order's entries from `modules`.
AccountSums account_sums(std::int64_t order_id, const std::vector<std::string>& modules) {
    // Every helper opens its own connection through store::get_conn rather than sharing one.
    auto conn = store::get_conn();
    AccountSums out;
    // Runs one query per module and adds the results into the same map, so an account hit by
    // several modules gets their combined total. For example, a sale's +2000 to Income:Product
    // Sales and its refund's -2000 add up to 0.
    for (const auto& module : modules) {
        SQLite::Statement q(conn,
                            "SELECT a.name, SUM(p.amount_cents) FROM postings p"
                            " JOIN transactions t ON t.id = p.transaction_id JOIN accounts a ON a.id = p.account_id"
                            " WHERE t.source_module = ? AND t.source_id = ? GROUP BY a.name");
        q.bind(1, module);
        q.bind(2, order_id);
        while (q.executeStep()) out[q.getColumn(0).getString()] += q.getColumn(1).getInt64();
    }
    return out;
}

// Accounts whose sum is not zero.
AccountSums nonzero(const AccountSums& sums) {
    // Drops accounts that net to zero, since account_sums keeps them. Comparing the result with an
    // empty map therefore asserts that every account balances out.
    AccountSums out;
    for (const auto& [name, cents] : sums)
        if (cents != 0) out[name] = cents;
    return out;
}

// One transaction. lines holds the net amount per account, and memos holds one entry per posting
// in posting-id order. The default initializers let tests build expected Entries from just a
// description and lines.
struct Entry {
    std::string description = {};
    AccountSums lines = {};
    std::vector<std::string> memos = {};
    std::string date = {};
};

// The order's entries of one source module, oldest first.
std::vector<Entry> entries_of(std::int64_t order_id, const std::string& module) {
    auto conn = store::get_conn();
    // Ordering by transaction id and then posting id keeps each transaction's postings adjacent,
    // and the grouping loop below relies on that.
    SQLite::Statement q(
        conn,
        "SELECT t.id, COALESCE(t.description, ''), a.name, p.amount_cents, COALESCE(p.memo, ''), t.txn_date"
        " FROM transactions t JOIN postings p ON p.transaction_id = t.id"
        " JOIN accounts a ON a.id = p.account_id"
        " WHERE t.source_module = ? AND t.source_id = ? ORDER BY t.id, p.id");
    q.bind(1, module);
    q.bind(2, order_id);
    std::vector<Entry> out;
    // Starts at 0, so the first row always opens a new Entry as long as transaction ids are
    // nonzero.
    std::int64_t last = 0;
    while (q.executeStep()) {
        // A new transaction id opens a new Entry. Its description and date come from that
        // transaction's first row, and they are the same on every row of it.
        if (q.getColumn(0).getInt64() != last)
            out.push_back({.description = q.getColumn(1).getString(), .date = q.getColumn(5).getString()});
        last = q.getColumn(0).getInt64();
        // Uses += so that two postings to one account within a transaction merge into one line.
        out.back().lines[q.getColumn(2).getString()] += q.getColumn(3).getInt64();
        out.back().memos.push_back(q.getColumn(4).getString());
    }
    return out;
}

// "type reason quantity" of the order's movements, oldest first.
std::vector<std::string> movements_of(std::int64_t order_id) {
    auto conn = store::get_conn();
    // Joins type, reason and quantity with single spaces. A NULL reason becomes empty, which
    // leaves two spaces between type and quantity.
    SQLite::Statement q(conn,
                        "SELECT movement_type || ' ' || COALESCE(reason, '') || ' ' || quantity"
                        " FROM inventory_movements WHERE order_id = ? ORDER BY id");
    q.bind(1, order_id);
    std::vector<std::string> out;
    while (q.executeStep()) out.push_back(q.getColumn(0).getString());
    return out;
}

// Fixture whose helpers each wrap one orders or products call on a fresh connection. Each helper
// returns the Record that call produces.
class Returns : public testing::ClockedDb<NOW> {
protected:
    // A product with `stock` on hand, cost $4.00, price $10.00.
    std::int64_t product(const std::string& sku, std::int64_t stock = 10) {
        auto conn = store::get_conn();
        // At $10.00 and $4.00, tests expect 1000 cents of income and 400 cents of cost per unit
        // sold.
        return products::create_product(
                   conn, {.sku = sku, .name = sku, .starting_qty = stock, .unit_cost = 4.0, .sale_price = 10.0})["id"]
            .get<std::int64_t>();
    }
    // Reads current stock, which tests compare with the starting quantity minus sales plus any
    // restocks.
    std::int64_t on_hand(std::int64_t product_id) {
        auto conn = store::get_conn();
        return products::get_product(conn, product_id)["on_hand"].get<std::int64_t>();
    }
    // A cash sale of `quantity` units at the product's price; `shape` changes the rest.
    Record sale(std::int64_t product_id, std::int64_t quantity, const std::function<void(NewOrder&)>& shape = {}) {
        // The order date is earlier than NOW. The defaults are filled in first so that shape can
        // override any field, including the item list.
        NewOrder o{.items = {{.product_id = product_id, .quantity = quantity}},
                   .channel = "in_person",
                   .payment_method = "cash",
                   .order_date = "2025-03-01"};
        // An empty std::function means the defaults are used unchanged.
        if (shape) shape(o);
        auto conn = store::get_conn();
        return create_order(conn, o);
    }
    static std::int64_t id_of(const Record& order) { return order["id"].get<std::int64_t>(); }
    // Indexes the items array of the Record that create_order returned, in the order the items
    // were given.
    static std::int64_t item_id(const Record& order, std::size_t index = 0) {
        return order["items"][index]["id"].get<std::int64_t>();
    }
    // With a default Refund, tests expect the goods to be restocked.
    Record refund(std::int64_t order_id, const Refund& r = {}) {
        auto conn = store::get_conn();
        return refund_order(conn, order_id, r);
    }
    Record take_back(std::int64_t order_id, const Return& r) {
        auto conn = store::get_conn();
        return return_order(conn, order_id, r);
    }
    Record remove(std::int64_t order_id) {
        auto conn = store::get_conn();
        return delete_order(conn, order_id);
    }
    // Cancels through update_order with a status change. The cancellation test expects this to
    // write "Cancel" reversal entries.
    Record cancel(std::int64_t order_id) {
        auto conn = store::get_conn();
        return update_order(conn, order_id, {.status = "cancelled"});
    }
    std::string status_of(std::int64_t order_id) {
        auto conn = store::get_conn();
        return get_order(conn, order_id)["status"].get<std::string>();
    }
};

// ---- refunds -------------------------------------------------------------------

TEST_F(Returns, RefundMirrorsTheSaleAccountByAccount) {
    // refund_money is the expected money entry of the refund. The first case also checks that the
    // packaging cost stays out of that entry.
    struct Case {
        std::string name;
        std::function<void(NewOrder&)> shape;
        std::int64_t refunded_cents;
        AccountSums refund_money;  // the money entry of the refund
    };
    // Two units at $10.00 come to 2000 cents. Case one: 2000 minus a 300 discount plus 550
    // shipping gives 2250 leaving Cash, and 1700 comes back from Product Sales. Case two: 2000
    // plus 120 tax gives 2120. Case three: the 120 tax is left out, giving 2000.
    const std::vector<Case> cases = {
        {"discount, shipping and a packaging cost",
         [](NewOrder& o) {
             o.discount_cents = 300;
             o.shipping_charged_cents = 550;
             o.cost_components = {{.cost_type = "packaging", .description = "Box", .amount_cents = 75}};
         },
         2000 - 300 + 550,
         {{"Assets:Cash", -2250}, {"Income:Product Sales", 1700}, {"Income:Shipping Charged", 550}}},
        {"taxable sale on venmo",
         [](NewOrder& o) {
             o.payment_method = "venmo";
             o.is_taxable = true;
             o.sales_tax_cents = 120;
         },
         2120,
         {{"Assets:Venmo", -2120}, {"Income:Product Sales", 2000}, {"Liabilities:Sales Tax Payable", 120}}},
        // Etsy remits the tax itself: it never reached the money account, so it does not leave it.
        {"etsy order with tax 1.20",
         [](NewOrder& o) {
             o.channel = "etsy";
             o.payment_method = "other";
             o.is_taxable = true;
             o.sales_tax_cents = 120;
         },
         2000,
         {{"Assets:Bank:Checking", -2000}, {"Income:Product Sales", 2000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The pointer difference gives the case index, so the SKUs are R-0, R-1 and R-2 and each
        // case gets a fresh product.
        const std::int64_t pid = product("R-" + std::to_string(&c - cases.data()), 5);
        const Record order = sale(pid, 2, c.shape);
        const std::int64_t id = id_of(order);
        const std::string number = order["order_number"].get<std::string>();
        // The reason is padded with spaces, and the expected memo below uses "damaged" with the
        // padding trimmed.
        const Record out = refund(id, {.refund_date = "2025-03-05", .reason = std::string("  damaged  ")});

        EXPECT_EQ(out["status"], "refunded");
        EXPECT_EQ(out["refunded_cents"], c.refunded_cents);
        // The same amount in dollars, so 2250 cents must read as 22.5.
        EXPECT_DOUBLE_EQ(out["refunded"].get<double>(), static_cast<double>(c.refunded_cents) / 100.0);
        EXPECT_EQ(out["restocked"], true);
        EXPECT_FALSE(out.contains("warnings"));

        const AccountSums sold = account_sums(id, {"orders"});
        const AccountSums refunded = account_sums(id, {"orders_refund"});
        ASSERT_FALSE(refunded.empty());
        // Every account in the sale must appear in the refund with the opposite sign. The size
        // check that follows rules out extra accounts in the refund.
        for (const auto& [account, cents] : sold) EXPECT_EQ(refunded.at(account), -cents) << account;
        EXPECT_EQ(sold.size(), refunded.size());

        // The money entry comes first and the COGS entry second. Both are dated with refund_date,
        // and every posting memo equals the money entry's description.
        const auto entries = entries_of(id, "orders_refund");
        ASSERT_EQ(entries.size(), 2u);
        const std::string memo = "Refund " + number + " — damaged";
        EXPECT_EQ(entries[0].description, memo);
        EXPECT_EQ(entries[0].lines, c.refund_money);
        EXPECT_EQ(entries[1].description, "Refund COGS " + number);
        for (const auto& e : entries) {
            EXPECT_EQ(e.date, "2025-03-05");
            for (const auto& m : e.memos) EXPECT_EQ(m, memo);
        }

        // Five on hand minus two sold is three, and the restock brings it back to five.
        EXPECT_EQ(on_hand(pid), 5);
        EXPECT_EQ(movements_of(id), (std::vector<std::string>{"sale Order sale 2", "return Order refund / return 2"}));
    }
}

TEST_F(Returns, RefundWithoutRestockPostsMoneyAndLeavesStockOut) {
    const std::int64_t pid = product("NR", 5);
    const std::int64_t id = id_of(sale(pid, 2));
    // Expects only the stock side to change: both ledger entries are still written.
    const Record out = refund(id, {.restock = false});
    EXPECT_EQ(out["restocked"], false);
    EXPECT_EQ(entries_of(id, "orders_refund").size(), 2u);
    // Two units sold from five, with no return movement to bring them back.
    EXPECT_EQ(on_hand(pid), 3);
    EXPECT_EQ(movements_of(id), std::vector<std::string>{"sale Order sale 2"});
}

TEST_F(Returns, RefundOfAnArchivedProductWarnsAndStillRefundsTheMoney) {
    const std::int64_t pid = product("ARCH", 5);
    const std::int64_t id = id_of(sale(pid, 1));
    {
        auto conn = store::get_conn();
        products::archive_product(conn, pid);
    }
    // Expects the refund to go through while restocking fails, so the failure comes back as a
    // warning instead of an error.
    const Record out = refund(id);
    EXPECT_EQ(out["status"], "refunded");
    EXPECT_EQ(out["warnings"],
              Record::array({"Could not restock ARCH: Archived products cannot receive new movements."}));
    // Expects both the money and the cost entries to be fully reversed even though no unit went
    // back on the shelf.
    EXPECT_EQ(nonzero(account_sums(id, {"orders", "orders_refund"})), AccountSums{});
    // Five minus the one sold, since the archived product could not take the unit back.
    EXPECT_EQ(on_hand(pid), 4);
}

// Every status a sale is born with is posted, so each of them can be refunded.
TEST_F(Returns, AnyPostedOrderCanBeRefundedOnce) {
    const std::int64_t pid = product("ST", 20);
    // Each iteration sells one unit and refunds it with a restock, so the shared stock of 20 ends
    // where it started.
    for (const std::string status : {"draft", "invoice", "awaiting_shipment", "completed"}) {
        SCOPED_TRACE(status);
        const Record order = sale(pid, 1, [&](NewOrder& o) { o.status = status; });
        const std::int64_t id = id_of(order);
        EXPECT_EQ(refund(id)["status"], "refunded");
        EXPECT_EQ(nonzero(account_sums(id, {"orders", "orders_refund"})), AccountSums{});
        // A second refund of the same order must be refused and leave the orders state exactly as
        // before.
        const std::string before = testing::orders_state();
        EXPECT_EQ(validation_error_of([&] { refund(id); }),
                  "Order " + order["order_number"].get<std::string>() + " is already refunded.");
        EXPECT_EQ(testing::orders_state(), before);
    }
    EXPECT_EQ(on_hand(pid), 20);
}

// A promo giveaway at price 0 posted no money entry; its refund writes none
// but still takes the cost back and restocks.
TEST_F(Returns, PromoOrderRefundWritesNoMoneyEntry) {
    std::int64_t pid = 0;
    {
        auto conn = store::get_conn();
        pid = products::create_product(conn, {.sku = "PROMO",
                                              .name = "Sticker",
                                              .starting_qty = 10,
                                              .unit_cost = 0.5,
                                              .sale_price = 0.0,
                                              .is_for_sale = false,
                                              .is_promo_item = true,
                                              .taxable = false})["id"]
                  .get<std::int64_t>();
    }
    // Four units at $0.50 cost come to 200 cents, which the single COGS entry moves back into
    // inventory.
    const Record order = sale(pid, 4, [](NewOrder& o) { o.channel = "promo"; });
    const std::int64_t id = id_of(order);
    const Record out = refund(id);
    // The price is zero, so no money is returned and only the cost entry is written.
    EXPECT_EQ(out["refunded_cents"], 0);
    const auto entries = entries_of(id, "orders_refund");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].description, "Refund COGS " + order["order_number"].get<std::string>());
    EXPECT_EQ(entries[0].lines, (AccountSums{{"Assets:Finished Goods Inventory", 200}, {"COGS:Product COGS", -200}}));
    EXPECT_EQ(on_hand(pid), 10);
}

// ---- cancelling ------------------------------------------------------------------

TEST_F(Returns, CancellingReversesTheSaleAsARefundDoes) {
    const std::int64_t pid = product("CX", 6);
    // Three units at $10.00 plus 400 shipping give 3400. Cost is 3 × 400 = 1200 for the product
    // plus 60 for the mailer, so 1260 goes back to inventory.
    const Record order = sale(pid, 3, [](NewOrder& o) {
        o.shipping_charged_cents = 400;
        o.cost_components = {{.description = "Mailer", .amount_cents = 60}};
    });
    const std::int64_t id = id_of(order);
    const std::string number = order["order_number"].get<std::string>();
    EXPECT_EQ(cancel(id)["status"], "cancelled");

    const auto entries = entries_of(id, "orders_refund");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].description, "Cancel " + number);
    EXPECT_EQ(entries[0].lines,
              (AccountSums{{"Assets:Cash", -3400}, {"Income:Product Sales", 3000}, {"Income:Shipping Charged", 400}}));
    EXPECT_EQ(entries[1].description, "Cancel COGS " + number);
    EXPECT_EQ(entries[1].lines, (AccountSums{{"Assets:Finished Goods Inventory", 1260},
                                             {"COGS:Product COGS", -1200},
                                             {"COGS:Order Packaging", -60}}));
    for (const auto& e : entries) {
        // Dated TODAY from the fixture's clock rather than the order date of 2025-03-01.
        EXPECT_EQ(e.date, TODAY);
        for (const auto& m : e.memos) EXPECT_EQ(m, "Cancel " + number);
    }
    EXPECT_EQ(nonzero(account_sums(id, {"orders", "orders_refund"})), AccountSums{});
    EXPECT_EQ(on_hand(pid), 6);

    // A cancelled sale is off the books: nothing more comes back.
    const std::string before = testing::orders_state();
    EXPECT_EQ(validation_error_of([&] { refund(id); }), "Order " + number + " is already cancelled.");
    EXPECT_EQ(
        validation_error_of([&] { take_back(id, {.lines = {{.order_item_id = item_id(order), .quantity = 1}}}); }),
        "Only completed orders can be returned (this one is 'cancelled').");
    // Calls cancel_sale directly, inside a store::Write on the same connection, to check that it
    // too refuses an order that is already cancelled.
    EXPECT_EQ(validation_error_of([&] {
                  auto conn = store::get_conn();
                  store::Write write(conn);
                  cancel_sale(conn, id, "Cancel " + number, TODAY);
              }),
              "Order " + number + " is already cancelled.");
    EXPECT_EQ(testing::orders_state(), before);
}

// ---- returns ---------------------------------------------------------------------

TEST_F(Returns, EachDispositionMovesMoneyCostAndStock) {
    // on_hand_change is measured against 7, which is the 10 in stock minus the 3 sold.
    struct Case {
        std::string disposition;
        std::vector<Entry> entries;          // descriptions filled in per order
        std::vector<std::string> movements;  // after the sale's
        std::int64_t on_hand_change;         // against the stock after the sale
    };
    // One unit of three: price $10.00, cost $4.00.
    const std::vector<Case> cases = {
        {"restock",
         {{"Return", {{"Income:Sales Returns & Refunds", 1000}, {"Assets:Cash", -1000}}},
          {"Return COGS", {{"Assets:Finished Goods Inventory", 400}, {"COGS:Product COGS", -400}}}},
         {"return Return (restock) 1"},
         1},
        {" SCRAP ",
         {{"Return", {{"Income:Sales Returns & Refunds", 1000}, {"Assets:Cash", -1000}}},
          {"Return COGS", {{"COGS:Product COGS", -400}, {"Expenses:Spoilage & Waste", 400}}}},
         {"return Return (scrap) 1", "damage Returned unit scrapped 1"},
         0},
        // The replacement ships free: no money moves, only the cost entry.
        {"replace",
         {{"Return COGS", {{"Assets:Finished Goods Inventory", -400}, {"Expenses:Spoilage & Waste", 400}}}},
         {"return Return (replace) 1", "damage Returned unit scrapped 1", "giveaway Warranty replacement shipped 1"},
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disposition);
        const std::int64_t pid = product("D-" + std::to_string(&c - cases.data()), 10);
        const Record order = sale(pid, 3);
        const std::int64_t id = id_of(order);
        const std::string number = order["order_number"].get<std::string>();
        const Record out =
            take_back(id, {.lines = {{.order_item_id = item_id(order), .quantity = 1, .disposition = c.disposition}}});

        EXPECT_EQ(out["returned"], true);
        EXPECT_EQ(out["fully_returned"], false);
        EXPECT_EQ(out["status"], "completed");
        EXPECT_EQ(out["items"][0]["returned_qty"], 1);
        // Three sold minus one returned leaves two that can still be returned.
        EXPECT_EQ(out["items"][0]["returnable_qty"], 2);
        const auto entries = entries_of(id, "orders_return");
        ASSERT_EQ(entries.size(), c.entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // The expected descriptions lack the order number, so it is appended here.
            EXPECT_EQ(entries[i].description, c.entries[i].description + " " + number);
            EXPECT_EQ(entries[i].lines, c.entries[i].lines);
        }
        std::vector<std::string> movements = {"sale Order sale 3"};
        movements.insert(movements.end(), c.movements.begin(), c.movements.end());
        EXPECT_EQ(movements_of(id), movements);
        EXPECT_EQ(on_hand(pid), 7 + c.on_hand_change);
        // Returns post under "orders_return", so the sale's two entries are left unchanged.
        EXPECT_EQ(entries_of(id, "orders").size(), 2u) << "the sale's entries stay as they were";
    }
}

TEST_F(Returns, ReturnWithShippingAndLostFeeRefundsWithoutTheFee) {
    const std::int64_t pid = product("SH", 10);
    const Record order = sale(pid, 2, [](NewOrder& o) {
        o.payment_method = "paypal";
        o.shipping_charged_cents = 500;
    });
    const std::int64_t id = id_of(order);
    // Two units at $10.00 plus 500 shipping give 2500 refunded. The 130 lost fee is expensed and
    // also leaves PayPal, so 2500 + 130 = 2630.
    const Record out = take_back(id, {.lines = {{.order_item_id = item_id(order), .quantity = 2}},
                                      .refund_shipping = true,
                                      .fee_lost_cents = 130,
                                      .reason = std::string("wrong size")});
    EXPECT_EQ(out["refunded_cents"], 2500);
    EXPECT_EQ(out["fee_lost_cents"], 130);
    // Both units are back, so the order becomes refunded and a later refund is refused.
    EXPECT_EQ(out["fully_returned"], true);
    EXPECT_EQ(out["status"], "refunded");
    const auto entries = entries_of(id, "orders_return");
    ASSERT_EQ(entries.size(), 2u);
    const std::string memo = "Return " + order["order_number"].get<std::string>() + " — wrong size";
    EXPECT_EQ(entries[0].description, memo);
    EXPECT_EQ(entries[0].lines, (AccountSums{{"Income:Sales Returns & Refunds", 2000},
                                             {"Income:Shipping Charged", 500},
                                             {"Expenses:Returns - Lost Fees", 130},
                                             {"Assets:PayPal", -2630}}));
    for (const auto& m : entries[1].memos) EXPECT_EQ(m, memo);
    EXPECT_EQ(validation_error_of([&] { refund(id); }),
              "Order " + order["order_number"].get<std::string>() + " is already refunded.");
}

// The shipping charge is given back once: a second partial return asking
// for it again is refused and writes nothing; without it the return goes on.
TEST_F(Returns, ShippingIsRefundedOnceAcrossPartialReturns) {
    const std::int64_t pid = product("S2", 10);
    const Record order = sale(pid, 3, [](NewOrder& o) { o.shipping_charged_cents = 600; });
    const std::int64_t id = id_of(order);
    const Return one{.lines = {{.order_item_id = item_id(order), .quantity = 1}}, .refund_shipping = true};
    // The first return gives back one unit price plus the 600 shipping.
    EXPECT_EQ(take_back(id, one)["refunded_cents"], order["items"][0]["unit_price_cents"].get<std::int64_t>() + 600);
    const std::string before = testing::orders_state();
    EXPECT_EQ(validation_error_of([&] { take_back(id, one); }),
              "Shipping for " + order["order_number"].get<std::string>() + " was already refunded.");
    EXPECT_EQ(testing::orders_state(), before);
    // The same line without shipping goes through and refunds only the unit price.
    Return without = one;
    without.refund_shipping = false;
    EXPECT_EQ(take_back(id, without)["refunded_cents"], order["items"][0]["unit_price_cents"]);
}

TEST_F(Returns, PartialReturnsAccumulateUntilTheOrderIsRefunded) {
    const std::int64_t pid = product("PA", 10);
    const Record order = sale(pid, 3);
    const std::int64_t id = id_of(order);
    // One of three is returned, so the order is not fully returned yet.
    EXPECT_EQ(take_back(id, {.lines = {{.order_item_id = item_id(order), .quantity = 1}}})["fully_returned"], false);
    const Record last = take_back(id, {.lines = {{.order_item_id = item_id(order), .quantity = 2}}});
    EXPECT_EQ(last["fully_returned"], true);
    EXPECT_EQ(last["status"], "refunded");
    EXPECT_EQ(last["items"][0]["returned_qty"], 3);
    // Both returns use the default disposition, and stock returns to its starting 10.
    EXPECT_EQ(on_hand(pid), 10);
}

TEST_F(Returns, RefusedReturnsWriteNothing) {
    const std::int64_t pid = product("RF", 4);
    // OT starts empty and gets one unit through a purchase movement, so the sale of one OT
    // succeeds and leaves zero on hand.
    const std::int64_t other = product("OT", 0);
    // Three of RF sold (one left on the shelf), one of OT given away at cost to
    // be replaced with nothing in stock.
    {
        auto conn = store::get_conn();
        products::create_movement(conn, {.product_id = other, .movement_type = "purchase", .quantity = 1});
    }
    const Record order = sale(pid, 3, [&](NewOrder& o) { o.items.push_back({.product_id = other, .quantity = 1}); });
    const std::int64_t id = id_of(order);
    const std::int64_t rf = item_id(order, 0);
    const std::int64_t ot = item_id(order, 1);
    // After this, RF has two units not yet returned, and the returned unit goes back into stock.
    take_back(id, {.lines = {{.order_item_id = rf, .quantity = 1}}});
    // A draft order exists only to hit the status check. By the counts below it also takes the RF
    // unit the restock added, leaving the one unit the last case relies on.
    const std::int64_t draft = id_of(sale(pid, 1, [](NewOrder& o) { o.status = "draft"; }));

    struct Case {
        std::int64_t order_id;
        Return ret;
        std::string message;
    };
    // Rejections on the id, the empty line list and a negative fee are checked before the order is
    // looked up.
    const std::vector<Case> cases = {
        {0, {.lines = {{.order_item_id = rf, .quantity = 1}}}, "Valid order_id is required."},
        {id, {}, "At least one return line is required."},
        {id, {.lines = {{.order_item_id = rf, .quantity = 1}}, .fee_lost_cents = -1}, "Fee lost cannot be negative."},
        {999, {.lines = {{.order_item_id = rf, .quantity = 1}}}, "Order 999 not found."},
        {draft,
         {.lines = {{.order_item_id = rf, .quantity = 1}}},
         "Only completed orders can be returned (this one is 'draft')."},
        {id,
         {.lines = {{.order_item_id = rf, .quantity = 1, .disposition = "resell"}}},
         "Invalid disposition 'resell'."},
        {id, {.lines = {{.order_item_id = rf, .quantity = 0}}}, "Return quantity must be positive."},
        {id, {.lines = {{.order_item_id = 999, .quantity = 1}}}, "Order item 999 not found on this order."},
        {id, {.lines = {{.order_item_id = rf, .quantity = 3}}}, "Can't return 3 of RF — only 2 not yet returned."},
        // Two lines of one item may not together return more than is left.
        {id,
         {.lines = {{.order_item_id = rf, .quantity = 2}, {.order_item_id = rf, .quantity = 1}}},
         "Can't return 1 of RF — only 0 not yet returned."},
        // A refused later line stops the earlier good one too.
        {id,
         {.lines = {{.order_item_id = rf, .quantity = 1},
                    {.order_item_id = ot, .quantity = 1, .disposition = "replace"}}},
         "Not enough OT in stock to ship 1 replacement(s) (on hand: 0)."},
        // One RF left on the shelf: two replacements of one each share it.
        {id,
         {.lines = {{.order_item_id = rf, .quantity = 1, .disposition = "replace"},
                    {.order_item_id = rf, .quantity = 1, .disposition = "replace"}}},
         "Not enough RF in stock to ship 1 replacement(s) (on hand: 0)."},
    };
    // Every refused return must leave the orders state untouched, including the cases where an
    // earlier line on its own would have been valid.
    for (const auto& c : cases) {
        const std::string before = testing::orders_state();
        EXPECT_EQ(validation_error_of([&] { take_back(c.order_id, c.ret); }), c.message);
        EXPECT_EQ(testing::orders_state(), before) << c.message;
    }
}

// ---- after a partial return ------------------------------------------------------

TEST_F(Returns, AfterAPartialReturnOnlyReturnsTakeTheRestBack) {
    const std::int64_t pid = product("PR", 10);
    const Record order = sale(pid, 3);
    const std::int64_t id = id_of(order);
    take_back(id, {.lines = {{.order_item_id = item_id(order), .quantity = 1, .disposition = "scrap"}}});
    // One message covers refund, delete and cancel once any unit has been returned.
    const std::string message = "Some units of " + order["order_number"].get<std::string>() +
                                " were already returned; return the remaining units instead.";
    const std::string before = testing::orders_state();
    const std::vector<std::pair<std::string, std::function<void()>>> refusals = {
        {"refund", [&] { refund(id); }},
        {"delete", [&] { remove(id); }},
        {"cancel", [&] { cancel(id); }},
    };
    // Each refusal is checked on its own and must write nothing, and the order stays completed
    // afterward.
    for (const auto& [name, f] : refusals) {
        EXPECT_EQ(validation_error_of(f), message) << name;
        EXPECT_EQ(testing::orders_state(), before) << name;
    }
    EXPECT_EQ(status_of(id), "completed");
}

// ---- deletion --------------------------------------------------------------------

TEST_F(Returns, DeletingALiveOrderTakesItsSaleOffTheBooks) {
    const std::int64_t pid = product("DL", 5);
    // Two units plus 300 shipping give 2300, which matches the amount of the imported row linked
    // below.
    const Record order = sale(pid, 2, [](NewOrder& o) {
        o.shipping_charged_cents = 300;
        o.cost_components = {{.description = "Box", .amount_cents = 40}};
    });
    const std::int64_t id = id_of(order);
    const std::string number = order["order_number"].get<std::string>();
    {
        auto conn = store::get_conn();
        // An imported row matched to this order, used to check that deletion clears the link
        // rather than deleting the row.
        SQLite::Statement q(conn,
                            "INSERT INTO imported_raw_data (source, external_id, amount_cents, matched_order_id,"
                            " created_at) VALUES ('csv', 'x1', 2300, ?, ?)");
        q.bind(1, id);
        q.bind(2, NOW);
        q.exec();
    }
    // Deletion is expected to add exactly one snapshot.
    const std::size_t snapshots = snapshot_count();
    // Deletion returns only the deleted flag and the order number.
    EXPECT_EQ(remove(id), (Record{{"deleted", true}, {"order_number", number}}));
    EXPECT_EQ(snapshot_count(), snapshots + 1);

    // The sale and its reversal stay, and together they come to nothing.
    EXPECT_EQ(entries_of(id, "orders").size(), 2u);
    const auto reversal = entries_of(id, "orders_refund");
    ASSERT_EQ(reversal.size(), 2u);
    EXPECT_EQ(reversal[0].description, "Cancel " + number);
    EXPECT_EQ(reversal[1].description, "Cancel COGS " + number);
    // Summing across all three modules shows that the live sale and its "Cancel" reversal offset
    // each other in every account.
    EXPECT_EQ(nonzero(account_sums(id, {"orders", "orders_refund", "orders_return"})), AccountSums{});
    EXPECT_EQ(on_hand(pid), 5);

    auto conn = store::get_conn();
    const auto count = [&](const std::string& sql) {
        SQLite::Statement q(conn, sql);
        q.executeStep();
        return q.getColumn(0).getInt64();
    };
    // This test's order is the only one, so every order table must be empty after the deletion.
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM order_items"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM order_cost_components"), 0);
    // The imported row survives with its order link set to NULL.
    EXPECT_EQ(count("SELECT COUNT(*) FROM imported_raw_data WHERE matched_order_id IS NULL"), 1);
    // The stock history stays, no longer tied to an order.
    EXPECT_EQ(count("SELECT COUNT(*) FROM inventory_movements WHERE order_id IS NULL"), 2);
    // With the order gone, the lookup is refused with a message that uses the numeric id, since no
    // order number is left.
    EXPECT_EQ(validation_error_of([&] { get_order(conn, id); }), "Order " + std::to_string(id) + " not found.");
}

TEST_F(Returns, DeletingAReversedOrderOnlyDeletesIt) {
    const std::int64_t pid = product("DR", 5);
    // Each pass sells one DR unit and reverses it in one of three ways, each of which restocks.
    // The shared stock of five therefore ends unchanged.
    for (const std::string how : {"refund", "cancel", "full return"}) {
        SCOPED_TRACE(how);
        const Record order = sale(pid, 1);
        const std::int64_t id = id_of(order);
        if (how == "refund") refund(id);
        if (how == "cancel") cancel(id);
        if (how == "full return") take_back(id, {.lines = {{.order_item_id = item_id(order), .quantity = 1}}});
        // Deleting an order that was already reversed must not add any further entries, so the
        // ledger sums before and after must match.
        const AccountSums before = account_sums(id, {"orders", "orders_refund", "orders_return"});
        remove(id);
        EXPECT_EQ(account_sums(id, {"orders", "orders_refund", "orders_return"}), before);
        // A refund or a cancel mirrors the sale line by line; a return books
        // the money back through the returns account instead.
        if (how != "full return") {
            EXPECT_EQ(nonzero(before), AccountSums{});
        }
    }
    EXPECT_EQ(on_hand(pid), 5);
}

// Zero and negative ids are refused as invalid before any lookup, while 42 is refused as not
// found.
TEST_F(Returns, RefusedDeletionsWriteNothing) {
    const std::string before = testing::orders_state();
    EXPECT_EQ(validation_error_of([&] { remove(0); }), "Valid order_id is required.");
    EXPECT_EQ(validation_error_of([&] { remove(42); }), "Order 42 not found.");
    EXPECT_EQ(validation_error_of([&] { refund(-3); }), "Valid order_id is required.");
    EXPECT_EQ(validation_error_of([&] { refund(42); }), "Order 42 not found.");
    EXPECT_EQ(testing::orders_state(), before);
}

}  // namespace
}  // namespace pellix::orders
