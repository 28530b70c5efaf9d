#pragma once
// Orders: one sale of catalogue products to a customer, with its items
// (price and cost snapshots), discount, shipping charged, sales tax, payment
// method and channel. Creating an order is one write: the stock leaves (a
// "sale" movement per item) and the sale and its cost of goods reach the
// ledger. After that only descriptive fields and the status change; money
// comes back through the refunds, returns, cancelling and deletion of
// orders/returns.h.
//
// Every write the owner starts checks its input first, then takes a snapshot
// and writes in one store::Write, checking again under the write lock;
// refused input writes nothing and takes no snapshot. Input the owner can fix
// throws base::ValidationError.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"
#include "store/db.h"

namespace pellix::orders {

inline constexpr std::array<std::string_view, 9> VALID_CHANNELS = {"in_person", "online", "etsy",   "shopify", "square",
                                                                   "stripe",    "promo",  "manual", "other"};
// Channels that collect and remit the sales tax themselves: the tax is kept
// on the order but never reaches the payment account or the tax liability.
inline constexpr std::array<std::string_view, 1> CHANNEL_REMITS_SALES_TAX = {"etsy"};
inline constexpr std::array<std::string_view, 7> VALID_PAYMENT_METHODS = {"cash",   "check",  "venmo", "paypal",
                                                                          "square", "stripe", "other"};
inline constexpr std::array<std::string_view, 6> VALID_ORDER_STATUS = {"draft",     "invoice",  "awaiting_shipment",
                                                                       "completed", "refunded", "cancelled"};

bool channel_remits_sales_tax(std::string_view channel);

// ---- creating --------------------------------------------------------------

// One item as the caller gives it. Prices and costs are cents already read
// from dollars (money_to_cents); nullopt means "the product's current value".
struct NewOrderItem {
    std::int64_t product_id = 0;
    std::int64_t quantity = 0;
    std::optional<std::int64_t> unit_price_cents = {};
    std::optional<std::int64_t> unit_cost_cents = {};
    std::optional<bool> taxable = {};  // nullopt: the product's flag
};

struct NewCostComponent {
    std::string cost_type = {};    // empty: "other"
    std::string description = {};  // empty: the component is dropped
    std::int64_t amount_cents = 0;
    bool is_cogs = true;
    std::optional<std::string> notes = {};
};

// An order as the caller gives it; texts untrimmed, empties meaning the
// defaults of create_order.
struct NewOrder {
    std::vector<NewOrderItem> items = {};
    std::string channel = {};
    std::string customer_name = {};
    std::optional<std::string> customer_email = {};
    std::optional<std::string> customer_state = {};
    // The customer of the contact book the order belongs to; nullopt or 0:
    // none. "Customer {id} not found." when there is no such customer.
    std::optional<std::int64_t> customer_id = {};
    bool is_taxable = false;
    std::string payment_method = {};
    std::optional<std::string> payment_reference = {};
    std::string status = {};
    std::string order_date = {};
    std::int64_t discount_cents = 0;
    std::int64_t shipping_charged_cents = 0;
    std::int64_t sales_tax_cents = 0;
    std::vector<NewCostComponent> cost_components = {};
    std::optional<std::string> initials = {};
    std::optional<std::string> notes = {};
    // Set by callers that already hold a write (the field-capture import):
    // no snapshot is taken and the order joins the caller's write.
    bool inside_callers_write = false;
};

// Creates the order with its items, "sale" movements, cost components and
// ledger entries in one write, and returns the order record. Refusals, in
// the order they are checked: "At least one order item is required.",
// "Invalid order channel.", "Invalid payment method.", "Invalid order
// status.", "A new order cannot start as {refunded|cancelled}.", "Taxable orders must use customer state {home}.",
// "Discount and shipping charged cannot be negative.", "Sales tax cannot be negative.", "Each order item needs a valid
// product and positive quantity.", "One of the order products was not found.", "Archived products cannot be sold.",
// "Not enough inventory for {sku}.", "Order item prices cannot be
// negative.", "Order item costs cannot be negative.", "{sku} is
// zero-dollar. Mark it promo first or enter a real sale price.", "Order cost
// components cannot be negative.", "Order amounts are too large." (beyond
// 64-bit cents), "Order total cannot be negative.", "Inventory movement
// failed for SKU {sku}: {error}" (items of one product together beyond its
// stock are refused so before the snapshot).
Record create_order(store::Conn& conn, const NewOrder& order);

// "PX-" + today's local date as YYYYMMDD + "-" + a day sequence of at least
// three digits, inside the caller's write.
std::string next_order_number(store::Conn& conn);

// What a sale posted, read back from a stored order: the sale, every refund
// and every cancel mirror these figures.
struct SaleFigures {
    std::int64_t order_id = 0;
    std::string order_number = {};
    std::string order_date = {};
    std::string payment_method = {};
    std::int64_t subtotal_cents = 0;
    std::int64_t discount_cents = 0;
    std::int64_t shipping_charged_cents = 0;
    std::int64_t sales_tax_cents = 0;       // as stored (includes a remitted tax)
    std::int64_t base_cogs_cents = 0;       // Σ item unit cost × quantity
    std::int64_t packaging_cogs_cents = 0;  // Σ cost components with is_cogs
    bool remits_sales_tax = false;

