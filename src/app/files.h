#pragma once
// Serving files of the resource and data folders, and the index page.

#include <filesystem>
#include <string>
#include <string_view>

#include "app/http.h"
#include "record.h"

namespace pellix::app {

// The content type for a file name ("application/octet-stream" when unknown).
std::string guess_content_type(std::string_view filename);

// Resolves `relative` (as sent, after the route's prefix) inside `folder`:
// 403 {"error": "Forbidden"} when the resolved path leaves the folder, 404
// {"error": not_found_message} when it is not an existing regular file, else
// the file with its content type. `no_store_scripts` adds "no-store" caching
// to .js, .css, .svg and .html files; `webmanifest_type` serves .webmanifest
// as "application/manifest+json".
Response serve_file(const std::filesystem::path& folder, std::string_view relative, std::string_view not_found_message,
                    bool no_store_scripts = false, bool webmanifest_type = false);

// The index page with `window.PELLIX_SETTINGS` set to `public_settings` and
// `window.PELLIX_SCREENS` to `screens` (the screens this copy offers), or a
// small placeholder page when index.html is missing.
Response _serve_index(const std::filesystem::path& resource_dir, const Record& public_settings, const Record& screens);

// Reads a whole file; throws std::runtime_error when it cannot.
std::string read_file(const std::filesystem::path& path);

}  // namespace pellix::app
