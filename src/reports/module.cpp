/*
 * Describes the reports module to the HTTP layer: its name, the function that adds its routes, and
 * the three screens it lists by area.
 */
#include "reports/module.h"

namespace pellix::reports {

namespace {

constexpr http::Screen SCREENS[] = {
    {.id = "dashboard", .label = "Dashboard", .area = "Reports"},
    {.id = "statements", .label = "Statements", .area = "Reports"},
    {.id = "taxes", .label = "Taxes", .area = "Taxes and compliance"},
};

}  // namespace

const http::Module& module() {
    // Built once on the first call, so every caller gets a reference to the same Module.
    static const http::Module m{.name = "reports", .add_routes = add_routes, .screens = SCREENS};
    return m;
}

}  // namespace pellix::reports
