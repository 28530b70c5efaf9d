#include "store/backups.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "store/db.h"
#include "store/util.h"

namespace pellix::store {

namespace fs = std::filesystem;

namespace {

// Snapshots of this process run one at a time, so two writers never pick the
// same name or prune each other's file.
std::mutex snapshot_mutex;

bool is_snapshot_name(const std::string& name) {
    return name.size() > 10 && name.rfind("pellix_", 0) == 0 && name.ends_with(".db");
}

struct Snapshot {
    fs::path path;
    fs::file_time_type modified;
};

std::vector<Snapshot> snapshots_newest_first() {
    std::vector<Snapshot> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(backups_dir(), ec)) {
        std::error_code e2;
        if (!entry.is_regular_file(e2) || !is_snapshot_name(entry.path().filename().string())) continue;
        out.push_back({entry.path(), entry.last_write_time(e2)});
    }
    std::sort(out.begin(), out.end(), [](const Snapshot& a, const Snapshot& b) {
        if (a.modified != b.modified) return a.modified > b.modified;
        return a.path.filename() > b.path.filename();
    });
    return out;
}

// "pellix_20261214_063820" from the clock's "2026-12-14T06:38:20".
std::string snapshot_stem() {
    std::string now = util::now_iso();
    std::string digits;
    for (char c : now)
        if (c >= '0' && c <= '9') digits += c;
    return "pellix_" + digits.substr(0, 8) + "_" + digits.substr(8, 6);
}

fs::path free_snapshot_path() {
    std::string stem = snapshot_stem();
    fs::path target = backups_dir() / (stem + ".db");
    for (int n = 1; fs::exists(target); ++n) target = backups_dir() / fmt::format("{}_{:03}.db", stem, n);
    return target;
}

bool online_backup(const fs::path& source, const fs::path& target) {
    sqlite3* src = nullptr;
    sqlite3* dst = nullptr;
    bool ok = false;
    if (sqlite3_open_v2(source.c_str(), &src, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_open_v2(target.c_str(), &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(src, 5000);
        sqlite3_busy_timeout(dst, 5000);
        if (sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main")) {
            int rc = sqlite3_backup_step(b, -1);
            ok = rc == SQLITE_DONE;
            ok = sqlite3_backup_finish(b) == SQLITE_OK && ok;
        }
    }
    sqlite3_close_v2(src);
    if (sqlite3_close_v2(dst) != SQLITE_OK) ok = false;
    return ok;
}

}  // namespace

void backup_db() {
    fs::path db = db_path();
    if (!fs::exists(db)) return;
    std::lock_guard lock(snapshot_mutex);
    fs::create_directories(backups_dir());
    fs::path target = free_snapshot_path();
    // The temporary name does not match "pellix_*.db", so an interrupted
    // snapshot is never listed or restored.
    fs::path temp = backups_dir() / (".incomplete-" + target.filename().string() + ".part");
    std::error_code ec;
    fs::remove(temp, ec);
    if (!online_backup(db, temp)) {
        fs::remove(temp, ec);
        fs::copy_file(db, temp, fs::copy_options::overwrite_existing);
        fs::last_write_time(temp, fs::last_write_time(db));
    }
    fs::rename(temp, target);
    _prune_backups(_backup_retention());
}

int _backup_retention() {
    try {
        Conn conn = get_conn();
        auto value = get_setting(conn, "backup_retention");
        if (!value || util::trim(*value).empty()) return MAX_AUTO_BACKUPS;
        std::string t = util::trim(*value);
        // Decimal text only: stod would also read hexadecimal ("0x20").
        if (t.find_first_not_of("0123456789+-.eE") != std::string::npos) return MAX_AUTO_BACKUPS;
        size_t used = 0;
        double d = std::stod(t, &used);
        if (used != t.size() || !std::isfinite(d)) return MAX_AUTO_BACKUPS;
        double whole = std::trunc(d);
        return static_cast<int>(std::clamp(whole, double(MIN_AUTO_BACKUPS), double(MAX_RETENTION_CAP)));
    } catch (...) {
        return MAX_AUTO_BACKUPS;
    }
}

void _prune_backups(int keep) {
    auto all = snapshots_newest_first();
    size_t k = static_cast<size_t>(std::max(1, keep));
    for (size_t i = k; i < all.size(); ++i) {
        std::error_code ec;
        fs::remove(all[i].path, ec);
    }
}

}  // namespace pellix::store
