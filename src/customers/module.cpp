#include "customers/module.h"

namespace pellix::customers {

// No schema step: customers and shipments are part of the store's base
// schema, since orders refer to customers.
const http::Module& module() {
    static const http::Module m{.name = "customers", .add_routes = add_routes};
    return m;
}

}  // namespace pellix::customers
