#include <fmt/format.h>

#include "base/errors.h"
#include "base/files.h"
#include "base/input.h"
#include "base/text.h"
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
std::string path_provider(const Request& r) { return http::url_decode(r.segments().back(), http::Plus::Literal); }

// True when the body carries the member, even as null.
bool sent(const http::Body& body, std::string_view key) { return body.json().contains(std::string(key)); }

// A member that is an object or the JSON text of one; anything else counts
// as no members.
Record object_member(const http::Body& body, std::string_view key) {
    const Record& value = body.member(key);
    if (value.is_object()) return value;
    if (value.is_string()) {
        Record parsed = base::parse_json(value.get<std::string>());
        if (parsed.is_object()) return parsed;
    }
    return Record::object();
}

// A nullable text member: absent keeps the stored value, null clears it.
std::optional<NullableText> nullable_text(const http::Body& body, std::string_view key) {
    if (!sent(body, key)) return std::nullopt;
    const Record& value = body.member(key);
    return value.is_null() ? NullableText() : NullableText(base::text_of(value));
}

// The settings form: every member in the order sent, with its text and its
// reading as a switch.
std::vector<SettingEntry> setting_entries(const http::Body& body) {
    std::vector<SettingEntry> entries;
    for (const auto& [key, value] : body.json().items())
        entries.push_back({.key = key, .value = {.text = base::text_of(value), .on = base::boolish(value) == 1}});
    return entries;
}

// The save of one integration as the registry screen sends it.
IntegrationUpdate integration_update(const http::Body& body, std::string provider) {
    IntegrationUpdate update{.provider = std::move(provider),
                             .public_config = object_member(body, "public_config"),
                             .display_name = body.optional_text("display_name"),
                             .category = body.optional_text("category"),
                             .auth_type = body.optional_text("auth_type"),
                             .notes = nullable_text(body, "notes"),
                             .last_tested_at = nullable_text(body, "last_tested_at"),
                             .last_error = nullable_text(body, "last_error")};
    if (sent(body, "status")) update.status = normalize_status(base::text_of(body.member("status")));
    if (sent(body, "enabled")) update.enabled = body.flag("enabled");
    // Secret values as text; a null one is empty, which keeps the stored secret.
    const Record secrets = object_member(body, "secret_config");
    for (const auto& [key, value] : secrets.items()) update.secret_config[key] = base::text_of(value);
    return update;
}

// A wizard answer as trimmed text: a missing member, null, false, 0 and ""
// are all empty; true is "True", other numbers as written, lists and objects
// as JSON.
std::string wizard_text(const Record& value) {
    if (value.is_boolean() && !value.get<bool>()) return {};
    if (value.is_number() && value.get<double>() == 0) return {};
    return base::trim(base::text_of(value));
}

SetupAnswers setup_answers(const http::Body& body) {
    const Record& features = body.member("features");
    if (!features.is_null() && !features.is_string() && !(features.is_boolean() && !features.get<bool>()))
        throw base::ValidationError("features must be text.", base::Shape::OkFalse);
    SetupAnswers answers;
    for (const auto& k : SETUP_KEYS) answers.*k.answer = wizard_text(body.member(k.key));
    return answers;
}

}  // namespace

void add_routes(http::Router& router, const http::Context& context) {
    for (const char* path : {"/api/settings", "/api/setup/settings", "/api/profile"}) {
        router.get(path, [](const Request&) {
            auto conn = store::get_conn();
            return json_response(settings_payload(conn));
        });
    }
    router.post("/api/settings", [](const Request& r) {
        http::Body body(r, {.empty = http::EmptyBody::Object, .not_object = "Expected settings payload to be a dict."});
        const std::vector<SettingEntry> entries = setting_entries(body);
        auto conn = store::get_conn();
        return json_response(update_settings(conn, entries));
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
        const SetupAnswers answers = setup_answers(body);
        auto conn = store::get_conn();
        return json_response(save_setup(conn, answers));
    });

    // The fixed paths come before "/api/integrations/{provider}".
    router.get("/api/integrations/categories", [](const Request&) {
        return json_response(Record{{"ok", true}, {"categories", list_integration_categories()}});
    });
    router.get("/api/integrations/providers", [](const Request&) {
        return json_response(Record{{"ok", true}, {"providers", list_provider_definitions()}});
    });
    router.get("/api/integrations", [](const Request& r) {
        auto conn = store::get_conn();
        return json_response(
            Record{{"ok", true}, {"integrations", list_integrations(conn, r.query("category").value_or(""))}});
    });
    router.get("/api/integrations/{provider}", [](const Request& r) {
        const std::string provider = path_provider(r);
        auto conn = store::get_conn();
        auto record = get_integration(conn, provider);
        if (!record) throw base::NotFound(fmt::format("Integration {} not found", provider));
        return json_response(*record);
    });

    router.post("/api/integrations", [](const Request& r) {
        http::Body body(r, {.empty = http::EmptyBody::Object});
        // A missing or empty provider is normalised to "other".
        IntegrationUpdate update = integration_update(body, base::text_of(body.member("provider")));
        auto conn = store::get_conn();
        return json_response(upsert_integration(conn, update));
    });
    // Before "/api/integrations/{provider}", which would read "delete" as a provider.
    router.post("/api/integrations/delete/{provider}", [](const Request& r) {
        auto conn = store::get_conn();
        return json_response(delete_integration(conn, path_provider(r)));
    });
    router.post("/api/integrations/{provider}", [](const Request& r) {
        // The path names the provider, whatever the body's member says.
        IntegrationUpdate update =
            integration_update(http::Body(r, {.empty = http::EmptyBody::Object}), path_provider(r));
        auto conn = store::get_conn();
        return json_response(upsert_integration(conn, update));
    });
}

}  // namespace pellix::settings
