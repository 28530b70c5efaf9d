#pragma once
// First-run setup: the redirect to the wizard and its page.

#include <filesystem>
#include <optional>
#include <string>

#include "app/http.h"

namespace pellix::setup {

// "/setup" while the request must be sent to the wizard, else nullopt.
// FIXME: answers no redirect until the setup wizard can be completed.
std::optional<std::string> setup_redirect(const std::string& path);

// GET /setup: the resource folder's setup.html, or 404 "setup.html not found".
app::Response handle_setup_get(const std::filesystem::path& resource_dir);

}  // namespace pellix::setup
