/*
 * Keeps the program's modules in one fixed list and derives start-up work and the front end's
 * screen list from it. register_module_steps runs each module's hook registration at once, then
 * gives the store one step that walks the same list in order. screens_record flattens every
 * module's screens into a single array.
 */
#include "app/modules.h"

#include "backups/module.h"
#include "compliance/module.h"
#include "custom_orders/module.h"
#include "customers/module.h"
#include "events/module.h"
#include "expenses/module.h"
#include "fulfillment/module.h"
#include "imports/module.h"
#include "ledger/module.h"
#include "materials/module.h"
#include "orders/module.h"
#include "products/module.h"
#include "reports/module.h"
#include "settings/module.h"

namespace pellix::app {

std::span<const http::Module* const> modules() {
    // Built once, on the first call, as a function-local static. The returned span points into it
    // and stays valid for the rest of the process.
    static const http::Module* const all[] = {
        &ledger::module(),  &imports::module(),       &products::module(),  &materials::module(),
        &orders::module(),  &custom_orders::module(), &customers::module(), &fulfillment::module(),
        &reports::module(), &compliance::module(),    &expenses::module(),  &events::module(),
        &backups::module(), &settings::module(),
    };
    return all;
}

void register_module_steps() {
    // Only modules that set register_hooks are called; the others are skipped.
    for (const http::Module* m : modules())
        if (m->register_hooks) m->register_hooks();
    store::set_module_steps([](store::Conn& conn) {
        for (const http::Module* m : modules()) {
            // Default settings are seeded for every module, even one without a schema step, and
            // before that module's own schema step runs.
            store::seed_settings(conn, m->default_settings);
            if (m->ensure_schema) m->ensure_schema(conn);
        }
    });
}

Record screens_record() {
    Record out = Record::array();
    for (const http::Module* m : modules()) {
        for (const http::Screen& s : m->screens) {
            Record profiles = Record::array();
            // The profiles are copied one by one into a Record array so each screen object carries
            // a plain list.
            for (auto p : s.profiles) profiles.push_back(p);
            out.push_back(Record{{"id", s.id},
                                 {"label", s.label},
                                 {"area", s.area},
                                 {"profiles", std::move(profiles)},
                                 {"setting", s.setting}});
        }
    }
    return out;
}

}  // namespace pellix::app
