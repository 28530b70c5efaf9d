#pragma once
// Events: markets, fairs, conventions and other selling days, with their
// plan (dates, place, fees, budget, expected revenue), the sales and
// expenses recorded against them and a per-product packing plan. The module
// keeps its own running totals and writes nothing to the ledger: money
// reaches the books through the orders and expenses of the field-capture
// import (capture.h), which also adds rows here.
//
// Every write the owner starts checks its input first, then takes a snapshot
// and writes in one store::Write; refused input writes nothing and takes no
// snapshot. Inside a caller's write each write is part of it. Input the
// owner can fix throws base::ValidationError.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/record.h"
#include "store/db.h"

namespace pellix::events {

// {value, label} in the order the front end lists them.
using Choice = std::pair<std::string_view, std::string_view>;

inline constexpr std::array<Choice, 11> EVENT_TYPES = {{{"convention", "Convention"},
                                                        {"art_fair", "Art fair"},
                                                        {"craft_market", "Craft market"},
                                                        {"concert", "Concert"},
                                                        {"tour_stop", "Tour stop"},
                                                        {"screening", "Screening"},
                                                        {"pop_up", "Pop-up"},
                                                        {"gallery", "Gallery"},
                                                        {"workshop", "Workshop"},
                                                        {"release_party", "Release party"},
                                                        {"other", "Other"}}};
inline constexpr std::array<Choice, 8> EVENT_STATUSES = {{{"idea", "Idea"},
                                                          {"applied", "Applied"},
                                                          {"booked", "Booked"},
                                                          {"planning", "Planning"},
                                                          {"active", "Active"},
                                                          {"completed", "Completed"},
                                                          {"cancelled", "Cancelled"},
                                                          {"archived", "Archived"}}};
inline constexpr std::array<std::string_view, 11> EVENT_EXPENSE_TYPES = {
    "booth_fee", "booking_fee", "application_fee", "travel", "lodging", "meals",
    "parking",   "supplies",    "marketing",       "crew",   "other"};
inline constexpr std::array<std::string_view, 9> EVENT_SALE_CHANNELS = {
    "cash", "card", "stripe", "square", "shopify_pos", "venmo", "paypal", "bandcamp", "other"};

// Creates the four tables and their indexes when missing. Runs at start-up
// and after restore or reset.
void ensure_events_schema(store::Conn& conn);

// [{event_type, label}] / [{status, label}] in table order.
Record list_event_types();
Record list_event_statuses();

struct EventQuery {
    std::optional<std::string> search = {};      // trimmed; matches name, venue, city or notes
    std::optional<std::string> event_type = {};  // normalised as a choice
    std::optional<std::string> status = {};      // normalised; a status filter shows archived events too
    std::optional<std::int64_t> project_id = {};
    bool include_archived = false;
    std::optional<std::int64_t> limit = {};  // held between 1 and 500; nullopt: 100
    std::int64_t offset = 0;                 // below 0 counts as 0
};

// {"ok": true, "events", "total" (every matching row), "limit", "offset",
// "event_types", "statuses"}: active, booked, planning, applied, idea,
// completed, then every other status; then by start date (the creation time
// when there is none); then newest id. An invalid type or status filter is
// refused with the choice message.
Record list_events(store::Conn& conn, const EventQuery& query);

// The event record; with children its "sales" (newest date first),
// "expenses" (newest date first) and "inventory_plan" (by product id).
// Refusals: "Valid event_id is required.", "Event {event_id} not found.".
Record get_event(store::Conn& conn, std::int64_t event_id, bool with_children = true);

// The fields of a create or an update; nullopt means "not given" (an update
// keeps the stored value, a create takes the default). Given texts are
// trimmed and an empty one clears the field. Money is in cents, already read
// from the cents or the money key.
struct EventFields {
    std::optional<std::string> name = {};
    std::optional<std::string> event_type = {};  // normalised; empty: "other"
    std::optional<std::string> status = {};      // normalised; empty: "idea"
    std::optional<std::optional<std::int64_t>> project_id = {};
    std::optional<std::string> start_date = {};
    std::optional<std::string> end_date = {};
    std::optional<std::string> venue = {};
    std::optional<std::string> city = {};
    std::optional<std::string> state = {};    // upper-cased
    std::optional<std::string> country = {};  // empty: "US"
    std::optional<std::string> application_deadline = {};
    std::optional<std::int64_t> table_fee_cents = {};
    std::optional<std::int64_t> travel_budget_cents = {};
    std::optional<std::int64_t> expected_revenue_cents = {};
    std::optional<std::string> notes = {};
    std::optional<bool> is_active = {};  // create: true
};

// Creates the event and returns its record without children. Refusals:
// "Event name is required.", the choice messages of event_type and status,
// "{money_key} cannot be negative.".
Record create_event(store::Conn& conn, const EventFields& fields);

// Changes the given fields and returns the record without children; the
// actual totals are never set here. Refusals: "Valid event_id is
// required.", "Event name is required.", the choice messages, "Event
// {event_id} not found.".
Record update_event(store::Conn& conn, std::int64_t event_id, const EventFields& fields);

// An update to status "archived" with is_active false.
Record archive_event(store::Conn& conn, std::int64_t event_id);

struct NewEventSale {
    std::int64_t amount_cents = 0;  // net of tax
    std::int64_t tax_cents = 0;
    std::string sale_date = {};  // empty: today
    std::string channel = {};    // normalised; empty: "other"
    std::optional<std::int64_t> order_id = {};
    std::optional<std::string> notes = {};
};

// Adds a sale, refreshes the event's totals and returns the sale record.
// Refusals: "Valid event_id is required.", "amount cannot be negative.",
// "tax cannot be negative.", "Sale amount must be greater than zero.", the
// channel message, "Event {event_id} not found.".
Record add_event_sale(store::Conn& conn, std::int64_t event_id, const NewEventSale& sale);

struct NewEventExpense {
    std::int64_t amount_cents = 0;
    std::string expense_date = {};  // empty: today
    std::string expense_type = {};  // normalised; empty: "other"
    std::optional<std::string> vendor = {};
    std::optional<std::int64_t> expense_id = {};
    std::optional<std::string> notes = {};
};

// Adds an expense, refreshes the totals and returns the expense record.
// Refusals: "Valid event_id is required.", "amount cannot be negative.",
// "Expense amount must be greater than zero.", the expense_type message,
// "Event {event_id} not found.".
Record add_event_expense(store::Conn& conn, std::int64_t event_id, const NewEventExpense& expense);

// The quantities and notes of a plan row; nullopt keeps the stored value (0
// or null for a new row). Quantities are checked by the reader of the input
// ("{key} must be a whole number.", "{key} cannot be negative.").
struct PlanFields {
    std::optional<std::int64_t> qty_planned = {};
    std::optional<std::int64_t> qty_packed = {};
    std::optional<std::int64_t> qty_sold = {};
    std::optional<std::int64_t> qty_returned = {};
    std::optional<std::string> notes = {};  // empty clears it
};

// Updates or inserts the plan row of (event, product) and returns the plan
// record. Refusals: "Valid event_id is required.", "Valid product_id is
// required.", "Event {event_id} not found.".
Record upsert_event_inventory_plan(store::Conn& conn, std::int64_t event_id, std::int64_t product_id,
                                   const PlanFields& fields);

// Counts by status and type and the money sums over every event (archived
// included), or over one project's: {"ok", "statuses", "types",
// expected_revenue, projected_cost, actual_revenue, actual_expense,
// projected_profit, actual_profit (each *_cents and money), "event_types",
// "event_statuses"}.
Record event_summary(store::Conn& conn, std::optional<std::int64_t> project_id);

}  // namespace pellix::events
