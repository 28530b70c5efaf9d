// Orders on a real database: the refusals (which write nothing), the sale
// postings, the order numbers, editing and its status rules, and the
// invoice's lines and PDF.

#include "orders/orders.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/dates.h"
#include "customers/customers.h"
#include "orders/returns.h"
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

// The fixed clock time for every test here. Order numbers take their day from it
// (PX-20250310-...), and an order sent without a date is dated 2025-03-10, as the tests below
// expect.
constexpr char NOW[] = "2025-03-10T09:00:00";

using Lines = std::map<std::string, std::int64_t>;

// Fixture over a database whose clock is fixed at NOW. Each helper opens its own connection
// through store::get_conn, so the helpers can be called between other steps without passing a
// connection around.
class Orders : public testing::ClockedDb<NOW> {
protected:
    // A product at $10.00 costing $4.00 unless said otherwise.
    std::int64_t product(const std::string& sku, std::int64_t on_hand, double price = 10.0, double cost = 4.0) {
        // Prices and costs go in as dollars, and the tests below read them back as cents (10.0
        // becomes 1000). The new product's id is taken from the "id" field of the returned record.
        auto conn = store::get_conn();
        return products::create_product(conn, {.sku = sku,
                                               .name = "Item " + sku,
                                               .starting_qty = on_hand,
                                               .unit_cost = cost,
                                               .sale_price = price})["id"]
            .get<std::int64_t>();
    }
    // A promo product is not for sale, has a zero price, is untaxed and costs $1.50. Four of them
    // post 600 cents of cost, as APromoOrderTakesStockAndPostsOnlyItsCost expects.
    std::int64_t promo(const std::string& sku, std::int64_t on_hand) {
        auto conn = store::get_conn();
        return products::create_product(conn, {.sku = sku,
                                               .name = "Promo " + sku,
                                               .starting_qty = on_hand,
                                               .unit_cost = 1.5,
                                               .sale_price = 0.0,
                                               .is_for_sale = false,
                                               .is_promo_item = true,
                                               .taxable = false})["id"]
            .get<std::int64_t>();
    }
    // Forwards to create_order on a fresh connection, so each refusal surfaces as the validation
    // error that validation_error_of reads.
    Record create(const NewOrder& order) {
        auto conn = store::get_conn();
        return create_order(conn, order);
    }
    // A one-line cash order that leaves every other field at its default. By the tests below, that
    // means no customer, no discount and no shipping.
    static NewOrder cash_order(std::int64_t product_id, std::int64_t quantity = 1) {
        return {.items = {{.product_id = product_id, .quantity = quantity}}, .payment_method = "cash"};
    }
    // The postings of the entry with this description, by account name.
    static Lines entry(const std::string& description) {
        // Sums the amounts for each account name over all postings of the transactions with this
        // description, so two postings to one account merge into one figure. An empty map means
        // nothing was posted under that description.
        auto conn = store::get_conn();
        SQLite::Statement q(
            conn,
            "SELECT a.name, p.amount_cents FROM postings p JOIN transactions t ON t.id = p.transaction_id"
            " JOIN accounts a ON a.id = p.account_id WHERE t.description = ? ORDER BY p.id");
        q.bind(1, description);
        Lines out;
        while (q.executeStep()) out[q.getColumn(0).getString()] += q.getColumn(1).getInt64();
        return out;
    }
    // Returns the first column of the first row, so it is meant for single-value queries such as
    // COUNT(*).
    static std::int64_t count(const std::string& sql) {
        auto conn = store::get_conn();
        SQLite::Statement q(conn, sql);
        q.executeStep();
        return q.getColumn(0).getInt64();
    }
    // Reads stock back through get_product rather than SQL, so it sees the same on_hand value the
    // product module reports.
    static std::int64_t on_hand(std::int64_t product_id) {
        auto conn = store::get_conn();
        return products::get_product(conn, product_id)["on_hand"].get<std::int64_t>();
    }
    // Writes one business setting. The profile settings feed the invoice header, and
    // business_state is the home state for tax checks.
    static void set(const std::string& key, const std::string& value) {
        auto conn = store::get_conn();
        store::set_setting(conn, key, value);
    }
};

