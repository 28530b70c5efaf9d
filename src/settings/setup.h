#pragma once
// First-run setup: the redirect to the wizard, its page, and saving what the
// wizard posts (business profile, derived module switches, the profile's
// chart and the state's filing deadlines).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/http.h"
#include "record.h"

namespace pellix::setup {

// "/setup" while setup is incomplete and `path` is not exempt (health,
// shutdown, the setup page and endpoint, static files), else nullopt.
std::optional<std::string> setup_redirect(const std::string& path);

// GET /setup: the resource folder's setup.html, or 404 "setup.html not found".
app::Response handle_setup_get(const std::filesystem::path& resource_dir);

// POST /api/setup with the raw body: 200 {"ok": true, "message"}, 400 {"ok":
// false, "error"} for a bad body or payload, 500 {"ok": false, "error":
// "Database error: …"} when saving fails (then nothing is saved).
app::Response handle_setup_post(const std::string& body);

// A typed percentage ("6.25", "6.25%", "7 percent") as a number; nullopt
// when empty or not a number.
std::optional<double> _parse_rate_value(std::string_view text);
// A rate clamped to 0..20 and rounded to 4 places: "6.0", "6.25"; the default
// when there is none.
std::string _normalize_rate_value(std::optional<double> value, std::string_view default_value = "0.0");

// Throws app-level 400 {"ok": false, "error"} for the first invalid member.
void _validate_payload(const Record& payload);

}  // namespace pellix::setup
