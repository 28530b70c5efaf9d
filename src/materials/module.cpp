#include "materials/module.h"

#include "materials/materials.h"

namespace pellix::materials {

namespace {

constexpr std::string_view MAKERS[] = {"business", "contractor"};

// Shown to sellers who make what they sell and to contractors, while the
// materials switch is on.
constexpr http::Screen SCREENS[] = {
    {.id = "materials",
     .label = "Materials",
     .area = "Products and orders",
     .profiles = MAKERS,
     .setting = "enable_materials"},
};

}  // namespace

// The tables are in the store's base schema; the step brings an older
// materials table up to the columns this module writes.
const http::Module& module() {
    static const http::Module m{
        .name = "materials", .ensure_schema = ensure_materials_schema, .add_routes = add_routes, .screens = SCREENS};
    return m;
}

}  // namespace pellix::materials
