#pragma once

#include "http/module.h"
#include "http/router.h"

namespace pellix::backups {

// Snapshots, restore, the full export and factory reset.
const http::Module& module();

// Adds the module's endpoints (routes.cpp).
void add_routes(http::Router& router, const http::Context& context);

}  // namespace pellix::backups
