#include "settings/routes.h"

namespace pellix::settings {

void add_routes(app::Router&) {}

}  // namespace pellix::settings
