#pragma once

#include "http/module.h"
#include "http/router.h"

namespace pellix::products {

// The product catalogue and its inventory movements.
const http::Module& module();

// Adds the module's endpoints (routes.cpp).
void add_routes(http::Router& router, const http::Context& context);

}  // namespace pellix::products
