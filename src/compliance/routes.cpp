#include "compliance/routes.h"

#include "compliance/compliance.h"
#include "store/util.h"

namespace pellix::compliance {

using app::json_response;
using app::Request;

void add_routes(app::Router& router) {
    router.get("/api/compliance/summary",
               [](const Request& r) { return json_response(compliance_summary(r.query_int("tax_year"))); });

    router.get("/api/compliance/profiles", [](const Request& r) {
        return json_response(list_profiles(r.query("active_only").value_or("1") != "0"));
    });
    router.post("/api/compliance/profiles",
                [](const Request& r) { return json_response(create_profile(r.json(true))); });
    router.post("/api/compliance/profiles/{id}", [](const Request& r) {
        const std::int64_t id = r.id();
        return json_response(update_profile(id, r.json(true)));
    });

    router.get("/api/compliance/deadlines", [](const Request& r) {
        DeadlineQuery query;
        query.status = r.query("status");
        query.deadline_type = r.query("deadline_type");
        query.profile_id = r.query_int("profile_id");
        query.include_archived = util::boolish(r.query("include_archived").value_or("")) != 0;
        query.limit = r.query_int("limit").value_or(0);
        query.offset = r.query_int("offset").value_or(0);
        return json_response(list_deadlines(query));
    });
    router.post("/api/compliance/deadlines",
                [](const Request& r) { return json_response(create_deadline(r.json(true))); });
    router.post("/api/compliance/deadlines/{id}/archive",
                [](const Request& r) { return json_response(archive_deadline(r.id_at(-2))); });
    router.post("/api/compliance/deadlines/{id}", [](const Request& r) {
        const std::int64_t id = r.id();
        return json_response(update_deadline(id, r.json(true)));
    });
}

}  // namespace pellix::compliance