// Every case must fail with exactly its message and leave orders_state() unchanged. A refusal
// found after some writes have begun, like the last case, must still roll them back.
TEST_F(Orders, RefusedOrdersWriteNothing) {
    // Each of the three products starts with 5 on hand, so the stock cases below are measured
    // against 5.
    const auto w = product("W-1", 5);
    const auto archived = product("OLD", 5);
    const auto free = product("FREE", 5);
    {
        auto conn = store::get_conn();
        products::archive_product(conn, archived);
    }
    set("business_state", "pa");
    // A plain line at the product's own price and cost, so only the id and quantity vary between
    // cases.
    const auto item = [](std::int64_t id, std::int64_t qty) { return NewOrderItem{.product_id = id, .quantity = qty}; };
    struct Case {
        NewOrder order;
        std::string message;
    };
    // Cases worth noting: an empty payment method fails like an unknown one. Customer state "nj"
    // is refused because the home state was set as "pa", which shows the home state is matched
    // without regard to case. Three lines at 4e18 cents each come to 1.2e19, above the int64 limit
    // of about 9.22e18. A discount of 1001 on a 1000-cent subtotal leaves a total of -1. Lines of
    // 1 and 6 fail on the 6 alone, since 6 is more than the 5 on hand.
    const std::vector<Case> cases = {
        {{.payment_method = "cash"}, "At least one order item is required."},
        {{.items = {item(w, 1)}, .channel = "ebay", .payment_method = "cash"}, "Invalid order channel."},
        {{.items = {item(w, 1)}}, "Invalid payment method."},
        {{.items = {item(w, 1)}, .payment_method = "bitcoin"}, "Invalid payment method."},
        {{.items = {item(w, 1)}, .payment_method = "cash", .status = "shipped"}, "Invalid order status."},
        {{.items = {item(w, 1)}, .customer_id = 999, .payment_method = "cash"}, "Customer 999 not found."},
        {{.items = {item(w, 1)}, .payment_method = "cash", .status = "cancelled"},
         "A new order cannot start as cancelled."},
        {{.items = {item(w, 1)}, .customer_state = "nj", .is_taxable = true, .payment_method = "cash"},
         "Taxable orders must use customer state PA."},
        {{.items = {item(w, 1)}, .payment_method = "cash", .discount_cents = -1},
         "Discount and shipping charged cannot be negative."},
        {{.items = {item(w, 1)}, .payment_method = "cash", .shipping_charged_cents = -1},
         "Discount and shipping charged cannot be negative."},
        {{.items = {item(w, 1)}, .is_taxable = true, .payment_method = "cash", .sales_tax_cents = -5},
         "Sales tax cannot be negative."},
        {{.items = {item(w, 0)}, .payment_method = "cash"},
         "Each order item needs a valid product and positive quantity."},
        {{.items = {item(0, 1)}, .payment_method = "cash"},
         "Each order item needs a valid product and positive quantity."},
        {{.items = {item(999, 1)}, .payment_method = "cash"}, "One of the order products was not found."},
        {{.items = {item(archived, 1)}, .payment_method = "cash"}, "Archived products cannot be sold."},
        {{.items = {item(w, 1), item(w, 6)}, .payment_method = "cash"}, "Not enough inventory for W-1."},
        {{.items = {{.product_id = w, .quantity = 1, .unit_price_cents = -1}}, .payment_method = "cash"},
         "Order item prices cannot be negative."},
        {{.items = {{.product_id = w, .quantity = 1, .unit_cost_cents = -1}}, .payment_method = "cash"},
         "Order item costs cannot be negative."},
        {{.items = {{.product_id = w, .quantity = 3, .unit_price_cents = 4'000'000'000'000'000'000}},
          .payment_method = "cash"},
         "Order amounts are too large."},
        {{.items = {{.product_id = free, .quantity = 1, .unit_price_cents = 0}}, .payment_method = "cash"},
         "FREE is zero-dollar. Mark it promo first or enter a real sale price."},
        {{.items = {item(w, 1)},
          .payment_method = "cash",
          .cost_components = {{.description = "Box", .amount_cents = -10}}},
         "Order cost components cannot be negative."},
        {{.items = {item(w, 1)}, .payment_method = "cash", .discount_cents = 1001}, "Order total cannot be negative."},
        // Both items pass the stock check alone; the second movement finds the first.
        {{.items = {item(w, 3), item(w, 3)}, .payment_method = "cash"},
         "Inventory movement failed for SKU W-1: Not enough inventory on hand for this movement."},
    };
    // Snapshot of all order-related tables, taken once and compared after each refusal.
    const std::string before = testing::orders_state();
    for (const auto& c : cases) {
        // The message is also streamed as the failure label, so a failing case names itself.
        EXPECT_EQ(validation_error_of([&] { create(c.order); }), c.message) << c.message;
        EXPECT_EQ(testing::orders_state(), before) << c.message;
    }
}

