#pragma once

#include "http/module.h"
#include "http/router.h"

namespace pellix::ledger {

// The double-entry ledger: accounts, the ledger listing, the manual journal and owner equity.
const http::Module& module();

// Adds the module's endpoints (routes.cpp).
void add_routes(http::Router& router, const http::Context& context);

}  // namespace pellix::ledger
