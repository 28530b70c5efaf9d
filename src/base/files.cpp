/*
 * Resolves the data folder once per process and caches it under a mutex, with set_data_dir
 * replacing the cached value; also restricts file modes and reads whole files in binary.
 */
#include "base/files.h"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace pellix::base {

namespace fs = std::filesystem;

namespace {

std::mutex data_dir_mutex;
std::optional<fs::path> chosen_data_dir;

fs::path expand_user(const std::string& value) {
    if (value == "~") return home_dir();
    // Only "~" and "~/..." expand; "~name" stays a literal relative path.
    if (value.rfind("~/", 0) == 0) return home_dir() / value.substr(2);
    return fs::path(value);
}

}  // namespace

fs::path home_dir() {
    const char* home = std::getenv("HOME");
    return home && *home ? fs::path(home) : fs::temp_directory_path();
}

fs::path data_dir() {
    std::lock_guard lock(data_dir_mutex);
    // The environment is read on the first call only; a later change to PELLIX_DATA_DIR is not
    // seen.
    if (!chosen_data_dir) {
        const char* env = std::getenv("PELLIX_DATA_DIR");
        if (env && *env) {
            chosen_data_dir = fs::absolute(expand_user(env)).lexically_normal();
        } else {
            chosen_data_dir = home_dir() / ".local" / "share" / "Pellix";
        }
    }
    return *chosen_data_dir;
}

void set_data_dir(const fs::path& dir) {
    std::lock_guard lock(data_dir_mutex);
    chosen_data_dir = fs::absolute(dir).lexically_normal();
}

void make_private(const fs::path& path) {
    std::error_code ec;
    const bool folder = fs::is_directory(path, ec);
    // A missing path or failed lookup leaves it untouched; errors from permissions are likewise
    // swallowed through ec.
    if (ec) return;
    fs::permissions(path, folder ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace, ec);
}

std::string read_file(const fs::path& path) {
    // Binary mode keeps CR LF and every byte unchanged.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(fmt::format("Cannot read {}", path.string()));
    std::ostringstream out;
    out << in.rdbuf();
    return std::move(out).str();
}

}  // namespace pellix::base
