#include <fmt/format.h>

#include "base/errors.h"
#include "base/files.h"
#include "http/body.h"
#include "settings/integrations.h"
#include "settings/module.h"
#include "settings/settings.h"
#include "settings/setup.h"

namespace pellix::settings {

using http::json_response;
using http::Request;

namespace {

// The provider named by the last path segment, percent escapes decoded.
std::string path_provider(const Request& r) { return http::url_decode(r.segments().back(), false); }

}  // namespace

void add_routes(http::Router& router, const http::Context& context) {
    for (const char* path : {"/api/settings", "/api/setup/settings", "/api/profile"})
        router.get(path, [](const Request&) { return json_response(settings_payload()); });
    router.post("/api/settings", [](const Request& r) {
        http::Body body(r, {.empty = http::EmptyBody::Object, .not_object = "Expected settings payload to be a dict."});
        return json_response(update_settings(body.json()));
    });

    // First-run setup: the wizard's page and what it posts.
    router.get("/setup", [resources = context.resource_dir](const Request&) {
        const auto page = resources / "setup.html";
        http::Response r;
        if (!std::filesystem::is_regular_file(page)) {
            r.status = 404;
            r.content_type = "text/plain";
            r.body = "setup.html not found";
            return r;
        }
        r.content_type = "text/html; charset=utf-8";
        r.body = base::read_file(page);
        return r;
    });
    router.post("/api/setup", [](const Request& r) {
        http::Body body(
            r,
            {.invalid = "Invalid JSON payload.", .not_object = "Invalid JSON payload.", .shape = base::Shape::OkFalse});
        return json_response(save_setup(body.json()));
    });

    // The fixed paths come before "/api/integrations/{provider}".
    router.get("/api/integrations/categories", [](const Request&) {
        return json_response(Record{{"ok", true}, {"categories", list_integration_categories()}});
    });
    router.get("/api/integrations/providers", [](const Request&) {
        return json_response(Record{{"ok", true}, {"providers", list_provider_definitions()}});
    });
    router.get("/api/integrations", [](const Request& r) {
        return json_response(
            Record{{"ok", true}, {"integrations", list_integrations(r.query("category").value_or(""))}});
    });
    router.get("/api/integrations/{provider}", [](const Request& r) {
        const std::string provider = path_provider(r);
        auto record = get_integration(provider);
        if (!record) throw base::NotFound(fmt::format("Integration {} not found", provider));
        return json_response(*record);
    });

    router.post("/api/integrations", [](const Request& r) {
        // A missing or empty provider is normalised to "other".
        http::Body body(r, {.empty = http::EmptyBody::Object});
        return json_response(upsert_integration(body.member("provider"), body.json()));
    });
    // Before "/api/integrations/{provider}", which would read "delete" as a provider.
    router.post("/api/integrations/delete/{provider}",
                [](const Request& r) { return json_response(delete_integration(path_provider(r))); });
    router.post("/api/integrations/{provider}", [](const Request& r) {
        Record body = http::Body(r, {.empty = http::EmptyBody::Object}).json();
        const std::string provider = path_provider(r);
        body["provider"] = provider;
        return json_response(upsert_integration(provider, body));
    });
}

}  // namespace pellix::settings
