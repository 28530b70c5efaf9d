/*
 * Turns HTTP requests into calls on the fulfillment functions. GET routes read query parameters
 * into filters and queries. POST routes read a JSON body either into the create structs, or into
 * change structs whose nullopt members mean the body did not name that key. Every handler that
 * reads input parses it before taking a connection from store::get_conn, so a bad choice text or
 * count throws before any store work. Checks, snapshots and writes stay with the fulfillment
 * functions; each route returns their record through json_response.
 */
#include <fmt/format.h>

#include "base/errors.h"
#include "base/input.h"
#include "base/text.h"
#include "fulfillment/fulfillment.h"
#include "fulfillment/module.h"
#include "http/body.h"

namespace pellix::fulfillment {

using http::json_response;
using http::Request;

namespace {

// An empty body is an empty object: a profile of defaults, a change of nothing.
constexpr http::BodyRules BODY = {.empty = http::EmptyBody::Object};

// True when the body names `key`, null included: an update changes the
// fields the body names, and a null clears one.
bool names(const http::Body& body, std::string_view key) { return body.json().contains(std::string(key)); }

// Only the exact text "0" lists every row. A missing parameter, "1", "false" or any other text
// keeps the active-only listing, so ?active_only=false still hides archived rows.
ActiveFilter active_filter(const Request& r) {
    return r.query("active_only").value_or("1") == "0" ? ActiveFilter::All : ActiveFilter::ActiveOnly;
}

// A count the owner types (quantity, lead time): empty is nullopt; a
// fraction or text is refused rather than cut.
std::optional<std::int64_t> count_member(const http::Body& body, std::string_view key) {
    // A blank member gives nullopt, which lets each caller pick its own default. Only a present
    // value goes on to _require_nonnegative_int, which refuses negatives, fractions and text.
    if (base::is_blank(body.member(key))) return std::nullopt;
    return base::_require_nonnegative_int(body.member(key), key);
}

// ---- the members of a change: nullopt when the body does not name them

std::optional<std::string> changed_text(const http::Body& body, std::string_view key) {
    // A member named with null still counts as named here. The change then holds whatever
    // body.text gives for it, and the owner applies its clear-or-refuse rules.
    if (!names(body, key)) return std::nullopt;
    return body.text(key);
}

std::optional<bool> changed_flag(const http::Body& body, std::string_view key) {
    if (!names(body, key)) return std::nullopt;
    return body.flag(key);
}

// The outer optional records that the key was named; the inner one is the id. A named but empty id
// is therefore (present, nullopt), which empties the stored id or unlinks the profile.
std::optional<std::optional<std::int64_t>> changed_id(const http::Body& body, std::string_view key) {
    if (!names(body, key)) return std::nullopt;
    return body.optional_whole(key);  // empty unlinks
}

// A named member with an unknown text makes choice_of throw ValidationError while the change is
// being built. The same reader, such as mode_of, also turns an empty text into the set's default.
template <class E>
std::optional<E> changed_choice(const http::Body& body, std::string_view key, E (*choice_of)(std::string_view)) {
    if (!names(body, key)) return std::nullopt;
    return choice_of(body.text(key));
}

// Costs come as cents (`production_cost_cents`, a whole number) or as money
// (`production_cost`, rounded half up); the cents win when both are sent.
std::optional<std::int64_t> changed_cost(const http::Body& body, std::string_view cents_key,
                                         std::string_view money_key) {
    // Naming either key is enough to send a cost. When neither key is named the result is nullopt,
    // so the stored cost is kept.
    if (!names(body, cents_key) && !names(body, money_key)) return std::nullopt;
    return base::_money_field(body.json(), cents_key, money_key);
}

// ---- bodies

ProfileFields profile_fields(const http::Body& body) {
    // is_active falls back to true only when the body leaves it out. A missing or empty
    // profile_type becomes Other through profile_type_of.
    return {.name = body.text("name"),
            .profile_type = profile_type_of(body.text("profile_type")),
            .vendor_name = body.optional_text("vendor_name"),
            .contact_name = body.optional_text("contact_name"),
            .email = body.optional_text("email"),
            .phone = body.optional_text("phone"),
            .website = body.optional_text("website"),
            .notes = body.optional_text("notes"),
            .is_active = changed_flag(body, "is_active").value_or(true)};
}

ProfileChanges profile_changes(const http::Body& body) {
    return {.name = changed_text(body, "name"),
            .profile_type = changed_choice(body, "profile_type", profile_type_of),
            .vendor_name = changed_text(body, "vendor_name"),
            .contact_name = changed_text(body, "contact_name"),
            .email = changed_text(body, "email"),
            .phone = changed_text(body, "phone"),
            .website = changed_text(body, "website"),
            .notes = changed_text(body, "notes"),
            .is_active = changed_flag(body, "is_active")};
}

// Each member is nullopt when its key is absent, so an upsert touches only what the body names.
ProductFulfillmentChanges config_changes(const http::Body& body) {
    std::optional<std::optional<std::int64_t>> lead_time_days;
    // Naming lead_time_days with a blank value gives (present, nullopt), which clears the stored
    // lead time. Leaving the key out keeps it.
    if (names(body, "lead_time_days")) lead_time_days.emplace(count_member(body, "lead_time_days"));
    return {.fulfillment_mode = changed_choice(body, "fulfillment_mode", mode_of),
            .profile_id = changed_id(body, "profile_id"),
            .external_sku = changed_text(body, "external_sku"),
            .vendor_product_id = changed_text(body, "vendor_product_id"),
            .production_cost_cents = changed_cost(body, "production_cost_cents", "production_cost"),
            .packaging_cost_cents = changed_cost(body, "packaging_cost_cents", "packaging_cost"),
            .shipping_cost_cents = changed_cost(body, "shipping_cost_cents", "shipping_cost"),
            .handling_fee_cents = changed_cost(body, "handling_fee_cents", "handling_fee"),
            .track_local_inventory = changed_flag(body, "track_local_inventory"),
            .requires_shipping = changed_flag(body, "requires_shipping"),
            .requires_production = changed_flag(body, "requires_production"),
            .is_digital = changed_flag(body, "is_digital"),
            .auto_mark_fulfilled = changed_flag(body, "auto_mark_fulfilled"),
            .lead_time_days = lead_time_days,
            .notes = changed_text(body, "notes"),
            .is_active = changed_flag(body, "is_active")};
}

// A missing or blank quantity becomes 0, which the owner stores as 1. Empty fulfillment_mode and
// status texts become SelfFulfilled and NotStarted.
RecordFields record_fields(const http::Body& body) {
    return {.product_id = body.optional_whole("product_id"),
            .order_id = body.optional_whole("order_id"),
            .order_item_id = body.optional_whole("order_item_id"),
            .fulfillment_mode = mode_of(body.text("fulfillment_mode")),
            .profile_id = body.optional_whole("profile_id"),
            .status = status_of(body.text("status")),
            .quantity = count_member(body, "quantity").value_or(0),
            .external_order_id = body.optional_text("external_order_id"),
            .tracking_number = body.optional_text("tracking_number"),
            .carrier = body.optional_text("carrier"),
            .pickup_location = body.optional_text("pickup_location"),
            .digital_delivery_ref = body.optional_text("digital_delivery_ref"),
            .notes = body.optional_text("notes")};
}

// A named but blank quantity becomes 0, and the owner stores that as 1. For example, {"quantity":
// ""} sets the quantity to 1 instead of keeping it. clear_fulfilled_at is read as a plain flag,
// since it is an instruction rather than a field.
RecordChanges record_changes(const http::Body& body) {
    std::optional<std::int64_t> quantity;
    if (names(body, "quantity")) quantity = count_member(body, "quantity").value_or(0);
    return {.product_id = changed_id(body, "product_id"),
            .order_id = changed_id(body, "order_id"),
            .order_item_id = changed_id(body, "order_item_id"),
            .fulfillment_mode = changed_choice(body, "fulfillment_mode", mode_of),
            .profile_id = changed_id(body, "profile_id"),
            .status = changed_choice(body, "status", status_of),
            .quantity = quantity,
            .external_order_id = changed_text(body, "external_order_id"),
            .tracking_number = changed_text(body, "tracking_number"),
            .carrier = changed_text(body, "carrier"),
            .pickup_location = changed_text(body, "pickup_location"),
            .digital_delivery_ref = changed_text(body, "digital_delivery_ref"),
            .notes = changed_text(body, "notes"),
            .clear_fulfilled_at = body.flag("clear_fulfilled_at")};
}

}  // namespace

void add_routes(http::Router& router, const http::Context&) {
    router.get("/api/fulfillment/modes", [](const Request&) { return json_response(list_fulfillment_modes()); });
    router.get("/api/fulfillment/statuses", [](const Request&) { return json_response(list_fulfillment_statuses()); });
    router.get("/api/fulfillment/summary", [](const Request&) {
        // Each request opens its own connection, after any input has been read.
        auto conn = store::get_conn();
        return json_response(fulfillment_summary(conn));
    });
    router.get("/api/fulfillment/profiles", [](const Request& r) {
        const ActiveFilter filter = active_filter(r);
        auto conn = store::get_conn();
        return json_response(list_profiles(conn, filter));
    });
    router.get("/api/fulfillment/products", [](const Request& r) {
        std::optional<Mode> mode;
        // A mode text outside the set throws here, before the connection is opened.
        if (auto text = r.query("mode")) mode = mode_of(*text);
        const ActiveFilter filter = active_filter(r);
        auto conn = store::get_conn();
        return json_response(list_product_fulfillment(conn, mode, filter));
    });
    router.get("/api/fulfillment/product/{product_id}", [](const Request& r) {
        const std::int64_t product_id = r.id();
        auto conn = store::get_conn();
        auto config = get_product_fulfillment(conn, product_id);
        // A product with no configuration answers NotFound instead of an empty record.
        if (!config) throw base::NotFound(fmt::format("No fulfillment config for product {}", product_id));
        return json_response(*config);
    });
    router.get("/api/fulfillment/records", [](const Request& r) {
        RecordQuery query;
        if (auto status = r.query("status")) query.status = status_of(*status);
        query.order_id = r.query_int("order_id");
        query.product_id = r.query_int("product_id");
        // limit and offset are passed on as sent. list_fulfillment_records holds limit between 1
        // and 500 and treats a negative offset as 0, so limit=1000 gives 500.
        query.limit = r.query_int("limit").value_or(100);
        query.offset = r.query_int("offset").value_or(0);
        auto conn = store::get_conn();
        return json_response(list_fulfillment_records(conn, query));
    });

    router.post("/api/fulfillment/profiles", [](const Request& r) {
        const ProfileFields profile = profile_fields(http::Body(r, BODY));
        auto conn = store::get_conn();
        return json_response(create_profile(conn, profile));
    });
    router.post("/api/fulfillment/profiles/{id}/archive", [](const Request& r) {
        // The id sits second from the end of the path, just before "archive", so it is read with
        // id_at(-2).
        const std::int64_t id = r.id_at(-2);
        auto conn = store::get_conn();
        return json_response(archive_profile(conn, id));
    });
    // Only the keys the body names are changed. A profile_type that is not sent is read again from
    // the stored text.
    router.post("/api/fulfillment/profiles/{id}", [](const Request& r) {
        const std::int64_t id = r.id();
        const ProfileChanges changes = profile_changes(http::Body(r, BODY));
        auto conn = store::get_conn();
        return json_response(update_profile(conn, id, changes));
    });
    // Inserts the product's configuration or changes the stored one. Defaults come from the mode
    // when the product has none yet.
    router.post("/api/fulfillment/product/{product_id}", [](const Request& r) {
        const std::int64_t product_id = r.id();
        const ProductFulfillmentChanges changes = config_changes(http::Body(r, BODY));
        auto conn = store::get_conn();
        return json_response(upsert_product_fulfillment(conn, product_id, changes));
    });
    router.post("/api/fulfillment/records", [](const Request& r) {
        const RecordFields record = record_fields(http::Body(r, BODY));
        auto conn = store::get_conn();
        return json_response(create_fulfillment_record(conn, record));
    });
    // Status and fulfilled_at follow the rules of update_fulfillment_record. Sending only
    // "status": "fulfilled" stamps fulfilled_at when it is empty.
    router.post("/api/fulfillment/records/{id}", [](const Request& r) {
        const std::int64_t id = r.id();
        const RecordChanges changes = record_changes(http::Body(r, BODY));
        auto conn = store::get_conn();
        return json_response(update_fulfillment_record(conn, id, changes));
    });
}

}  // namespace pellix::fulfillment
