#pragma once
// The store: where the database lives, connections, write transactions, the
// key/value settings and start-up schema creation.
//
// Connections run in SQLite's autocommit mode: a single statement is durable
// at once. Every operation that writes more than one statement (or reads then
// writes) opens a Write and commits it; leaving the scope without commit()
// rolls back.

#include <SQLiteCpp/Database.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/files.h"

namespace pellix::store {

// Use of the database file is shared by every connection and taken whole by
// the operations that replace or delete the file (restore, factory reset):
// those wait until open shares are released, and once one of them waits, new
// shares wait behind it, so a steady stream of requests cannot hold it off.
// A thread that already shares the file takes further shares at once (a
// connection opened while another of its own is open): waiting there would
// wait for an exclusive holder that waits for this thread. A share is
// released by the thread that took it.
class DbFileShare {
public:
    // Shares the file, unless this thread holds it whole (then nothing to take).
    DbFileShare();
    ~DbFileShare();
    DbFileShare(DbFileShare&& other) noexcept;
    DbFileShare(const DbFileShare&) = delete;
    DbFileShare& operator=(const DbFileShare&) = delete;
    DbFileShare& operator=(DbFileShare&&) = delete;

private:
    bool held_ = false;
};

// Holds the database file whole for the life of the object. Connections
// opened by the same thread meanwhile pass; every other thread waits. Throws
// std::logic_error when this thread already shares or holds the file, which
// could never be granted.
class DbFileExclusive {
public:
    DbFileExclusive();
    ~DbFileExclusive();
    DbFileExclusive(const DbFileExclusive&) = delete;
    DbFileExclusive& operator=(const DbFileExclusive&) = delete;
};

// How many threads wait to hold the file whole (for tests of the hold).
int _db_file_exclusive_waiting();

// A connection: an SQLite database handle that shares the file while open.
class Conn : private DbFileShare, public SQLite::Database {
public:
    Conn(const std::string& path, int flags, int busy_timeout_ms);
};

inline constexpr std::string_view DB_FILENAME = "pellix.db";

// The folders of the data folder (base::data_dir).
std::filesystem::path db_path();
std::filesystem::path receipts_dir();
std::filesystem::path product_images_dir();
std::filesystem::path backups_dir();

// A new connection to the database of the data folder (created with its
// parents when missing), with foreign keys on, WAL journal and a 5-second
// busy time-out. Each operation opens its own. A storage failure is thrown as
// the Unavailable of rethrow_storage_failure.
Conn get_conn();

// True while a transaction is open on `conn`.
bool in_transaction(const Conn& conn);

// What Pellix was doing when the disk or the folder refused: the first words
// of the owner's message.
enum class StorageStep {
    Write,     // "Pellix cannot write to its data folder"
    Snapshot,  // "Pellix could not save a snapshot before this change"
};

// Call only inside a catch block. When the failure being handled is the
// machine refusing the data folder (disk full, read-only folder, a disk
// error), throws base::Unavailable "{step}: {cause}."
// with that failure nested in it for the log, and no path in the message;
// any other failure is rethrown as it is. SQLite's own code decides, with the
// system error behind it read from `conn` when given.
[[noreturn]] void rethrow_storage_failure(StorageStep step, const Conn* conn = nullptr);

// Whether a write first takes a snapshot the owner can go back to. Every
// write the owner starts takes one; writes of the program's own upkeep skip it.
enum class Snapshot { Skip, Take };

// How often a write start meets a locked database before it gives up: the
// attempt number times `base_delay_seconds` is waited between attempts.
struct Retry {
    int attempts = 5;
    double base_delay_seconds = 0.15;
};

// The one write guard. On a connection with no open transaction it takes the
// snapshot when asked, then begins an immediate transaction (the write lock
// is taken at once); a "locked" failure is retried as `retry` says, any other
// failure is thrown at once, and after the last attempt the locked error is
// thrown. A storage failure, in the snapshot, the begin or the commit, is
// thrown as the Unavailable of rethrow_storage_failure. Inside an open transaction it is a savepoint instead (no
// snapshot: the outer write took it), so an operation can be called on its own or from a caller's write alike. Leaving
// the scope without commit() rolls back the transaction, or only the savepoint's part.
class Write {
public:
    explicit Write(Conn& conn, Snapshot snapshot = Snapshot::Skip, Retry retry = {});
    ~Write();
    Write(const Write&) = delete;
    Write& operator=(const Write&) = delete;
    void commit();

private:
    Conn* conn_;
    std::string savepoint_;  // empty for the outermost write
};

// Schema catalogue helpers for the modules' own schema steps.
bool table_exists(Conn& conn, std::string_view name);
// False when the table is missing.
bool column_exists(Conn& conn, std::string_view table, std::string_view column);

// The stored text of `key`, or `default_value` when there is no row. A stored
// secret envelope that cannot be read also answers `default_value`. An empty
// stored text is returned as the empty text.
std::optional<std::string> get_setting(Conn& conn, std::string_view key,
                                       std::optional<std::string> default_value = std::nullopt);
// Inserts or replaces the value inside the caller's transaction. Setting
// user_profile to contractor or landlord seeds that profile's chart.
void set_setting(Conn& conn, std::string_view key, std::string_view value);

// True only when setup_complete is "1". A missing database, or one without
// its settings yet, is not set up; any other failure is thrown, a storage
// failure as the Unavailable of rethrow_storage_failure.
bool is_setup_complete();

struct DefaultSetting {
    std::string_view key;
    std::string_view value;
};

// Inserts each of `settings` whose key is absent.
void seed_settings(Conn& conn, std::span<const DefaultSetting> settings);

// What runs after the base schema whenever the database is prepared: the
// modules' default settings and schema steps. The process sets it once at
// start-up, before the first initialize_db.
using ModuleSteps = std::function<void(Conn& conn)>;
void set_module_steps(ModuleSteps steps);

// Creates the folders, the base schema, applies migrations, seeds the charts,
// runs the module steps and repairs the legacy profile, in one transaction.
// Idempotent. Runs at start-up and after a restore or factory reset. A
// storage failure is thrown as the Unavailable of rethrow_storage_failure.
void initialize_db();

}  // namespace pellix::store
