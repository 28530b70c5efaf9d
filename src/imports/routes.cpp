#include "base/errors.h"
#include "base/input.h"
#include "base/text.h"
#include "http/body.h"
#include "imports/categorise.h"
#include "imports/importer.h"
#include "imports/module.h"

namespace pellix::imports {

namespace fs = std::filesystem;
using http::json_response;
using http::Request;

namespace {

// The body as a JSON object; "Invalid JSON" when it is not JSON. An empty
// body counts as an empty object where the body is optional.
Record body_of(const Request& r, bool optional = false) {
    return http::Body(r, {.empty = optional ? http::EmptyBody::Object : http::EmptyBody::Invalid}).json();
}

const Record& member(const Record& body, const char* key) {
    static const Record none;
    auto it = body.find(key);
    return it == body.end() ? none : *it;
}

std::string source_name_of(const Record& body) {
    std::string name = base::trim(base::text_of(member(body, "source_name")));
    return name.empty() ? std::string("csv") : name;
}

std::string csv_bytes_of(const Record& body) {
    const Record& b64 = member(body, "csv_b64");
    std::optional<std::string> bytes;
    if (b64.is_null()) bytes = std::string();  // no file: answered as an empty one
    if (b64.is_string()) bytes = imports::_decode_base64_upload(b64.get_ref<const std::string&>());
    if (!bytes) throw base::ValidationError("Invalid base64 CSV data");
    return std::move(*bytes);
}

// A JSON answer whose text is already written.
http::Response json_text_response(std::string text) {
    http::Response r;
    r.content_type = "application/json";
    r.body = std::move(text);
    return r;
}

http::Response ok_or_400(const Record& result) { return json_response(result, result.value("ok", false) ? 200 : 400); }

}  // namespace

void add_routes(http::Router& router, const http::Context& context) {
    const fs::path resource_dir = context.resource_dir;
    router.get("/api/import/mappings", [](const Request&) { return json_response(imports::load_mappings()); });
    router.get("/api/import/rows", [](const Request& r) {
        return json_text_response(imports::list_all_imports_json(r.query("status"), r.query("source"),
                                                                 r.query_int("limit").value_or(200),
                                                                 r.query_int("offset").value_or(0)));
    });
    router.get("/api/import/pending", [](const Request& r) {
        return json_text_response(imports::list_all_imports_json(std::string("pending"), std::nullopt,
                                                                 r.query_int("limit").value_or(100),
                                                                 r.query_int("offset").value_or(0)));
    });
    router.get("/api/import/transfer-candidates", [](const Request& r) {
        return json_response(
            imports::detect_transfer_pairs(r.query_int("max_day_gap").value_or(3), r.query_int("limit").value_or(200)));
    });

    router.post("/api/import/preview", [](const Request& r) {
        Record body = body_of(r);
        const std::string source_name = source_name_of(body);
        std::string bytes = csv_bytes_of(body);
        Record mapping = member(body, "mapping");
        if (!mapping.is_object() || mapping.empty()) {
            Record saved = imports::load_mappings();
            mapping = saved.contains(source_name) ? saved[source_name] : Record();
        }
        Record out = imports::parse_csv_preview(std::move(bytes), mapping);
        out["source_name"] = source_name;
        return json_response(out);
    });
    router.post("/api/import/upload", [](const Request& r) {
        Record body = body_of(r);
        const std::string source_name = source_name_of(body);
        std::string bytes = csv_bytes_of(body);
        const Record mapping = member(body, "mapping");
        if (!mapping.is_object() || mapping.empty()) throw base::ValidationError("No column mapping provided");
        const bool save = body.contains("save_mapping") ? base::boolish(body["save_mapping"]) != 0 : true;
        return ok_or_400(imports::import_csv(std::move(bytes), source_name, mapping, save));
    });
    router.post("/api/import/mappings", [](const Request& r) {
        Record body = body_of(r);
        const std::string source_name = base::trim(base::text_of(member(body, "source_name")));
        if (source_name.empty()) throw base::ValidationError("source_name is required");
        Record mapping = member(body, "mapping");
        if (mapping.is_null()) mapping = Record::object();
        imports::save_mapping(source_name, mapping);
        return json_response(Record{{"ok", true}, {"source_name", source_name}});
    });
    router.post("/api/import/mappings/delete/{source_name}", [](const Request& r) {
        // Percent escapes are decoded: a browser sends "My Bank" as "My%20Bank".
        imports::delete_mapping(http::url_decode(r.segments().back(), false));
        return json_response(Record{{"ok", true}});
    });
    router.post("/api/import/ignore/{id}",
                [](const Request& r) { return json_response(imports::ignore_import_row(r.id())); });
    router.post("/api/import/load-sample", [resource_dir](const Request& r) {
        Record body = body_of(r, true);
        const bool roll = base::boolish(member(body, "roll_dates")) != 0;
        return json_response(imports::load_sample_data(roll, resource_dir));
    });
    router.post("/api/import/post/{id}", [](const Request& r) {
        const std::int64_t id = r.id();
        Record body = body_of(r);
        const std::string bank = base::trim(base::text_of(member(body, "bank_account_name")));
        if (bank.empty()) throw base::ValidationError("bank_account_name is required");
        const Record& category = member(body, "category_account_id");
        if (base::is_blank(category)) throw base::ValidationError("category_account_id is required");
        const std::int64_t category_id = base::whole_number(category, "category_account_id");
        const std::string description = base::trim(base::text_of(member(body, "description")));
        if (description.empty()) throw base::ValidationError("description is required");
        std::optional<std::string> memo = base::_optional_text(member(body, "memo"));
        return ok_or_400(imports::post_import_row(id, bank, category_id, description, memo));
    });
    router.post("/api/import/accept-suggestions", [](const Request& r) {
        Record body = body_of(r, true);
        std::optional<std::string> bank = base::_optional_text(member(body, "bank_account_name"));
        std::string confidence = base::lower(base::trim(base::text_of(member(body, "min_confidence"))));
        if (confidence.empty()) confidence = "medium";
        return json_response(imports::accept_suggested_imports(bank, confidence));
    });
}

}  // namespace pellix::imports
