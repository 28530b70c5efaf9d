#include "expenses/module.h"

namespace pellix::expenses {

void add_routes(http::Router& router, const http::Context& context) { add_receipt_routes(router, context); }

}  // namespace pellix::expenses
