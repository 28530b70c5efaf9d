#include "settings/routes.h"

#include <fmt/format.h>

#include "errors.h"
#include "settings/integrations.h"
#include "settings/settings.h"

namespace pellix::settings {

using app::json_response;
using app::Request;

namespace {

// The provider named by the last path segment, percent escapes decoded.
std::string path_provider(const Request& r) { return app::url_decode(r.segments().back(), false); }

}  // namespace

void add_routes(app::Router& router) {
    for (const char* path : {"/api/settings", "/api/setup/settings", "/api/profile"})
        router.get(path, [](const Request&) { return json_response(settings_payload()); });
    router.post("/api/settings", [](const Request& r) {
        Record body;
        try {
            body = r.json(true);
        } catch (const ValidationError&) {
            // Valid JSON that is not an object gets the settings' own message.
            body = Record::parse(r.body, nullptr, false);
            if (body.is_discarded()) throw;
        }
        return json_response(update_settings(body));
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
        if (!record) throw HttpError(404, Record{{"error", fmt::format("Integration {} not found", provider)}});
        return json_response(*record);
    });

    router.post("/api/integrations", [](const Request& r) {
        // A missing or empty provider is normalised to "other".
        Record body = r.json(true);
        return json_response(upsert_integration(body.contains("provider") ? body["provider"] : Record(), body));
    });
    // Before "/api/integrations/{provider}", which would read "delete" as a provider.
    router.post("/api/integrations/delete/{provider}",
                [](const Request& r) { return json_response(delete_integration(path_provider(r))); });
    router.post("/api/integrations/{provider}", [](const Request& r) {
        Record body = r.json(true);
        const std::string provider = path_provider(r);
        body["provider"] = provider;
        return json_response(upsert_integration(provider, body));
    });
}

}  // namespace pellix::settings
