#include "store/db.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/dates.h"
#include "store/backups.h"
#include "support/db_checks.h"
#include "support/temp_data.h"

namespace pellix::store {
namespace {

namespace fs = std::filesystem;

std::string text(SQLite::Database& conn, const std::string& sql) { return conn.execAndGet(sql).getString(); }
// The same single-value read as text() but as a 64-bit integer.
std::int64_t number(SQLite::Database& conn, const std::string& sql) { return conn.execAndGet(sql).getInt64(); }

// Every row of every table, in rowid order, as one text: two databases with
// the same text hold the same data.
std::string dump_all(SQLite::Database& conn) {
    std::string out;
    std::vector<std::string> tables;
    {
        // Lists the schema text of every table and index, leaving out SQLite's own objects.
        // Sorting by name keeps the order stable between runs.
        SQLite::Statement q(conn, "SELECT name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name");
        while (q.executeStep()) {
            out += q.getColumn(0).getString() + ": " + q.getColumn(1).getString() + "\n";
        }
    }
    {
        // Collects the table names whose rows are appended after the schema.
        SQLite::Statement q(conn,
                            "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                            "ORDER BY name");
        while (q.executeStep()) tables.push_back(q.getColumn(0).getString());
    }
    return out + testing::rows_text(conn, tables);
}

// Counts the BEGIN IMMEDIATE statements a connection runs, and can run an
// action just before a chosen one.
struct BeginCounter {
    int begins = 0;
    int act_before = 0;  // 0: never
    std::function<void()> action;

    // Registers on_stmt as the SQLITE_TRACE_STMT callback with this counter as its context. The
    // trace must be removed before the counter is destroyed, as the retry test does.
    void attach(Conn& conn) { sqlite3_trace_v2(conn.getHandle(), SQLITE_TRACE_STMT, &BeginCounter::on_stmt, this); }

    // For SQLITE_TRACE_STMT the fourth argument is the statement's SQL text. The rfind at position
    // 0 is a prefix test. The action runs when the count reaches act_before, which is as that
    // BEGIN starts and before it tries for the lock.
    static int on_stmt(unsigned, void* self_ptr, void*, void* sql_ptr) {
        auto* self = static_cast<BeginCounter*>(self_ptr);
        if (std::string(static_cast<const char*>(sql_ptr)).rfind("BEGIN IMMEDIATE", 0) == 0) {
            ++self->begins;
            if (self->begins == self->act_before && self->action) self->action();
        }
        return 0;
    }
};

// ---------------------------------------------------------------- start-up

using DbStartup = pellix::testing::TempDataDir;

// The data folder is two levels deep and does not exist yet, so start-up has to create the whole
// path.
TEST_F(DbStartup, FreshFolderGetsDatabaseFoldersAndDefaultSettings) {
    const fs::path data = dir() / "nested" / "data";
    base::set_data_dir(data);

    EXPECT_FALSE(is_setup_complete());
    // Checks that is_setup_complete can be asked before any start without creating the database
    // file.
    EXPECT_FALSE(fs::exists(data / "pellix.db")) << "asking must not create the database";

    base::set_fixed_clock("2030-01-02T03:04:05");
    initialize_db();
    EXPECT_TRUE(fs::is_regular_file(data / "pellix.db"));
    for (const char* folder : {"receipts", "product_images", "backups"})
        EXPECT_TRUE(fs::is_directory(data / folder)) << folder;

    Conn conn = get_conn();
    std::vector<std::pair<std::string, std::string>> settings;
    SQLite::Statement q(conn, "SELECT key, value FROM settings ORDER BY key");
    while (q.executeStep()) settings.emplace_back(q.getColumn(0).getString(), q.getColumn(1).getString());
    // Fourteen defaults; setup_complete is not among them, so a fresh database reports setup as
    // not complete.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"enable_bom", "0"},
        {"enable_campaigns", "1"},
        {"enable_deadlines", "1"},
        {"enable_inventory", "1"},
        {"enable_materials", "1"},
        {"enable_personal_budgeting", "0"},
        {"enable_receipts", "1"},
        {"enable_shipments", "1"},
        {"enable_spending_categories", "0"},
        {"enable_subscription_tracking", "0"},
        {"local_tax_rate", "0.0"},
        {"sales_tax_rate", "0.0"},
        {"state_tax_rate", "0.0"},
        {"user_profile", "business"},
    };
    EXPECT_EQ(settings, expected);
    // Each connection from get_conn is expected in WAL mode, with foreign keys on and a 5000 ms
    // busy timeout.
    EXPECT_EQ(text(conn, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(number(conn, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(number(conn, "PRAGMA busy_timeout"), 5000);
    EXPECT_FALSE(is_setup_complete());
}

// Only the exact stored text "1" counts as complete: "true", " 1" and an empty value all count as
// not complete.
TEST_F(DbStartup, SetupCompleteOnlyForOne) {
    initialize_db();
    struct Case {
        const char* stored;
        bool expected;
    };
    static const Case cases[] = {{"1", true}, {"0", false}, {"true", false}, {" 1", false}, {"", false}};
    for (const Case& c : cases) {
        {
            Conn conn = get_conn();
            set_setting(conn, "setup_complete", c.stored);
        }
        EXPECT_EQ(is_setup_complete(), c.expected) << '"' << c.stored << '"';
    }
}

// Both starts run at the same fixed moment, so the refreshed updated_at stamps match. Any other
// difference in the dump would mean the second start changed data.
TEST_F(DbStartup, SecondStartChangesNothing) {
    base::set_fixed_clock("2030-01-02T03:04:05");
    initialize_db();
    std::string before;
    {
        Conn conn = get_conn();
        before = dump_all(conn);
    }
    initialize_db();
    Conn conn = get_conn();
    EXPECT_EQ(dump_all(conn), before);
}

// A second start keeps the owner's values, an empty one and an extra key included, and puts back
// only the deleted default. That makes 14 defaults plus business_name, for 15 rows.
TEST_F(DbStartup, StartKeepsOwnersSettingsAndRestoresMissingDefaults) {
    initialize_db();
    {
        Conn conn = get_conn();
        set_setting(conn, "sales_tax_rate", "8.25");
        set_setting(conn, "enable_bom", "");
        set_setting(conn, "business_name", "Kiln & Co");
        conn.exec("DELETE FROM settings WHERE key = 'enable_receipts'");
    }
    initialize_db();
    Conn conn = get_conn();
    EXPECT_EQ(get_setting(conn, "sales_tax_rate"), "8.25");
    // The stored empty string wins over the default "0": the default applies only when no row
    // exists.
    EXPECT_EQ(get_setting(conn, "enable_bom", "0"), "");
    EXPECT_EQ(get_setting(conn, "business_name"), "Kiln & Co");
    EXPECT_EQ(get_setting(conn, "enable_receipts"), "1");
    EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM settings"), 15);
}

// The start-up profile repair: the legacy value becomes contractor, and the
// stored profile's chart is seeded.
TEST_F(DbStartup, StoredProfileIsRepairedAndItsChartSeeded) {
    struct Case {
        const char* stored;
        const char* after;
        bool contractor_chart;
        bool landlord_chart;
    };
    // "personal" in any case or padding becomes contractor and seeds the contractor chart.
    // "personalized" is not the legacy value, so it is kept as stored and seeds no chart.
    static const Case cases[] = {
        {"personal", "contractor", true, false},        {" Personal ", "contractor", true, false},
        {"landlord", "landlord", false, true},          {"business", "business", false, false},
        {"personalized", "personalized", false, false},
    };
    for (const Case& c : cases) {
        // Each case starts from its own folder, so charts seeded by earlier cases do not carry
        // over.
        base::set_data_dir(dir() / c.stored);
        initialize_db();
        {
            Conn conn = get_conn();
            // A raw UPDATE bypasses set_setting and its profile hook, so only the second start can
            // be what repairs the value and seeds the chart.
            SQLite::Statement q(conn, "UPDATE settings SET value = ? WHERE key = 'user_profile'");
            q.bind(1, c.stored);
            q.exec();
        }
        initialize_db();
        Conn conn = get_conn();
        EXPECT_EQ(get_setting(conn, "user_profile"), c.after) << c.stored;
        EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM accounts WHERE name = 'Expenses:Subcontractor Labor'"),
                  c.contractor_chart ? 1 : 0)
            << c.stored;
        EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM accounts WHERE name = 'Liabilities:Security Deposits Held'"),
                  c.landlord_chart ? 1 : 0)
            << c.stored;
    }
}

// ---------------------------------------------------------------- migrations

// Tables as an older version created them, with a row of data each.
constexpr const char* OLD_LEDGER_AND_ORDERS = R"sql(
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT INTO settings VALUES ('business_name', 'Old Shop');
CREATE TABLE accounts (
    id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT NOT NULL UNIQUE, name TEXT NOT NULL UNIQUE,
    account_type TEXT NOT NULL, parent_id INTEGER REFERENCES accounts (id) ON DELETE SET NULL,
    is_active INTEGER NOT NULL DEFAULT 1, is_system INTEGER NOT NULL DEFAULT 0, notes TEXT,
    created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
INSERT INTO accounts (code, name, account_type, created_at, updated_at) VALUES
    ('1040', 'Assets:Bank:Checking', 'asset', '2020-01-01T00:00:00', '2020-01-01T00:00:00'),
    ('4000', 'Income:Product Sales', 'income', '2020-01-01T00:00:00', '2020-01-01T00:00:00');
CREATE TABLE transactions (
    id INTEGER PRIMARY KEY AUTOINCREMENT, txn_date TEXT NOT NULL, description TEXT, notes TEXT,
    reference_id TEXT, source_module TEXT, source_id INTEGER, created_at TEXT NOT NULL);
INSERT INTO transactions VALUES (1, '2020-02-03', 'Old sale', NULL, 'A-1', 'orders', 1, '2020-02-03T10:00:00');
CREATE TABLE postings (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    transaction_id INTEGER NOT NULL REFERENCES transactions (id) ON DELETE CASCADE,
    account_id INTEGER NOT NULL REFERENCES accounts (id) ON DELETE RESTRICT,
    amount_cents INTEGER NOT NULL, memo TEXT, created_at TEXT NOT NULL);
INSERT INTO postings VALUES (1, 1, 1, 1999, 'cash in', '2020-02-03T10:00:00'),
                            (2, 1, 2, -1999, 'sale', '2020-02-03T10:00:00');
CREATE TABLE orders (id INTEGER PRIMARY KEY AUTOINCREMENT, order_number TEXT NOT NULL UNIQUE,
    order_date TEXT NOT NULL, channel TEXT NOT NULL, created_at TEXT NOT NULL);
INSERT INTO orders VALUES (1, 'A-1', '2020-02-03', 'etsy', '2020-02-03T10:00:00');
CREATE TABLE order_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT, order_id INTEGER NOT NULL REFERENCES orders (id) ON DELETE CASCADE,
    product_id INTEGER, sku_snapshot TEXT NOT NULL, product_name_snapshot TEXT NOT NULL,
    quantity INTEGER NOT NULL, unit_price_cents INTEGER NOT NULL, unit_cost_cents INTEGER NOT NULL,
    taxable INTEGER NOT NULL DEFAULT 1, created_at TEXT NOT NULL);
INSERT INTO order_items VALUES (1, 1, NULL, 'MUG-1', 'Mug', 3, 1999, 700, 1, '2020-02-03T10:00:00');
CREATE TABLE properties (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, notes TEXT);
INSERT INTO properties VALUES (1, 'Elm Street', 'duplex');
CREATE TABLE expenses (id INTEGER PRIMARY KEY AUTOINCREMENT, expense_date TEXT NOT NULL,
    category TEXT NOT NULL, vendor TEXT, amount REAL NOT NULL, created_at TEXT NOT NULL);
INSERT INTO expenses VALUES (1, '2020-03-04', 'Supplies', 'Clay Depot', 42.5, '2020-03-04T09:00:00');
)sql";

// An older materials table without sku, quantity_on_hand, cost_per_unit or supplier, and movements
// without job_id, each holding one row.
constexpr const char* OLD_MATERIALS = R"sql(
CREATE TABLE materials (
    id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT NOT NULL UNIQUE, name TEXT NOT NULL, category TEXT,
    unit_of_measure TEXT, default_unit_cost REAL NOT NULL DEFAULT 0, weighted_avg_qty REAL NOT NULL DEFAULT 0,
    weighted_avg_total_cost REAL NOT NULL DEFAULT 0, vendor TEXT, is_active INTEGER NOT NULL DEFAULT 1,
    notes TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
INSERT INTO materials (id, code, name, default_unit_cost, vendor, created_at, updated_at)
    VALUES (1, 'CLAY', 'Stoneware clay', 1.25, 'Clay Depot', '2020-01-05T00:00:00', '2020-01-05T00:00:00');
CREATE TABLE material_movements (
    id INTEGER PRIMARY KEY AUTOINCREMENT, material_id INTEGER NOT NULL REFERENCES materials (id),
    movement_date TEXT NOT NULL, movement_type TEXT NOT NULL, quantity REAL NOT NULL,
    unit_cost_snapshot REAL, total_cost_cents INTEGER NOT NULL DEFAULT 0, transaction_id INTEGER,
    inventory_movement_id INTEGER, reference TEXT, reason TEXT, counterparty TEXT, notes TEXT,
    created_at TEXT NOT NULL);
INSERT INTO material_movements (id, material_id, movement_date, movement_type, quantity, total_cost_cents, created_at)
    VALUES (1, 1, '2020-01-06', 'receipt', 20, 2500, '2020-01-06T00:00:00');
)sql";

// A query that yields one value, compared as text with the expected string.
struct Check {
    const char* sql;  // one value
    const char* expected;
};

// Checks that hold for every database after start-up, whatever its age.
const Check MIGRATED_SCHEMA[] = {
    {"SELECT type || '|' || \"notnull\" || '|' || quote(dflt_value) FROM pragma_table_info('order_items') "
     "WHERE name = 'returned_qty'",
     "INTEGER|1|'0'"},
    {"SELECT type || '|' || \"notnull\" FROM pragma_table_info('transactions') WHERE name = 'job_id'", "INTEGER|0"},
    {"SELECT \"table\" || '|' || \"to\" || '|' || on_delete FROM pragma_foreign_key_list('transactions') "
     "WHERE \"from\" = 'property_id'",
     "properties|id|SET NULL"},
    {"SELECT group_concat(name || ':' || type || ':' || \"notnull\" || ':' || ifnull(dflt_value, '-'), ' ') FROM "
     "pragma_table_info('materials') WHERE name IN ('sku', 'quantity_on_hand', 'cost_per_unit', 'supplier')",
     "sku:TEXT:0:- quantity_on_hand:REAL:1:0 cost_per_unit:INTEGER:1:0 supplier:TEXT:0:-"},
    {"SELECT group_concat(name || ':' || ifnull(dflt_value, '-'), ' ') FROM pragma_table_info('properties') "
     "WHERE name LIKE 'reserve_%'",
     "reserve_target_cents:0 reserve_monthly_cents:0"},
    {"SELECT COUNT(*) FROM pragma_table_info('expenses') WHERE name = 'job_id'", "1"},
    {"SELECT COUNT(*) FROM pragma_table_info('material_movements') WHERE name = 'job_id'", "1"},
    {"SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type = 'table' AND name IN "
     "('fixed_assets', 'material_movements', 'reserve_entries', 'str_bookings') ORDER BY name)",
     "fixed_assets material_movements reserve_entries str_bookings"},
    {"SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type = 'index' AND name IN "
     "('idx_fixed_assets_account', 'idx_material_movements_material', 'idx_material_movements_transaction', "
     "'idx_material_movements_inventory', 'idx_reserve_entries_property', "
     "'idx_reserve_entries_booking', 'idx_str_bookings_property', 'idx_str_bookings_checkin') ORDER BY name)",
     "idx_fixed_assets_account idx_material_movements_inventory idx_material_movements_material "
     "idx_material_movements_transaction idx_reserve_entries_booking idx_reserve_entries_property "
     "idx_str_bookings_checkin idx_str_bookings_property"},
};

// One older database: the SQL that builds it, and the checks on its own rows after the upgrade.
struct OldDbCase {
    const char* label;
    const char* script;
    std::vector<Check> data;  // the old rows, with their new columns
};

// Prints only the label, which keeps gtest's output for a failed case short.
void PrintTo(const OldDbCase& c, std::ostream* os) { *os << c.label; }

// The month totals are built from the existing postings: the 1999 posting to account 1 fills
// debit_cents and the -1999 posting to account 2 fills credit_cents with its sign kept. Settings
// hold the old business_name plus the 14 defaults. Income:Product Sales keeps id 2, so seeding
// does not renumber existing accounts. New material columns take their defaults, 0 or NULL.
const OldDbCase OLD_DB_CASES[] = {
    {"ledger_orders_rentals",
     OLD_LEDGER_AND_ORDERS,
     {
         {"SELECT txn_date || '|' || description || '|' || reference_id || '|' || quote(job_id) || '|' || "
          "quote(property_id) FROM transactions WHERE id = 1",
          "2020-02-03|Old sale|A-1|NULL|NULL"},
         {"SELECT group_concat(amount_cents || ':' || memo, ' ') FROM postings WHERE transaction_id = 1",
          "1999:cash in -1999:sale"},
         {"SELECT sku_snapshot || '|' || quantity || '|' || returned_qty FROM order_items WHERE id = 1", "MUG-1|3|0"},
         // The month totals are filled from the entries already there.
         {"SELECT group_concat(month || ':' || account_id || ':' || debit_cents || ':' || credit_cents, ' ') "
          "FROM (SELECT * FROM ledger_month_totals ORDER BY account_id)",
          "2020-02:1:1999:0 2020-02:2:0:-1999"},
         {"SELECT name || '|' || notes || '|' || reserve_target_cents || '|' || reserve_monthly_cents "
          "FROM properties WHERE id = 1",
          "Elm Street|duplex|0|0"},
         {"SELECT vendor || '|' || amount || '|' || quote(job_id) FROM expenses WHERE id = 1", "Clay Depot|42.5|NULL"},
         {"SELECT value FROM settings WHERE key = 'business_name'", "Old Shop"},
         {"SELECT COUNT(*) FROM settings", "15"},
         {"SELECT id FROM accounts WHERE name = 'Income:Product Sales'", "2"},
     }},
    {"materials_and_movements",
     OLD_MATERIALS,
     {
         {"SELECT code || '|' || default_unit_cost || '|' || quote(sku) || '|' || quantity_on_hand || '|' || "
          "cost_per_unit || '|' || quote(supplier) FROM materials WHERE id = 1",
          "CLAY|1.25|NULL|0.0|0|NULL"},
         {"SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_materials_sku'", "1"},
         {"SELECT quantity || '|' || total_cost_cents || '|' || quote(job_id) FROM material_movements WHERE id = 1",
          "20.0|2500|NULL"},
     }},
};

class DbMigration : public pellix::testing::TempDataDir, public ::testing::WithParamInterface<OldDbCase> {};

// The old database is written straight to db_path before any start. The loop then starts twice,
// and both the schema and the data checks must hold after each start.
TEST_P(DbMigration, OlderDatabaseGainsColumnsAndKeepsRows) {
    const OldDbCase& c = GetParam();
    {
        // The block closes the old connection before initialize_db opens the file.
        SQLite::Database old(db_path().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        old.exec(c.script);
    }
    // The second start finds nothing left to migrate.
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        ASSERT_NO_THROW(initialize_db());
        Conn conn = get_conn();
        for (const Check& check : MIGRATED_SCHEMA) EXPECT_EQ(text(conn, check.sql), check.expected) << check.sql;
        for (const Check& check : c.data) EXPECT_EQ(text(conn, check.sql), check.expected) << check.sql;
    }
}

INSTANTIATE_TEST_SUITE_P(Db, DbMigration, ::testing::ValuesIn(OLD_DB_CASES),
                         [](const ::testing::TestParamInfo<OldDbCase>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------- settings and catalogue

using DbSettings = pellix::testing::InitializedDb;

// A value beginning with the exact prefix "PXSEC1:" is not returned as text: the default comes
// back instead, or nullopt when there is none. The lower-case prefix is plain text and is returned
// as stored.
TEST_F(DbSettings, GetSetting) {
    struct Case {
        const char* key;
        std::optional<std::string> stored;  // nullopt: no row
        std::optional<std::string> default_value;
        std::optional<std::string> expected;
    };
    static const Case cases[] = {
        {"plain", "abc", "dflt", "abc"},
        {"empty", "", "dflt", ""},
        {"absent_with_default", std::nullopt, "dflt", "dflt"},
        {"absent", std::nullopt, std::nullopt, std::nullopt},
        {"envelope", "PXSEC1:bm90IGEgcmVhbCBlbnZlbG9wZQ==", "dflt", "dflt"},
        {"envelope_no_default", "PXSEC1:", std::nullopt, std::nullopt},
        {"not_an_envelope", "pxsec1:lower case is plain text", "dflt", "pxsec1:lower case is plain text"},
    };
    Conn conn = get_conn();
    for (const Case& c : cases) {
        // A nullopt stored value inserts no row. The keys differ between cases, so the inserts
        // never collide on the settings primary key.
        if (c.stored) {
            SQLite::Statement q(conn, "INSERT INTO settings (key, value) VALUES (?, ?)");
            q.bind(1, c.key);
            q.bind(2, *c.stored);
            q.exec();
        }
        EXPECT_EQ(get_setting(conn, c.key, c.default_value), c.expected) << c.key;
    }
}

// Setting the profile seeds that profile's chart; the value is compared
// trimmed and lower-cased and stored as given.
TEST_F(DbSettings, SetSettingProfileHook) {
    struct Case {
        const char* value;
        bool contractor_chart;
        bool landlord_chart;
    };
    // " Contractor\t" seeds the contractor chart after trimming and lower-casing, while
    // "contractors" matches no profile and seeds nothing. The value itself is stored exactly as
    // given.
    static const Case cases[] = {
        {" Contractor\t", true, false},
        {"LANDLORD", false, true},
        {"contractors", false, false},
        {"business", false, false},
    };
    for (const Case& c : cases) {
        // The case's index in the array names a fresh folder, so each case starts with only the
        // default chart.
        base::set_data_dir(dir() / std::to_string(&c - cases));
        initialize_db();
        Conn conn = get_conn();
        Write tx(conn);
        set_setting(conn, "user_profile", c.value);
        set_setting(conn, "user_profile_note", "contractor");  // another key seeds nothing
        tx.commit();
        EXPECT_EQ(get_setting(conn, "user_profile"), c.value) << c.value;
        EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM accounts WHERE name = 'Expenses:Subcontractor Labor'"),
                  c.contractor_chart ? 1 : 0)
            << c.value;
        EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM accounts WHERE name = 'Liabilities:Security Deposits Held'"),
                  c.landlord_chart ? 1 : 0)
            << c.value;
    }
}

// table_exists must answer only for tables, not indexes. column_exists is false both for an
// unknown column and for an unknown table.
TEST_F(DbSettings, TableAndColumnExist) {
    struct Case {
        const char* table;
        const char* column;  // nullptr: ask about the table
        bool expected;
    };
    static const Case cases[] = {
        {"settings", nullptr, true},           {"transactions", "job_id", true},
        {"transactions", "property_id", true}, {"nope", nullptr, false},
        {"idx_postings_txn", nullptr, false},  // an index is not a table
        {"transactions", "nope", false},       {"nope", "id", false},
    };
    Conn conn = get_conn();
    for (const Case& c : cases) {
        const bool got = c.column ? column_exists(conn, c.table, c.column) : table_exists(conn, c.table);
        EXPECT_EQ(got, c.expected) << c.table << "." << (c.column ? c.column : "");
    }
}

// ---------------------------------------------------------------- write transactions

class DbAtomic : public pellix::testing::InitializedDb {
protected:
    // Adds a scratch table for the transaction tests after the base fixture has started the
    // database.
    void SetUp() override {
        InitializedDb::SetUp();
        get_conn().exec("CREATE TABLE tally (n INTEGER NOT NULL)");
    }
};

// Attempts are counted, not timed: a wrong retry rule shows as a wrong count.
TEST_F(DbAtomic, WriteRetriesOnlyLockedFailures) {
    struct Case {
        const char* label;
        bool already_open;  // the connection itself has an open transaction with a write: a savepoint
        bool held;          // another connection holds the write lock
        int retries;
        int release_before;  // the holder commits just before this attempt (0: never)
        int expected_begins;
        const char* error;  // nullptr: succeeds
    };
    // In held_throughout the three attempts each run BEGIN IMMEDIATE and the last error is
    // rethrown. In released_before_second the holder commits as the second BEGIN starts, so that
    // attempt wins and the count is 2. already_open counts no BEGIN because the nested write uses
    // a savepoint.
    static const Case cases[] = {
        {"uncontended", false, false, 5, 0, 1, nullptr},
        {"held_throughout", false, true, 3, 0, 3, "database is locked"},
        {"held_single_attempt", false, true, 1, 0, 1, "database is locked"},
        {"released_before_second", false, true, 5, 2, 2, nullptr},
        {"released_before_fifth", false, true, 5, 5, 5, nullptr},
        {"already_open", true, false, 5, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A second connection that takes the write lock through its own Write and holds it with an
        // insert.
        Conn holder = get_conn();
        std::optional<Write> holder_tx;
        if (c.held) {
            holder_tx.emplace(holder);
            holder.exec("INSERT INTO tally VALUES (100)");
        }
        Conn conn = get_conn();
        // A zero busy timeout makes each locked BEGIN IMMEDIATE fail at once, so every attempt
        // shows up in the count without waiting.
        conn.exec("PRAGMA busy_timeout = 0");
        if (c.already_open) {
            conn.exec("BEGIN");
            conn.exec("INSERT INTO tally VALUES (7)");
        }
        BeginCounter counter;
        counter.act_before = c.release_before;
        // Commits the holder's write to release the lock; it runs only in the cases that set
        // release_before, all of which hold the lock.
        counter.action = [&] { holder_tx->commit(); };
        counter.attach(conn);

        std::string error;
        try {
            // A zero base delay makes the retries immediate. Snapshot::Skip keeps backups out of
            // this test.
            Write tx(conn, Snapshot::Skip, {.attempts = c.retries, .base_delay_seconds = 0.0});
            EXPECT_TRUE(in_transaction(conn));
            conn.exec("INSERT INTO tally VALUES (1)");
            tx.commit();
        } catch (const SQLite::Exception& e) {
            error = e.what();
        }
        EXPECT_EQ(counter.begins, c.expected_begins);
        EXPECT_EQ(error, c.error ? c.error : "");
        if (c.already_open) {
            // The savepoint's work joined the caller's transaction, which is still open.
            EXPECT_TRUE(in_transaction(conn));
            EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM tally WHERE n = 7"), 1);
            conn.exec("ROLLBACK");
        }
        // Removes the trace before the counter goes out of scope, since the callback holds a
        // pointer to it.
        sqlite3_trace_v2(conn.getHandle(), 0, nullptr, nullptr);
        // An uncommitted holder write is rolled back here, freeing the lock before the cleanup
        // delete and the next case.
        holder_tx.reset();
        conn.exec("DELETE FROM tally");
    }
}

// Each writer reads the tally and writes the next number inside its
// transaction, pausing between the two: only writers that take the lock at
// the start can both succeed and never write the same number.
TEST_F(DbAtomic, TwoWritersAtTheSameMomentBothSucceed) {
    // The latch releases both threads together, so their Writes begin at the same moment.
    std::latch start(2);
    std::vector<std::string> errors(2);
    auto writer = [&](int index) {
        try {
            Conn conn = get_conn();
            start.arrive_and_wait();
            Write tx(conn);
            // The read happens after the lock is taken, so the second writer, which waits on the
            // busy timeout while the first sleeps, sees the first writer's row and writes 2.
            const std::int64_t next = number(conn, "SELECT COALESCE(MAX(n), 0) + 1 FROM tally");
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            SQLite::Statement q(conn, "INSERT INTO tally VALUES (?)");
            q.bind(1, static_cast<std::int64_t>(next));
            q.exec();
            tx.commit();
        } catch (const std::exception& e) {
            // Each thread writes only its own slot, so the vector needs no lock.
            errors[static_cast<size_t>(index)] = e.what();
        }
    };
    std::thread a(writer, 0), b(writer, 1);
    a.join();
    b.join();
    EXPECT_EQ(errors, (std::vector<std::string>{"", ""}));
    Conn conn = get_conn();
    EXPECT_EQ(text(conn, "SELECT group_concat(n, ',') FROM (SELECT n FROM tally ORDER BY n)"), "1,2");
}

// 1 is rolled back because the write is never committed, and 3 is kept. Inside the third outer
// write, the uncommitted inner write undoes only 5, the committed inner 6 joins the outer, and the
// outer commits 4 and 6. In the last block the outer is never committed, so 7 is dropped despite
// the inner commit. Result: 3,4,6.
TEST_F(DbAtomic, WriteRollsBackUnlessCommitted) {
    Conn conn = get_conn();
    {
        Write tx(conn);
        conn.exec("INSERT INTO tally VALUES (1)");
    }
    EXPECT_FALSE(in_transaction(conn));
    {
        Write tx(conn);
        conn.exec("INSERT INTO tally VALUES (3)");
        tx.commit();
    }
    EXPECT_FALSE(in_transaction(conn));
    {
        Write outer(conn);
        conn.exec("INSERT INTO tally VALUES (4)");
        {
            Write inner(conn);  // not committed: only its own row is undone
            conn.exec("INSERT INTO tally VALUES (5)");
        }
        {
            Write inner(conn);
            conn.exec("INSERT INTO tally VALUES (6)");
            inner.commit();
        }
        EXPECT_TRUE(in_transaction(conn));
        outer.commit();
    }
    {
        Write outer(conn);
        Write inner(conn);
        conn.exec("INSERT INTO tally VALUES (7)");
        inner.commit();  // the outer write still decides
    }
    EXPECT_FALSE(in_transaction(conn));
    // A separate connection sees only what was committed.
    Conn other = get_conn();
    EXPECT_EQ(text(other, "SELECT group_concat(n, ',') FROM (SELECT n FROM tally ORDER BY n)"), "3,4,6");
}

// The owner's write takes its snapshot before it begins; a write inside it does not take another.
TEST_F(DbAtomic, SnapshotOnlyForTheOutermostWrite) {
    Conn conn = get_conn();
    // Counts every file in the backups folder.
    auto snapshots = [] { return std::distance(fs::directory_iterator(backups_dir()), fs::directory_iterator()); };
    {
        // The snapshot file already exists once the outer Write is built, before any of its rows
        // are written.
        Write outer(conn, Snapshot::Take);
        EXPECT_EQ(snapshots(), 1);
        conn.exec("INSERT INTO tally VALUES (1)");
        Write inner(conn, Snapshot::Take);
        inner.commit();
        outer.commit();
    }
    EXPECT_EQ(snapshots(), 1);
    // A Write built with no snapshot argument takes no snapshot.
    Write skip(conn);
    EXPECT_EQ(snapshots(), 1);
}

// ---------------------------------------------------------------- snapshots

std::vector<std::string> snapshot_names() {
    std::vector<std::string> names;
    // The error_code form makes a missing backups folder give an empty list instead of throwing.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(backups_dir(), ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string marker_in(const fs::path& db) {
    SQLite::Database snap(db.string(), SQLite::OPEN_READONLY);
    SQLite::Statement q(snap, "SELECT value FROM settings WHERE key = 'marker'");
    return q.executeStep() ? q.getColumn(0).getString() : "<none>";
}

using DbBackup = pellix::testing::InitializedDb;

using DbBackupEmptyFolder = pellix::testing::TempDataDir;

// On an empty folder backup_db neither throws nor creates the database or any snapshot.
TEST_F(DbBackupEmptyFolder, NoDatabaseNoSnapshot) {
    EXPECT_NO_THROW(backup_db());
    EXPECT_FALSE(fs::exists(db_path()));
    EXPECT_TRUE(snapshot_names().empty());
}

// The first snapshot of a second takes the plain stamp name; the second gets a different name with
// the same stem and ending, so it does not overwrite the first. Each file keeps the marker it was
// taken with.
TEST_F(DbBackup, TwoSnapshotsInOneSecondAreBothKept) {
    base::set_fixed_clock("2030-01-02T03:04:05");
    Conn conn = get_conn();
    set_setting(conn, "marker", "first");
    backup_db();
    set_setting(conn, "marker", "second");
    backup_db();

    const std::vector<std::string> names = snapshot_names();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "pellix_20300102_030405.db");
    EXPECT_EQ(names[1].rfind("pellix_20300102_030405", 0), 0u) << names[1];
    EXPECT_TRUE(names[1].ends_with(".db")) << names[1];
    EXPECT_EQ(marker_in(backups_dir() / names[0]), "first");
    EXPECT_EQ(marker_in(backups_dir() / names[1]), "second");
}

// The snapshot holds committed rows still in the write-ahead log and none of
// a write in progress elsewhere.
TEST_F(DbBackup, SnapshotIsAConsistentReadableDatabase) {
    // This connection commits a marker that may still sit only in the write-ahead log.
    Conn keeps_log_open = get_conn();
    set_setting(keeps_log_open, "marker", "committed");
    Conn writer = get_conn();
    // The writer holds an open write with uncommitted changes while backup_db runs, and the
    // snapshot must not include them.
    Write pending(writer);
    set_setting(writer, "marker", "uncommitted");
    writer.exec("DELETE FROM accounts WHERE code = '1000'");

    backup_db();
    const std::vector<std::string> names = snapshot_names();
    ASSERT_EQ(names.size(), 1u);
    const fs::path snap_path = backups_dir() / names[0];
    EXPECT_EQ(marker_in(snap_path), "committed");

    SQLite::Database snap(snap_path.string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(text(snap, "PRAGMA integrity_check"), "ok");
    const std::string per_table =
        "SELECT (SELECT COUNT(*) FROM accounts) || '/' || (SELECT COUNT(*) FROM settings) || '/' || "
        "(SELECT COUNT(*) FROM expense_categories)";
    // The snapshot's row counts match the committed view from a connection that cannot see the
    // pending delete.
    EXPECT_EQ(text(snap, per_table), text(keeps_log_open, per_table));
}

// Each snapshot is taken at its own second, so names sort by age; files that
// are not snapshots are left alone.
TEST_F(DbBackup, PruningKeepsTheNewestRetentionCount) {
    struct Case {
        const char* retention;
        int taken;
        size_t kept;
    };
    // Retention "12" with 14 snapshots keeps the newest 12. "3" is raised to a minimum of 10, so
    // 12 taken leaves 10. "abc" falls back to 100, so 101 taken leaves 100.
    static const Case cases[] = {{"12", 14, 12}, {"3", 12, 10}, {"abc", 101, 100}};
    // Files that do not match the snapshot name pattern, including look-alikes that share the
    // prefix, must survive pruning.
    const std::vector<std::string> bystanders = {"notes.txt", "pellix_manual.txt", "other.db", "pellix_.db-wal"};
    for (const Case& c : cases) {
        fs::remove_all(backups_dir());
        fs::create_directories(backups_dir());
        for (const auto& name : bystanders) std::ofstream(backups_dir() / name) << "keep me";
        {
            Conn conn = get_conn();
            set_setting(conn, "backup_retention", c.retention);
        }
        std::vector<std::string> taken;
        for (int i = 0; i < c.taken; ++i) {
            // The index is split into minute and second, so each snapshot gets its own later
            // second: i=75 gives "0115", a clock of minute 01 second 15, and a name ending
            // "_030115.db".
            const std::string mm_ss = fmt::format("{:02}{:02}", i / 60, i % 60);
            base::set_fixed_clock(fmt::format("2030-01-02T03:{}:{}", mm_ss.substr(0, 2), mm_ss.substr(2)));
            backup_db();
            taken.push_back("pellix_20300102_03" + mm_ss + ".db");
        }
        // The newest snapshots are the last ones taken, so the expected set is the tail of the
        // list plus the bystanders.
        std::vector<std::string> expected(taken.end() - static_cast<std::ptrdiff_t>(c.kept), taken.end());
        expected.insert(expected.end(), bystanders.begin(), bystanders.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(snapshot_names(), expected) << c.retention;
    }
}

TEST_F(DbBackup, RetentionSetting) {
    struct Case {
        std::optional<std::string> stored;
        int expected;
    };
    // A missing, blank or unparseable value gives 100, and trailing text, hex, commas, nan, inf
    // and overflow count as unparseable. Padding is trimmed, a fraction is truncated (12.9 gives
    // 12) and an exponent is accepted (1e3 gives 1000). Values below 10 become 10 (3 and -5), and
    // values above 100000 become 100000.
    static const Case cases[] = {
        {std::nullopt, 100}, {"", 100},          {"  ", 100},    {"12", 12},    {" 15 ", 15},
        {"12.9", 12},        {"3", 10},          {"10", 10},     {"250", 250},  {"1e3", 1000},
        {"100000", 100000},  {"200000", 100000}, {"-5", 10},     {"abc", 100},  {"12abc", 100},
        {"nan", 100},        {"inf", 100},       {"1e999", 100}, {"0x20", 100}, {"1,000", 100},
    };
    for (const Case& c : cases) {
        {
            Conn conn = get_conn();
            // Deleting the row first makes the absent case truly absent rather than left over from
            // the previous case.
            conn.exec("DELETE FROM settings WHERE key = 'backup_retention'");
            if (c.stored) set_setting(conn, "backup_retention", *c.stored);
        }
        EXPECT_EQ(_backup_retention(), c.expected) << (c.stored ? '"' + *c.stored + '"' : "absent");
    }
}

}  // namespace
}  // namespace pellix::store
