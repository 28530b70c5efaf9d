#pragma once

#include "http/module.h"
#include "http/router.h"

namespace pellix::orders {

// Orders, their sale postings, invoices, refunds, returns and deletion.
const http::Module& module();

// Adds the module's endpoints (routes.cpp).
void add_routes(http::Router& router, const http::Context& context);

}  // namespace pellix::orders
