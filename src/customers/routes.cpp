/*
 * Registers the customer and shipment HTTP endpoints. Each handler turns the query string or JSON
 * body into the plain structs from customers.h, then opens a store connection and returns the
 * matching function's Record as JSON. Body parsing runs before store::get_conn, so input that
 * fails to parse throws ValidationError before any connection is opened. Customer bodies keep "not
 * sent" apart from "sent empty" so that updates touch only the sent fields.
 */
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/decimal.h"
#include "base/errors.h"
#include "base/money.h"
#include "base/text.h"
#include "customers/customers.h"
#include "customers/module.h"
#include "http/body.h"

namespace pellix::customers {

using http::json_response;
using http::Request;

namespace {

// An empty body is an empty object: the rules then name what is missing.
constexpr http::BodyRules BODY = {.empty = http::EmptyBody::Object};

// The member's text when the key was sent (null and "" included), else
// nullopt: an update replaces exactly the fields that were sent.
std::optional<std::string> sent_text(const http::Body& body, std::string_view key) {
    // Checking presence before reading is what lets update_customer keep a stored field for a
    // missing key but clear it for a sent null or "".
    if (!body.json().contains(key)) return std::nullopt;
    return body.text(key);
}

CustomerFields customer_fields_of(const http::Body& body) {
    return {.name = sent_text(body, "name"),
            .email = sent_text(body, "email"),
            .phone = sent_text(body, "phone"),
            .address_line1 = sent_text(body, "address_line1"),
            .address_line2 = sent_text(body, "address_line2"),
            .city = sent_text(body, "city"),
            .state = sent_text(body, "state"),
            .zip = sent_text(body, "zip"),
            .country = sent_text(body, "country"),
            .notes = sent_text(body, "notes")};
}

// A weight: a JSON number or numeric text; nullopt when absent, null or blank.
std::optional<double> weight_of(const http::Body& body) {
    const Record& value = body.member("weight_oz");
    if (base::is_blank(value)) return std::nullopt;
    double v = 0;
    if (value.is_number()) {
        v = value.get<double>();
    } else if (value.is_string() && base::parse_decimal(value.get_ref<const std::string&>())) {
        v = std::strtod(base::trim(value.get_ref<const std::string&>()).c_str(), nullptr);
    } else {
        throw base::ValidationError("weight_oz must be a number.");
    }
    // A non-finite result, such as a decimal text too large for a double that strtod reads as
    // infinity, gets the same refusal as non-numeric input.
    if (!std::isfinite(v)) throw base::ValidationError("weight_oz must be a number.");
    return v;
}

NewShipment shipment_of(const http::Body& body) {
    // Dollars are turned into cents here, so create_shipment weighs two cents values. A blank
    // postage_dollars stays nullopt, which leaves postage_cents, or no postage at all, to decide.
    const Record& dollars = body.member("postage_dollars");
    return {.order_id = body.whole("order_id"),
            .ship_date = body.text("ship_date"),
            .carrier = body.text("carrier"),
            .service = body.optional_text("service"),
            .tracking_number = body.optional_text("tracking_number"),
            .weight_oz = weight_of(body),
            .postage_cents = body.optional_whole("postage_cents"),
            .postage_dollars_cents =
                base::is_blank(dollars) ? std::nullopt : std::optional<std::int64_t>(base::money_to_cents(dollars)),
            .dimensions = body.optional_text("dimensions"),
            .notes = body.optional_text("notes"),
            .post_expense = body.flag("post_expense"),
            .payment_method = body.optional_text("payment_method")};
}

ShipmentUpdate shipment_update_of(const http::Body& body) {
    // optional_text leaves absent keys as nullopt, which update_shipment reads as "keep the stored
    // value". Carrier and postage are never read, so an edit cannot change them.
    return {.ship_date = body.optional_text("ship_date"),
            .service = body.optional_text("service"),
            .tracking_number = body.optional_text("tracking_number"),
            .weight_oz = weight_of(body),
            .dimensions = body.optional_text("dimensions"),
            .notes = body.optional_text("notes")};
}

}  // namespace

void add_routes(http::Router& router, const http::Context&) {
    router.get("/api/customers", [](const Request& r) {
        const auto search = r.query("search");
        auto conn = store::get_conn();
        return json_response(list_customers(conn, search));
    });
    // Before "/api/customers/{id}", which would take "typeahead" for an id.
    router.get("/api/customers/typeahead", [](const Request& r) {
        // A missing q becomes "", which search_customers_typeahead answers with an empty list
        // instead of every customer.
        const auto q = r.query("q").value_or("");
        auto conn = store::get_conn();
        return json_response(search_customers_typeahead(conn, q));
    });
    router.get("/api/customers/{id}", [](const Request& r) {
        const auto id = r.id();
        auto conn = store::get_conn();
        return json_response(get_customer(conn, id));
    });
    router.post("/api/customers", [](const Request& r) {
        // The whole body is parsed into CustomerFields first. A malformed field refuses the
        // request before a connection is opened or anything is written.
        const auto fields = customer_fields_of(http::Body(r, BODY));
        auto conn = store::get_conn();
        return json_response(create_customer(conn, fields));
    });
    router.post("/api/customers/delete/{id}", [](const Request& r) {
        const auto id = r.id();
        auto conn = store::get_conn();
        return json_response(delete_customer(conn, id));
    });
    router.post("/api/customers/{id}", [](const Request& r) {
        const auto id = r.id();
        const auto fields = customer_fields_of(http::Body(r, BODY));
        auto conn = store::get_conn();
        return json_response(update_customer(conn, id, fields));
    });
    router.get("/api/shipments", [](const Request& r) {
        // A missing order_id stays nullopt, so the list spans all orders. A sent limit of 0 or
        // less still reaches list_shipments, which treats it as 100.
        const auto order_id = r.query_int("order_id");
        const auto limit = r.query_int("limit").value_or(100);
        auto conn = store::get_conn();
        return json_response(list_shipments(conn, order_id, limit));
    });
    router.post("/api/shipments", [](const Request& r) {
        // Postage, weight and the order id are all read and checked while parsing. Only a fully
        // parsed NewShipment reaches create_shipment, which writes the shipment and its postage
        // entry together.
        const auto shipment = shipment_of(http::Body(r, BODY));
        auto conn = store::get_conn();
        return json_response(create_shipment(conn, shipment));
    });
    router.post("/api/shipments/{id}", [](const Request& r) {
        const auto id = r.id();
        const auto update = shipment_update_of(http::Body(r, BODY));
        auto conn = store::get_conn();
        return json_response(update_shipment(conn, id, update));
    });
}

}  // namespace pellix::customers
