#include <thread>

#include "app/modules.h"
#include "app/server.h"
#include "app/updates.h"
#include "base/files.h"
#include "http/files.h"
#include "settings/settings.h"
#include "store/db.h"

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
        static const Record screens = screens_record();
        return http::_serve_index(resources, settings, screens);
    });
    router.get("/static/*", [resources](const Request& r) {
        return http::serve_file(resources / "static", std::string_view(r.path).substr(8), "Static file not found",
                                http::Caching::NoStoreScripts);
    });
    auto mobile = [resources](const Request& r) {
        std::string_view rest = std::string_view(r.path).substr(7);
        while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
        if (rest.empty()) rest = "index.html";
        auto answer = http::serve_file(resources / "event_capture_pwa", rest, "Field-capture app file not found");
        // The app's page is "/mobile", outside the "/mobile/" folder its
        // worker script sits in; the browser lets the worker control it only
        // when the script's answer allows that wider scope.
        if (rest == "sw.js" && answer.status == 200) answer.headers.emplace_back("Service-Worker-Allowed", "/mobile");
        return answer;
    };
    router.get("/mobile", mobile);
    router.get("/mobile/*", mobile);

    router.get("/api/health", [](const Request&) {
        return json_response(Record{{"ok", true}, {"app", APP_NAME}, {"version", APP_VERSION}});
    });
    router.get("/api/shutdown", [&service](const Request&) {
        auto stop = service.options().on_shutdown;
        std::thread([stop] {
            // Long enough for the few bytes of the answer to leave over
            // loopback; short, because a new copy waits for this one to go.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            stop();
        }).detach();
        return json_response(Record{{"ok", true}, {"message", "Shutting down…"}});
    });
    router.get("/api/data-location", [](const Request&) {
        return json_response(Record{{"data_dir", base::data_dir().string()},
                                    {"db_path", store::db_path().string()},
                                    {"backups_dir", store::backups_dir().string()}});
    });
}

}  // namespace

void register_routes(Router& router, Service& service) {
    add_app_routes(router, service);
    add_update_routes(router);
    const http::Context context{.resource_dir = service.options().resource_dir};
    for (const http::Module* m : modules())
        if (m->add_routes) m->add_routes(router, context);
}

}  // namespace pellix::app
