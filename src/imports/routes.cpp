#include "imports/routes.h"

#include "errors.h"
#include "imports/categorise.h"
#include "imports/importer.h"
#include "store/util.h"

namespace pellix::imports {

namespace fs = std::filesystem;
using app::json_response;
using app::Request;

namespace {

// The body as a JSON object; "Invalid JSON" when it is not JSON. An empty
// body counts as an empty object where the body is optional.
Record body_of(const Request& r, bool optional = false) {
    if (optional && util::trim(r.body).empty()) return Record::object();
    try {
        return r.json();
    } catch (const ValidationError& e) {
        if (std::string_view(e.what()).starts_with("Invalid JSON")) throw ValidationError("Invalid JSON");
        throw;
    }
}

const Record& member(const Record& body, const char* key) {
    static const Record none;
    auto it = body.find(key);
    return it == body.end() ? none : *it;
}

std::string source_name_of(const Record& body) {
    std::string name = util::trim(util::text_of(member(body, "source_name")));
    return name.empty() ? std::string("csv") : name;
}

std::string csv_bytes_of(const Record& body) {
    const Record& b64 = member(body, "csv_b64");
    std::optional<std::string> bytes;
    if (b64.is_null()) bytes = std::string();  // no file: answered as an empty one
    if (b64.is_string()) bytes = importer::_decode_base64_upload(b64.get_ref<const std::string&>());
    if (!bytes) throw ValidationError("Invalid base64 CSV data");
    return std::move(*bytes);
}

// A JSON answer whose text is already written.
app::Response json_text_response(std::string text) {
    app::Response r;
    r.content_type = "application/json";
    r.body = std::move(text);
    return r;
}

app::Response ok_or_400(const Record& result) { return json_response(result, result.value("ok", false) ? 200 : 400); }

}  // namespace

void add_routes(app::Router& router, const fs::path& resource_dir) {
    router.get("/api/import/mappings", [](const Request&) { return json_response(importer::load_mappings()); });
    router.get("/api/import/rows", [](const Request& r) {
        return json_text_response(importer::list_all_imports_json(r.query("status"), r.query("source"),
                                                                  r.query_int("limit").value_or(200),
                                                                  r.query_int("offset").value_or(0)));
    });
    router.get("/api/import/pending", [](const Request& r) {
        return json_text_response(importer::list_all_imports_json(std::string("pending"), std::nullopt,
                                                                  r.query_int("limit").value_or(100),
                                                                  r.query_int("offset").value_or(0)));
    });
    router.get("/api/import/transfer-candidates", [](const Request& r) {
        return json_response(categorise::detect_transfer_pairs(r.query_int("max_day_gap").value_or(3),
                                                               r.query_int("limit").value_or(200)));
    });

    router.post("/api/import/preview", [](const Request& r) {
        Record body = body_of(r);
        const std::string source_name = source_name_of(body);
        std::string bytes = csv_bytes_of(body);
        Record mapping = member(body, "mapping");
        if (!mapping.is_object() || mapping.empty()) {
            Record saved = importer::load_mappings();
            mapping = saved.contains(source_name) ? saved[source_name] : Record();
        }
        Record out = importer::parse_csv_preview(std::move(bytes), mapping);
        out["source_name"] = source_name;
        return json_response(out);
    });
    router.post("/api/import/upload", [](const Request& r) {
        Record body = body_of(r);
        const std::string source_name = source_name_of(body);
        std::string bytes = csv_bytes_of(body);
        const Record mapping = member(body, "mapping");
        if (!mapping.is_object() || mapping.empty()) throw ValidationError("No column mapping provided");
        const bool save = body.contains("save_mapping") ? util::boolish(body["save_mapping"]) != 0 : true;
        return ok_or_400(importer::import_csv(std::move(bytes), source_name, mapping, save));
    });
    router.post("/api/import/mappings", [](const Request& r) {
        Record body = body_of(r);
        const std::string source_name = util::trim(util::text_of(member(body, "source_name")));
        if (source_name.empty()) throw ValidationError("source_name is required");
        Record mapping = member(body, "mapping");
        if (mapping.is_null()) mapping = Record::object();
        importer::save_mapping(source_name, mapping);
        return json_response(Record{{"ok", true}, {"source_name", source_name}});
    });
    router.post("/api/import/mappings/delete/{source_name}", [](const Request& r) {
        // Percent escapes are decoded: a browser sends "My Bank" as "My%20Bank".
        importer::delete_mapping(app::url_decode(r.segments().back(), false));
        return json_response(Record{{"ok", true}});
    });
    router.post("/api/import/ignore/{id}",
                [](const Request& r) { return json_response(importer::ignore_import_row(r.id())); });
    router.post("/api/import/load-sample", [resource_dir](const Request& r) {
        Record body = body_of(r, true);
        const bool roll = util::boolish(member(body, "roll_dates")) != 0;
        return json_response(importer::load_sample_data(roll, resource_dir));
    });
    router.post("/api/import/post/{id}", [](const Request& r) {
        const std::int64_t id = r.id();
        Record body = body_of(r);
        const std::string bank = util::trim(util::text_of(member(body, "bank_account_name")));
        if (bank.empty()) throw ValidationError("bank_account_name is required");
        const Record& category = member(body, "category_account_id");
        if (util::is_blank(category)) throw ValidationError("category_account_id is required");
        const std::int64_t category_id = util::whole_number(category, "category_account_id");
        const std::string description = util::trim(util::text_of(member(body, "description")));
        if (description.empty()) throw ValidationError("description is required");
        std::optional<std::string> memo = util::_optional_text(member(body, "memo"));
        return ok_or_400(categorise::post_import_row(id, bank, category_id, description, memo));
    });
    router.post("/api/import/accept-suggestions", [](const Request& r) {
        Record body = body_of(r, true);
        std::optional<std::string> bank = util::_optional_text(member(body, "bank_account_name"));
        std::string confidence = util::lower(util::trim(util::text_of(member(body, "min_confidence"))));
        if (confidence.empty()) confidence = "medium";
        return json_response(categorise::accept_suggested_imports(bank, confidence));
    });
}

}  // namespace pellix::imports
