/*
 * Serves files from a folder, and the front end's index page, as Response values. serve_file
 * resolves the requested path against the folder and refuses any result outside it with 403. It
 * answers 404 for anything but a regular file; otherwise it reads the file whole and types it by
 * extension through guess_content_type. _serve_index sends index.html uncached, with the settings
 * and screen records written into its head as script-safe JSON, or sends a fixed placeholder page
 * when index.html is absent.
 */
#include "http/files.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/files.h"
#include "base/text.h"

namespace pellix::http {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view NO_STORE = "no-store, max-age=0";

struct TypeByExtension {
    std::string_view ext;
    std::string_view type;
};

// Searched in order by guess_content_type; keys are lower-case with the leading dot, as
// path::extension returns them.
constexpr TypeByExtension CONTENT_TYPES[] = {
    {".html", "text/html"},
    {".htm", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/vnd.microsoft.icon"},
    {".txt", "text/plain"},
    {".csv", "text/csv"},
    {".pdf", "application/pdf"},
    {".zip", "application/zip"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".map", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".heic", "image/heic"},
};

// Compares element by element rather than as text, so /srv/web/a.js is inside /srv/web but
// /srv/webx/a.js is not, although its text starts with /srv/web.
bool inside(const fs::path& folder, const fs::path& candidate) {
    auto f = folder.begin(), c = candidate.begin();
    for (; f != folder.end(); ++f, ++c) {
        if (c == candidate.end() || *f != *c) return false;
    }
    return true;
}

}  // namespace

std::string guess_content_type(std::string_view filename) {
    // Lower-casing lets photo.PNG match .png. Only the last extension counts, so a.tar.gz reads as
    // .gz and falls to octet-stream, as does a name with no extension.
    std::string ext = base::lower(fs::path(filename).extension().string());
    for (const auto& t : CONTENT_TYPES)
        if (t.ext == ext) return std::string(t.type);
    return "application/octet-stream";
}

Response serve_file(const fs::path& folder, std::string_view relative, std::string_view not_found_message,
                    Caching caching) {
    std::error_code ec;
    fs::path root = fs::weakly_canonical(folder, ec);
    // When the folder cannot be canonicalised, a lexically normal absolute path still gives inside
    // something to compare against.
    if (ec) root = fs::absolute(folder).lexically_normal();
    // weakly_canonical follows ".." and links, so a climb-out shows as a path
    // outside the folder.
    fs::path resolved = fs::weakly_canonical(root / fs::path(relative).relative_path(), ec);
    // relative_path drops any root, so a request for /etc/passwd is looked up as etc/passwd under
    // the folder; a failed resolution is answered as Forbidden, like a path that climbs out.
    if (ec || !inside(root, resolved)) return json_response(Record{{"error", "Forbidden"}}, 403);
    // The error_code form returns false on failure, so a missing path, an unreadable one and a
    // directory all get the 404 with the route's message.
    if (!fs::is_regular_file(resolved, ec)) return json_response(Record{{"error", not_found_message}}, 404);
    Response r;
    std::string name = resolved.filename().string();
    r.content_type = guess_content_type(name);
    // Only the NoStoreScripts mode adds Cache-Control, and only for those four extensions; other
    // files get no Cache-Control header.
    if (caching == Caching::NoStoreScripts) {
        std::string ext = base::lower(resolved.extension().string());
        if (ext == ".js" || ext == ".css" || ext == ".svg" || ext == ".html")
            r.headers.emplace_back("Cache-Control", NO_STORE);
    }
    r.body = base::read_file(resolved);
    return r;
}

namespace {

// Owner-typed texts could hold "</script>": escape the characters that can
// end the script element; JSON reads them back the same.
std::string script_safe_json(const Record& value) {
    // The replace handler writes invalid UTF-8 as U+FFFD instead of throwing, so any owner text
    // can be embedded.
    std::string json = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string safe;
    // JSON output holds these three characters only inside strings, so each escape lands inside a
    // string literal, where both JSON and JavaScript read it back as the same character.
    for (char c : json) {
        if (c == '<')
            safe += "\\u003c";
        else if (c == '>')
            safe += "\\u003e";
        else if (c == '&')
            safe += "\\u0026";
        else
            safe += c;
    }
    return safe;
}

}  // namespace

Response _serve_index(const fs::path& resource_dir, const Record& public_settings, const Record& screens) {
    Response r;
    r.content_type = "text/html; charset=utf-8";
    r.headers.emplace_back("Cache-Control", NO_STORE);
    fs::path index = resource_dir / "index.html";
    if (!fs::is_regular_file(index)) {
        r.body =
            "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Pellix</title></head>\n"
            "<body style=\"font-family: sans-serif; margin: 40px;\">\n<h2>Pellix is running.</h2>\n"
            "<p>Setup is complete. The full dashboard is coming soon.</p>\n</body></html>\n";
        return r;
    }
    std::string html = base::read_file(index);
    // A page that already sets the settings is sent as it is. Otherwise the scripts go in before
    // the first </head>, and a page without one is also sent unchanged.
    if (html.find("window.PELLIX_SETTINGS") == std::string::npos) {
        size_t head = html.find("</head>");
        if (head != std::string::npos) {
            html.insert(head, "  <script>window.PELLIX_SETTINGS = " + script_safe_json(public_settings) +
                                  ";</script>\n  <script>window.PELLIX_SCREENS = " + script_safe_json(screens) +
                                  ";</script>\n");
        }
    }
    r.body = std::move(html);
    return r;
}

}  // namespace pellix::http
