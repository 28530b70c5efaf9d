#pragma once

#include "app/router.h"

namespace pellix::reports {

// Financial statements as JSON, CSV and PDF.
void add_routes(app::Router& router);

}  // namespace pellix::reports
