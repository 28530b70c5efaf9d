#pragma once

#include "app/router.h"

namespace pellix::imports {

// CSV import, staging, categorisation and posting of imports.
void add_routes(app::Router& router);

}  // namespace pellix::imports