// An order made for a customer of the contact book joins its history and
// lifetime value; a refund takes it out of the value, not the count.
TEST_F(Orders, AnOrderJoinsItsCustomersHistory) {
    const auto w = product("W-1", 5);
    auto conn = store::get_conn();
    // Customers come from the contact book module. Its id is what ties an order to the history
    // below.
    const auto ada = customers::create_customer(conn, {.name = "Ada"})["id"].get<std::int64_t>();
    // Two units at $10.00 make the 2000 cents of lifetime value checked below.
    const Record o =
        create({.items = {{.product_id = w, .quantity = 2}}, .customer_id = ada, .payment_method = "cash"});
    EXPECT_EQ(o["customer_id"], ada);
    // An order with customer_id 0 is accepted as having no customer, so it adds nothing to Ada's
    // count or value.
    create({.items = {{.product_id = w, .quantity = 1}}, .customer_id = 0, .payment_method = "cash"});
    Record history = customers::customer_order_history(conn, ada);
    EXPECT_EQ(history["order_count"], 1);
    EXPECT_EQ(history["lifetime_cents"], 2000);
    // Refunds with default options. Afterwards the count stays 1 while lifetime_cents falls from
    // 2000 to 0.
    refund_order(conn, o["id"].get<std::int64_t>(), {});
    history = customers::customer_order_history(conn, ada);
    EXPECT_EQ(history["order_count"], 1);
    EXPECT_EQ(history["lifetime_cents"], 0);
}

TEST_F(Orders, ACashSalePostsMoneyAndCostAndTakesTheStock) {
    const auto w = product("W-1", 5);
    // Creating an order must add exactly one snapshot, counted before and after.
    const auto snapshots = snapshot_count();
    // The inputs are deliberately untidy. Channel " Online " comes back as "online", "  Ada " as
    // "Ada", and "Cash" is accepted as cash. A 99-cent tax is sent on an order that is not
    // taxable.
    const Record o = create({.items = {{.product_id = w, .quantity = 2}},
                             .channel = " Online ",
                             .customer_name = "  Ada ",
                             .payment_method = "Cash",
                             .order_date = "2025-03-01T10:00:00",
                             .discount_cents = 150,
                             .shipping_charged_cents = 500,
                             .sales_tax_cents = 99,
                             .cost_components = {{.cost_type = " Box ", .description = " Box ", .amount_cents = 75},
                                                 {.description = "Label", .amount_cents = 25, .is_cogs = false},
                                                 {.description = "  ", .amount_cents = 999}},
                             .initials = "AB"});
    EXPECT_EQ(snapshot_count(), snapshots + 1);
    // The number uses the clock's day (03-10), not the order date (03-01). The order date keeps
    // only its date part.
    EXPECT_EQ(o["order_number"], "PX-20250310-001");
    EXPECT_EQ(o["order_date"], "2025-03-01");
    EXPECT_EQ(o["channel"], "online");
    EXPECT_EQ(o["customer_name"], "Ada");
    EXPECT_EQ(o["is_taxable"], false);
    EXPECT_EQ(o["sales_tax_cents"], 0);  // not taxable: the tax sent is dropped
    EXPECT_EQ(o["subtotal_cents"], 2000);
    // 2000 subtotal minus 150 discount plus 500 shipping gives 2350 cents, reported in dollars as
    // 23.5.
    EXPECT_EQ(o["total_cents"], 2000 - 150 + 500);
    EXPECT_EQ(o["total"], 23.5);
    EXPECT_EQ(o["status"], "completed");
    EXPECT_EQ(o["deposit_status"], "none");
    ASSERT_EQ(o["items"].size(), 1u);
    EXPECT_EQ(o["items"][0]["sku_snapshot"], "W-1");
    // On a fresh order every unit is returnable, so returnable_qty equals the quantity.
    EXPECT_EQ(o["items"][0]["returnable_qty"], 2);
    EXPECT_EQ(o["items"][0]["line_total"], 20.0);
    // Line cost is 2 units at $4.00 cost each, which is $8.00.
    EXPECT_EQ(o["items"][0]["line_cogs"], 8.0);
    ASSERT_EQ(o["cost_components"].size(), 2u);  // the one without a description is dropped
    // cost_type is trimmed and lowercased (" Box " becomes "box"). A component sent without a
    // cost_type gets "other".
    EXPECT_EQ(o["cost_components"][0]["cost_type"], "box");
    EXPECT_EQ(o["cost_components"][1]["cost_type"], "other");
    EXPECT_EQ(o["cost_components"][1]["is_cogs"], false);

    EXPECT_EQ(on_hand(w), 3);
    // The entry balances: 2350 in cash is matched by 1850 of product sales (2000 minus the 150
    // discount) and 500 of shipping. The tax was dropped, so no tax liability appears.
    EXPECT_EQ(entry("Order PX-20250310-001"),
              (Lines{{"Assets:Cash", 2350}, {"Income:Product Sales", -1850}, {"Income:Shipping Charged", -500}}));
    // Packaging is cost of goods only when is_cogs: the label is not.
    EXPECT_EQ(
        entry("COGS PX-20250310-001"),
        (Lines{{"Assets:Finished Goods Inventory", -875}, {"COGS:Product COGS", 800}, {"COGS:Order Packaging", 75}}));
    // Both the money entry and the COGS entry are dated by the order date, not the clock, and
    // carry the order number as their reference.
    EXPECT_EQ(count("SELECT COUNT(*) FROM transactions WHERE source_module = 'orders' AND txn_date = '2025-03-01'"
                    " AND reference_id = 'PX-20250310-001'"),
              2);
    // One sale movement carries the customer name, the initials, the order number and dollar
    // snapshots of the price and cost at the time of sale.
    EXPECT_EQ(count("SELECT COUNT(*) FROM inventory_movements WHERE movement_type = 'sale' AND reason = 'Order sale'"
                    " AND counterparty = 'Ada' AND initials = 'AB' AND reference = 'PX-20250310-001'"
                    " AND sale_price_snapshot = 10.0 AND unit_cost_snapshot = 4.0 AND order_id IS NOT NULL"),
              1);
}

