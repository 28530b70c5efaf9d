/*
 * Describes the settings module to the host: the settings a new data folder starts with, its one
 * screen, the schema step (ensure_settings_schema) and its endpoints (add_routes). module() builds
 * this description once, on its first call, and every later call returns that same object.
 */
#include "settings/module.h"

#include "settings/integrations.h"

namespace pellix::settings {

namespace {

// The settings every data folder starts with; setup and the settings screen
// change them later.
constexpr store::DefaultSetting DEFAULT_SETTINGS[] = {
    {"user_profile", "business"},
    {"sales_tax_rate", "0.0"},
    {"state_tax_rate", "0.0"},
    {"local_tax_rate", "0.0"},
    {"enable_inventory", "1"},
    {"enable_materials", "1"},
    {"enable_receipts", "1"},
    {"enable_shipments", "1"},
    {"enable_campaigns", "1"},
    {"enable_deadlines", "1"},
    {"enable_bom", "0"},
    {"enable_personal_budgeting", "0"},
    {"enable_spending_categories", "0"},
    {"enable_subscription_tracking", "0"},
};

// The one settings screen, listed under the Administration area.
constexpr http::Screen SCREENS[] = {
    {.id = "settings", .label = "Settings", .area = "Administration"},
};

}  // namespace

const http::Module& module() {
    static const http::Module m{.name = "settings",
                                .ensure_schema = ensure_settings_schema,
                                .add_routes = add_routes,
                                .default_settings = DEFAULT_SETTINGS,
                                .screens = SCREENS};
    return m;
}

}  // namespace pellix::settings
