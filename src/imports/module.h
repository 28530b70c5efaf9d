#pragma once

#include "http/module.h"
#include "http/router.h"

namespace pellix::imports {

// The import queue: CSV preview and staging, categorisation and posting of queued rows, transfer detection.
const http::Module& module();

// Adds the module's endpoints (routes.cpp).
void add_routes(http::Router& router, const http::Context& context);

}  // namespace pellix::imports