TEST_F(Orders, SalePostingRules) {
    set("business_state", "PA");
    // Fifty units on hand, so the four cases, two units each, never run short.
    const auto w = product("W-1", 50);
    struct Case {
        std::string name;
        NewOrder order;
        Lines money;
        std::int64_t total_cents;
    };
    // Gives every case the same two-unit line, so each subtotal is 2000 cents and only the money
    // side differs.
    const auto one = [&](NewOrder o) {
        o.items = {{.product_id = w, .quantity = 2}};
        return o;
    };
    // Each payment method lands in its own asset account: paypal in PayPal, square in Square,
    // check in Bank:Checking, venmo in Venmo. In the etsy case the total of 2120 keeps the 120 of
    // tax, yet the ledger takes only 2000. In the last case 2000 - 2500 + 800 = 300, and Product
    // Sales is debited by the 500 the discount exceeds the subtotal.
    const std::vector<Case> cases = {
        // The channel remits the tax: it stays on the order but never reaches the ledger.
        {"etsy",
         one({.channel = "etsy", .is_taxable = true, .payment_method = "paypal", .sales_tax_cents = 120}),
         {{"Assets:PayPal", 2000}, {"Income:Product Sales", -2000}},
         2120},
        {"taxable, empty customer state",
         one({.is_taxable = true, .payment_method = "square", .sales_tax_cents = 120}),
         {{"Assets:Square", 2120}, {"Income:Product Sales", -2000}, {"Liabilities:Sales Tax Payable", -120}},
         2120},
        {"taxable, home state",
         one({.customer_state = " pa ", .is_taxable = true, .payment_method = "check", .sales_tax_cents = 60}),
         {{"Assets:Bank:Checking", 2060}, {"Income:Product Sales", -2000}, {"Liabilities:Sales Tax Payable", -60}},
         2060},
        // A discount above the subtotal, made up by shipping: product sales is debited.
        {"discount above subtotal",
         one({.payment_method = "venmo", .discount_cents = 2500, .shipping_charged_cents = 800}),
         {{"Assets:Venmo", 300}, {"Income:Product Sales", 500}, {"Income:Shipping Charged", -800}},
         300},
    };
    // All cases share one database, so each order gets the next number of the day. The entry is
    // looked up by the number the order returned.
    for (const auto& c : cases) {
        const Record o = create(c.order);
        EXPECT_EQ(o["total_cents"], c.total_cents) << c.name;
        EXPECT_EQ(entry("Order " + o["order_number"].get<std::string>()), c.money) << c.name;
    }
}

