#include "imports/module.h"

namespace pellix::imports {

namespace {

constexpr http::Screen SCREENS[] = {
    {.id = "import", .label = "Bank import", .area = "Books"},
};

}  // namespace

const http::Module& module() {
    static const http::Module m{.name = "imports", .add_routes = add_routes, .screens = SCREENS};
    return m;
}

}  // namespace pellix::imports
