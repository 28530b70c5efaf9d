/*
 * Registers the HTTP endpoints of the events module and turns each request into the typed inputs
 * of events.h and capture.h. Each handler reads its path, query or body first, then opens a
 * connection with store::get_conn where it needs one, and returns the operation's record as JSON.
 * Bad body input is therefore refused before any connection is taken. Create and update bodies go
 * through the present and sent helpers, which keep a missing key apart from one sent as null or
 * empty; that is what lets an update leave unsent fields alone. Registration order matters:
 * specific paths are added before the generic /api/events/{id} routes.
 */
#include <optional>
#include <string>

#include "base/input.h"
#include "base/money.h"
#include "base/text.h"
#include "events/capture.h"
#include "events/events.h"
#include "events/module.h"
#include "http/body.h"

namespace pellix::events {

using http::json_response;
using http::Request;

namespace {

// An empty body is an empty object: the rules then name what is missing.
constexpr http::BodyRules BODY = {.empty = http::EmptyBody::Object};
// The results pack: anything but an object is not a pack.
constexpr http::BodyRules PACK_BODY = {.empty = http::EmptyBody::Object, .not_object = "Not an event_results pack."};

// A key counts as sent when the JSON object holds it at all, even with a null value. This is the
// test that separates not given from given but empty in every helper below.
bool present(const http::Body& body, std::string_view key) { return body.json().contains(std::string(key)); }

// The member's text when the key is sent (null as empty), untrimmed: the
// operations trim, and an empty text clears a field.
std::optional<std::string> sent(const http::Body& body, std::string_view key) {
    return present(body, key) ? std::optional<std::string>(base::text_of(body.member(key))) : std::nullopt;
}

// Cents from the cents key or the money key when either is sent.
std::optional<std::int64_t> sent_money(const http::Body& body, std::string_view cents_key, std::string_view money_key) {
    // When neither key is sent, an update keeps the stored amount. When either is sent,
    // base::_money_field chooses between them and reads the amount, so sending one key is enough.
    if (!present(body, cents_key) && !present(body, money_key)) return std::nullopt;
    return base::_money_field(body.json(), cents_key, money_key);
}

// Maps an event create or update body onto EventFields. Only keys present in the body become
// engaged optionals, so an update keeps every other stored value.
EventFields event_fields_of(const http::Body& body) {
    EventFields f{.name = sent(body, "name"),
                  .event_type = sent(body, "event_type"),
                  .status = sent(body, "status"),
                  .start_date = sent(body, "start_date"),
                  .end_date = sent(body, "end_date"),
                  .venue = sent(body, "venue"),
                  .city = sent(body, "city"),
                  .state = sent(body, "state"),
                  .country = sent(body, "country"),
                  .application_deadline = sent(body, "application_deadline"),
                  .table_fee_cents = sent_money(body, "table_fee_cents", "table_fee"),
                  .travel_budget_cents = sent_money(body, "travel_budget_cents", "travel_budget"),
                  .expected_revenue_cents = sent_money(body, "expected_revenue_cents", "expected_revenue"),
                  .notes = sent(body, "notes")};
    // The outer optional is engaged whenever project_id is sent, so the value optional_whole
    // yields, engaged or not, reaches the operation as a given project.
    if (present(body, "project_id")) f.project_id = body.optional_whole("project_id");
    // Only a boolish result of 1 counts as true; any other value sent under is_active is stored as
    // false rather than ignored.
    if (present(body, "is_active")) f.is_active = base::boolish(body.member("is_active")) == 1;
    return f;
}

// Quantities are checked here, not by the operation. An absent key keeps the stored quantity; a
// present one must pass base::_require_nonnegative_int, or the request is refused with that key in
// the message.
std::optional<std::int64_t> sent_quantity(const http::Body& body, std::string_view key) {
    if (!present(body, key)) return std::nullopt;
    return base::_require_nonnegative_int(body.member(key), key);
}

// The event id of "/api/events/{id}/…": the fourth segment.
std::int64_t event_id_of(const Request& r) { return r.id_at(3); }

// The prefix stops the post_if predicates below from claiming paths outside /api/events/ that
// merely contain /sales, /expenses or /inventory/.
bool starts_events_item(const std::string& path) { return path.starts_with("/api/events/"); }

}  // namespace

// The Context is unused. Fixed paths such as /api/events/types and /api/events/summary are
// registered ahead of /api/events/{id}, so their last segment is not read as an event id.
void add_routes(http::Router& router, const http::Context&) {
    router.get("/api/events/types", [](const Request&) {
        return json_response(Record{{"ok", true}, {"event_types", list_event_types()}});
    });
    router.get("/api/events/statuses", [](const Request&) {
        return json_response(Record{{"ok", true}, {"statuses", list_event_statuses()}});
    });
    router.get("/api/events/summary", [](const Request& r) {
        // With no project_id in the query this is nullopt, and the summary then covers every
        // event.
        const auto project_id = r.query_int("project_id");
        auto conn = store::get_conn();
        return json_response(event_summary(conn, project_id));
    });
    router.get("/api/events", [](const Request& r) {
        // Query texts are passed untrimmed; list_events trims and normalises them, clamps limit
        // and treats a missing limit as 100. Only the exact text 1 turns include_archived on, so
        // true or yes leave it off.
        const EventQuery query{.search = r.query("search"),
                               .event_type = r.query("event_type"),
                               .status = r.query("status"),
                               .project_id = r.query_int("project_id"),
                               .include_archived = r.query("include_archived") == "1",
                               .limit = r.query_int("limit"),
                               .offset = r.query_int("offset").value_or(0)};
        auto conn = store::get_conn();
        return json_response(list_events(conn, query));
    });
    // Field capture comes before the generic "/api/events/{id}".
    router.get("/api/events/{id}/load-pack.json", [](const Request& r) {
        // id_at(-2) counts from the end of the path: in /api/events/7/load-pack.json the
        // second-to-last segment gives 7.
        const auto id = r.id_at(-2);
        auto conn = store::get_conn();
        const Record pack = build_event_load_pack(conn, id);
        // The pack is indented by two spaces and keeps non-ASCII text as is. Invalid UTF-8 is
        // replaced rather than thrown on, so a bad byte in a note cannot stop the download. Event
        // 7 is saved as event-7-load-pack.json.
        return http::file_response(pack.dump(2, ' ', false, Record::error_handler_t::replace), "application/json",
                                   "event-" + std::to_string(id) + "-load-pack.json");
    });
    router.get("/api/events/{id}/cash-summary", [](const Request& r) {
        const auto id = r.id_at(-2);
        auto conn = store::get_conn();
        return json_response(event_cash_summary(conn, id));
    });
    router.get("/api/events/{id}", [](const Request& r) {
        const auto id = r.id();
        auto conn = store::get_conn();
        return json_response(get_event(conn, id, true));
    });

    router.post("/api/events/import-results",
                [](const Request& r) { return json_response(import_event_results(http::Body(r, PACK_BODY).json())); });
    router.post("/api/events/{id}/settle", [](const Request& r) {
        const auto id = r.id_at(-2);
        const http::Body body(r, BODY);
        // deposit is used when it is not blank; otherwise actual_deposit is read, so either key
        // name settles the event. The chosen value is then converted to cents.
        const std::int64_t deposit_cents = base::money_to_cents(
            base::is_blank(body.member("deposit")) ? body.member("actual_deposit") : body.member("deposit"));
        const auto note = body.optional_text("note");
        auto conn = store::get_conn();
        return json_response(post_cash_settlement(conn, id, deposit_cents, note));
    });
    router.post("/api/events", [](const Request& r) {
        const EventFields fields = event_fields_of(http::Body(r, BODY));
        auto conn = store::get_conn();
        return json_response(create_event(conn, fields));
    });
    router.post("/api/events/{id}/archive", [](const Request& r) {
        const auto id = r.id_at(-2);
        auto conn = store::get_conn();
        return json_response(archive_event(conn, id));
    });
    // Named by what the path contains, in this order: sales, expenses, inventory.
    router.post_if(
        [](const std::string& path) { return starts_events_item(path) && path.find("/sales") != std::string::npos; },
        [](const Request& r) {
            // event_id_of reads a fixed segment, so /api/events/4/sales and any longer path
            // containing /sales after event 4 both post a sale to event 4.
            const auto id = event_id_of(r);
            const http::Body body(r, BODY);
            // Unlike the event and plan bodies, sale fields are read unconditionally. Amount and
            // tax always go through _money_field, and add_event_sale then refuses negative values
            // and a zero amount.
            const NewEventSale sale{.amount_cents = base::_money_field(body.json(), "amount_cents", "amount"),
                                    .tax_cents = base::_money_field(body.json(), "tax_cents", "tax"),
                                    .sale_date = body.text("sale_date"),
                                    .channel = body.text("channel"),
                                    .order_id = body.optional_whole("order_id"),
                                    .notes = body.optional_text("notes")};
            auto conn = store::get_conn();
            return json_response(add_event_sale(conn, id, sale));
        });
    router.post_if(
        [](const std::string& path) { return starts_events_item(path) && path.find("/expenses") != std::string::npos; },
        [](const Request& r) {
            const auto id = event_id_of(r);
            const http::Body body(r, BODY);
            // expense_id only links the event expense to an existing expense. Nothing is posted to
            // the ledger by this route.
            const NewEventExpense expense{.amount_cents = base::_money_field(body.json(), "amount_cents", "amount"),
                                          .expense_date = body.text("expense_date"),
                                          .expense_type = body.text("expense_type"),
                                          .vendor = body.optional_text("vendor"),
                                          .expense_id = body.optional_whole("expense_id"),
                                          .notes = body.optional_text("notes")};
            auto conn = store::get_conn();
            return json_response(add_event_expense(conn, id, expense));
        });
    router.post_if(
        [](const std::string& path) {
            // The trailing slash requires a product segment after inventory, so a bare
            // /api/events/4/inventory is not taken by this handler.
            return starts_events_item(path) && path.find("/inventory/") != std::string::npos;
        },
        [](const Request& r) {
            const auto id = event_id_of(r);
            // In /api/events/4/inventory/9 the sixth segment, at index 5, is the product id 9.
            const auto product_id = r.id_at(5);
            const http::Body body(r, BODY);
            // Every quantity and the notes use the sent helpers, so a body naming only qty_packed
            // updates that column and keeps the others.
            const PlanFields plan{.qty_planned = sent_quantity(body, "qty_planned"),
                                  .qty_packed = sent_quantity(body, "qty_packed"),
                                  .qty_sold = sent_quantity(body, "qty_sold"),
                                  .qty_returned = sent_quantity(body, "qty_returned"),
                                  .notes = sent(body, "notes")};
            auto conn = store::get_conn();
            return json_response(upsert_event_inventory_plan(conn, id, product_id, plan));
        });
    // Registered after every more specific POST route, so those paths reach their own handlers
    // first.
    router.post("/api/events/{id}", [](const Request& r) {
        const auto id = r.id();
        const EventFields fields = event_fields_of(http::Body(r, BODY));
        auto conn = store::get_conn();
        return json_response(update_event(conn, id, fields));
    });
}

}  // namespace pellix::events
