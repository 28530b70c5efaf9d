#include "settings/setup.h"

#include "app/files.h"

namespace pellix::setup {

std::optional<std::string> setup_redirect(const std::string&) { return std::nullopt; }

app::Response handle_setup_get(const std::filesystem::path& resource_dir) {
    auto page = resource_dir / "setup.html";
    app::Response r;
    if (!std::filesystem::is_regular_file(page)) {
        r.status = 404;
        r.content_type = "text/plain";
        r.body = "setup.html not found";
        return r;
    }
    r.content_type = "text/html; charset=utf-8";
    r.body = app::read_file(page);
    return r;
}

}  // namespace pellix::setup
