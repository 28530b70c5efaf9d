/*
 * Tests how initialize_db seeds the default chart of accounts and expense categories, and how a
 * later start refreshes or repairs the seeded rows. It also covers the extra charts that a profile
 * change adds through set_setting. The local Account and Category structs mirror table rows field
 * for field; the read helpers fill them and defaulted equality compares whole rows, and the
 * PrintTo overloads make failed comparisons readable. The ChartSeeding fixture pins the clock
 * before each start, so created_at and updated_at show which start wrote a row. ChartRepair feeds
 * the RepairCase table through the same fixture, applying one direct edit of the travel account
 * before a second start.
 */
#include "store/charts.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/dates.h"
#include "store/db.h"
#include "support/temp_data.h"

namespace pellix::store {
namespace {

// The two fixed moments used for the first and any later start; a timestamp equal to one of them
// names the start that wrote it.
constexpr const char* FIRST_START = "2030-01-02T03:04:05";
constexpr const char* SECOND_START = "2030-06-07T08:09:10";

// Mirrors one accounts row. parent_id is empty when the column is NULL. The defaulted operator==
// compares every field, so any column a start changes by mistake fails the comparison.
struct Account {
    std::int64_t id = 0;
    std::string code;
    std::string name;
    std::string account_type;
    std::optional<std::int64_t> parent_id;
    int is_active = 0;
    int is_system = 0;
    std::string notes;
    std::string created_at;
    std::string updated_at;
    bool operator==(const Account&) const = default;
};

// gtest finds this overload by argument-dependent lookup and uses it to print Account values in
// failed expectations.
void PrintTo(const Account& a, std::ostream* os) {
    *os << "{" << a.id << ", " << a.code << ", " << a.name << ", " << a.account_type << ", parent "
        << (a.parent_id ? std::to_string(*a.parent_id) : "null") << ", active " << a.is_active << ", system "
        << a.is_system << ", " << a.notes << ", " << a.created_at << ", " << a.updated_at << "}";
}

// Mirrors one expense_categories row, compared field by field.
struct Category {
    std::int64_t id = 0;
    std::string name;
    std::string parent_name;
    int is_active = 0;
    std::string notes;
    bool operator==(const Category&) const = default;
};

void PrintTo(const Category& c, std::ostream* os) {
    *os << "{" << c.id << ", " << c.name << ", " << c.parent_name << ", active " << c.is_active << ", " << c.notes
        << "}";
}

// The trailing space lets callers append a WHERE or ORDER BY clause directly. The column order
// must match the indexes read_account uses.
constexpr const char* ACCOUNT_COLUMNS =
    "SELECT id, code, name, account_type, parent_id, is_active, is_system, notes, created_at, updated_at "
    "FROM accounts ";

// Reads the statement's current row, which must come from a query built on ACCOUNT_COLUMNS. A NULL
// parent_id column leaves the optional empty.
Account read_account(SQLite::Statement& q) {
    Account a;
    a.id = q.getColumn(0).getInt64();
    a.code = q.getColumn(1).getString();
    a.name = q.getColumn(2).getString();
    a.account_type = q.getColumn(3).getString();
    if (!q.getColumn(4).isNull()) a.parent_id = q.getColumn(4).getInt64();
    a.is_active = q.getColumn(5).getInt();
    a.is_system = q.getColumn(6).getInt();
    a.notes = q.getColumn(7).getString();
    a.created_at = q.getColumn(8).getString();
    a.updated_at = q.getColumn(9).getString();
    return a;
}

// Sorted by id, so element i holds id i+1 whenever the ids are dense.
std::vector<Account> all_accounts(Conn& conn) {
    SQLite::Statement q(conn, std::string(ACCOUNT_COLUMNS) + "ORDER BY id");
    std::vector<Account> out;
    while (q.executeStep()) out.push_back(read_account(q));
    return out;
}

// Returns nullopt when no row matches; the name column is UNIQUE, so at most one row can.
std::optional<Account> account_named(Conn& conn, const std::string& name) {
    SQLite::Statement q(conn, std::string(ACCOUNT_COLUMNS) + "WHERE name = ?");
    q.bind(1, name);
    if (!q.executeStep()) return std::nullopt;
    return read_account(q);
}

// Reads every category row in id order into the local struct.
std::vector<Category> all_categories(Conn& conn) {
    SQLite::Statement q(conn, "SELECT id, name, parent_name, is_active, notes FROM expense_categories ORDER BY id");
    std::vector<Category> out;
    while (q.executeStep()) {
        out.push_back({q.getColumn(0).getInt64(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                       q.getColumn(3).getInt(), q.getColumn(4).getString()});
    }
    return out;
}

// Returns the first column of the first row as an integer, for counts and MAX queries.
std::int64_t scalar(Conn& conn, const char* sql) { return conn.execAndGet(sql).getInt64(); }

// Each start runs at its own fixed moment, so created_at and updated_at tell
// the starts apart.
class ChartSeeding : public pellix::testing::TempDataDir {
protected:
    // Clears the fixed clock before the base teardown, so later tests run on the real clock again.
    void TearDown() override {
        base::set_fixed_clock(std::nullopt);
        TempDataDir::TearDown();
    }
    // Pins the clock and then starts the database, so every timestamp this start writes equals the
    // stamp given.
    static void start_at(const char* stamp) {
        base::set_fixed_clock(stamp);
        initialize_db();
    }
};

// On a fresh database the chart has ids 1 to 55 with no parents, all active and stamped with the
// first start. Eleven of the accounts are system accounts.
TEST_F(ChartSeeding, FreshDatabaseHasDefaultChartInSeedingOrder) {
    start_at(FIRST_START);
    Conn conn = get_conn();

    const std::vector<Account> accounts = all_accounts(conn);
    // ASSERT guards the indexing below, which relies on exactly 55 rows.
    ASSERT_EQ(accounts.size(), 55u);
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        const Account& a = accounts[i];
        // The id equal to the position plus one shows that seeding ran in one order and used no
        // ids beyond the rows it kept.
        EXPECT_EQ(a.id, static_cast<std::int64_t>(i + 1)) << a.name;
        EXPECT_EQ(a.is_active, 1) << a.name;
        EXPECT_EQ(a.parent_id, std::nullopt) << a.name;
        EXPECT_EQ(a.created_at, FIRST_START) << a.name;
        EXPECT_EQ(a.updated_at, FIRST_START) << a.name;
    }
    EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM accounts WHERE is_system = 1"), 11);

    struct Expected {
        std::int64_t id;
        const char* code;
        const char* name;
        const char* account_type;
        int is_system;
        const char* notes;
    };
    // Sample rows picked by id. The id order follows the seeding order, not the code order, as the
    // rows with ids 40 and 41 show.
    const Expected expected[] = {
        {1, "1000", "Assets:Cash", "asset", 1, "Cash on hand."},
        {6, "1040", "Assets:Bank:Checking", "asset", 1, "Primary business checking account."},
        {16, "2020", "Liabilities:Customer Deposits", "liability", 1, "Deposits received for unfulfilled orders."},
        {19, "3100", "Equity:Owner Draws", "equity", 0, "Owner money taken out."},
        {22, "4020", "Income:Sales Returns & Refunds", "income", 0, "Contra-revenue for refunds and returns."},
        {26, "5010", "COGS:Order Packaging", "expense", 1, "Per-order packaging treated as COGS."},
        // Seeded in the chart's order, not by code: 6800 comes before 6660.
        {40, "6800", "Expenses:R&D / Prototypes & QC", "expense", 0, "Test runs, prototypes, and quality control."},
        {41, "6660", "Expenses:Spoilage & Waste", "expense", 0, "Cost of returned stock scrapped or destroyed."},
        {48, "6710", "Expenses:Travel", "expense", 0, "Business travel — transport, lodging, mileage."},
        {55, "4050", "Income:Grants & Crowdfunding", "income", 0, "Grants, Kickstarter, and crowdfunding revenue."},
    };
    for (const Expected& e : expected) {
        // The index e.id - 1 is valid because the loop above proved that the ids are dense.
        const Account& a = accounts[static_cast<std::size_t>(e.id - 1)];
        EXPECT_EQ(a.code, e.code) << e.name;
        EXPECT_EQ(a.name, e.name) << e.name;
        EXPECT_EQ(a.account_type, e.account_type) << e.name;
        EXPECT_EQ(a.is_system, e.is_system) << e.name;
        EXPECT_EQ(a.notes, e.notes) << e.name;
    }

    const std::vector<Category> categories = all_categories(conn);
    // Fourteen default categories; the first and last rows pin the two ends of the seeding order.
    ASSERT_EQ(categories.size(), 14u);
    EXPECT_EQ(categories.front(), (Category{1, "Shipping & Postage", "Operations", 1,
                                            "General postage and shipping not tied to a specific order."}));
    EXPECT_EQ(categories.back(),
              (Category{14, "Equipment Contribution", "Equity", 1, "Personal equipment transferred to the business."}));
}

// A second start must leave every account field and every category row as they were, except that
// each account's updated_at becomes the second stamp.
TEST_F(ChartSeeding, RestartOnlyRefreshesUpdatedAt) {
    start_at(FIRST_START);
    std::vector<Account> expected;
    std::vector<Category> categories_before;
    {
        Conn conn = get_conn();
        expected = all_accounts(conn);
        categories_before = all_categories(conn);
    }
    // The expected state is the first snapshot with only updated_at moved to the second start.
    for (Account& a : expected) a.updated_at = SECOND_START;

    start_at(SECOND_START);
    Conn conn = get_conn();
    EXPECT_EQ(all_accounts(conn), expected);
    EXPECT_EQ(all_categories(conn), categories_before);
}

// Profile switches through the settings hook, in order. Ids must stay dense
// (max id = count): restarts and repeated seeding must not consume ids.
TEST_F(ChartSeeding, ProfileChartsAreAddedAndKept) {
    // Two starts run before the steps, so the checks also cover a database that has already been
    // restarted once.
    start_at(FIRST_START);
    start_at(SECOND_START);

    // Each step names the profile to set, whether to commit, and the account and category totals
    // expected afterwards. A seeded account is looked up by name when one is given.
    struct Step {
        const char* label;
        const char* profile;  // nullptr: restart instead
        bool commit;
        std::int64_t accounts;
        std::int64_t categories;
        const char* new_account;
        int new_account_is_system;
    };
    // The totals trace each step. A rolled-back contractor switch leaves 55/14, so seeding shares
    // the setting's transaction. Contractor adds 10 accounts and 9 categories (65/23). Landlord
    // adds 18 and 11 on top (83/34) and keeps the contractor rows. Switching back to contractor
    // and restarting add nothing. The restart step checks a landlord-only account that is still
    // present.
    const Step steps[] = {
        {"contractor rolled back", "contractor", false, 55, 14, nullptr, 0},
        {"contractor", "contractor", true, 65, 23, "Expenses:Subcontractor Labor", 0},
        {"landlord keeps contractor", "landlord", true, 83, 34, "Liabilities:Security Deposits Held", 1},
        {"contractor again", "contractor", true, 83, 34, "Income:Materials & Parts Billed", 0},
        {"restart", nullptr, true, 83, 34, "Expenses:Legal & Professional (Rental)", 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.label);
        if (s.profile) {
            Conn conn = get_conn();
            // A Write that is not committed rolls back when it goes out of scope, which is how the
            // first step discards both the setting and its seeded rows.
            Write tx(conn);
            set_setting(conn, "user_profile", s.profile);
            if (s.commit) tx.commit();
        } else {
            start_at(SECOND_START);
        }
        Conn conn = get_conn();
        EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM accounts"), s.accounts);
        // MAX(id) equal to COUNT(*) means the ids run from 1 with no gap, so neither a repeated
        // seeding nor a restart took ids for rows it did not keep.
        EXPECT_EQ(scalar(conn, "SELECT MAX(id) FROM accounts"), s.accounts);
        EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM expense_categories"), s.categories);
        EXPECT_EQ(scalar(conn, "SELECT MAX(id) FROM expense_categories"), s.categories);
        if (s.new_account) {
            const std::optional<Account> a = account_named(conn, s.new_account);
            ASSERT_TRUE(a.has_value());
            EXPECT_EQ(a->is_active, 1);
            EXPECT_EQ(a->is_system, s.new_account_is_system);
        }
    }
}

// On a folder where initialize_db never ran, the profile seeders do nothing while either table is
// missing: first both are missing, then only accounts exists. Once both tables exist, landlord
// seeding adds the same 18 accounts and 11 categories that the landlord step above adds.
TEST_F(ChartSeeding, ProfileChartWaitsForBothTables) {
    Conn conn = get_conn();
    EXPECT_NO_THROW(seed_contractor_accounts(conn));
    EXPECT_NO_THROW(seed_landlord_accounts(conn));

    // The same accounts definition as the older schema in the migration tests.
    conn.exec(
        "CREATE TABLE accounts (id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT NOT NULL UNIQUE, "
        "name TEXT NOT NULL UNIQUE, account_type TEXT NOT NULL, "
        "parent_id INTEGER REFERENCES accounts(id) ON DELETE SET NULL, is_active INTEGER NOT NULL DEFAULT 1, "
        "is_system INTEGER NOT NULL DEFAULT 0, notes TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL)");
    seed_contractor_accounts(conn);
    seed_landlord_accounts(conn);
    // No accounts are inserted while expense_categories is still missing, so the seeder checks for
    // both tables before writing to either.
    EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM accounts"), 0);

    conn.exec(
        "CREATE TABLE expense_categories (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, "
        "parent_name TEXT, is_active INTEGER NOT NULL DEFAULT 1, notes TEXT)");
    seed_landlord_accounts(conn);
    EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM accounts"), 18);
    EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM expense_categories"), 11);
}

// The owner (or an older version) changed the travel account directly in the
// database; the next start repairs what seeding owns and keeps the rest.
struct RepairCase {
    const char* label;
    const char* tamper;  // SQL run between the two starts
    // The state the travel account must have after the next start, the total number of accounts,
    // and an optional account that must stay untouched.
    struct {
        const char* code;
        int is_active;
        int is_system;
        std::optional<std::int64_t> parent_id;
        std::int64_t accounts;
        const char* bystander;  // an account that must come out byte for byte unchanged
    } expect;
};

void PrintTo(const RepairCase& c, std::ostream* os) { *os << c.label; }

// In owner_edits_kept the restored notes and account_type are seeding's, while is_active,
// is_system and parent_id keep the owner's edits. renamed_under_its_code finds the row by code
// 6710 and gives it back its name. renumbered finds it by name and gives back code 6710. In
// code_held_by_another_account the inserted row makes 56 accounts.
const RepairCase REPAIR_CASES[] = {
    {"owner_edits_kept",
     "UPDATE accounts SET notes = 'Road trips', account_type = 'asset', is_active = 0, is_system = 1, parent_id = 1 "
     "WHERE name = 'Expenses:Travel'",
     {"6710", 0, 1, 1, 55, nullptr}},
    {"renamed_under_its_code",
     "UPDATE accounts SET name = 'Expenses:Trips', notes = 'Trips' WHERE code = '6710'",
     {"6710", 1, 0, std::nullopt, 55, nullptr}},
    {"renumbered",
     "UPDATE accounts SET code = '6790' WHERE name = 'Expenses:Travel'",
     {"6710", 1, 0, std::nullopt, 55, nullptr}},
    // Neither account can take the other's key: the named account keeps its
    // own code, the holder of the code is left alone.
    {"code_held_by_another_account",
     "UPDATE accounts SET code = '6790', notes = 'Trips' WHERE name = 'Expenses:Travel'; "
     "INSERT INTO accounts (code, name, account_type, is_active, is_system, notes, created_at, updated_at) "
     "VALUES ('6710', 'Expenses:Trips', 'expense', 1, 0, 'Other trips', '2029-01-01T00:00:00', '2029-01-01T00:00:00')",
     {"6790", 1, 0, std::nullopt, 56, "Expenses:Trips"}},
};

// Runs the RepairCase table through ChartSeeding's clocked starts.
class ChartRepair : public ChartSeeding, public ::testing::WithParamInterface<RepairCase> {};

TEST_P(ChartRepair, NextStartRestoresSeededTexts) {
    const RepairCase& c = GetParam();
    const auto& want = c.expect;
    start_at(FIRST_START);
    std::int64_t travel_id = 0;
    std::optional<Account> bystander;
    {
        Conn conn = get_conn();
        // value() throws if the seeded travel account is missing. Its id is kept to prove that the
        // repair updates the same row rather than inserting a new one.
        travel_id = account_named(conn, "Expenses:Travel").value().id;
        conn.exec(c.tamper);
        // The bystander is read after the edit, so the state that must survive is the edited one.
        if (want.bystander) bystander = account_named(conn, want.bystander);
    }

    // ASSERT_NO_THROW fails the case if the repair itself throws, for example on the code that
    // another account already holds.
    ASSERT_NO_THROW(start_at(SECOND_START));
    Conn conn = get_conn();
    const std::optional<Account> travel = account_named(conn, "Expenses:Travel");
    ASSERT_TRUE(travel.has_value());
    // The expected row keeps its original id, created_at from the first start and updated_at from
    // the second. The name, account_type and notes are the seeded ones, while code, flags and
    // parent come from the case.
    EXPECT_EQ(*travel,
              (Account{travel_id, want.code, "Expenses:Travel", "expense", want.parent_id, want.is_active,
                       want.is_system, "Business travel — transport, lodging, mileage.", FIRST_START, SECOND_START}));
    EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM accounts"), want.accounts);
    if (want.bystander) {
        ASSERT_TRUE(bystander.has_value());
        EXPECT_EQ(account_named(conn, want.bystander), bystander);
    }
}

// Each case's label becomes the test name suffix; the labels use only letters and underscores.
INSTANTIATE_TEST_SUITE_P(Charts, ChartRepair, ::testing::ValuesIn(REPAIR_CASES),
                         [](const ::testing::TestParamInfo<RepairCase>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
}  // namespace pellix::store
