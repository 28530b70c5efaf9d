#pragma once

#include "http/module.h"
#include "http/router.h"

namespace pellix::customers {

// Customers with their order history, and the shipments of orders.
const http::Module& module();

// Adds the module's endpoints (routes.cpp).
void add_routes(http::Router& router, const http::Context& context);

}  // namespace pellix::customers
