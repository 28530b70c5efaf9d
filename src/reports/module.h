#pragma once

#include "http/module.h"
#include "http/router.h"

namespace pellix::reports {

// Financial statements as JSON, CSV and PDF; the tax worksheet, deductible
// expenses and Schedule C; the dashboard and its series.
const http::Module& module();

// Adds the module's endpoints (routes.cpp).
void add_routes(http::Router& router, const http::Context& context);

}  // namespace pellix::reports
