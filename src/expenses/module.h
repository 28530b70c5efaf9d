#pragma once

#include "http/module.h"
#include "http/router.h"

namespace pellix::expenses {

// Expenses recorded by hand, recurring templates, and the receipt files
// attached to expenses and ledger entries.
const http::Module& module();

// Adds the module's endpoints (routes.cpp).
void add_routes(http::Router& router, const http::Context& context);

// Adds the receipt endpoints and the serving of receipt files
// (receipt_routes.cpp).
void add_receipt_routes(http::Router& router, const http::Context& context);

}  // namespace pellix::expenses
