#pragma once

#include "http/module.h"
#include "http/router.h"

namespace pellix::fulfillment {

// Fulfillment profiles, per-product fulfillment configurations and
// fulfillment records.
const http::Module& module();

// Adds the module's endpoints (routes.cpp).
void add_routes(http::Router& router, const http::Context& context);

}  // namespace pellix::fulfillment
