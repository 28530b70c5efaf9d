#pragma once

#include "app/router.h"

namespace pellix::settings {

// The settings screen and the integrations registry.
void add_routes(app::Router& router);

}  // namespace pellix::settings
