#pragma once

#include "app/router.h"

namespace pellix::compliance {

// Compliance profiles and filing deadlines.
void add_routes(app::Router& router);

}  // namespace pellix::compliance
