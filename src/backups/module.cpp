/*
 * Describes the backups module to the server: its name, its route setup, one Administration
 * screen, and the two data-handing GET paths that need the cross-site check.
 */
#include "backups/module.h"

namespace pellix::backups {

namespace {

constexpr std::string_view UNSAFE_GET_PATHS[] = {"/api/export/all.zip", "/api/backups/download"};

constexpr http::Screen SCREENS[] = {
    {.id = "backups", .label = "Backups", .area = "Administration"},
};

}  // namespace

const http::Module& module() {
    static const http::Module m{
        .name = "backups", .add_routes = add_routes, .unsafe_get_paths = UNSAFE_GET_PATHS, .screens = SCREENS};
    return m;
}

}  // namespace pellix::backups
