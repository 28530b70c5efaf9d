/*
 * Builds the library-independent Request from a method, target, body and header list, and gives
 * routes typed access to its query, headers and path segments. Request::make derives path through
 * normalize_path and query_params through parse_query and url_decode. It lower-cases header names
 * so that header can look them up by a lower-cased key. The query and id accessors throw
 * ValidationError with field-named messages when a value does not parse, and the response helpers
 * fill a Response with status, content type, headers and body.
 */
#include "http/http.h"

#include <fmt/format.h>

#include "base/dates.h"
#include "base/errors.h"
#include "base/input.h"
#include "base/text.h"

namespace pellix::http {

namespace {

// Returns -1 for any non-hex character, which url_decode treats as a literal percent sign.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::vector<std::pair<std::string, std::string>> parse_query(std::string_view qs) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t start = 0;
    // Using <= lets the last part, after the final &, be read. Empty parts such as the one between
    // && are skipped, and a part without = gets an empty value, so 'a&b=2' gives {a, ''} and {b,
    // 2}.
    while (start <= qs.size()) {
        size_t end = qs.find('&', start);
        if (end == std::string_view::npos) end = qs.size();
        std::string_view part = qs.substr(start, end - start);
        if (!part.empty()) {
            size_t eq = part.find('=');
            std::string_view name = part.substr(0, eq);
            std::string_view value = eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1);
            // Names and values are decoded separately after the split, so an encoded %26 or %3D
            // stays inside its value.
            out.emplace_back(url_decode(name, Plus::Space), url_decode(value, Plus::Space));
        }
        start = end + 1;
    }
    return out;
}

}  // namespace

std::string url_decode(std::string_view text, Plus plus) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // An escape needs two hex digits after the %: 'a%4' or '%zz' keeps the % and the
        // characters as they are. The decoded byte is never decoded again, so %2541 gives %41.
        if (c == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += (plus == Plus::Space && c == '+') ? ' ' : c;
    }
    return out;
}

std::string normalize_path(std::string_view target) {
    // find returns npos when there is no ?, and substr then keeps the whole target; '/api/x/?a=1'
    // becomes '/api/x' and '/' becomes ''.
    std::string_view path = target.substr(0, target.find('?'));
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return std::string(path);
}

std::vector<std::pair<std::string, std::string>> parse_header_fields(std::string_view head) {
    std::vector<std::pair<std::string, std::string>> out;
    // The request line ends at the first LF, and a head with none yields no fields. start always
    // sits on an LF, so ++start steps to the next line.
    size_t start = head.find('\n');  // past the request line
    while (start != std::string_view::npos && start + 1 < head.size()) {
        ++start;
        size_t end = head.find('\n', start);
        // A last line without a trailing LF is dropped.
        if (end == std::string_view::npos) break;
        std::string_view line = head.substr(start, end - start);
        start = end;
        if (line.empty() || line.back() != '\r') continue;
        line.remove_suffix(1);
        if (line.empty()) break;  // the blank line ends the head
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        out.emplace_back(std::string(line.substr(0, colon)), base::trim(line.substr(colon + 1)));
    }
    return out;
}

Request Request::make(std::string method, std::string target, std::string body,
                      std::vector<std::pair<std::string, std::string>> headers) {
    Request r;
    r.method = std::move(method);
    r.target = std::move(target);
    r.path = normalize_path(r.target);
    size_t q = r.target.find('?');
    if (q != std::string::npos) r.query_params = parse_query(std::string_view(r.target).substr(q + 1));
    for (auto& [name, value] : headers) r.headers.emplace_back(base::lower(name), std::move(value));
    r.body = std::move(body);
    return r;
}

std::optional<std::string> Request::header(std::string_view name) const {
    std::string key = base::lower(name);
    for (const auto& [n, v] : headers)
        if (n == key) return v;
    return std::nullopt;
}

std::optional<std::string> Request::query(std::string_view name) const {
    for (const auto& [n, v] : query_params) {
        if (n != name) continue;
        // Only the first parameter of that name counts: '?a=&a=5' reads as absent, not as 5.
        if (v.empty()) return std::nullopt;
        return v;
    }
    return std::nullopt;
}

std::optional<std::int64_t> Request::query_int(std::string_view name) const {
    auto v = query(name);
    if (!v) return std::nullopt;
    auto n = base::parse_whole_number(*v);
    if (!n) throw base::ValidationError(fmt::format("{} must be a whole number.", name));
    return n;
}

std::optional<std::string> Request::query_date(std::string_view name) const {
    auto v = query(name);
    if (!v) return std::nullopt;
    if (!base::is_iso_date(*v)) throw base::ValidationError(fmt::format("{} must be a date (YYYY-MM-DD).", name));
    return v;
}

std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (true) {
        size_t end = path.find('/', start);
        // Splitting '/a/' gives {'', 'a', ''}: a leading or trailing / and each doubled / yield an
        // empty part.
        out.push_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

std::vector<std::string> Request::segments() const {
    auto parts = split_path(path);
    return std::vector<std::string>(parts.begin(), parts.end());
}

std::int64_t Request::id_at(int index) const {
    auto segs = segments();
    // With segments {'', 'api', 'orders', '5'}, index -1 maps to 3. An index outside the list
    // reads as the empty segment and so goes through the same parse and message.
    int i = index < 0 ? static_cast<int>(segs.size()) + index : index;
    std::string seg = (i >= 0 && i < static_cast<int>(segs.size())) ? segs[static_cast<size_t>(i)] : "";
    auto id = base::parse_whole_number(seg);
    if (!id) throw base::ValidationError(fmt::format("Invalid id in path: '{}'", seg));
    return *id;
}

Response json_response(const Record& body, int status) {
    Response r;
    r.status = status;
    r.content_type = "application/json";
    // Dumped with the replace handler so invalid UTF-8 in a record becomes U+FFFD instead of
    // throwing.
    r.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return r;
}

Response file_response(std::string bytes, std::string content_type, std::string_view filename) {
    Response r;
    r.content_type = std::move(content_type);
    r.body = std::move(bytes);
    // The file name is inserted between the quotes as given.
    r.headers.emplace_back("Content-Disposition", fmt::format("attachment; filename=\"{}\"", filename));
    return r;
}

Response redirect_response(std::string location) {
    Response r;
    r.status = 302;
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

}  // namespace pellix::http
