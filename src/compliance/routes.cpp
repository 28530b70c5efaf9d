/*
 * Turns compliance requests into the service's field, change and query structs and registers the
 * routes that call the service. A create body is read into Fields, where absent members take
 * defaults. An update body is read into Changes, where a member the body does not name stays
 * nullopt and is left untouched. Every handler finishes reading its input before it asks
 * store::get_conn for a connection, so malformed input throws before any database work. The
 * mileage routes use the mileage service's own readers, number_member for miles and odometers and
 * sent_amount for the rate and deductible.
 */
#include "base/input.h"
#include "base/text.h"
#include "compliance/compliance.h"
#include "compliance/mileage.h"
#include "compliance/module.h"
#include "http/body.h"

namespace pellix::compliance {

using http::json_response;
using http::Request;

namespace {

// An empty body is an empty object: a profile of defaults, a change of nothing.
constexpr http::BodyRules BODY = {.empty = http::EmptyBody::Object};

// True when the body names `key`, null included: an update changes the
// fields the body names, and a null clears one.
bool names(const http::Body& body, std::string_view key) { return body.json().contains(std::string(key)); }

// The date part (first ten characters) of a date member; nullopt when empty.
std::optional<std::string> date_member(const http::Body& body, std::string_view key) {
    // _optional_date gives nullopt for an empty member; otherwise it gives the date part.
    return base::_optional_date(body.member(key));
}

// Amounts come as cents (`amount_due_cents`, a whole number) or as money
// (`amount_due`, rounded half up); the cents win when both are sent.
std::int64_t amount_member(const http::Body& body, std::string_view cents_key, std::string_view money_key) {
    return base::_money_field(body.json(), cents_key, money_key);
}

// ---- the members of an update: nullopt when the body does not name them

std::optional<std::string> changed_text(const http::Body& body, std::string_view key) {
    // A key the body names, null included, becomes body.text, which lets a named null clear the
    // field.
    if (!names(body, key)) return std::nullopt;
    return body.text(key);
}

std::optional<std::string> changed_date(const http::Body& body, std::string_view key) {
    if (!names(body, key)) return std::nullopt;
    // A named but empty date becomes "" instead of nullopt, so the service still sees the field as
    // changed and can clear it.
    return date_member(body, key).value_or("");
}

std::optional<bool> changed_flag(const http::Body& body, std::string_view key) {
    if (!names(body, key)) return std::nullopt;
    return body.flag(key);
}

template <class E>
std::optional<E> changed_choice(const http::Body& body, std::string_view key, E (*choice_of)(std::string_view)) {
    // choice_of turns the text into the enum, so an unknown value fails the same way on update as
    // on create.
    if (!names(body, key)) return std::nullopt;
    return choice_of(body.text(key));
}

std::optional<std::int64_t> changed_amount(const http::Body& body, std::string_view cents_key,
                                           std::string_view money_key) {
    // Naming either key counts as a change; when both are named, amount_member lets the cents key
    // win.
    if (!names(body, cents_key) && !names(body, money_key)) return std::nullopt;
    return amount_member(body, cents_key, money_key);
}

// ---- bodies

ProfileFields profile_fields(const http::Body& body) {
    // changed_flag is used for is_active so that an absent key defaults to true instead of
    // whatever body.flag gives for a missing key.
    return {.entity_type = entity_type_of(body.text("entity_type")),
            .tax_basis = tax_basis_of(body.text("tax_basis")),
            .legal_name = body.optional_text("legal_name"),
            .business_name = body.optional_text("business_name"),
            .dba_name = body.optional_text("dba_name"),
            .owner_name = body.optional_text("owner_name"),
            .tax_home_state = body.optional_text("tax_home_state"),
            .filing_state = body.optional_text("filing_state"),
            .local_jurisdiction = body.optional_text("local_jurisdiction"),
            .federal_ein_last_four = body.optional_text("federal_ein_last_four"),
            .has_ein = body.flag("has_ein"),
            .fiscal_year_start = date_member(body, "fiscal_year_start"),
            .fiscal_year_end = date_member(body, "fiscal_year_end"),
            .accountant_name = body.optional_text("accountant_name"),
            .accountant_email = body.optional_text("accountant_email"),
            .accountant_phone = body.optional_text("accountant_phone"),
            .notes = body.optional_text("notes"),
            .is_active = changed_flag(body, "is_active").value_or(true)};
}

ProfileChanges profile_changes(const http::Body& body) {
    return {.entity_type = changed_choice(body, "entity_type", entity_type_of),
            .tax_basis = changed_choice(body, "tax_basis", tax_basis_of),
            .legal_name = changed_text(body, "legal_name"),
            .business_name = changed_text(body, "business_name"),
            .dba_name = changed_text(body, "dba_name"),
            .owner_name = changed_text(body, "owner_name"),
            .tax_home_state = changed_text(body, "tax_home_state"),
            .filing_state = changed_text(body, "filing_state"),
            .local_jurisdiction = changed_text(body, "local_jurisdiction"),
            .federal_ein_last_four = changed_text(body, "federal_ein_last_four"),
            .has_ein = changed_flag(body, "has_ein"),
            .fiscal_year_start = changed_date(body, "fiscal_year_start"),
            .fiscal_year_end = changed_date(body, "fiscal_year_end"),
            .accountant_name = changed_text(body, "accountant_name"),
            .accountant_email = changed_text(body, "accountant_email"),
            .accountant_phone = changed_text(body, "accountant_phone"),
            .notes = changed_text(body, "notes"),
            .is_active = changed_flag(body, "is_active")};
}

DeadlineFields deadline_fields(const http::Body& body) {
    // A missing due date is passed on as "" and left for the service to judge.
    return {.title = body.text("title"),
            .due_date = date_member(body, "due_date").value_or(""),
            .status = deadline_status_of(body.text("status")),
            .deadline_type = deadline_type_of(body.text("deadline_type")),
            .frequency = frequency_of(body.text("frequency")),
            .profile_id = body.optional_whole("profile_id"),
            .amount_due_cents = amount_member(body, "amount_due_cents", "amount_due"),
            .amount_paid_cents = amount_member(body, "amount_paid_cents", "amount_paid"),
            .jurisdiction = body.optional_text("jurisdiction"),
            .agency = body.optional_text("agency"),
            .confirmation_ref = body.optional_text("confirmation_ref"),
            .filing_url = body.optional_text("filing_url"),
            .notes = body.optional_text("notes"),
            .period_start = date_member(body, "period_start"),
            .period_end = date_member(body, "period_end"),
            .is_active = changed_flag(body, "is_active").value_or(true)};
}

DeadlineChanges deadline_changes(const http::Body& body) {
    // The outer optional records whether the body named profile_id; the inner one carries the new
    // link.
    std::optional<std::optional<std::int64_t>> profile_id;
    if (names(body, "profile_id")) profile_id.emplace(body.optional_whole("profile_id"));  // empty unlinks
    return {.title = changed_text(body, "title"),
            .due_date = changed_date(body, "due_date"),
            .status = changed_choice(body, "status", deadline_status_of),
            .deadline_type = changed_choice(body, "deadline_type", deadline_type_of),
            .frequency = changed_choice(body, "frequency", frequency_of),
            .profile_id = profile_id,
            .amount_due_cents = changed_amount(body, "amount_due_cents", "amount_due"),
            .amount_paid_cents = changed_amount(body, "amount_paid_cents", "amount_paid"),
            .jurisdiction = changed_text(body, "jurisdiction"),
            .agency = changed_text(body, "agency"),
            .confirmation_ref = changed_text(body, "confirmation_ref"),
            .filing_url = changed_text(body, "filing_url"),
            .notes = changed_text(body, "notes"),
            .period_start = changed_date(body, "period_start"),
            .period_end = changed_date(body, "period_end"),
            .is_active = changed_flag(body, "is_active"),
            .clear_completed_at = body.flag("clear_completed_at")};
}

// A trip's rate, parking and deductible come as cents or as money like any
// amount; the rate and the deductible are "not sent" when neither key holds
// anything (a blank field of a form is no deductible of 0).
std::optional<std::int64_t> sent_amount(const http::Body& body, std::string_view cents_key,
                                        std::string_view money_key) {
    // Both keys blank means not sent, so checked_trip falls back to the standard rate or the
    // computed deductible. Parking uses amount_member directly and always has a value.
    if (base::is_blank(body.member(cents_key)) && base::is_blank(body.member(money_key))) return std::nullopt;
    return amount_member(body, cents_key, money_key);
}

TripFields trip_fields(const http::Body& body) {
    return {.trip_date = body.text("trip_date"),
            .purpose = body.text("purpose"),
            .project_id = body.optional_whole("project_id"),
            .event_id = body.optional_whole("event_id"),
            .start_location = body.optional_text("start_location"),
            .end_location = body.optional_text("end_location"),
            .business_purpose = body.optional_text("business_purpose"),
            .miles = number_member(body.member("miles"), "miles"),
            .rate_cents = sent_amount(body, "rate_cents", "rate"),
            .parking_tolls_cents = amount_member(body, "parking_tolls_cents", "parking_tolls"),
            .deductible_cents = sent_amount(body, "deductible_cents", "deductible"),
            .odometer_start = number_member(body.member("odometer_start"), "odometer_start"),
            .odometer_end = number_member(body.member("odometer_end"), "odometer_end"),
            .notes = body.optional_text("notes")};
}

}  // namespace

void add_routes(http::Router& router, const http::Context&) {
    router.get("/api/compliance/summary", [](const Request& r) {
        // tax_year is optional; the summary is asked for with whatever query_int returns.
        const auto tax_year = r.query_int("tax_year");
        auto conn = store::get_conn();
        return json_response(compliance_summary(conn, tax_year));
    });

    router.get("/api/compliance/profiles", [](const Request& r) {
        // active_only defaults to "1", and only the exact value "0" lists every profile.
        const auto filter =
            r.query("active_only").value_or("1") == "0" ? ProfileFilter::All : ProfileFilter::ActiveOnly;
        auto conn = store::get_conn();
        return json_response(list_profiles(conn, filter));
    });
    router.post("/api/compliance/profiles", [](const Request& r) {
        const ProfileFields profile = profile_fields(http::Body(r, BODY));
        auto conn = store::get_conn();
        return json_response(create_profile(conn, profile));
    });
    router.post("/api/compliance/profiles/{id}", [](const Request& r) {
        const std::int64_t id = r.id();
        const ProfileChanges changes = profile_changes(http::Body(r, BODY));
        auto conn = store::get_conn();
        return json_response(update_profile(conn, id, changes));
    });

    router.get("/api/compliance/deadlines", [](const Request& r) {
        DeadlineQuery query;
        query.profile_id = r.query_int("profile_id");
        query.include_archived = base::boolish(r.query("include_archived").value_or("")) != 0;
        // A missing limit or offset is sent as 0; each service decides what 0 means.
        query.limit = r.query_int("limit").value_or(0);
        query.offset = r.query_int("offset").value_or(0);
        if (auto status = r.query("status")) query.status = deadline_status_of(*status);
        if (auto type = r.query("deadline_type")) query.deadline_type = deadline_type_of(*type);
        auto conn = store::get_conn();
        return json_response(list_deadlines(conn, query));
    });
    router.post("/api/compliance/deadlines", [](const Request& r) {
        const DeadlineFields deadline = deadline_fields(http::Body(r, BODY));
        auto conn = store::get_conn();
        return json_response(create_deadline(conn, deadline));
    });
    router.post("/api/compliance/deadlines/{id}/archive", [](const Request& r) {
        // The id is the segment before "archive", the second from the end of the path.
        const std::int64_t id = r.id_at(-2);
        auto conn = store::get_conn();
        return json_response(archive_deadline(conn, id));
    });
    router.post("/api/compliance/deadlines/{id}", [](const Request& r) {
        const std::int64_t id = r.id();
        const DeadlineChanges changes = deadline_changes(http::Body(r, BODY));
        auto conn = store::get_conn();
        return json_response(update_deadline(conn, id, changes));
    });

    router.get("/api/compliance/mileage", [](const Request& r) {
        MileageQuery query;
        // The bounds are passed raw; list_mileage_logs trims them and checks that they are dates.
        query.date_from = r.query("date_from");
        query.date_to = r.query("date_to");
        query.project_id = r.query_int("project_id");
        query.event_id = r.query_int("event_id");
        query.limit = r.query_int("limit").value_or(0);
        query.offset = r.query_int("offset").value_or(0);
        auto conn = store::get_conn();
        return json_response(list_mileage_logs(conn, query));
    });
    router.post("/api/compliance/mileage", [](const Request& r) {
        // This body is built with Body's default rules instead of BODY.
        const TripFields trip = trip_fields(http::Body(r));
        auto conn = store::get_conn();
        return json_response(create_mileage_log(conn, trip));
    });
    // Needs no connection; the rate comes from the table in mileage.cpp.
    router.get("/api/compliance/mileage-rate",
               [](const Request& r) { return json_response(standard_mileage_rate_cents(r.query("date"))); });
}

}  // namespace pellix::compliance
