#pragma once

#include "http/module.h"
#include "http/router.h"

namespace pellix::materials {

// Raw materials, their subledger and the bills of materials.
const http::Module& module();

// Adds the module's endpoints (routes.cpp).
void add_routes(http::Router& router, const http::Context& context);

}  // namespace pellix::materials