// A promo order of 4 units: it takes the stock and posts only cost.
TEST_F(Orders, APromoOrderTakesStockAndPostsOnlyItsCost) {
    const auto p = promo("STICKER", 10);
    const Record o =
        create({.items = {{.product_id = p, .quantity = 4}}, .channel = "promo", .payment_method = "other"});
    // A zero total posts no money entry at all, so entry() returns an empty map.
    EXPECT_EQ(o["total_cents"], 0);
    EXPECT_EQ(on_hand(p), 6);
    EXPECT_EQ(entry("Order PX-20250310-001"), Lines{});
    // Four units at the $1.50 promo cost give 600 cents, moved from inventory to product cost.
    EXPECT_EQ(entry("COGS PX-20250310-001"),
              (Lines{{"Assets:Finished Goods Inventory", -600}, {"COGS:Product COGS", 600}}));

    // Shipping charged on a free item: the money entry carries the shipping alone.
    create({.items = {{.product_id = p, .quantity = 1}}, .payment_method = "cash", .shipping_charged_cents = 300});
    // The second order of the day is 002. Its money entry holds only the 300 of shipping, because
    // the free item adds nothing to sales.
    EXPECT_EQ(entry("Order PX-20250310-002"), (Lines{{"Assets:Cash", 300}, {"Income:Shipping Charged", -300}}));
}

TEST_F(Orders, UntrackedProductsStillNeedStock) {
    auto conn = store::get_conn();
    // track_inventory is false, yet the stock check below still counts the one unit on hand.
    const auto id = products::create_product(conn, {.sku = "U",
                                                    .name = "Untracked",
                                                    .starting_qty = 1,
                                                    .unit_cost = 1.0,
                                                    .sale_price = 2.0,
                                                    .track_inventory = false})["id"]
                        .get<std::int64_t>();
    // Two units against one on hand are refused, and one unit goes through.
    EXPECT_EQ(validation_error_of([&] { create(cash_order(id, 2)); }), "Not enough inventory for U.");
    EXPECT_EQ(create(cash_order(id, 1))["items"][0]["quantity"], 1);
}

// Numbers follow the day an order is created, not its order date.
TEST_F(Orders, NumbersRunPerCreationDay) {
    const auto w = product("W-1", 2000);
    NewOrder last_week = cash_order(w);
    last_week.order_date = "2025-03-03";
    // The order dated a week earlier is still numbered from the clock's day.
    EXPECT_EQ(create(last_week)["order_number"], "PX-20250310-001");
    EXPECT_EQ(create(cash_order(w))["order_number"], "PX-20250310-002");
    {
        // The 999th order of the day is followed by the 1000th, then the 1001st.
        auto conn = store::get_conn();
        // Renaming 002 to 999 leaves two orders, 001 and 999. The next number is 1000, not 003, so
        // it follows the highest suffix of the day rather than a count of orders.
        SQLite::Statement q(conn, "UPDATE orders SET order_number = 'PX-20250310-999' WHERE order_number = ?");
        q.bind(1, "PX-20250310-002");
        q.exec();
    }
    // Suffixes wider than three digits are allowed.
    EXPECT_EQ(create(cash_order(w))["order_number"], "PX-20250310-1000");
    // 1001 after 1000 shows the suffixes are compared as numbers. Compared as text, 999 would
    // still rank above 1000.
    EXPECT_EQ(create(cash_order(w))["order_number"], "PX-20250310-1001");
    // Moving the clock to the next day restarts the counter at 001.
    base::set_fixed_clock("2025-03-11T08:00:00");
    EXPECT_EQ(create(cash_order(w))["order_number"], "PX-20250311-001");
}

