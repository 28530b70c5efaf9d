#include "base/input.h"
#include "compliance/compliance.h"
#include "compliance/module.h"
#include "http/body.h"

namespace pellix::compliance {

using http::json_response;
using http::Request;

void add_routes(http::Router& router, const http::Context&) {
    router.get("/api/compliance/summary",
               [](const Request& r) { return json_response(compliance_summary(r.query_int("tax_year"))); });

    router.get("/api/compliance/profiles", [](const Request& r) {
        return json_response(list_profiles(r.query("active_only").value_or("1") != "0"));
    });
    router.post("/api/compliance/profiles", [](const Request& r) {
        return json_response(create_profile(http::Body(r, {.empty = http::EmptyBody::Object}).json()));
    });
    router.post("/api/compliance/profiles/{id}", [](const Request& r) {
        const std::int64_t id = r.id();
        return json_response(update_profile(id, http::Body(r, {.empty = http::EmptyBody::Object}).json()));
    });

    router.get("/api/compliance/deadlines", [](const Request& r) {
        DeadlineQuery query;
        query.status = r.query("status");
        query.deadline_type = r.query("deadline_type");
        query.profile_id = r.query_int("profile_id");
        query.include_archived = base::boolish(r.query("include_archived").value_or("")) != 0;
        query.limit = r.query_int("limit").value_or(0);
        query.offset = r.query_int("offset").value_or(0);
        return json_response(list_deadlines(query));
    });
    router.post("/api/compliance/deadlines", [](const Request& r) {
        return json_response(create_deadline(http::Body(r, {.empty = http::EmptyBody::Object}).json()));
    });
    router.post("/api/compliance/deadlines/{id}/archive",
                [](const Request& r) { return json_response(archive_deadline(r.id_at(-2))); });
    router.post("/api/compliance/deadlines/{id}", [](const Request& r) {
        const std::int64_t id = r.id();
        return json_response(update_deadline(id, http::Body(r, {.empty = http::EmptyBody::Object}).json()));
    });
}

}  // namespace pellix::compliance
