#include "orders/module.h"

namespace pellix::orders {

namespace {

constexpr std::string_view SELLER[] = {"business"};

// A product seller's screen, shown while the inventory switch is on.
constexpr http::Screen SCREENS[] = {
    {.id = "orders",
     .label = "Orders",
     .area = "Products and orders",
     .profiles = SELLER,
     .setting = "enable_inventory"},
};

}  // namespace

// No schema step: orders, their items, cost components and shipments are
// part of the store's base schema.
const http::Module& module() {
    static const http::Module m{.name = "orders", .add_routes = add_routes, .screens = SCREENS};
    return m;
}

}  // namespace pellix::orders