    std::int64_t net_sales_cents() const { return subtotal_cents - discount_cents; }
    std::int64_t effective_tax_cents() const { return remits_sales_tax ? 0 : sales_tax_cents; }
    // What the customer paid into the payment account.
    std::int64_t collected_cents() const { return net_sales_cents() + shipping_charged_cents + effective_tax_cents(); }
};

// The figures of the stored order `order_id` (items and cost components
// included); ValidationError "Order {order_id} not found." when there is none.
SaleFigures sale_figures(store::Conn& conn, std::int64_t order_id);

// Writes the sale's entries inside the caller's open write: "Order {number}"
// (payment account; product sales, shipping, sales tax payable; lines of
// zero left out) unless net sales, shipping and the effective tax are all
// zero, and "COGS {number}"
// when the cost of goods is not zero. Accounts are looked up first ("Account
// not found: {name}").
void post_order_accounting(store::Conn& conn, const SaleFigures& sale);

// The asset account that receives (or refunds) a payment method's money;
// nullopt for an empty or unknown method.
std::optional<std::string_view> payment_account(std::string_view payment_method);

// ---- reading and editing ---------------------------------------------------

// The order record (items and cost components included) of `order_id`;
// ValidationError "Order {order_id} not found." when there is none.
Record get_order(store::Conn& conn, std::int64_t order_id);

// The newest `limit` orders (newest order_date first, then highest id), each
// with shipment_count and has_shipment. A limit below 1 means 100.
Record list_orders(store::Conn& conn, std::int64_t limit = 100);

// {"ok": true, "entries": [...]}: the ledger entries of the order (its sale,
// refunds, returns and cancelling: source "orders", "orders_refund" and
// "orders_return" with the order id, and the postage entries of its
// shipments), oldest first, each with its postings.
// ValidationError "Order {order_id} not found." when there is none.
Record order_entries(store::Conn& conn, std::int64_t order_id);

// Descriptive fields and the status; nullopt means "not given".
struct OrderUpdate {
    std::optional<std::string> customer_name = {};
    std::optional<std::string> order_date = {};
    std::optional<std::string> notes = {};
    std::optional<std::string> payment_reference = {};
    std::optional<std::string> status = {};
};

// Updates an order; items, amounts, channel, payment method and entries
// never change. Setting "cancelled" on an order whose sale is on the books
// reverses it in the same write (orders::cancel_sale). A cancelled or
// refunded order keeps its status, and "refunded" is set only by a refund or
// a return. Refusals: "Valid order_id is required.", "Invalid status
// '{status}'. Must be one of: draft, invoice, awaiting_shipment, completed,
// refunded, cancelled.", "Order {order_id} not found.", "Order {number} is
// {status}; its status cannot change.", "Use refund or return to refund an
// order.".
Record update_order(store::Conn& conn, std::int64_t order_id, const OrderUpdate& update);

// update_order with status "completed", the reference and order_date =
// paid_date when those are non-empty. Writes no entry.
Record mark_order_paid(store::Conn& conn, std::int64_t order_id, const std::optional<std::string>& payment_reference,
                       const std::optional<std::string>& paid_date);

// The invoice PDF of the order through reports' PDF writer; ValidationError
// "Order not found." when there is none.
std::string invoice_pdf(store::Conn& conn, std::int64_t order_id);

// The text lines of that invoice, as handed to the PDF writer (the title
// "Invoice {number}" apart); ValidationError "Order not found.".
std::vector<std::string> invoice_lines(store::Conn& conn, std::int64_t order_id);

}  // namespace pellix::orders
