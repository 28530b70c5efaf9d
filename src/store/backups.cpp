#include "store/backups.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "base/dates.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/text.h"
#include "store/db.h"

namespace pellix::store {

namespace fs = std::filesystem;

namespace {

// Snapshots of this process run one at a time, so two writers never pick the
// same name or prune each other's file.
std::mutex snapshot_mutex;

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool is_snapshot_name(std::string_view name) {
    constexpr std::string_view prefix = "pellix_", suffix = ".db";
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
    // "YYYYMMDD_HHMMSS", then "_NNN" for a later snapshot of the same second.
    std::string_view stamp = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (stamp.size() < 15 || !all_digits(stamp.substr(0, 8)) || stamp[8] != '_' || !all_digits(stamp.substr(9, 6))) {
        return false;
    }
    std::string_view counter = stamp.substr(15);
    return counter.empty() || (counter.size() >= 4 && counter[0] == '_' && all_digits(counter.substr(1)));
}

namespace {

struct Snapshot {
    fs::path path;
    fs::file_time_type modified;
};

std::vector<Snapshot> snapshots_newest_first() {
    std::vector<Snapshot> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(backups_dir(), ec)) {
        std::error_code e2;
        if (!entry.is_regular_file(e2) || !is_snapshot_name(entry.path().filename().native())) continue;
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
    std::string now = base::now_iso();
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

std::string local_iso(fs::file_time_type t) {
    std::time_t secs = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(t)));
    std::tm local{};
    localtime_r(&secs, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
    return buf;
}

Record snapshot_record(const Snapshot& s) {
    std::error_code ec;
    auto size = fs::file_size(s.path, ec);
    return Record{{"filename", s.path.filename().string()},
                  {"path", s.path.string()},
                  {"size_bytes", ec ? 0 : static_cast<std::int64_t>(size)},
                  {"modified_at", local_iso(s.modified)}};
}

// A complete SQLite file starts with this header; anything else would leave
// the owner with a database that cannot be opened.
bool is_sqlite_file(const fs::path& path) {
    static constexpr char header[] = "SQLite format 3";
    char buf[sizeof header] = {};
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    return n == sizeof buf && std::equal(buf, buf + sizeof buf, header);
}

void remove_side_files(const fs::path& db) {
    std::error_code ec;
    fs::remove(fs::path(db.string() + "-wal"), ec);
    fs::remove(fs::path(db.string() + "-shm"), ec);
}

// An open file descriptor, closed with the object.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Copies `from` into a new file `to`, byte for byte. The library's copy
// reports a disk that fills up half-way as an I/O error; this one throws the
// system's own error, so the owner learns the disk is full.
void copy_bytes(const fs::path& from, const fs::path& to) {
    Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) throw_errno("cannot read " + from.string());
    Fd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
    if (out.fd < 0) throw_errno("cannot create " + to.string());
    std::vector<char> buffer(1 << 16);
    while (true) {
        ssize_t got = ::read(in.fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw_errno("cannot read " + from.string());
        if (got == 0) return;
        for (ssize_t done = 0; done < got;) {
            ssize_t put = ::write(out.fd, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) throw_errno("cannot write " + to.string());
            done += put;
        }
    }
}

// Flushes a finished file to disk; throws the system's error when it fails.
void flush_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int err = fd < 0 ? errno : 0;
    if (fd >= 0 && ::fsync(fd) != 0) err = errno;
    if (fd >= 0) ::close(fd);
    if (err) throw std::system_error(err, std::generic_category(), "cannot flush " + path.string());
}

// Makes a rename in `dir` durable. Some file systems refuse fsync on a
// folder; the rename itself has happened either way.
void flush_folder(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

bool online_backup(const fs::path& source, const fs::path& target) {
    sqlite3* src = nullptr;
    sqlite3* dst = nullptr;
    bool ok = false;
    if (sqlite3_open_v2(source.c_str(), &src, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_open_v2(target.c_str(), &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(src, 5000);
        sqlite3_busy_timeout(dst, 5000);
        // The target is a new file under a temporary name: no rollback journal
        // is needed, and it is flushed to disk once, whole, before the rename.
        sqlite3_exec(dst, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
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
    DbFileShare share;
    std::lock_guard lock(snapshot_mutex);
    fs::path temp;
    std::error_code ec;
    try {
        fs::create_directories(backups_dir());
        fs::path target = free_snapshot_path();
        // The temporary name does not match "pellix_*.db", so an interrupted
        // snapshot is never listed or restored.
        temp = backups_dir() / (".incomplete-" + target.filename().string() + ".part");
        fs::remove(temp, ec);
        if (!online_backup(db, temp)) {
            fs::remove(temp, ec);
            copy_bytes(db, temp);
            fs::last_write_time(temp, fs::last_write_time(db));
        }
        // The copy takes the mode of a database an older version made
        // readable by all.
        base::make_private(temp);
        flush_file(temp);
        fs::rename(temp, target);
    } catch (const std::exception&) {
        // A partial copy left behind would only take more of a full disk.
        if (!temp.empty()) fs::remove(temp, ec);
        rethrow_storage_failure(StorageStep::Snapshot);
    }
    flush_folder(backups_dir());
    _prune_backups(_backup_retention());
}

int _backup_retention() {
    try {
        Conn conn = get_conn();
        auto value = get_setting(conn, "backup_retention");
        if (!value || base::trim(*value).empty()) return MAX_AUTO_BACKUPS;
        std::string t = base::trim(*value);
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

Record create_backup_snapshot() {
    backup_db();
    Record list = list_backup_files(1);
    return Record{{"ok", true}, {"backup", list.empty() ? Record() : list[0]}};
}

Record list_backup_files(int limit) {
    Record out = Record::array();
    if (!fs::is_directory(backups_dir())) return out;
    auto all = snapshots_newest_first();
    size_t n = std::min(all.size(), static_cast<size_t>(std::max(1, limit)));
    for (size_t i = 0; i < n; ++i) out.push_back(snapshot_record(all[i]));
    return out;
}

std::optional<fs::path> _backup_path_for(std::string_view filename) {
    std::string name = base::trim(filename);
    if (!is_snapshot_name(name)) return std::nullopt;
    return backups_dir() / name;
}

BackupFile read_backup(std::string_view filename) {
    auto path = _backup_path_for(filename);
    if (!path) throw base::ValidationError("Invalid filename");
    DbFileShare share;
    // Opened once and read from the open file: pruning may remove the name
    // meanwhile, and a snapshot too old to keep is then simply not found.
    std::error_code ec;
    std::ifstream in;
    if (fs::is_regular_file(*path, ec)) in.open(*path, std::ios::binary);
    if (!in.is_open()) throw base::NotFound("Backup not found");
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) throw std::runtime_error("cannot read " + path->string());
    return {.filename = path->filename().string(), .bytes = std::move(bytes).str()};
}

Record restore_backup(std::string_view filename) {
    auto path = _backup_path_for(filename);
    if (!path) throw base::ValidationError("Invalid filename");
    // One hold from the check to the copy: no snapshot is pruned in between,
    // and no request sees a half-replaced file.
    DbFileExclusive whole;
    std::error_code ec;
    if (!fs::is_regular_file(*path, ec)) throw base::NotFound("Backup file not found");
    if (!is_sqlite_file(*path)) throw base::ValidationError("That backup file is not a Pellix database.");

    const fs::path db = db_path();
    // Copied beside the database before the snapshot of the current state is
    // taken, since its pruning may remove the chosen file (the oldest one in a
    // full folder); renamed into place after, so a failed copy leaves the
    // current database as it was.
    const fs::path temp = base::data_dir() / ".restore-in-progress.tmp";
    fs::copy_file(*path, temp, fs::copy_options::overwrite_existing);
    fs::last_write_time(temp, fs::last_write_time(*path));
    try {
        backup_db();
    } catch (const std::exception&) {
        // The restore goes on: the owner asked for that state back.
    }
    fs::rename(temp, db);
    remove_side_files(db);
    // An older snapshot gets the tables and settings of this version now.
    initialize_db();
    return Record{{"ok", true}, {"message", "Database restored. Restart Pellix to apply changes."}};
}

Record factory_reset(std::string_view confirm) {
    if (confirm != "RESET") throw base::ValidationError("Confirmation word did not match.");
    // Held from the snapshot on, so the snapshot is exactly the state deleted.
    DbFileExclusive whole;
    try {
        create_backup_snapshot();
    } catch (const std::exception&) {
        // A reset the owner confirmed is not held back by a failed snapshot.
    }
    const fs::path db = db_path();
    fs::remove(db);
    remove_side_files(db);
    std::error_code ec;
    fs::remove_all(receipts_dir(), ec);
    initialize_db();
    return Record{{"ok", true}, {"message", "Factory reset complete. Redirecting to setup…"}};
}

}  // namespace pellix::store
