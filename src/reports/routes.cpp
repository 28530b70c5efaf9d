#include "reports/routes.h"

namespace pellix::reports {

void add_routes(app::Router&) {}

}  // namespace pellix::reports
