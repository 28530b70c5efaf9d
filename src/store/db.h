#pragma once
// The store: where the database lives, connections, write transactions, the
// key/value settings and start-up schema creation.
//
// Connections run in SQLite's autocommit mode: a single statement is durable
// at once. Every operation that writes more than one statement (or reads then
// writes) starts with begin_atomic and commits through the returned guard;
// leaving the scope without commit() rolls back.

#include <SQLiteCpp/Database.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace pellix::store {

// Use of the database file is shared by every connection and taken whole by
// the operations that replace or delete the file (restore, factory reset):
// those wait until open connections close, and a connection opened meanwhile
// waits until the new file is in place.
class DbFileShare {
public:
    // Shares the file, unless this thread holds it whole (then nothing to take).
    DbFileShare();

private:
    std::shared_lock<std::shared_mutex> lock_;
};

// Holds the database file whole for the life of the object. Connections
// opened by the same thread meanwhile pass; every other thread waits.
class DbFileExclusive {
public:
    DbFileExclusive();
    ~DbFileExclusive();
    DbFileExclusive(const DbFileExclusive&) = delete;
    DbFileExclusive& operator=(const DbFileExclusive&) = delete;

private:
    std::unique_lock<std::shared_mutex> lock_;
};

// A connection: an SQLite database handle that shares the file while open.
class Conn : private DbFileShare, public SQLite::Database {
public:
    Conn(const std::string& path, int flags, int busy_timeout_ms);
};

inline constexpr std::string_view DB_FILENAME = "pellix.db";

// The data folder: PELLIX_DATA_DIR ("~" expanded, made absolute) read at first
// use, or the launcher's first candidate when unset. set_data_dir replaces it
// (tests; the launcher sets the variable before anything calls this).
std::filesystem::path data_dir();
void set_data_dir(const std::filesystem::path& dir);
std::filesystem::path db_path();
std::filesystem::path receipts_dir();
std::filesystem::path product_images_dir();
std::filesystem::path backups_dir();

// A new connection to the database of the data folder (created with its
// parents when missing), with foreign keys on, WAL journal and a 5-second
// busy time-out. Each operation opens its own.
Conn get_conn();

// True while a transaction is open on `conn`.
bool in_transaction(const Conn& conn);

// Scoped immediate write transaction: rolls back on destruction unless
// commit() was called.
class WriteTx {
public:
    explicit WriteTx(Conn& conn) : conn_(&conn) {}
    WriteTx(WriteTx&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
    WriteTx(const WriteTx&) = delete;
    WriteTx& operator=(const WriteTx&) = delete;
    WriteTx& operator=(WriteTx&&) = delete;
    ~WriteTx();
    void commit();

private:
    Conn* conn_;
};

// Starts an immediate write transaction (the write lock is taken at once).
// A "locked" failure is retried up to `retries` attempts, waiting
// base_delay x attempt between them; any other failure (for example a
// transaction already open) is thrown at once; after the last attempt the
// remembered locked error is thrown.
WriteTx begin_atomic(Conn& conn, int retries = 5, double base_delay_seconds = 0.15);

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

// True only when setup_complete is "1"; any failure answers false.
bool is_setup_complete();

// Inserts each seeded default setting whose key is absent.
void seed_default_settings(Conn& conn);

// Creates the folders, the base schema, applies migrations, seeds the charts
// and default settings and repairs the legacy profile. Idempotent.
void initialize_db();

}  // namespace pellix::store