TEST_F(Orders, ListNewestFirstWithShipmentCounts) {
    const auto w = product("W-1", 20);
    // The older order is dated 2025-01-05, while b and c take the clock's day.
    NewOrder older = cash_order(w);
    older.order_date = "2025-01-05";
    const auto a = create(older)["id"].get<std::int64_t>();
    const auto b = create(cash_order(w))["id"].get<std::int64_t>();
    const auto c = create(cash_order(w, 2))["id"].get<std::int64_t>();
    {
        auto conn = store::get_conn();
        // Two shipments are inserted straight into the table for order b. Its listing should count
        // them, and the other orders show none.
        for (int i = 0; i < 2; ++i) {
            SQLite::Statement q(conn,
                                "INSERT INTO shipments (order_id, ship_date, carrier, created_at)"
                                " VALUES (?, '2025-03-10', 'USPS', '2025-03-10T09:00:00')");
            q.bind(1, b);
            q.exec();
        }
    }
    auto conn = store::get_conn();
    // The list is newest first by order date. b and c share a date, and the later-created c comes
    // before b.
    const Record all = list_orders(conn);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]["id"], c);
    EXPECT_EQ(all[1]["id"], b);
    EXPECT_EQ(all[2]["id"], a);
    EXPECT_EQ(all[0]["items"][0]["quantity"], 2);
    EXPECT_EQ(all[1]["shipment_count"], 2);
    EXPECT_EQ(all[1]["has_shipment"], true);
    EXPECT_EQ(all[0]["shipment_count"], 0);
    EXPECT_EQ(all[0]["has_shipment"], false);
    // A limit of 2 returns two orders, while a limit of 0 returns all three, so 0 means no limit.
    EXPECT_EQ(list_orders(conn, 2).size(), 2u);
    EXPECT_EQ(list_orders(conn, 0).size(), 3u);
    EXPECT_EQ(validation_error_of([&] { get_order(conn, 999); }), "Order 999 not found.");

    // The order's entries are listed in posting order: the money entry first, then the COGS entry.
    const Record entries = order_entries(conn, b);
    ASSERT_EQ(entries["entries"].size(), 2u);
    EXPECT_EQ(entries["entries"][0]["description"], "Order PX-20250310-002");
    EXPECT_EQ(entries["entries"][1]["description"], "COGS PX-20250310-002");
    EXPECT_EQ(validation_error_of([&] { order_entries(conn, 999); }), "Order 999 not found.");
}

TEST_F(Orders, UpdateChangesDescriptionsAndStatusOnly) {
    const auto w = product("W-1", 5);
    // The order starts as an invoice with a payment reference and notes, so the update below can
    // show which fields change.
    const Record o = create({.items = {{.product_id = w, .quantity = 1}},
                             .customer_name = "Ada",
                             .payment_method = "cash",
                             .payment_reference = "R1",
                             .status = "invoice",
                             .notes = "keep"});
    const auto id = o["id"].get<std::int64_t>();
    // Text of the ledger tables before any update, compared after marking the order paid.
    const std::string ledger_before = [] {
        auto conn = store::get_conn();
        return rows_text(conn, {"transactions", "postings", "inventory_movements"});
    }();
    auto conn = store::get_conn();
    // Empty name and date keep theirs; absent notes stay, present ones replace.
    Record u = update_order(
        conn, id, {.customer_name = " ", .order_date = "", .payment_reference = "", .status = "Awaiting_Shipment"});
    // A blank name and an empty date keep the old values, but an empty payment_reference clears
    // the field to null. The status "Awaiting_Shipment" is stored lowercased.
    EXPECT_EQ(u["customer_name"], "Ada");
    EXPECT_EQ(u["order_date"], "2025-03-10");
    EXPECT_EQ(u["notes"], "keep");
    EXPECT_TRUE(u["payment_reference"].is_null());
    EXPECT_EQ(u["status"], "awaiting_shipment");

    // Marking paid moves the date but not the entries.
    u = mark_order_paid(conn, id, std::string("CHK-9"), std::string("2025-03-12"));
    // Marking paid sets the status to completed and replaces the date and reference with the given
    // ones.
    EXPECT_EQ(u["status"], "completed");
    EXPECT_EQ(u["order_date"], "2025-03-12");
    EXPECT_EQ(u["payment_reference"], "CHK-9");
    EXPECT_EQ(u["total_cents"], 1000);
    // The ledger rows are identical, so the entries stay dated 2025-03-10 even though the order
    // now says 2025-03-12.
    EXPECT_EQ(rows_text(conn, {"transactions", "postings", "inventory_movements"}), ledger_before);
    EXPECT_EQ(count("SELECT COUNT(*) FROM transactions WHERE txn_date = '2025-03-10' AND source_module = 'orders'"), 2);
}

