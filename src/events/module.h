#pragma once

#include "http/module.h"
#include "http/router.h"

namespace pellix::events {

// Events with their sales, expenses and packing plans, and the field-capture
// exchange with the phone app.
const http::Module& module();

// Adds the module's endpoints (routes.cpp).
void add_routes(http::Router& router, const http::Context& context);

}  // namespace pellix::events
