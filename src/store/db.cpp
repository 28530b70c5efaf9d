#include "store/db.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "base/crypto.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/text.h"
#include "store/backups.h"
#include "store/charts.h"
#include "store/profile.h"
#include "store/schema.h"

namespace pellix::store {

namespace fs = std::filesystem;

namespace {

bool contains_locked(const std::string& message) { return base::lower(message).find("locked") != std::string::npos; }

std::mutex module_steps_mutex;
ModuleSteps module_steps;

void seed_profile_chart(Conn& conn, std::optional<Profile> profile) {
    if (profile == Profile::Contractor) seed_contractor_accounts(conn);
    if (profile == Profile::Landlord) seed_landlord_accounts(conn);
}

void apply_migrations(Conn& conn) {
    for (const Migration& m : migrations()) {
        if (m.only_if_table && !table_exists(conn, m.only_if_table)) continue;
        bool missing = m.column ? !column_exists(conn, m.table, m.column) : !table_exists(conn, m.table);
        if (missing) conn.exec(m.sql);
    }
}

// Why the machine refused the data folder, in the owner's words.
// A damaged database file is not among them: that is a fault to report (a
// 500, logged), not a state of the machine the owner can change.
enum class StorageCause { DiskFull, ReadOnly, DiskError };

std::string_view words_of(StorageCause cause) {
    switch (cause) {
        case StorageCause::DiskFull:
            return "the disk is full";
        case StorageCause::ReadOnly:
            return "the folder is read-only";
        case StorageCause::DiskError:
            return "the disk reported an error";
    }
    return "the disk reported an error";
}

std::string_view words_of(StorageStep step) {
    switch (step) {
        case StorageStep::Write:
            return "Pellix cannot write to its data folder";
        case StorageStep::Snapshot:
            return "Pellix could not save a snapshot before this change";
    }
    return "Pellix cannot write to its data folder";
}

// Root passes permission checks, but not a read-only file system: access()
// answers as a write would.
bool folder_writable(const fs::path& folder) { return ::access(folder.c_str(), W_OK) == 0; }

std::optional<StorageCause> cause_of_errno(int err, const fs::path& folder) {
    switch (err) {
        case ENOSPC:
        case EDQUOT:
            return StorageCause::DiskFull;
        case EROFS:
            return StorageCause::ReadOnly;
        case EIO:
            return StorageCause::DiskError;
        case EACCES:
        case EPERM:
            // Refused in a folder that takes writes: a fault of another kind.
            if (!folder_writable(folder)) return StorageCause::ReadOnly;
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

std::optional<StorageCause> cause_of(const std::exception& e, int system_errno, const fs::path& folder) {
    if (const auto* sql = dynamic_cast<const SQLite::Exception*>(&e)) {
        const int code = sql->getErrorCode() & 0xff;
        switch (code) {
            case SQLITE_FULL:
                return StorageCause::DiskFull;
            case SQLITE_READONLY:
                return StorageCause::ReadOnly;
            case SQLITE_IOERR:
            case SQLITE_CANTOPEN:
            case SQLITE_PERM:
                // SQLite reports a full disk while it grows its shared-memory
                // file as an I/O error: the system's error tells them apart.
                if (auto cause = cause_of_errno(system_errno, folder)) return cause;
                if (code == SQLITE_IOERR) return StorageCause::DiskError;
                if (!folder_writable(folder)) return StorageCause::ReadOnly;
                return std::nullopt;
            default:
                return std::nullopt;
        }
    }
    if (const auto* sys = dynamic_cast<const std::system_error*>(&e)) {
        const auto& category = sys->code().category();
        if (category == std::generic_category() || category == std::system_category())
            return cause_of_errno(sys->code().value(), folder);
    }
    return std::nullopt;
}

// The hold on the database file. std::shared_mutex lets new readers in while
// a writer waits (glibc), so under steady requests a restore never got its
// turn; here a waiting exclusive holder stops new shares.
struct DbFileGate {
    std::mutex mutex;
    std::condition_variable changed;
    int shares = 0;  // held, over all threads
    int exclusive_waiting = 0;
    bool exclusive = false;
};
DbFileGate db_file;
// This thread's shares, so a nested one passes without waiting.
thread_local int shares_on_thread = 0;
// Set while this thread holds the file whole, so its own connections pass.
thread_local bool holds_db_file = false;

}  // namespace

DbFileShare::DbFileShare() {
    if (holds_db_file) return;
    std::unique_lock lock(db_file.mutex);
    if (shares_on_thread == 0) {
        db_file.changed.wait(lock, [] { return !db_file.exclusive && db_file.exclusive_waiting == 0; });
    }
    ++db_file.shares;
    ++shares_on_thread;
    held_ = true;
}

DbFileShare::DbFileShare(DbFileShare&& other) noexcept : held_(std::exchange(other.held_, false)) {}

DbFileShare::~DbFileShare() {
    if (!held_) return;
    --shares_on_thread;
    std::lock_guard lock(db_file.mutex);
    if (--db_file.shares == 0) db_file.changed.notify_all();
}

DbFileExclusive::DbFileExclusive() {
    if (holds_db_file || shares_on_thread > 0) {
        throw std::logic_error("the database file is taken whole by a thread that already uses it");
    }
    std::unique_lock lock(db_file.mutex);
    ++db_file.exclusive_waiting;
    db_file.changed.wait(lock, [] { return !db_file.exclusive && db_file.shares == 0; });
    --db_file.exclusive_waiting;
    db_file.exclusive = true;
    holds_db_file = true;
}

DbFileExclusive::~DbFileExclusive() {
    holds_db_file = false;
    std::lock_guard lock(db_file.mutex);
    db_file.exclusive = false;
    db_file.changed.notify_all();
}

int _db_file_exclusive_waiting() {
    std::lock_guard lock(db_file.mutex);
    return db_file.exclusive_waiting;
}

Conn::Conn(const std::string& path, int flags, int busy_timeout_ms)
    : DbFileShare(), SQLite::Database(path, flags, busy_timeout_ms) {}

fs::path db_path() { return base::data_dir() / DB_FILENAME; }
fs::path receipts_dir() { return base::data_dir() / "receipts"; }
fs::path product_images_dir() { return base::data_dir() / "product_images"; }
fs::path backups_dir() { return base::data_dir() / "backups"; }

void rethrow_storage_failure(StorageStep step, const Conn* conn) {
    const std::exception_ptr failure = std::current_exception();
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        const int system_errno = conn ? sqlite3_system_errno(conn->getHandle()) : 0;
        const fs::path folder = step == StorageStep::Snapshot ? backups_dir() : base::data_dir();
        if (auto cause = cause_of(e, system_errno, folder))
            std::throw_with_nested(base::Unavailable(fmt::format("{}: {}.", words_of(step), words_of(*cause))));
    } catch (...) {
    }
    std::rethrow_exception(failure);
}

Conn get_conn() {
    try {
        fs::create_directories(base::data_dir());
        Conn conn(db_path().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_FULLMUTEX, 5000);
        try {
            // On a read-only folder the file opens for reading; the journal
            // pragma is what meets the folder (the log lives beside the file).
            conn.exec("PRAGMA foreign_keys = ON");
            conn.exec("PRAGMA journal_mode = WAL");
            conn.exec("PRAGMA busy_timeout = 5000");
        } catch (const std::exception&) {
            rethrow_storage_failure(StorageStep::Write, &conn);
        }
        return conn;
    } catch (const std::exception&) {
        rethrow_storage_failure(StorageStep::Write);
    }
}

bool in_transaction(const Conn& conn) { return sqlite3_get_autocommit(conn.getHandle()) == 0; }

namespace {

void begin_immediate(Conn& conn, Retry retry) {
    std::optional<SQLite::Exception> last_locked;
    for (int attempt = 1; attempt <= retry.attempts; ++attempt) {
        try {
            conn.exec("BEGIN IMMEDIATE");
            return;
        } catch (const SQLite::Exception& e) {
            if (!contains_locked(e.what())) throw;
            last_locked = e;
            if (attempt < retry.attempts) {
                std::this_thread::sleep_for(std::chrono::duration<double>(retry.base_delay_seconds * attempt));
            }
        }
    }
    if (last_locked) throw *last_locked;
    throw SQLite::Exception("database is locked", SQLITE_BUSY);
}

}  // namespace

Write::Write(Conn& conn, Snapshot snapshot, Retry retry) : conn_(&conn) {
    if (in_transaction(conn)) {
        // Savepoint names only need to differ from the ones open on this
        // connection, which all belong to this thread's call chain.
        thread_local std::uint64_t next_savepoint = 0;
        savepoint_ = fmt::format("pellix_write_{}", ++next_savepoint);
        conn.exec("SAVEPOINT " + savepoint_);
        return;
    }
    if (snapshot == Snapshot::Take) backup_db();
    try {
        begin_immediate(conn, retry);
    } catch (const std::exception&) {
        rethrow_storage_failure(StorageStep::Write, &conn);
    }
}

Write::~Write() {
    if (!conn_) return;
    try {
        if (!savepoint_.empty()) {
            conn_->exec("ROLLBACK TO " + savepoint_);
            conn_->exec("RELEASE " + savepoint_);
        } else if (in_transaction(*conn_)) {
            conn_->exec("ROLLBACK");
        }
    } catch (...) {
        // Closing the connection discards the transaction anyway.
    }
}

void Write::commit() {
    try {
        conn_->exec(savepoint_.empty() ? "COMMIT" : "RELEASE " + savepoint_);
    } catch (const std::exception&) {
        // Most of a transaction reaches the disk here: this is where a full
        // disk shows. The destructor rolls back.
        rethrow_storage_failure(StorageStep::Write, conn_);
    }
    conn_ = nullptr;
}

bool table_exists(Conn& conn, std::string_view name) {
    SQLite::Statement q(conn, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    q.bind(1, std::string(name));
    return q.executeStep();
}

bool column_exists(Conn& conn, std::string_view table, std::string_view column) {
    if (!table_exists(conn, table)) return false;
    SQLite::Statement q(conn, "SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
    q.bind(1, std::string(table));
    q.bind(2, std::string(column));
    return q.executeStep();
}

std::optional<std::string> get_setting(Conn& conn, std::string_view key, std::optional<std::string> default_value) {
    SQLite::Statement q(conn, "SELECT value FROM settings WHERE key = ?");
    q.bind(1, std::string(key));
    if (!q.executeStep()) return default_value;
    std::string value = q.getColumn(0).getString();
    if (base::is_encrypted(value)) {
        auto plain = base::try_decrypt(value);
        return plain ? plain : default_value;
    }
    return value;
}

void set_setting(Conn& conn, std::string_view key, std::string_view value) {
    SQLite::Statement q(conn,
                        "INSERT INTO settings (key, value) VALUES (?, ?) "
                        "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    q.bind(1, std::string(key));
    q.bind(2, std::string(value));
    q.exec();
    if (key == "user_profile") seed_profile_chart(conn, profile_named(value));
}

bool is_setup_complete() {
    try {
        if (!fs::exists(db_path())) return false;
    } catch (const std::exception&) {
        rethrow_storage_failure(StorageStep::Write);
    }
    Conn conn = get_conn();
    try {
        return get_setting(conn, "setup_complete", "0") == "1";
    } catch (const SQLite::Exception& e) {
        // A file a first start created before its schema was written.
        if ((e.getErrorCode() & 0xff) == SQLITE_ERROR && !table_exists(conn, "settings")) return false;
        rethrow_storage_failure(StorageStep::Write, &conn);
    }
}

void seed_settings(Conn& conn, std::span<const DefaultSetting> settings) {
    SQLite::Statement q(conn, "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO NOTHING");
    for (const auto& d : settings) {
        q.bind(1, std::string(d.key));
        q.bind(2, std::string(d.value));
        q.exec();
        q.reset();
    }
}

void set_module_steps(ModuleSteps steps) {
    std::lock_guard lock(module_steps_mutex);
    module_steps = std::move(steps);
}

void initialize_db() {
    try {
        for (const fs::path& folder : {base::data_dir(), receipts_dir(), product_images_dir(), backups_dir()})
            fs::create_directories(folder);
    } catch (const std::exception&) {
        rethrow_storage_failure(StorageStep::Write);
    }

    ModuleSteps steps;
    {
        std::lock_guard lock(module_steps_mutex);
        steps = module_steps;
    }
    Conn conn = get_conn();
    try {
        // Schema statements are transactional in SQLite: a start-up that
        // fails half-way leaves the file as it was.
        Write tx(conn);
        conn.exec(BASE_SCHEMA_SQL);
        apply_migrations(conn);
        seed_accounts(conn);
        seed_expense_categories(conn);
        if (steps) steps(conn);

        Profile profile = stored_profile(conn);
        if (profile == Profile::Personal) {
            SQLite::Statement q(conn, "UPDATE settings SET value = 'contractor' WHERE key = 'user_profile'");
            q.exec();
            profile = Profile::Contractor;
        }
        seed_profile_chart(conn, profile);
        tx.commit();
    } catch (const std::exception&) {
        rethrow_storage_failure(StorageStep::Write, &conn);
    }
}

}  // namespace pellix::store
