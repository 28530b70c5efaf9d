#pragma once
// Serving files of the resource and data folders, and the index page.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/record.h"
#include "http/http.h"

namespace pellix::http {

// The content type for a file name ("application/octet-stream" when unknown).
std::string guess_content_type(std::string_view filename);

// Resolves `relative` (as sent, after the route's prefix) inside `folder`:
// 403 {"error": "Forbidden"} when the resolved path leaves the folder, 404
// {"error": not_found_message} when it is not an existing regular file, else
// the file with its content type.
enum class Caching {
    Default,
    NoStoreScripts,  // "no-store" on .js, .css, .svg and .html: the front end is never stale
};
Response serve_file(const std::filesystem::path& folder, std::string_view relative, std::string_view not_found_message,
                    Caching caching = Caching::Default);

// The index page with `window.PELLIX_SETTINGS` set to `public_settings` and
// `window.PELLIX_SCREENS` to `screens` (the screens this copy offers), or a
// small placeholder page when index.html is missing.
Response _serve_index(const std::filesystem::path& resource_dir, const Record& public_settings, const Record& screens);

}  // namespace pellix::http
