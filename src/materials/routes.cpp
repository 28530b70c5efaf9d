/*
 * Turns the materials HTTP requests into calls on the materials functions. Each handler reads its
 * path id, query or JSON body and converts the body into MaterialFields, a Purchase, a delta or a
 * Component list. It then opens a store connection and returns the function's record as JSON.
 * Bodies are parsed before the connection is taken, so unreadable input throws ValidationError
 * without touching the store. Field aliases are resolved here, with the primary key winning when
 * both are sent.
 */
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/decimal.h"
#include "base/errors.h"
#include "base/input.h"
#include "base/text.h"
#include "http/body.h"
#include "materials/materials.h"
#include "materials/module.h"

namespace pellix::materials {

using http::json_response;
using http::Request;

namespace {

// An empty body is an empty object: the rules then name what is missing.
constexpr http::BodyRules BODY = {.empty = http::EmptyBody::Object};

// A number (JSON number or numeric text); nullopt when blank or null.
std::optional<double> number(const Record& value, const std::string& message) {
    // Blank or null means "not given". Text is read by strtod only after parse_decimal accepts it,
    // and surrounding spaces are trimmed first.
    if (base::is_blank(value)) return std::nullopt;
    double v = 0;
    if (value.is_number()) {
        v = value.get<double>();
    } else if (value.is_string() && base::parse_decimal(value.get_ref<const std::string&>())) {
        v = std::strtod(base::trim(value.get_ref<const std::string&>()).c_str(), nullptr);
    } else {
        throw base::ValidationError(message);
    }
    // NaN and infinities are refused even when they pass parsing; for example "1e999" reads as
    // infinity and throws here.
    if (!std::isfinite(v)) throw base::ValidationError(message);
    return v;
}

std::optional<std::string> given_text(const http::Body& body, std::string_view key) {
    // An absent key gives nullopt, so an update keeps the stored value, while a key sent with any
    // value is taken as given.
    if (!body.has(key)) return std::nullopt;
    return body.text(key);
}

// The key when present, else its alias.
std::optional<std::string> text_or_alias(const http::Body& body, std::string_view key, std::string_view alias) {
    // The key wins whenever it is present, even blank: {"sku": "", "code": "A1"} yields the sku's
    // text, not "A1".
    return body.has(key) ? given_text(body, key) : given_text(body, alias);
}

MaterialFields material_fields(const http::Body& body) {
    MaterialFields f{
        .name = given_text(body, "name"),
        .sku = text_or_alias(body, "sku", "code"),
        .unit_of_measure = given_text(body, "unit_of_measure"),
        .supplier = text_or_alias(body, "supplier", "vendor"),
        .notes = given_text(body, "notes"),
    };
    // A present but blank quantity becomes 0, not "not given", so an update sending "" replaces
    // the stored quantity with 0.
    if (body.has("quantity_on_hand"))
        f.quantity_on_hand =
            number(body.member("quantity_on_hand"), "quantity_on_hand must be a number.").value_or(0.0);
    // cost_per_unit is already in cents and wins over default_unit_cost, which is in dollars and
    // is converted by body.cents. A JSON 12.9 becomes 12 cents.
    if (body.has("cost_per_unit")) {
        const Record& v = body.member("cost_per_unit");
        // A fractional cost is cut to its whole part; text must be a number.
        f.cost_per_unit = v.is_number()
                              ? static_cast<std::int64_t>(number(v, "cost_per_unit must be a number.").value_or(0.0))
                              : base::whole_number(v, "cost_per_unit");
    } else if (body.has("default_unit_cost")) {
        f.cost_per_unit = body.cents("default_unit_cost");
    }
    if (body.has("is_active")) f.is_active = body.flag("is_active");
    return f;
}

Purchase purchase_of(const http::Body& body) {
    // A missing or blank quantity becomes 0, which receive_material_purchase refuses as "Quantity
    // must be greater than zero."; movement_date is read only when date is absent.
    Purchase p{.quantity = number(body.member("quantity"), "quantity must be a number.").value_or(0.0),
               .date = body.has("date") ? body.optional_text("date") : body.optional_text("movement_date"),
               .vendor = body.optional_text("vendor"),
               .reference = body.optional_text("reference"),
               .notes = body.optional_text("notes"),
               .payment_method = body.optional_text("payment_method").value_or("bank")};
    // Same rule as cost_per_unit: cents are taken whole, otherwise unit_cost is converted from
    // dollars, and a missing cost becomes 0, which the receive step refuses.
    if (body.has("unit_cost_cents")) {
        const Record& v = body.member("unit_cost_cents");
        p.unit_cost_cents = v.is_number()
                                ? static_cast<std::int64_t>(number(v, "unit_cost must be a number.").value_or(0.0))
                                : base::whole_number(v, "unit_cost");
    } else {
        p.unit_cost_cents = body.cents("unit_cost").value_or(0);
    }
    return p;
}

double delta_of(const http::Body& body) {
    return number(body.member("delta"), "delta must be a number.").value_or(0.0);
}

std::vector<Component> components_of(const http::Body& body) {
    const Record& list = body.member("components");
    // A null or absent list gives no components, so the product's bill is replaced by an empty
    // one.
    if (list.is_null()) return {};
    if (!list.is_array()) throw base::ValidationError("components must be a list.");
    std::vector<Component> out;
    for (const Record& item : list) {
        if (!item.is_object()) throw base::ValidationError("Each component must be an object.");
        // Missing keys read as null, so the quantity and waste factor stay nullopt and notes stays
        // nullopt rather than empty text.
        const auto member = [&](const char* key) -> Record { return item.contains(key) ? item[key] : Record(); };
        const Record notes = member("notes");
        out.push_back(
            {.material_id = base::whole_number(member("material_id"), "material_id"),
             .quantity_per_unit = number(member("quantity_per_unit"), "Quantity per unit must be a valid number."),
             .waste_factor_percent = number(member("waste_factor_percent"), "Waste factor must be a valid number."),
             .notes = notes.is_null() ? std::nullopt : std::optional<std::string>(base::text_of(notes))});
    }
    return out;
}

}  // namespace

void add_routes(http::Router& router, const http::Context&) {
    // Only active_only exactly "0" lists archived materials too; limit and offset are passed as
    // sent and clamped by list_materials.
    router.get("/api/materials", [](const Request& r) {
        const auto filter =
            r.query("active_only").value_or("1") == "0" ? MaterialFilter::All : MaterialFilter::ActiveOnly;
        const auto limit = r.query_int("limit").value_or(100);
        const auto offset = r.query_int("offset").value_or(0);
        auto conn = store::get_conn();
        return json_response(list_materials(conn, filter, r.query("search").value_or(""), limit, offset));
    });
    router.get("/api/materials/{id}", [](const Request& r) {
        const auto id = r.id();
        auto conn = store::get_conn();
        return json_response(get_material(conn, id));
    });
    // Tried in this order: the suffixed routes before the plain "{id}" one.
    router.post("/api/materials", [](const Request& r) {
        const auto fields = material_fields(http::Body(r, BODY));
        auto conn = store::get_conn();
        return json_response(create_material(conn, fields));
    });
    router.post("/api/materials/{id}/adjust", [](const Request& r) {
        // id_at(-2) takes the segment before "adjust", the material id.
        const auto id = r.id_at(-2);
        const http::Body body(r, BODY);
        const double delta = delta_of(body);
        auto conn = store::get_conn();
        return json_response(adjust_quantity(conn, id, delta, body.optional_text("note")));
    });
    router.post("/api/materials/{id}/receive", [](const Request& r) {
        const auto id = r.id_at(-2);
        const auto purchase = purchase_of(http::Body(r, BODY));
        auto conn = store::get_conn();
        return json_response(receive_material_purchase(conn, id, purchase));
    });
    // A second path form for the same adjustment; here the id is the last segment.
    router.post("/api/materials/adjust/{id}", [](const Request& r) {
        const auto id = r.id();
        const http::Body body(r, BODY);
        const double delta = delta_of(body);
        auto conn = store::get_conn();
        return json_response(adjust_quantity(conn, id, delta, body.optional_text("note")));
    });
    // Updates use POST on the plain id, so this route must stay after the suffixed ones.
    router.post("/api/materials/{id}", [](const Request& r) {
        const auto id = r.id();
        const auto fields = material_fields(http::Body(r, BODY));
        auto conn = store::get_conn();
        return json_response(update_material(conn, id, fields));
    });
    router.get("/api/products/{id}/bom", [](const Request& r) {
        const auto id = r.id_at(-2);
        auto conn = store::get_conn();
        return json_response(list_product_materials(conn, id));
    });
    router.post("/api/products/{id}/bom", [](const Request& r) {
        // Components are parsed before the product is looked up, so a malformed list is refused
        // even for an unknown product.
        const auto id = r.id_at(-2);
        const auto components = components_of(http::Body(r, BODY));
        auto conn = store::get_conn();
        return json_response(replace_product_materials(conn, id, components));
    });
}

}  // namespace pellix::materials
