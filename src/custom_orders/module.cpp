#include "custom_orders/module.h"

#include "custom_orders/custom_orders.h"

namespace pellix::custom_orders {

// The module owns its two tables; no screen yet.
const http::Module& module() {
    static const http::Module m{
        .name = "custom_orders", .ensure_schema = ensure_custom_orders_schema, .add_routes = add_routes};
    return m;
}

}  // namespace pellix::custom_orders
