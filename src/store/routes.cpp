/*
 * Registers the backup, restore, full-export and factory-reset endpoints; each handler hands the
 * request to a store function and returns its result as JSON or as a file download.
 */
#include "store/routes.h"

#include "app/files.h"
#include "errors.h"
#include "store/backups.h"
#include "store/db.h"

namespace pellix::store {

using app::json_response;
using app::Request;

void add_routes(app::Router& router) {
    router.get("/api/backups", [](const Request&) { return json_response(list_backup_files(20)); });
    router.post("/api/backup", [](const Request&) { return json_response(create_backup_snapshot()); });
    router.get("/api/backups/download", [](const Request& r) {
        auto path = _backup_path_for(r.query("filename").value_or(""));
        // An empty result from _backup_path_for gets 400 before the disk is touched; only after
        // that does a missing or non-regular file give 404.
        if (!path) throw HttpError(400, Record{{"error", "Invalid filename"}});
        if (!std::filesystem::is_regular_file(*path)) throw HttpError(404, Record{{"error", "Backup not found"}});
        // share lives until the handler returns, so it spans the read of the backup file.
        DbFileShare share;
        return app::file_response(app::read_file(*path), "application/octet-stream", path->filename().string());
    });
    router.post("/api/restore", [](const Request& r) { return json_response(restore_backup(r.json())); });
    router.get("/api/export/all.zip", [](const Request&) {
        return app::file_response(export_all_data(), "application/zip", export_filename());
    });
    router.post("/api/factory-reset", [](const Request& r) {
        Record body;
        try {
            // The body is parsed here so that invalid JSON gets a 400 with an error record and
            // never reaches factory_reset.
            body = Record::parse(r.body);
        } catch (const nlohmann::json::exception&) {
            throw HttpError(400, Record{{"error", "Invalid JSON"}});
        }
        return json_response(factory_reset(body));
    });
}

}  // namespace pellix::store
