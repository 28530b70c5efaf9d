#include "imports/routes.h"

namespace pellix::imports {

void add_routes(app::Router&) {}

}  // namespace pellix::imports
