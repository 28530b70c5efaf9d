/*
 * Maps the orders HTTP endpoints onto the order and return functions. Each handler first turns the
 * path id and the JSON body into a plain request struct (NewOrder, OrderUpdate, Refund, Return),
 * so malformed input is refused before a connection is opened. It then runs one order function and
 * sends back its record as JSON, or the PDF bytes for the invoice route. The parsing helpers turn
 * dollar amounts into cents, lists into vectors of objects, and absent values into the defaults
 * each struct expects.
 */
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/input.h"
#include "base/money.h"
#include "base/text.h"
#include "http/body.h"
#include "orders/module.h"
#include "orders/orders.h"
#include "orders/returns.h"

namespace pellix::orders {

using http::json_response;
using http::Request;

namespace {

// An empty body is an empty object: the order rules then name what is missing.
constexpr http::BodyRules BODY = {.empty = http::EmptyBody::Object};

// A member of a list element, null when absent.
Record member_of(const Record& object, const char* key) { return object.contains(key) ? object[key] : Record(); }

// A blank value becomes nullopt; anything else is turned into text and trimmed. Cost component
// notes use it, since list elements are plain records rather than Body members.
std::optional<std::string> optional_text_of(const Record& value) {
    if (base::is_blank(value)) return std::nullopt;
    return base::trim(base::text_of(value));
}

// The elements of a list member, each an object; an absent or null member is
// an empty list.
const Record& objects(const http::Body& body, const char* key, const char* list_message, const char* element_message) {
    // The empty list is a function-local static, so the returned reference stays valid after the
    // call and the caller can loop over an absent member with no special case.
    static const Record empty = Record::array();
    const Record& list = body.member(key);
    if (list.is_null()) return empty;
    if (!list.is_array()) throw base::ValidationError(list_message);
    // Every element is checked before the caller sees any of them, so one bad element refuses the
    // whole list before a single item is built.
    for (const Record& element : list)
        if (!element.is_object()) throw base::ValidationError(element_message);
    return list;
}

// Dollars in cents (half a cent up); blank means not given.
std::optional<std::int64_t> optional_money(const Record& value) {
    // Blank gives nullopt so each caller picks its own default: the order-level amounts fall back
    // to 0, while item unit_price and unit_cost stay nullopt and are left for create_order to
    // settle.
    if (base::is_blank(value)) return std::nullopt;
    return base::money_to_cents(value);
}

NewOrder order_of(const http::Body& body) {
    NewOrder order{.channel = body.text("channel"),
                   .customer_name = body.text("customer_name"),
                   .customer_email = body.optional_text("customer_email"),
                   .customer_state = body.optional_text("customer_state"),
                   .customer_id = body.optional_whole("customer_id"),
                   .is_taxable = body.flag("is_taxable"),
                   .payment_method = body.text("payment_method"),
                   .payment_reference = body.optional_text("payment_reference"),
                   .status = body.text("status"),
                   .order_date = body.text("order_date"),
                   .discount_cents = optional_money(body.member("discount")).value_or(0),
                   .shipping_charged_cents = optional_money(body.member("shipping_charged")).value_or(0),
                   .sales_tax_cents = optional_money(body.member("sales_tax")).value_or(0),
                   .initials = body.optional_text("initials"),
                   .notes = body.optional_text("notes")};
    for (const Record& item : objects(body, "items", "items must be a list.", "Each order item must be an object.")) {
        // An absent or null taxable stays nullopt, meaning not given. Any other value goes through
        // boolish, so only a value it reads as zero turns taxability off.
        const Record taxable = member_of(item, "taxable");
        order.items.push_back(
            {.product_id = base::whole_number(member_of(item, "product_id"), "product_id"),
             .quantity = base::whole_number(member_of(item, "quantity"), "quantity"),
             .unit_price_cents = optional_money(member_of(item, "unit_price")),
             .unit_cost_cents = optional_money(member_of(item, "unit_cost")),
             .taxable = taxable.is_null() ? std::nullopt : std::optional<bool>(base::boolish(taxable) != 0)});
    }
    for (const Record& c : objects(body, "cost_components", "cost_components must be a list.",
                                   "Each cost component must be an object.")) {
        // An absent or null is_cogs counts as true. Only an explicit value that boolish reads as
        // zero marks the component as not part of cost of goods.
        const Record is_cogs = member_of(c, "is_cogs");
        order.cost_components.push_back({.cost_type = base::text_of(member_of(c, "cost_type")),
                                         .description = base::text_of(member_of(c, "description")),
                                         .amount_cents = optional_money(member_of(c, "amount")).value_or(0),
                                         .is_cogs = is_cogs.is_null() || base::boolish(is_cogs) != 0,
                                         .notes = optional_text_of(member_of(c, "notes"))});
    }
    return order;
}

// notes and payment_reference replace the stored value whenever the key is
// present (empty clears them); the other fields only when non-empty.
OrderUpdate update_of(const http::Body& body) {
    // Presence is tested on the raw JSON rather than by the value, so {"notes": ""} still yields a
    // value (an empty string that clears the field), while a missing key yields nullopt and leaves
    // the stored value.
    const auto present = [&body](std::string_view key) {
        return body.json().contains(key) ? std::optional<std::string>(body.text(key)) : std::nullopt;
    };
    return {.customer_name = body.optional_text("customer_name"),
            .order_date = body.optional_text("order_date"),
            .notes = present("notes"),
            .payment_reference = present("payment_reference"),
            .status = body.optional_text("status")};
}

Refund refund_of(const http::Body& body) {
    // Absent restock means true, so only an explicit false leaves the units off the shelf. An
    // empty refund_date means today, per Refund.
    return {.refund_date = body.text("refund_date"),
            .restock = body.has("restock") ? body.flag("restock") : true,
            .reason = body.optional_text("reason")};
}

Return return_of(const http::Body& body) {
    Return ret{.refund_shipping = body.flag("refund_shipping"),
               .fee_lost_cents = body.has("fee_lost") ? optional_money(body.member("fee_lost")).value_or(0)
                                                      : body.whole("fee_lost_cents"),
               .reason = body.optional_text("reason"),
               .return_date = body.text("return_date")};
    for (const Record& line : objects(body, "lines", "lines must be a list.", "Each return line must be an object.")) {
        // A blank disposition becomes "restock". Any other text is passed on trimmed and is not
        // checked against VALID_RETURN_DISPOSITIONS here.
        std::string disposition = base::trim(base::text_of(member_of(line, "disposition")));
        ret.lines.push_back({.order_item_id = base::whole_number(member_of(line, "order_item_id"), "order_item_id"),
                             .quantity = base::whole_number(member_of(line, "quantity"), "quantity"),
                             .disposition = disposition.empty() ? "restock" : disposition});
    }
    return ret;
}

}  // namespace

void add_routes(http::Router& router, const http::Context&) {
    router.get("/api/orders", [](const Request& r) {
        // The limit defaults to 100 when the query string has none.
        const auto limit = r.query_int("limit").value_or(100);
        auto conn = store::get_conn();
        return json_response(list_orders(conn, limit));
    });
    // The suffixed routes come before the plain "/api/orders/{id}" ones.
    router.get("/api/orders/{id}/invoice.pdf", [](const Request& r) {
        // id_at(-2) takes the second-to-last path segment, because the last one is "invoice.pdf".
        // For example, /api/orders/42/invoice.pdf gives 42.
        const auto id = r.id_at(-2);
        auto conn = store::get_conn();
        http::Response out;
        out.content_type = "application/pdf";
        out.body = invoice_pdf(conn, id);
        // "inline" asks the browser to show the PDF rather than save it. The suggested file name
        // carries the id, for example invoice-42.pdf.
        out.headers.emplace_back("Content-Disposition", "inline; filename=\"invoice-" + std::to_string(id) + ".pdf\"");
        return out;
    });
    router.get("/api/orders/{id}/entries", [](const Request& r) {
        const auto id = r.id_at(-2);
        auto conn = store::get_conn();
        return json_response(order_entries(conn, id));
    });
    router.get("/api/orders/{id}", [](const Request& r) {
        const auto id = r.id();
        auto conn = store::get_conn();
        return json_response(get_order(conn, id));
    });
    router.post("/api/orders", [](const Request& r) {
        const auto order = order_of(http::Body(r, BODY));
        auto conn = store::get_conn();
        return json_response(create_order(conn, order));
    });
    router.post("/api/orders/delete/{id}", [](const Request& r) {
        const auto id = r.id();
        auto conn = store::get_conn();
        return json_response(delete_order(conn, id));
    });
    router.post("/api/orders/mark-paid/{id}", [](const Request& r) {
        const auto id = r.id();
        const http::Body body(r, BODY);
        auto conn = store::get_conn();
        // Both payment_reference and paid_date are optional and are passed through as given.
        // mark_order_paid decides what happens when they are missing.
        return json_response(
            mark_order_paid(conn, id, body.optional_text("payment_reference"), body.optional_text("paid_date")));
    });
    router.post("/api/orders/return/{id}", [](const Request& r) {
        const auto id = r.id();
        const auto ret = return_of(http::Body(r, BODY));
        auto conn = store::get_conn();
        return json_response(return_order(conn, id, ret));
    });
    router.post("/api/orders/refund/{id}", [](const Request& r) {
        const auto id = r.id();
        const auto refund = refund_of(http::Body(r, BODY));
        auto conn = store::get_conn();
        return json_response(refund_order(conn, id, refund));
    });
    router.post("/api/orders/{id}", [](const Request& r) {
        const auto id = r.id();
        // A partial update following update_of's rules. Keys that are absent leave the stored
        // values as they are.
        const auto update = update_of(http::Body(r, BODY));
        auto conn = store::get_conn();
        return json_response(update_order(conn, id, update));
    });
}

}  // namespace pellix::orders
