#pragma once
// Customers and shipments, the two small companions of orders.
//
// Customers are a contact book; each customer's order history and lifetime
// value are read from the orders linked to them (orders.customer_id).
// Shipments log the parcels sent for an order, recognise the carrier from the
// tracking number, link to the carrier's public tracking page and can post
// the postage as an expense.
//
// Writes check their input first and again under the write lock; refused
// input writes nothing and takes no snapshot. Input the owner can fix throws
// base::ValidationError.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/record.h"
#include "store/db.h"

namespace pellix::customers {

// ---- customers -------------------------------------------------------------

// The customer fields as the caller gives them, untrimmed. nullopt means the
// key was not sent: create treats it as empty, update keeps the stored value.
struct CustomerFields {
    std::optional<std::string> name = {};
    std::optional<std::string> email = {};
    std::optional<std::string> phone = {};
    std::optional<std::string> address_line1 = {};
    std::optional<std::string> address_line2 = {};
    std::optional<std::string> city = {};
    std::optional<std::string> state = {};
    std::optional<std::string> zip = {};
    std::optional<std::string> country = {};
    std::optional<std::string> notes = {};
};

// Every customer with order_count, lifetime_cents and lifetime_value, by
// name. With a non-empty `search`, only those whose name, e-mail or phone
// contains it (ASCII letters in any case).
Record list_customers(store::Conn& conn, const std::optional<std::string>& search = std::nullopt);

// The customer record with its order history (customer_order_history's
// members added); ValidationError "Customer {customer_id} not found.".
Record get_customer(store::Conn& conn, std::int64_t customer_id);

// {"orders": [...], "order_count", "lifetime_cents", "lifetime_value"}: the
// orders linked to the customer, newest order date first, then highest id.
// The count takes every order; the lifetime value leaves out refunded and
// cancelled ones. Empty for a customer without orders (or none at all).
Record customer_order_history(store::Conn& conn, std::int64_t customer_id);

// Creates a customer (texts trimmed, empty = null, state upper-cased, country
// "US" when empty) and returns it with its empty history. Refuses "Customer
// name is required.". Takes no snapshot: a new contact replaces nothing.
Record create_customer(store::Conn& conn, const CustomerFields& fields);

// Changes the given fields: an empty name keeps the old one, an empty
// country keeps the old one (else "US"), any other given text replaces the
// stored one (empty clears it). Returns the customer with its history.
// Refusals: "Valid customer_id is required.", "Customer {customer_id} not
// found.".
Record update_customer(store::Conn& conn, std::int64_t customer_id, const CustomerFields& fields);

// Deletes the customer; its orders stay, unlinked. Returns {"deleted": true,
// "name"}. Refusals: "Valid customer_id is required.", "Customer
// {customer_id} not found.".
Record delete_customer(store::Conn& conn, std::int64_t customer_id);

// At most 10 customers whose name or e-mail starts with the trimmed `q`
// (ASCII letters in any case), by name, each {id, name, email, state} with a
// missing e-mail or state as "". An empty `q` gives an empty list.
Record search_customers_typeahead(store::Conn& conn, std::string_view q);

// Links the order to the customer, or unlinks it when `customer_id` is
// nullopt or 0: {"ok": true, "order_id", "customer_id"}. Joins the caller's
// write when there is one. Refusals: "Valid order_id is required.", "Order
// {order_id} not found.", "Customer {customer_id} not found.".
Record link_order_to_customer(store::Conn& conn, std::int64_t order_id, std::optional<std::int64_t> customer_id);

// ---- shipments -------------------------------------------------------------

// The carriers a new shipment may name, in the order refusals list them.
inline constexpr std::array<std::string_view, 6> VALID_CARRIERS = {"dhl", "fedex", "manual", "other", "ups", "usps"};

// The carrier a tracking number belongs to by its shape ("usps", "ups",
// "fedex"), or nullopt when it has none of their shapes.
std::optional<std::string> detect_carrier(std::string_view tracking_number);

// The carrier's public tracking page for the number: chosen by the stored
// carrier, else by the carrier the number's shape names. nullopt without a
// number or when neither carrier has a page.
std::optional<std::string> tracking_url(std::string_view carrier, std::string_view tracking_number);

// A shipment as the caller gives it; texts untrimmed, empty meaning null.
struct NewShipment {
    std::int64_t order_id = 0;
    std::string ship_date = {};  // empty: today
    std::string carrier = {};
    std::optional<std::string> service = {};
    std::optional<std::string> tracking_number = {};
    std::optional<double> weight_oz = {};
    // Postage given in cents wins over postage given in dollars (already read
    // to cents) whenever it is given, even as 0.
    std::optional<std::int64_t> postage_cents = {};
    std::optional<std::int64_t> postage_dollars_cents = {};
    std::optional<std::string> dimensions = {};
    std::optional<std::string> notes = {};
    bool post_expense = false;
    std::optional<std::string> payment_method = {};
};

// Logs a shipment and, with post_expense, its postage entry ("Postage —
// {order number}", Expenses:Shipping & Postage against the payment method's
// account, source "shipments"), in one write; returns the shipment record.
// Refusals, in order: "order_id is required.", "carrier is required.",
// "Invalid carrier '{carrier}'. Valid: dhl, fedex, manual, other, ups,
// usps.", "Postage cannot be negative.", "Cannot post a $0 postage
// expense.", "payment_method is required when post_expense is True.",
// "Payment method '{method}' has no accounting account mapping.", "Order
// {order_id} not found.", "Account not found: {name}".
Record create_shipment(store::Conn& conn, const NewShipment& shipment);

// What an edit may change; nullopt (or, for texts, empty) keeps the stored
// value. Carrier, postage, order and the postage entry never change.
struct ShipmentUpdate {
    std::optional<std::string> ship_date = {};
    std::optional<std::string> service = {};
    std::optional<std::string> tracking_number = {};
    std::optional<double> weight_oz = {};
    std::optional<std::string> dimensions = {};
    std::optional<std::string> notes = {};
};

// Edits a shipment and returns its record. Refusals: "Valid shipment_id is
// required.", "Shipment {shipment_id} not found.".
Record update_shipment(store::Conn& conn, std::int64_t shipment_id, const ShipmentUpdate& update);

// The shipments of one order (all of them), or without an order (nullopt or
// 0) the latest `limit` of all orders, each with its order_number; newest
// ship date first, then highest id. A limit below 1 means 100.
Record list_shipments(store::Conn& conn, std::optional<std::int64_t> order_id = std::nullopt, std::int64_t limit = 100);

}  // namespace pellix::customers
