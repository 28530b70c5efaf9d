#include "compliance/module.h"

#include "compliance/compliance.h"

namespace pellix::compliance {

namespace {

constexpr http::Screen SCREENS[] = {
    {.id = "deadlines", .label = "Deadlines", .area = "Taxes and compliance", .setting = "enable_deadlines"},
};

}  // namespace

const http::Module& module() {
    static const http::Module m{
        .name = "compliance", .ensure_schema = ensure_compliance_schema, .add_routes = add_routes, .screens = SCREENS};
    return m;
}

}  // namespace pellix::compliance
