#pragma once

#include "app/router.h"

namespace pellix::store {

// Snapshots, restore, the full export and factory reset.
void add_routes(app::Router& router);

}  // namespace pellix::store
