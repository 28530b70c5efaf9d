#include "backups/module.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/text.h"
#include "http/body.h"
#include "http/files.h"
#include "store/backups.h"
#include "store/db.h"

namespace pellix::backups {

using http::json_response;
using http::Request;

void add_routes(http::Router& router, const http::Context&) {
    router.get("/api/backups", [](const Request&) { return json_response(store::list_backup_files(20)); });
    router.post("/api/backup", [](const Request&) { return json_response(store::create_backup_snapshot()); });
    router.get("/api/backups/download", [](const Request& r) {
        auto path = store::_backup_path_for(r.query("filename").value_or(""));
        if (!path) throw base::ValidationError("Invalid filename");
        if (!std::filesystem::is_regular_file(*path)) throw base::NotFound("Backup not found");
        store::DbFileShare share;
        return http::file_response(base::read_file(*path), "application/octet-stream", path->filename().string());
    });
    router.post("/api/restore", [](const Request& r) {
        return json_response(store::restore_backup(base::text_of(http::Body(r).member("filename"))));
    });
    router.get("/api/export/all.zip", [](const Request&) {
        return http::file_response(store::export_all_data(), "application/zip", store::export_filename());
    });
    router.post("/api/factory-reset", [](const Request& r) {
        http::Body body(r);
        const Record& confirm = body.member("confirm");
        // Only the word itself confirms, not a number or a list that prints like it.
        return json_response(store::factory_reset(confirm.is_string() ? confirm.get<std::string>() : ""));
    });
}

}  // namespace pellix::backups
