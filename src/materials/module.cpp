#include "materials/module.h"

#include "materials/materials.h"

namespace pellix::materials {

// The tables are in the store's base schema; the step brings an older
// materials table up to the columns this module writes.
const http::Module& module() {
    static const http::Module m{
        .name = "materials", .ensure_schema = ensure_materials_schema, .add_routes = add_routes};
    return m;
}

}  // namespace pellix::materials
