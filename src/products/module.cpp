#include "products/module.h"

namespace pellix::products {

// No schema step: products and inventory_movements are part of the store's
// base schema, which the other commerce tables refer to.
const http::Module& module() {
    static const http::Module m{.name = "products", .add_routes = add_routes};
    return m;
}

}  // namespace pellix::products
