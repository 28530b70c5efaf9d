#include "products/module.h"

namespace pellix::products {

namespace {

constexpr std::string_view SELLER[] = {"business"};

// A product seller's screen, shown while the inventory switch is on.
constexpr http::Screen SCREENS[] = {
    {.id = "products",
     .label = "Products",
     .area = "Products and orders",
     .profiles = SELLER,
     .setting = "enable_inventory"},
};

}  // namespace

// No schema step: products and inventory_movements are part of the store's
// base schema, which the other commerce tables refer to.
const http::Module& module() {
    static const http::Module m{.name = "products", .add_routes = add_routes, .screens = SCREENS};
    return m;
}

}  // namespace pellix::products
