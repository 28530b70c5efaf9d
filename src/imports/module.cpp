/*
 * Describes the imports module to the HTTP layer: its name, its route adder, one "Bank import"
 * screen under Books, and the registration of its void hook.
 */
#include "imports/module.h"

#include "imports/posting.h"

namespace pellix::imports {

namespace {

constexpr http::Screen SCREENS[] = {
    {.id = "import", .label = "Bank import", .area = "Books"},
};

}  // namespace

const http::Module& module() {
    static const http::Module m{
        .name = "imports", .add_routes = add_routes, .screens = SCREENS, .register_hooks = register_void_hook};
    return m;
}

}  // namespace pellix::imports
