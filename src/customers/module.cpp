#include "customers/module.h"

namespace pellix::customers {

namespace {

constexpr std::string_view SELLER[] = {"business"};

// Customers buy products, so the screen goes with the orders screen: a
// product seller's, shown while the inventory switch is on.
constexpr http::Screen SCREENS[] = {
    {.id = "customers",
     .label = "Customers",
     .area = "Products and orders",
     .profiles = SELLER,
     .setting = "enable_inventory"},
};

}  // namespace

// No schema step: customers and shipments are part of the store's base
// schema, since orders refer to customers.
const http::Module& module() {
    static const http::Module m{.name = "customers", .add_routes = add_routes, .screens = SCREENS};
    return m;
}

}  // namespace pellix::customers
