#pragma once
// The request and answer of the service, independent of the HTTP library, so
// that routes and the pipeline are plain functions over plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/record.h"

namespace pellix::http {

struct Request {
    std::string method;  // "GET", "POST", ...
    std::string target;  // raw request target, query included
    std::string path;    // normalised: query dropped, trailing "/" removed, root is ""
    std::vector<std::pair<std::string, std::string>> query_params;  // decoded, in order
    std::vector<std::pair<std::string, std::string>> headers;       // names lower-cased
    std::string body;

    // Builds path and query_params from target.
    static Request make(std::string method, std::string target, std::string body = {},
                        std::vector<std::pair<std::string, std::string>> headers = {});

    // The first value of a header (name case-insensitive), nullopt when absent.
    std::optional<std::string> header(std::string_view name) const;

    // The first value of a query parameter; an empty value counts as absent.
    std::optional<std::string> query(std::string_view name) const;
    // A whole-number parameter; throws ValidationError when it is not one.
    std::optional<std::int64_t> query_int(std::string_view name) const;
    // An ISO date parameter ("YYYY-MM-DD"); throws ValidationError otherwise.
    std::optional<std::string> query_date(std::string_view name) const;

    // Path segments split at "/", the empty text before the leading "/"
    // included: "/api/orders/5" -> {"", "api", "orders", "5"}.
    std::vector<std::string> segments() const;
    // The whole-number id in segment `index` (negative counts from the end:
    // -1 is the last segment). Throws ValidationError when it is not one.
    std::int64_t id_at(int index) const;
    // "/api/{resource}/{id}": the last segment.
    std::int64_t id() const { return id_at(-1); }
};

struct Response {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// A JSON answer ("application/json").
Response json_response(const Record& body, int status = 200);
// A file download: the content type and an attachment Content-Disposition
// naming the file.
Response file_response(std::string bytes, std::string content_type, std::string_view filename);
// 302 with a Location header and an empty body.
Response redirect_response(std::string location);

// Decodes percent escapes; "+" is a blank in query strings (Plus::Space) and
// itself in a path segment (Plus::Literal).
enum class Plus { Literal, Space };
std::string url_decode(std::string_view text, Plus plus);
// A path split at "/", the empty text before a leading "/" included.
std::vector<std::string_view> split_path(std::string_view path);
// The path of a request target: query dropped and every trailing "/" removed.
std::string normalize_path(std::string_view target);
// The header fields of a request head (request line, header lines ending in
// CR LF, blank line) as sent, in order: the name before the first ":" and the
// value with its surrounding blanks dropped. A field with an empty value is
// kept, because a present but empty Origin is not an absent one. Lines
// without a ":" or not ended by CR LF are skipped, as the HTTP library skips
// them.
std::vector<std::pair<std::string, std::string>> parse_header_fields(std::string_view head);

}  // namespace pellix::http