TEST_F(Orders, RefusedUpdatesWriteNothing) {
    const auto w = product("W-1", 5);
    const auto open = create(cash_order(w))["id"].get<std::int64_t>();
    const auto refunded = create(cash_order(w))["id"].get<std::int64_t>();
    const auto cancelled = create(cash_order(w))["id"].get<std::int64_t>();
    {
        auto conn = store::get_conn();
        // The statuses are set by direct SQL because update_order itself refuses to set refunded.
        SQLite::Statement q(conn,
                            "UPDATE orders SET status = CASE id WHEN ? THEN 'refunded' ELSE 'cancelled' END"
                            " WHERE id IN (?, ?)");
        q.bind(1, refunded);
        q.bind(2, refunded);
        q.bind(3, cancelled);
        q.exec();
    }
    struct Case {
        std::int64_t id;
        OrderUpdate update;
        std::string message;
    };
    // Six refusals follow: a zero id, a status outside the listed six, a missing order, a direct
    // move to refunded, and a change away from either locked status. The locked-status messages
    // name the order by number.
    const std::vector<Case> cases = {
        {0, {.notes = "x"}, "Valid order_id is required."},
        {open,
         {.status = "shipped"},
         "Invalid status 'shipped'. Must be one of: draft, invoice, awaiting_shipment, completed, refunded, "
         "cancelled."},
        {999, {.notes = "x"}, "Order 999 not found."},
        {open, {.status = "refunded"}, "Use refund or return to refund an order."},
        {refunded, {.status = "completed"}, "Order PX-20250310-002 is refunded; its status cannot change."},
        {cancelled, {.status = "draft"}, "Order PX-20250310-003 is cancelled; its status cannot change."},
    };
    // One snapshot serves every case and the mark_order_paid calls below.
    const std::string before = testing::orders_state();
    auto conn = store::get_conn();
    for (const auto& c : cases) {
        EXPECT_EQ(validation_error_of([&] { update_order(conn, c.id, c.update); }), c.message) << c.message;
        EXPECT_EQ(testing::orders_state(), before) << c.message;
    }
    // Marking paid is a status change too, so the locked statuses refuse it with the same message.
    EXPECT_EQ(validation_error_of([&] { mark_order_paid(conn, cancelled, std::nullopt, std::nullopt); }),
              "Order PX-20250310-003 is cancelled; its status cannot change.");
    EXPECT_EQ(validation_error_of([&] { mark_order_paid(conn, refunded, std::nullopt, std::nullopt); }),
              "Order PX-20250310-002 is refunded; its status cannot change.");
    EXPECT_EQ(testing::orders_state(), before);

    // The locked statuses still take notes, and restating the status is no change.
    EXPECT_EQ(update_order(conn, cancelled, {.notes = "lost in post", .status = "cancelled"})["notes"], "lost in post");
    EXPECT_EQ(update_order(conn, refunded, {.status = "refunded"})["status"], "refunded");
}

