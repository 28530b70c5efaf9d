#include "custom_orders/module.h"

#include "custom_orders/custom_orders.h"

namespace pellix::custom_orders {

namespace {

constexpr std::string_view SELLER[] = {"business"};

// Commissions are a product seller's, and they neither touch products nor
// stock, so no inventory switch hides them: a seller of made-to-order work
// may keep no stock at all.
constexpr http::Screen SCREENS[] = {
    {.id = "custom-orders", .label = "Custom orders", .area = "Products and orders", .profiles = SELLER},
};

}  // namespace

// The module owns its two tables.
const http::Module& module() {
    static const http::Module m{.name = "custom_orders",
                                .ensure_schema = ensure_custom_orders_schema,
                                .add_routes = add_routes,
                                .screens = SCREENS};
    return m;
}

}  // namespace pellix::custom_orders
