#include "fulfillment/module.h"

#include "fulfillment/fulfillment.h"

namespace pellix::fulfillment {

namespace {

constexpr std::string_view SELLER[] = {"business"};

// Fulfillment follows the seller's products and orders, so it sits with
// them and shows while the inventory switch is on.
constexpr http::Screen SCREENS[] = {
    {.id = "fulfillment",
     .label = "Fulfillment",
     .area = "Products and orders",
     .profiles = SELLER,
     .setting = "enable_inventory"},
};

}  // namespace

const http::Module& module() {
    static const http::Module m{.name = "fulfillment",
                                .ensure_schema = ensure_fulfillment_schema,
                                .add_routes = add_routes,
                                .screens = SCREENS};
    return m;
}

}  // namespace pellix::fulfillment
