#include "store/db.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "settings/crypto.h"
#include "store/charts.h"
#include "store/schema.h"
#include "store/util.h"

namespace pellix::store {

namespace fs = std::filesystem;

namespace {

std::mutex data_dir_mutex;
std::optional<fs::path> chosen_data_dir;

fs::path home_dir() {
    const char* home = std::getenv("HOME");
    return home && *home ? fs::path(home) : fs::temp_directory_path();
}

fs::path expand_user(const std::string& value) {
    if (value == "~") return home_dir();
    if (value.rfind("~/", 0) == 0) return home_dir() / value.substr(2);
    return fs::path(value);
}

bool contains_locked(const std::string& message) { return util::lower(message).find("locked") != std::string::npos; }

struct DefaultSetting {
    const char* key;
    const char* value;
};

constexpr DefaultSetting DEFAULT_SETTINGS[] = {
    {"user_profile", "business"},
    {"sales_tax_rate", "0.0"},
    {"state_tax_rate", "0.0"},
    {"local_tax_rate", "0.0"},
    {"enable_inventory", "1"},
    {"enable_materials", "1"},
    {"enable_receipts", "1"},
    {"enable_shipments", "1"},
    {"enable_campaigns", "1"},
    {"enable_deadlines", "1"},
    {"enable_bom", "0"},
    {"enable_personal_budgeting", "0"},
    {"enable_spending_categories", "0"},
    {"enable_subscription_tracking", "0"},
};

void seed_profile_chart(Conn& conn, const std::string& profile) {
    if (profile == "contractor") seed_contractor_accounts(conn);
    if (profile == "landlord") seed_landlord_accounts(conn);
}

void apply_migrations(Conn& conn) {
    for (const Migration& m : migrations()) {
        if (m.only_if_table && !table_exists(conn, m.only_if_table)) continue;
        bool missing = m.column ? !column_exists(conn, m.table, m.column) : !table_exists(conn, m.table);
        if (missing) conn.exec(m.sql);
    }
}

std::shared_mutex db_file_mutex;
// Set while this thread holds the file whole, so its own connections pass.
thread_local bool holds_db_file = false;

}  // namespace

DbFileShare::DbFileShare() {
    if (!holds_db_file) lock_ = std::shared_lock(db_file_mutex);
}

DbFileExclusive::DbFileExclusive() : lock_(db_file_mutex) { holds_db_file = true; }

DbFileExclusive::~DbFileExclusive() { holds_db_file = false; }

Conn::Conn(const std::string& path, int flags, int busy_timeout_ms)
    : DbFileShare(), SQLite::Database(path, flags, busy_timeout_ms) {}

fs::path data_dir() {
    std::lock_guard lock(data_dir_mutex);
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

fs::path db_path() { return data_dir() / DB_FILENAME; }
fs::path receipts_dir() { return data_dir() / "receipts"; }
fs::path product_images_dir() { return data_dir() / "product_images"; }
fs::path backups_dir() { return data_dir() / "backups"; }

Conn get_conn() {
    fs::create_directories(data_dir());
    Conn conn(db_path().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_FULLMUTEX, 5000);
    conn.exec("PRAGMA foreign_keys = ON");
    conn.exec("PRAGMA journal_mode = WAL");
    conn.exec("PRAGMA busy_timeout = 5000");
    return conn;
}

bool in_transaction(const Conn& conn) { return sqlite3_get_autocommit(conn.getHandle()) == 0; }

WriteTx::~WriteTx() {
    if (conn_ && in_transaction(*conn_)) {
        try {
            conn_->exec("ROLLBACK");
        } catch (...) {
            // Closing the connection discards the transaction anyway.
        }
    }
}

void WriteTx::commit() {
    if (conn_) conn_->exec("COMMIT");
    conn_ = nullptr;
}

WriteTx begin_atomic(Conn& conn, int retries, double base_delay_seconds) {
    std::optional<SQLite::Exception> last_locked;
    for (int attempt = 1; attempt <= retries; ++attempt) {
        try {
            conn.exec("BEGIN IMMEDIATE");
            return WriteTx(conn);
        } catch (const SQLite::Exception& e) {
            if (!contains_locked(e.what())) throw;
            last_locked = e;
            if (attempt < retries) {
                std::this_thread::sleep_for(std::chrono::duration<double>(base_delay_seconds * attempt));
            }
        }
    }
    if (last_locked) throw *last_locked;
    throw SQLite::Exception("database is locked", SQLITE_BUSY);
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
    if (crypto::is_encrypted(value)) {
        auto plain = crypto::try_decrypt(value);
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
    if (key == "user_profile") seed_profile_chart(conn, util::lower(util::trim(value)));
}

bool is_setup_complete() {
    try {
        if (!fs::exists(db_path())) return false;
        Conn conn = get_conn();
        return get_setting(conn, "setup_complete", "0") == "1";
    } catch (...) {
        return false;
    }
}

void seed_default_settings(Conn& conn) {
    SQLite::Statement q(conn, "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO NOTHING");
    for (const auto& d : DEFAULT_SETTINGS) {
        q.bind(1, d.key);
        q.bind(2, d.value);
        q.exec();
        q.reset();
    }
}

void initialize_db() {
    fs::create_directories(data_dir());
    fs::create_directories(receipts_dir());
    fs::create_directories(product_images_dir());
    fs::create_directories(backups_dir());

    Conn conn = get_conn();
    // Schema statements are transactional in SQLite: a start-up that fails
    // half-way leaves the file as it was.
    WriteTx tx = begin_atomic(conn);
    conn.exec(BASE_SCHEMA_SQL);
    apply_migrations(conn);
    seed_accounts(conn);
    seed_expense_categories(conn);
    seed_default_settings(conn);

    std::string profile = util::lower(util::trim(get_setting(conn, "user_profile", "business").value_or("business")));
    if (profile == "personal") {
        SQLite::Statement q(conn, "UPDATE settings SET value = 'contractor' WHERE key = 'user_profile'");
        q.exec();
        profile = "contractor";
    }
    seed_profile_chart(conn, profile);
    tx.commit();
}

}  // namespace pellix::store
