/*
 * Asks a published manifest whether a newer version exists and serves the answer at the
 * version-check endpoint. check_for_update starts from a record that says no update is available.
 * It fetches the manifest address with one timeout shared by connect, read and write, and adds
 * fields only as far as each step succeeds. A status outside 2xx, a body that is not a JSON
 * object, or any thrown exception leaves the record as built so far. Versions are compared as the
 * number lists that _parse_version makes.
 */
#include "app/updates.h"

#include <fmt/format.h>
#include <httplib.h>

#include <cstdlib>

#include "app/server.h"
#include "base/text.h"

namespace pellix::app {

namespace {

// "https://host[:port]/path?q" -> {"https://host[:port]", "/path?q"}.
std::pair<std::string, std::string> split_url(const std::string& url) {
    size_t scheme_end = url.find("://");
    // When there is no "://", or no slash after the host, the whole text is the origin and the
    // path is "/".
    size_t path_start = scheme_end == std::string::npos ? std::string::npos : url.find('/', scheme_end + 3);
    if (path_start == std::string::npos) return {url, "/"};
    return {url.substr(0, path_start), url.substr(path_start)};
}

// "ok" is true even when the check fails, because a failure is reported as no update.
Record base_record() { return Record{{"ok", true}, {"current", app::APP_VERSION}, {"update_available", false}}; }

}  // namespace

std::string manifest_url() {
    if (const char* v = std::getenv("PELLIX_UPDATE_URL"); v && *v) return v;
    return PELLIX_UPDATE_URL_DEFAULT;
}

std::vector<std::int64_t> _parse_version(std::string_view text) {
    std::string t = base::trim(text);
    size_t start = t.find_first_not_of("vV");
    // Every leading v or V is dropped, so "vv2" gives the key {2}.
    t = start == std::string::npos ? "" : t.substr(start);
    std::vector<std::int64_t> key;
    size_t pos = 0;
    while (true) {
        size_t dot = t.find('.', pos);
        std::string piece = t.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
        std::int64_t n = 0;
        // Non-digits are skipped, not stopped at: "1-rc2" gives 12 for that piece. "v1.10" gives
        // {1, 10}, which beats {1, 9, 0} because the vectors are compared element by element.
        for (char c : piece) {
            // Pieces longer than a version can be are clamped, not overflowed.
            if (c >= '0' && c <= '9' && n < 100000000000000000) n = n * 10 + (c - '0');
        }
        key.push_back(n);
        if (dot == std::string::npos) break;
        pos = dot + 1;
    }
    return key;
}

bool is_newer(std::string_view latest, std::string_view current) {
    return _parse_version(latest) > _parse_version(current);
}

Record check_for_update(std::chrono::milliseconds timeout) {
    Record result = base_record();
    const std::string url = manifest_url();
    // An empty address turns the check off before any request is made.
    if (url.empty()) return result;
    try {
        auto [origin, path] = split_url(url);
        httplib::Client client(origin);
        client.set_follow_location(true);
        client.set_connection_timeout(timeout);
        client.set_read_timeout(timeout);
        client.set_write_timeout(timeout);
        auto res = client.Get(path, {{"User-Agent", fmt::format("Pellix/{}", app::APP_VERSION)}});
        if (!res || res->status < 200 || res->status >= 300) return result;
        Record manifest = base::parse_json(res->body);
        if (!manifest.is_object()) return result;
        std::string latest = manifest.contains("version") ? base::trim(base::text_of(manifest["version"])) : "";
        // A manifest without a version still reports latest, set to the running version.
        result["latest"] = latest.empty() ? std::string(app::APP_VERSION) : latest;
        if (!latest.empty() && is_newer(latest, app::APP_VERSION)) {
            result["update_available"] = true;
            result["download_url"] = manifest.contains("download_url") ? base::text_of(manifest["download_url"]) : "";
            result["notes"] = manifest.contains("notes") ? base::text_of(manifest["notes"]) : "";
        }
    } catch (const std::exception&) {
        // Whatever went wrong, the answer is "no update": the record as far as it got.
    }
    return result;
}

void add_update_routes(http::Router& router) {
    router.get("/api/version-check", [](const http::Request&) { return http::json_response(check_for_update()); });
}

}  // namespace pellix::app
