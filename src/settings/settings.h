#pragma once
// The settings the front end may see.

#include <string_view>

#include "record.h"
#include "store/db.h"

namespace pellix::settings {

// Credentials: stored only as envelopes and never returned in plain text.
extern const std::string_view SECRET_SETTING_KEYS[53];
// Written only by setup; never returned by the settings endpoints.
inline constexpr std::string_view PROTECTED_SETTING_KEYS[] = {"setup_complete"};

bool is_secret_key(std::string_view key);

// Every stored key that is neither secret nor protected, with its stored text.
Record public_settings_map(store::Conn& conn);

}  // namespace pellix::settings
