#pragma once

#include "http/module.h"
#include "http/router.h"

namespace pellix::custom_orders {

// Custom orders with deposits, completion and cancellation.
const http::Module& module();

// Adds the module's endpoints (routes.cpp).
void add_routes(http::Router& router, const http::Context& context);

}  // namespace pellix::custom_orders
