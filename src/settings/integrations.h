#pragma once
// The registry of outside integrations.

#include "store/db.h"

namespace pellix::settings {

// Creates the integrations table and its indexes when missing, then encrypts
// any secrets still stored in plain text.
void ensure_settings_schema(store::Conn& conn);

}  // namespace pellix::settings
