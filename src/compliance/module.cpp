#include "compliance/module.h"

#include "compliance/catalogue.h"
#include "compliance/compliance.h"

namespace pellix::compliance {

namespace {

// The module's step at start-up, and again after a restore or a reset. The
// first run is the service's start: the catalogue's base year is settled
// there, before any request can seed deadlines; later runs keep it.
void prepare(store::Conn& conn) {
    settle_catalogue_base_year();
    ensure_compliance_schema(conn);
}

constexpr http::Screen SCREENS[] = {
    {.id = "deadlines", .label = "Deadlines", .area = "Taxes and compliance", .setting = "enable_deadlines"},
    // Every profile drives on business, and the deadline switch says nothing
    // about keeping a trip log: no switch.
    {.id = "mileage", .label = "Mileage", .area = "Taxes and compliance"},
};

}  // namespace

const http::Module& module() {
    static const http::Module m{
        .name = "compliance", .ensure_schema = prepare, .add_routes = add_routes, .screens = SCREENS};
    return m;
}

}  // namespace pellix::compliance
