#pragma once
// First-run setup: the redirect to the wizard, its page, and saving what the
// wizard posts (business profile, derived module switches, the profile's
// chart and the state's filing deadlines).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/record.h"

namespace pellix::settings {

// "/setup" while setup is incomplete and `path` is not exempt (health,
// shutdown, the setup page and endpoint, static files), else nullopt.
std::optional<std::string> setup_redirect(const std::string& path);

// Validates the wizard's answers and saves them in one transaction
// (business profile, derived module switches, the profile's chart and the
// state's filing deadlines). Returns {"ok": true, "message"}. A bad answer
// throws ValidationError shaped {"ok": false, "error"}; a failure while
// saving throws an Internal failure "Database error: {text}" of that shape,
// and nothing is saved.
Record save_setup(const Record& payload);

// A typed percentage ("6.25", "6.25%", "7 percent") as a number; nullopt
// when empty or not a number.
std::optional<double> _parse_rate_value(std::string_view text);
// A rate clamped to 0..20 and rounded to 4 places: "6.0", "6.25"; the default
// when there is none.
std::string _normalize_rate_value(std::optional<double> value, std::string_view default_value = "0.0");

// Throws ValidationError shaped {"ok": false, "error"} for the first invalid member.
void _validate_payload(const Record& payload);

}  // namespace pellix::settings
