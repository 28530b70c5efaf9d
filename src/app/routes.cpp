#include "compliance/routes.h"

#include <thread>

#include "app/files.h"
#include "app/server.h"
#include "app/updates.h"
#include "imports/routes.h"
#include "ledger/routes.h"
#include "reports/routes.h"
#include "settings/routes.h"
#include "settings/settings.h"
#include "settings/setup.h"
#include "store/db.h"
#include "store/routes.h"

namespace pellix::app {

namespace {

void add_app_routes(Router& router, Service& service) {
    const auto resources = service.options().resource_dir;

    router.get("", [resources](const Request&) {
        Record settings = Record::object();
        try {
            auto conn = store::get_conn();
            settings = settings::public_settings_map(conn);
        } catch (const std::exception&) {
            // The page still loads; the front end reads its defaults.
        }
        static const Record screens = Record::parse(R"([
          {"id": "accounts", "label": "Accounts", "area": "Books", "profiles": [], "setting": ""},
          {"id": "journal", "label": "Journal entry", "area": "Books", "profiles": [], "setting": ""},
          {"id": "import", "label": "Bank import", "area": "Books", "profiles": [], "setting": ""},
          {"id": "statements", "label": "Statements", "area": "Reports", "profiles": [], "setting": ""},
          {"id": "deadlines", "label": "Deadlines", "area": "Taxes and compliance", "profiles": [], "setting": "enable_deadlines"},
          {"id": "backups", "label": "Backups", "area": "Administration", "profiles": [], "setting": ""},
          {"id": "settings", "label": "Settings", "area": "Administration", "profiles": [], "setting": ""}])");
        return _serve_index(resources, settings, screens);
    });
    router.get("/setup", [resources](const Request&) { return setup::handle_setup_get(resources); });
    router.post("/api/setup", [](const Request& r) { return setup::handle_setup_post(r.body); });
    router.get("/static/*", [resources](const Request& r) {
        return serve_file(resources / "static", std::string_view(r.path).substr(8), "Static file not found", true);
    });
    auto mobile = [resources](const Request& r) {
        std::string_view rest = std::string_view(r.path).substr(7);
        while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
        if (rest.empty()) rest = "index.html";
        return serve_file(resources / "event_capture_pwa", rest, "Field-capture app file not found", false, true);
    };
    router.get("/mobile", mobile);
    router.get("/mobile/*", mobile);
    router.get("/receipts/*", [](const Request& r) {
        return serve_file(store::receipts_dir(), std::string_view(r.path).substr(10), "Receipt file not found");
    });

    router.get("/api/health", [](const Request&) {
        return json_response(Record{{"ok", true}, {"app", APP_NAME}, {"version", APP_VERSION}});
    });
    router.get("/api/shutdown", [&service](const Request&) {
        auto stop = service.options().on_shutdown;
        std::thread([stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stop();
        }).detach();
        return json_response(Record{{"ok", true}, {"message", "Shutting down…"}});
    });
    router.get("/api/data-location", [](const Request&) {
        return json_response(Record{{"data_dir", store::data_dir().string()},
                                    {"db_path", store::db_path().string()},
                                    {"backups_dir", store::backups_dir().string()}});
    });
}

}  // namespace

void register_routes(Router& router, Service& service) {
    add_app_routes(router, service);
    updates::add_routes(router);
    store::add_routes(router);
    settings::add_routes(router);
    ledger::add_routes(router);
    imports::add_routes(router, service.options().resource_dir);
    reports::add_routes(router);
    compliance::add_routes(router);
}

}  // namespace pellix::app
