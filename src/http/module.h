#pragma once
// What a module of the program tells the process about itself. Each module
// folder defines one `module()` (in its module.cpp); app/modules.cpp lists
// them all, and the process takes everything else from that list: schema
// steps at start-up and after restore or reset, default settings, routes,
// the GET paths that need the cross-site check, and the screens the front end
// shows.

#include <filesystem>
#include <span>
#include <string_view>

#include "store/db.h"

namespace pellix::http {

class Router;

// What the process hands to a module's routes.
struct Context {
    std::filesystem::path resource_dir = {};  // the front-end files (web/)
};

// A screen of the front end: web/static/screens/<id>.js.
struct Screen {
    std::string_view id = {};
    std::string_view label = {};
    std::string_view area = {};                       // the navigation group it sits in
    std::span<const std::string_view> profiles = {};  // empty: every profile
    std::string_view setting = {};                    // a setting that must be "1"; empty: always shown
};

struct Module {
    std::string_view name = {};
    // Creates the module's tables and indexes; idempotent. Runs inside the
    // start-up transaction, after the base schema and the earlier modules.
    void (*ensure_schema)(store::Conn& conn) = nullptr;
    // Adds the module's endpoints, in the order its routing needs.
    void (*add_routes)(Router& router, const Context& context) = nullptr;
    // Inserted when absent, before the schema step.
    std::span<const store::DefaultSetting> default_settings = {};
    // GET paths that change state or hand out the owner's data: they get the
    // cross-site check of every POST.
    std::span<const std::string_view> unsafe_get_paths = {};
    std::span<const Screen> screens = {};
    // Registers what the module adds to a lower layer's work (such as what
    // voiding one of its ledger entries also does). Runs once at start-up,
    // before any request.
    void (*register_hooks)() = nullptr;
};

}  // namespace pellix::http
