/*
 * Registers the import endpoints on the router. Each handler reads its query or JSON body, checks
 * the owner's choices, opens a store connection and hands the work to the staging, posting,
 * mapping, transfer, suggestion or sample functions, answering with their record as JSON. Uploads
 * and previews carry the file as Base64 in csv_b64, decoded by csv_bytes_of. Those checks run
 * before store::get_conn, so a refused request throws a ValidationError without opening a
 * connection. The listing endpoints already receive JSON text and pass it through
 * json_text_response without parsing it again.
 */
#include <algorithm>

#include "base/crypto.h"
#include "base/errors.h"
#include "base/text.h"
#include "http/body.h"
#include "imports/mappings.h"
#include "imports/module.h"
#include "imports/posting.h"
#include "imports/queue.h"
#include "imports/sample.h"
#include "imports/staging.h"
#include "imports/suggestions.h"
#include "imports/transfers.h"

namespace pellix::imports {

namespace fs = std::filesystem;
using http::json_response;
using http::Request;

namespace {

// An empty body counts as an empty object where the body is optional.
constexpr http::BodyRules OPTIONAL_BODY{.empty = http::EmptyBody::Object};

// An absent or empty source_name falls back to "csv", so files sent without a name are staged, and
// have their mapping looked up, under that one source name.
std::string source_name_of(const http::Body& body) {
    std::string name = body.text("source_name");
    return name.empty() ? std::string("csv") : name;
}

// The file of `csv_b64`: standard Base64 in which characters outside the
// alphabet (line breaks of a wrapped text, blanks) are ignored; only a bad
// length or padding refuses it. No file at all is an empty one.
std::string csv_bytes_of(const http::Body& body) {
    // Only a null csv_b64 yields an empty file; a member of any type other than string leaves
    // bytes unset and is refused below as invalid Base64.
    const Record& b64 = body.member("csv_b64");
    if (b64.is_null()) return {};
    std::optional<std::string> bytes;
    if (b64.is_string()) {
        std::string_view text = b64.get_ref<const std::string&>();
        auto in_alphabet = [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
                   c == '=';
        };
        // A text wholly in the alphabet is decoded as it stands, without a copy; otherwise the
        // stray characters are dropped first, so "QUJD\nREVG" is decoded as "QUJDREVG".
        if (std::all_of(text.begin(), text.end(), in_alphabet)) {
            bytes = base::base64_decode(text);
        } else {
            std::string clean;
            clean.reserve(text.size());
            std::copy_if(text.begin(), text.end(), std::back_inserter(clean), in_alphabet);
            bytes = base::base64_decode(clean);
        }
    }
    // Also reached for a csv_b64 that is a number, object or array, since bytes stays empty then.
    if (!bytes) throw base::ValidationError("Invalid base64 CSV data");
    return std::move(*bytes);
}

// A mapping the owner chose: a non-empty object.
bool is_mapping(const Record& mapping) { return mapping.is_object() && !mapping.empty(); }

// A JSON answer whose text is already written.
http::Response json_text_response(std::string text) {
    http::Response r;
    r.content_type = "application/json";
    r.body = std::move(text);
    return r;
}

}  // namespace

void add_routes(http::Router& router, const http::Context& context) {
    // Copied out of the context so the load-sample handler captures its own path by value.
    const fs::path resource_dir = context.resource_dir;
    router.get("/api/import/mappings", [](const Request&) {
        auto conn = store::get_conn();
        return json_response(load_mappings(conn));
    });
    router.get("/api/import/rows", [](const Request& r) {
        // Pages of 200 rows from the start by default; status and source are passed on as read
        // from the query.
        const ImportQuery query{.status = r.query("status"),
                                .source = r.query("source"),
                                .limit = r.query_int("limit").value_or(200),
                                .offset = r.query_int("offset").value_or(0)};
        auto conn = store::get_conn();
        return json_text_response(list_all_imports_json(conn, query));
    });
    router.get("/api/import/pending", [](const Request& r) {
        // The same listing with the status fixed to Pending whatever the query says, and a smaller
        // default page of 100.
        const ImportQuery query{.status = std::string(text_of(RowStatus::Pending)),
                                .limit = r.query_int("limit").value_or(100),
                                .offset = r.query_int("offset").value_or(0)};
        auto conn = store::get_conn();
        return json_text_response(list_all_imports_json(conn, query));
    });
    router.get("/api/import/transfer-candidates", [](const Request& r) {
        // Pairs are looked for within 3 days of each other unless max_day_gap says otherwise, and
        // at most 200 by default.
        const std::int64_t max_day_gap = r.query_int("max_day_gap").value_or(3);
        const std::int64_t limit = r.query_int("limit").value_or(200);
        auto conn = store::get_conn();
        return json_response(detect_transfer_pairs(conn, max_day_gap, limit));
    });

    router.post("/api/import/preview", [](const Request& r) {
        const http::Body body(r);
        // The mapping is passed as sent, null included; when it is not a non-empty object,
        // parse_csv_preview uses the mapping saved for source_name, and failing that the detected
        // one.
        CsvPreview preview{
            .csv_bytes = csv_bytes_of(body), .source_name = source_name_of(body), .mapping = body.member("mapping")};
        auto conn = store::get_conn();
        return json_response(parse_csv_preview(conn, std::move(preview)));
    });
    router.post("/api/import/upload", [](const Request& r) {
        const http::Body body(r);
        CsvImport file{.csv_bytes = csv_bytes_of(body), .source_name = source_name_of(body)};
        file.mapping = body.member("mapping");
        // Unlike the preview, the upload needs the owner's mapping here: no saved or detected
        // mapping stands in for it.
        if (!is_mapping(file.mapping)) throw base::ValidationError("No column mapping provided");
        // A null save_mapping is a no: only an absent member means the default.
        file.save_mapping = !body.json().contains("save_mapping") || body.flag("save_mapping");
        auto conn = store::get_conn();
        return json_response(import_csv(conn, std::move(file)));
    });
    router.post("/api/import/mappings", [](const Request& r) {
        const http::Body body(r);
        const std::string source_name = body.text("source_name");
        if (source_name.empty()) throw base::ValidationError("source_name is required");
        const Record& mapping = body.member("mapping");
        auto conn = store::get_conn();
        // A null mapping is stored as an empty object, which the preview treats as no choice and
        // replaces with the detected mapping.
        save_mapping(conn, source_name, mapping.is_null() ? Record::object() : mapping);
        return json_response(Record{{"ok", true}, {"source_name", source_name}});
    });
    router.post("/api/import/mappings/delete/{source_name}", [](const Request& r) {
        // Percent escapes are decoded: a browser sends "My Bank" as "My%20Bank".
        const std::string source_name = http::url_decode(r.segments().back(), http::Plus::Literal);
        auto conn = store::get_conn();
        delete_mapping(conn, source_name);
        return json_response(Record{{"ok", true}});
    });
    router.post("/api/import/ignore/{id}", [](const Request& r) {
        const std::int64_t id = r.id();
        auto conn = store::get_conn();
        return json_response(ignore_import_row(conn, id));
    });
    router.post("/api/import/load-sample", [resource_dir](const Request& r) {
        // The body may be empty; roll_dates then reads as false, and the sample is staged with its
        // dates as written.
        const http::Body body(r, OPTIONAL_BODY);
        const SampleLoad load{.resource_dir = resource_dir, .roll_dates = body.flag("roll_dates")};
        auto conn = store::get_conn();
        return json_response(load_sample_data(conn, load));
    });
    router.post("/api/import/post/{id}", [](const Request& r) {
        const std::int64_t id = r.id();
        const http::Body body(r);
        // The three checks run in this order, so the owner hears only of the first missing choice;
        // memo alone may be absent.
        ImportPost post{.import_id = id, .bank_account_name = body.text("bank_account_name")};
        // Worded as the import screen shows them to the owner.
        if (post.bank_account_name.empty())
            throw base::ValidationError("Choose the account these rows came from first.");
        const auto category = body.optional_whole("category_account_id");
        if (!category) throw base::ValidationError("Choose a category first.");
        post.category_account_id = *category;
        post.description = body.text("description");
        if (post.description.empty()) throw base::ValidationError("Type a description first.");
        post.memo = body.optional_text("memo");
        auto conn = store::get_conn();
        return json_response(post_import_row(conn, post));
    });
    router.post("/api/import/accept-suggestions", [](const Request& r) {
        const http::Body body(r, OPTIONAL_BODY);
        const BulkAccept accept{.bank_account_name = body.optional_text("bank_account_name"),
                                .min_confidence = confidence_named(base::lower(body.text("min_confidence")))};
        auto conn = store::get_conn();
        return json_response(accept_suggested_imports(conn, accept));
    });
    router.get("/api/import/suggest-categories", [](const Request&) {
        auto conn = store::get_conn();
        return json_response(suggest_mode_record(conn));
    });
    // Same path as the GET above: that one reads the current suggestion mode, this one sets it
    // from mode.
    router.post("/api/import/suggest-categories", [](const Request& r) {
        const http::Body body(r);
        auto conn = store::get_conn();
        return json_response(set_suggest_mode(conn, body.text("mode")));
    });
}

}  // namespace pellix::imports