TEST_F(Orders, InvoiceLinesAndPdf) {
    set("business_name", "Fern & Flax");
    set("owner_name", "Ada Fern");
    set("city", "Easton");
    set("business_state", "PA");
    set("zip", "18042");
    set("business_email", "ada@example.com");
    const auto w = product("W-1", 5);
    // The price of 1234.5 makes the invoice show a thousands separator.
    const auto v = product("V-2", 5, 1234.5, 1);
    // The subtotal is 2 at 1000 plus 123450, which is 125450 cents ($1,254.50). Then 125450 - 500
    // + 700 = 125650 ($1,256.50).
    const Record o = create({.items = {{.product_id = w, .quantity = 2}, {.product_id = v, .quantity = 1}},
                             .customer_name = "Bea",
                             .customer_email = "bea@example.com",
                             .payment_method = "check",
                             .status = "invoice",
                             .discount_cents = 500,
                             .shipping_charged_cents = 700,
                             .notes = "Fragile\nLeave at door"});
    const auto id = o["id"].get<std::int64_t>();
    auto conn = store::get_conn();
    // The business name is printed upper-cased, city, state and zip share one line, the discount
    // prints as $-5.00, and each line of the notes is indented two spaces.
    const std::vector<std::string> expected = {
        "FERN & FLAX",
        "Ada Fern",
        "Easton, PA 18042",
        "ada@example.com",
        "",
        std::string(64, '='),
        "INVOICE  PX-20250310-001",
        std::string(64, '='),
        "Invoice date : 2025-03-10",
        "Status       : INVOICE",
        "",
        "Bill to:",
        "  Bea",
        "  bea@example.com",
        "",
        "QTY  DESCRIPTION                              UNIT      AMOUNT",
        std::string(62, '-'),
        "2    Item W-1                               $10.00      $20.00",
        "1    Item V-2                            $1,234.50   $1,234.50",
        std::string(62, '-'),
        "                                          Subtotal   $1,254.50",
        "                                          Discount      $-5.00",
        "                                          Shipping       $7.00",
        "                                             TOTAL   $1,256.50",
        "",
        "Payment due upon receipt unless otherwise agreed.",
        "",
        "Notes:",
        "  Fragile",
        "  Leave at door",
        "",
        "Generated by Pellix — an organizational tool, not a tax document.",
    };
    EXPECT_EQ(invoice_lines(conn, id), expected);

    // With both arguments nullopt, the order is marked paid with no new reference or date.
    mark_order_paid(conn, id, std::nullopt, std::nullopt);
    const auto paid = invoice_lines(conn, id);
    // Index 9 is the status line. After payment it reads PAID instead of INVOICE.
    EXPECT_EQ(paid[9], "Status       : PAID");
    // Index 25 is the line that said "Payment due upon receipt..." before the order was paid.
    EXPECT_EQ(paid[25], "Paid — thank you!");
    // The PDF's refusal names no id, unlike get_order's "Order 999 not found.".
    EXPECT_EQ(validation_error_of([&] { invoice_pdf(conn, 999); }), "Order not found.");

    // Real PDF tools read it back.
    const auto path = dir() / "invoice.pdf";
    // The PDF bytes are written in binary mode so that nothing in them is altered on the way to
    // disk.
    std::ofstream(path, std::ios::binary) << invoice_pdf(conn, id);
    // Runs a shell command with stderr merged into the output. Returns the output and pclose's
    // status, or -1 if popen failed.
    const auto run = [](const std::string& command) {
        std::string out;
        FILE* pipe = popen((command + " 2>&1").c_str(), "r");
        char buf[4096];
        std::size_t n;
        while (pipe && (n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
        return std::pair{out, pipe ? pclose(pipe) : -1};
    };
    // qpdf exits 0 only when its structural check of the file passes.
    const auto [check, check_status] = run("qpdf --check '" + path.string() + "'");
    EXPECT_EQ(check_status, 0) << check;
    // With -layout, pdftotext keeps column spacing, so the padded item line below can match
    // exactly.
    const auto [text, text_status] = run("pdftotext -layout '" + path.string() + "' -");
    ASSERT_EQ(text_status, 0) << text;
    // The PDF carries "Invoice" before the number, a form different from the upper-case "INVOICE"
    // heading in invoice_lines.
    EXPECT_NE(text.find("Invoice PX-20250310-001"), std::string::npos) << text;
    EXPECT_NE(text.find("1    Item V-2                            $1,234.50   $1,234.50"), std::string::npos) << text;
    EXPECT_NE(text.find("Status       : PAID"), std::string::npos) << text;
    // The dash of the invoice's own words prints as a dash, not "?".
    EXPECT_NE(text.find("Paid \xE2\x80\x94 thank you!"), std::string::npos) << text;
}

TEST_F(Orders, InvoiceWithoutProfileOrCustomer) {
    const auto w = product("W-1", 5);
    const auto id = create(cash_order(w))["id"].get<std::int64_t>();
    auto conn = store::get_conn();
    // With no profile settings and no customer, the header shrinks to two lines, so the indices
    // shift from the test above.
    const auto lines = invoice_lines(conn, id);
    EXPECT_EQ(lines[0], "YOUR BUSINESS");
    EXPECT_EQ(lines[1], "");
    // Index 9 is the line under "Bill to:": 0 placeholder, 1 blank, 2-4 heading block, 5 date, 6
    // status, 7 blank, 8 "Bill to:". "  In-person" stands in for the missing customer.
    EXPECT_EQ(lines[9], "  In-person");
    EXPECT_EQ(lines.back(), "Generated by Pellix — an organizational tool, not a tax document.");
}

}  // namespace
}  // namespace pellix::orders
