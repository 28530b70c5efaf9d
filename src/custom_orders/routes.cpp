/*
 * Turns HTTP requests into calls on the custom order operations and returns each operation's
 * record as JSON. Every handler reads the id from the path and the input from the body, using BODY
 * rules, and builds the operation's input struct from them. Only then does it open a connection
 * and make the call. The handlers catch nothing, so a refusal thrown by an operation leaves the
 * handler as it is.
 */
#include <optional>
#include <string>

#include "base/text.h"
#include "custom_orders/custom_orders.h"
#include "custom_orders/module.h"
#include "http/body.h"

namespace pellix::custom_orders {

using http::json_response;
using http::Request;

namespace {

// An empty body is an empty object: the rules then name what is missing.
constexpr http::BodyRules BODY = {.empty = http::EmptyBody::Object};

// The member's text when it is present and not null, untrimmed: the
// operations trim, and an empty text clears the optional fields.
std::optional<std::string> sent(const http::Body& body, std::string_view key) {
    return body.has(key) ? std::optional<std::string>(base::text_of(body.member(key))) : std::nullopt;
}

// The body's values go through as given. Clamping negative money to 0 and refusing a blank
// client_name or description are left to create_custom_order.
NewCustomOrder new_order_of(const http::Body& body) {
    return {.client_name = body.text("client_name"),
            .description = body.text("description"),
            .total_price_cents = body.whole("total_price_cents"),
            .deposit_cents = body.whole("deposit_cents"),
            .order_date = body.text("order_date"),
            .due_date = body.optional_text("due_date"),
            .client_email = body.optional_text("client_email"),
            .notes = body.optional_text("notes")};
}

// A field is set only when its key is present, so an absent key leaves the stored value. For the
// two money fields, a present key whose optional_whole yields nothing counts as 0 rather than
// leaving the price unchanged.
CustomOrderUpdate update_of(const http::Body& body) {
    return {.client_name = sent(body, "client_name"),
            .client_email = sent(body, "client_email"),
            .description = sent(body, "description"),
            .total_price_cents = body.has("total_price_cents") ? body.optional_whole("total_price_cents").value_or(0)
                                                               : std::optional<std::int64_t>(),
            .deposit_cents = body.has("deposit_cents") ? body.optional_whole("deposit_cents").value_or(0)
                                                       : std::optional<std::int64_t>(),
            .order_date = sent(body, "order_date"),
            .due_date = sent(body, "due_date"),
            .status = sent(body, "status"),
            .notes = sent(body, "notes")};
}

}  // namespace

// The Context is unused. Registration order matters, as noted below for the suffixed routes.
void add_routes(http::Router& router, const http::Context&) {
    router.get("/api/custom-orders", [](const Request& r) {
        const auto status = r.query("status");
        const auto active = r.query("active_only");
        auto conn = store::get_conn();
        // Without active_only, every order is listed. With it, any value other than exactly "0"
        // keeps only open orders, so ?active_only=0 behaves as if it were absent.
        return json_response(list_custom_orders(conn, status, active && *active != "0"));
    });
    router.get("/api/custom-orders/{id}", [](const Request& r) {
        const auto id = r.id();
        auto conn = store::get_conn();
        return json_response(get_custom_order(conn, id));
    });
    router.post("/api/custom-orders", [](const Request& r) {
        const auto order = new_order_of(http::Body(r, BODY));
        auto conn = store::get_conn();
        return json_response(create_custom_order(conn, order));
    });
    // The suffixed routes come before the plain "/api/custom-orders/{id}".
    router.post("/api/custom-orders/{id}/deposit", [](const Request& r) {
        // The id is the path segment before the action suffix, not the last one.
        const auto id = r.id_at(-2);
        const http::Body body(r, BODY);
        const Deposit deposit{.amount_cents = body.whole("amount_cents"),
                              .payment_account = body.text("payment_account"),
                              .event_date = body.text("event_date"),
                              .note = body.optional_text("note")};
        auto conn = store::get_conn();
        return json_response(record_deposit(conn, id, deposit));
    });
    router.post("/api/custom-orders/{id}/complete", [](const Request& r) {
        const auto id = r.id_at(-2);
        const http::Body body(r, BODY);
        const Completion completion{.payment_account = body.text("payment_account"),
                                    .event_date = body.text("event_date"),
                                    .note = body.optional_text("note")};
        auto conn = store::get_conn();
        return json_response(complete_custom_order(conn, id, completion));
    });
    router.post("/api/custom-orders/{id}/cancel", [](const Request& r) {
        const auto id = r.id_at(-2);
        const http::Body body(r, BODY);
        // Refund is the default when refund_deposit is absent. A cancellation with deposits paid
        // and no refund_account is therefore refused unless refund_deposit is sent as false.
        const bool refund = body.has("refund_deposit") ? body.flag("refund_deposit") : true;
        const Cancellation cancellation{.deposit = refund ? DepositOnCancel::Refund : DepositOnCancel::Forfeit,
                                        .refund_account = body.text("refund_account"),
                                        .event_date = body.text("event_date"),
                                        .note = body.optional_text("note")};
        auto conn = store::get_conn();
        return json_response(cancel_custom_order(conn, id, cancellation));
    });
    router.post("/api/custom-orders/{id}", [](const Request& r) {
        const auto id = r.id();
        // The update is parsed before the connection opens. Status text is passed through
        // untouched, for update_custom_order to check.
        const auto update = update_of(http::Body(r, BODY));
        auto conn = store::get_conn();
        return json_response(update_custom_order(conn, id, update));
    });
}

}  // namespace pellix::custom_orders
