/*
 * Maps the backup endpoints onto the store's calls for snapshot, listing, download, restore,
 * export and reset; each answer is built from what the store returns.
 */
#include "backups/module.h"
#include "base/text.h"
#include "http/body.h"
#include "http/files.h"
#include "store/backups.h"

namespace pellix::backups {

using http::json_response;
using http::Request;

void add_routes(http::Router& router, const http::Context&) {
    router.get("/api/backups", [](const Request&) { return json_response(store::list_backup_files(20)); });
    router.post("/api/backup", [](const Request&) { return json_response(store::create_backup_snapshot()); });
    router.get("/api/backups/download", [](const Request& r) {
        // A missing filename query is passed on as an empty string, and the store decides what it
        // names.
        auto file = store::read_backup(r.query("filename").value_or(""));
        return http::file_response(std::move(file.bytes), "application/octet-stream", file.filename);
    });
    router.post("/api/restore", [](const Request& r) {
        // The file to restore comes from the "filename" member of the JSON body, taken as text.
        return json_response(store::restore_backup(base::text_of(http::Body(r).member("filename"))));
    });
    router.get("/api/export/all.zip", [](const Request&) {
        return http::file_response(store::export_all_data(), "application/zip", store::export_filename());
    });
    router.post("/api/factory-reset", [](const Request& r) {
        http::Body body(r);
        // A missing or non-string confirm reaches the store as an empty word.
        const Record& confirm = body.member("confirm");
        // Only the word itself confirms, not a number or a list that prints like it.
        return json_response(store::factory_reset(confirm.is_string() ? confirm.get<std::string>() : ""));
    });
}

}  // namespace pellix::backups
