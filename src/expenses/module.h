#pragma once

#include "http/module.h"
#include "http/router.h"

namespace pellix::expenses {

// Expenses recorded by hand, recurring templates, and the receipt files
// attached to expenses and ledger entries.
const http::Module& module();

// Adds the module's endpoints (routes.cpp).
void add_routes(http::Router& router, const http::Context& context);

}  // namespace pellix::expenses
