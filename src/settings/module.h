#pragma once

#include "http/module.h"
#include "http/router.h"

namespace pellix::settings {

// The settings screen, the integrations registry and first-run setup.
const http::Module& module();

// Adds the module's endpoints (routes.cpp).
void add_routes(http::Router& router, const http::Context& context);

}  // namespace pellix::settings
