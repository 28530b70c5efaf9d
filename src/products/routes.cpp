/*
 * Registers the HTTP routes for products, inventory movements and product reports, and turns query
 * strings and JSON bodies into the argument structs that the products operations take. Each
 * handler first parses and validates its input, which throws base::ValidationError on bad values.
 * It then takes a store connection and wraps the operation's result with json_response. The
 * movements POST is the one exception: it calls create_movement without a connection. Body members
 * that are absent stay unset, so stored values or defaults are kept, and numeric members go
 * through validators with readable field labels.
 */
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/decimal.h"
#include "base/errors.h"
#include "base/input.h"
#include "base/text.h"
#include "http/body.h"
#include "products/module.h"
#include "products/products.h"

namespace pellix::products {

using http::json_response;
using http::Request;

namespace {

// An empty body is an empty object: the product rules then name what is missing.
constexpr http::BodyRules BODY = {.empty = http::EmptyBody::Object};

// A number that may be signed (minutes, rates and snapshots are clamped or
// checked by the operation); nullopt when blank or null.
std::optional<double> real_number(const Record& value, std::string_view field_name) {
    // A blank value returns nullopt before any type check, so an empty string or null is never an
    // error here.
    if (base::is_blank(value)) return std::nullopt;
    const auto refuse = [&] { return base::ValidationError(std::string(field_name) + " must be a valid number."); };
    double v = 0;
    // JSON numbers are taken as they are. A string is accepted only when base::parse_decimal
    // accepts it, and strtod then reads its trimmed text.
    if (value.is_number()) {
        v = value.get<double>();
    } else if (value.is_string() && base::parse_decimal(value.get_ref<const std::string&>())) {
        v = std::strtod(base::trim(value.get_ref<const std::string&>()).c_str(), nullptr);
    } else {
        throw refuse();
    }
    // A NaN or infinite result is refused with the same message as unparseable text.
    if (!std::isfinite(v)) throw refuse();
    return v;
}

std::optional<double> query_number(const Request& r, std::string_view name) {
    const auto text = r.query(name);
    if (!text) return std::nullopt;
    // Query values are always text, so wrapping them in a Record lets them share real_number's
    // blank and validation rules, with the parameter name in the error.
    return real_number(Record(*text), name);
}

std::optional<std::string> given_text(const http::Body& body, std::string_view key) {
    // An absent key gives nullopt, which leaves the field unchanged. A present key goes through
    // the body's text accessor.
    if (!body.has(key)) return std::nullopt;
    return body.text(key);
}

std::optional<bool> given_flag(const http::Body& body, std::string_view key) {
    // Same absent-versus-given split as given_text, for boolean members.
    if (!body.has(key)) return std::nullopt;
    return body.flag(key);
}

// A member the body holds with a value (null counts as not given: the
// stored value or the default stays).
ProductFields product_fields(const http::Body& body) {
    ProductFields f{
        .sku = given_text(body, "sku"),
        .name = given_text(body, "name"),
        .type = given_text(body, "type"),
        .category = given_text(body, "category"),
        .vendor = given_text(body, "vendor"),
        .location = given_text(body, "location"),
        .track_inventory = given_flag(body, "track_inventory"),
        .is_for_sale = given_flag(body, "is_for_sale"),
        .is_promo_item = given_flag(body, "is_promo_item"),
        .is_active = given_flag(body, "is_active"),
        .taxable = given_flag(body, "taxable"),
        .image_path = given_text(body, "image_path"),
        .invoice_number = given_text(body, "invoice_number"),
        .invoice_date = given_text(body, "invoice_date"),
        .notes = given_text(body, "notes"),
    };
    // Numeric members are validated only when present. A present but invalid value throws, and the
    // message is built from the label passed in.
    if (body.has("starting_qty"))
        f.starting_qty = base::_require_nonnegative_int(body.member("starting_qty"), "Starting quantity");
    if (body.has("unit_cost")) f.unit_cost = base::_require_nonnegative_float(body.member("unit_cost"), "Unit cost");
    if (body.has("sale_price"))
        f.sale_price = base::_require_nonnegative_float(body.member("sale_price"), "Sale price");
    if (body.has("reorder_point")) {
        const Record& v = body.member("reorder_point");
        // A blank reorder point becomes an empty value instead of reaching the validator, so it
        // can be cleared. The other numeric members have no such escape.
        f.reorder_point = base::is_blank(v)
                              ? std::optional<std::int64_t>{}
                              : std::optional<std::int64_t>{base::_require_nonnegative_int(v, "Reorder point")};
    }
    return f;
}

NewMovement movement_of(const http::Body& body) {
    // Unlike product_fields, every member is read through the body's required or optional
    // accessors. The two snapshots use real_number, so a blank gives nullopt and signed values
    // pass.
    return {.product_id = body.whole("product_id"),
            .movement_type = body.text("movement_type"),
            .quantity = body.whole("quantity"),
            .movement_date = body.optional_text("movement_date"),
            .unit_cost_snapshot = real_number(body.member("unit_cost_snapshot"), "unit_cost_snapshot"),
            .sale_price_snapshot = real_number(body.member("sale_price_snapshot"), "sale_price_snapshot"),
            .reference = body.optional_text("reference"),
            .reason = body.optional_text("reason"),
            .counterparty = body.optional_text("counterparty"),
            .initials = body.optional_text("initials"),
            .notes = body.optional_text("notes"),
            .legacy_txn_id = body.optional_whole("legacy_txn_id"),
            .order_id = body.optional_whole("order_id"),
            .skip_journal = body.flag("skip_journal")};
}

}  // namespace

void add_routes(http::Router& router, const http::Context&) {
    router.get("/api/products", [](const Request& r) {
        const auto filter =
            r.query("active_only").value_or("0") == "0" ? ProductFilter::All : ProductFilter::ActiveOnly;
        auto conn = store::get_conn();
        return json_response(list_products(conn, filter));
    });
    router.post("/api/products", [](const Request& r) {
        // The body is parsed and validated before a connection is taken, so bad input fails
        // without opening the store.
        const auto fields = product_fields(http::Body(r, BODY));
        auto conn = store::get_conn();
        return json_response(create_product(conn, fields));
    });
    // The suffixed routes come before the plain "/api/products/{id}" ones.
    router.get("/api/products/{id}/price-calc", [](const Request& r) {
        // The id segment sits before the trailing "price-calc" suffix, so it is read with
        // id_at(-2) instead of id().
        const auto id = r.id_at(-2);
        // An hourly rate of 20.0 and a margin of 40.0 apply when the parameters are absent or
        // blank. Neither is range-checked here.
        const double rate = query_number(r, "hourly_rate").value_or(20.0);
        const double margin = query_number(r, "margin_pct").value_or(40.0);
        auto conn = store::get_conn();
        return json_response(price_calculator(conn, id, rate, margin));
    });
    router.post("/api/products/{id}/production-minutes", [](const Request& r) {
        const auto id = r.id_at(-2);
        const http::Body body(r, BODY);
        // Missing or blank minutes become 0.0.
        const double minutes = real_number(body.member("minutes"), "minutes").value_or(0.0);
        auto conn = store::get_conn();
        return json_response(set_production_minutes(conn, id, minutes));
    });
    router.get("/api/products/{id}", [](const Request& r) {
        const auto id = r.id();
        auto conn = store::get_conn();
        return json_response(get_product(conn, id));
    });
    router.post("/api/products/{id}", [](const Request& r) {
        const auto id = r.id();
        const auto fields = product_fields(http::Body(r, BODY));
        auto conn = store::get_conn();
        return json_response(update_product(conn, id, fields));
    });
    router.get("/api/movements", [](const Request& r) {
        // Defaults to 200 entries when no limit is given.
        const auto limit = r.query_int("limit").value_or(200);
        auto conn = store::get_conn();
        return json_response(list_movements(conn, limit));
    });
    router.post("/api/movements", [](const Request& r) {
        const auto movement = movement_of(http::Body(r, BODY));
        return json_response(create_movement(movement));
    });
    router.get("/api/reports/product-profitability", [](const Request& r) {
        const auto from = r.query_date("date_from");
        const auto to = r.query_date("date_to");
        auto conn = store::get_conn();
        return json_response(product_profitability_report(conn, from, to));
    });
    router.get("/api/inventory/low-stock", [](const Request&) {
        auto conn = store::get_conn();
        return json_response(low_stock_products(conn));
    });
}

}  // namespace pellix::products
