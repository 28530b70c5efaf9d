#include "compliance/routes.h"

namespace pellix::compliance {

void add_routes(app::Router&) {}

}  // namespace pellix::compliance
