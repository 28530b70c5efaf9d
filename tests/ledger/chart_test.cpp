/*
 * Tests the owner-facing chart-of-accounts calls: creating, renaming, retyping and deactivating
 * accounts, and the checks that refuse bad input. Each test runs on a fresh database behind the
 * ClockedDb fixture. OwnerAccounts holds one connection for the whole test and offers helpers to
 * add an account, post a balanced two-line entry and dump the accounts table as text. Refusals are
 * checked by comparing that dump, and often the snapshot count, before and after the call, so a
 * refused change must write no row and take no snapshot.
 */
#include "ledger/chart.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "ledger/accounting.h"
#include "store/charts.h"
#include "store/db.h"
#include "support/db_checks.h"
#include "support/temp_data.h"

namespace pellix::ledger {
namespace {

using store::Conn;
using testing::account_id;
using testing::rows_text;
using testing::snapshot_count;
using testing::validation_error_of;

constexpr char NOW[] = "2031-07-08T09:10:11";

// The connection is opened only after the base SetUp has prepared the database, and dropped before
// the base TearDown runs; that order is why it sits in an optional rather than a plain member.
class OwnerAccounts : public pellix::testing::ClockedDb<NOW> {
protected:
    void SetUp() override {
        ClockedDb::SetUp();
        conn_.emplace(store::get_conn());
    }
    void TearDown() override {
        conn_.reset();
        ClockedDb::TearDown();
    }
    Conn& conn() { return *conn_; }

    // Creates an account and returns the id read from the "account" record of the reply. The type
    // defaults to expense, so names passed with the default must start under an expense root.
    std::int64_t add(const std::string& code, const std::string& name, const std::string& type = "expense") {
        return create_account(conn(), {.code = code, .name = name, .account_type = type})["account"]["id"]
            .get<std::int64_t>();
    }
    // Posts a two-line entry that debits one account and credits the other by the same amount, so
    // the entry balances. For example, 8400 puts +8400 on debit and -8400 on credit.
    void post(std::int64_t debit, std::int64_t credit, std::int64_t cents) {
        create_transaction_with_postings(conn(),
                                         {.txn_date = "2031-07-01",
                                          .source_module = "journal",
                                          .postings = {{debit, cents, std::nullopt}, {credit, -cents, std::nullopt}}});
    }
    // Text of every row in the accounts table, used to show that a refused call changed nothing.
    std::string accounts() { return rows_text(conn(), {"accounts"}); }

private:
    std::optional<Conn> conn_;
};

TEST_F(OwnerAccounts, AnAddedAccountTakesEntriesAndSurvivesTheNextSeeding) {
    // Creating an account takes exactly one snapshot, counted from here.
    const std::size_t snapshots = snapshot_count();
    // Blanks around the code and name are trimmed and the type is lowercased, as the checks below
    // show. display_name is the last part of the name, after its colon.
    Record r = create_account(
        conn(), {.code = " 6150 ", .name = " Expenses:Utilities ", .account_type = "Expense", .notes = "Power"});
    const Record& a = r["account"];
    EXPECT_TRUE(r["ok"].get<bool>());
    EXPECT_EQ(a["code"], "6150");
    EXPECT_EQ(a["name"], "Expenses:Utilities");
    EXPECT_EQ(a["display_name"], "Utilities");
    EXPECT_EQ(a["account_type"], "expense");
    EXPECT_EQ(a["is_system"], 0);
    EXPECT_EQ(a["balance_cents"], 0);
    EXPECT_EQ(snapshot_count(), snapshots + 1);

    const std::int64_t id = a["id"].get<std::int64_t>();
    // The new account takes an entry at once, and its balance follows it.
    post(id, account_id("Assets:Bank:Checking"), 8400);
    EXPECT_EQ(serialize_account(conn(), id)["balance_cents"], 8400);
    bool listed = false;
    // The new account must appear among the listed rows.
    for (const Record& row : list_accounts_with_balances(conn())) listed = listed || row["id"] == id;
    EXPECT_TRUE(listed);

    // Every chart seeded again (as at the next start, or after a change of
    // profile) leaves the owner's account as it is.
    store::seed_accounts(conn());
    store::seed_contractor_accounts(conn());
    store::seed_landlord_accounts(conn());
    EXPECT_EQ(serialize_account(conn(), id)["name"], "Expenses:Utilities");
    EXPECT_EQ(serialize_account(conn(), id)["code"], "6150");

    // Cost of goods sits under its own root.
    EXPECT_EQ(serialize_account(conn(), add("5150", "COGS:Glaze"))["account_type"], "expense");
}

TEST_F(OwnerAccounts, BadNewAccountsAreRefusedAndWriteNothing) {
    // Takes code 6150 and this name first, so the duplicate-code and duplicate-name cases have
    // something to collide with.
    add("6150", "Expenses:Utilities");
    struct Case {
        const char* code;
        const char* name;
        const char* type;
        const char* message;
    };
    // The root check is case sensitive: "expenses:utilities" fails there, while
    // "Expenses:UTILITIES" passes it and then meets the existing name, which is compared without
    // case. Code 6200 and Expenses:Merchant Fees belong to a seeded account, not to one added
    // here.
    const Case cases[] = {
        {"615", "Expenses:Water", "expense", "code must be four digits, such as 6150."},
        {"61a5", "Expenses:Water", "expense", "code must be four digits, such as 6150."},
        {"", "Expenses:Water", "expense", "code must be four digits, such as 6150."},
        {"6151", "Expenses:Water", "cost", "account_type must be one of: asset, liability, equity, income, expense"},
        {"6151", "", "expense", "name is required"},
        {"6151", "Utilities", "expense", "name must start with \"Expenses:\" or \"COGS:\" for an expense account."},
        {"6151", "Income:Water", "expense", "name must start with \"Expenses:\" or \"COGS:\" for an expense account."},
        {"2100", "Expenses:Loan", "liability", "name must start with \"Liabilities:\" for a liability account."},
        {"6151", "Expenses:", "expense", "Every part of the name needs text, without blanks around it."},
        {"6151", "Expenses::Water", "expense", "Every part of the name needs text, without blanks around it."},
        {"6151", "Expenses: Water", "expense", "Every part of the name needs text, without blanks around it."},
        {"6150", "Expenses:Water", "expense", "Code 6150 is already used by Expenses:Utilities."},
        {"6200", "Expenses:Water", "expense", "Code 6200 is already used by Expenses:Merchant Fees."},
        {"6151", "expenses:utilities", "expense",
         "name must start with \"Expenses:\" or \"COGS:\" for an expense account."},
        {"6151", "Expenses:UTILITIES", "expense", "An account named Expenses:Utilities already exists."},
        {"6151", "Expenses:Merchant Fees", "expense", "An account named Expenses:Merchant Fees already exists."},
    };
    for (const Case& c : cases) {
        // Taken again before each case, so every refusal is compared with the state just before
        // it.
        const std::string before = accounts();
        const std::size_t snapshots = snapshot_count();
        EXPECT_EQ(validation_error_of(
                      [&] { create_account(conn(), {.code = c.code, .name = c.name, .account_type = c.type}); }),
                  c.message)
            << c.code << " " << c.name;
        EXPECT_EQ(accounts(), before) << c.name;
        EXPECT_EQ(snapshot_count(), snapshots) << c.name;
    }
}

// The shipped charts find their accounts by code and by name at every start
// and on a change of profile, so an owner's account may take neither from
// any chart, seeded here yet or not; and the shipped accounts keep their names.
TEST_F(OwnerAccounts, CodesAndNamesOfTheShippedChartsStayTheirs) {
    // The last account of the contractor chart, which this business database
    // does not have: seeded in a write that is rolled back.
    std::string code, name, type;
    {
        store::Write scratch(conn());
        store::seed_contractor_accounts(conn());
        SQLite::Statement q(conn(), "SELECT code, name, account_type FROM accounts ORDER BY id DESC LIMIT 1");
        ASSERT_TRUE(q.executeStep());
        code = q.getColumn(0).getString();
        name = q.getColumn(1).getString();
        type = q.getColumn(2).getString();
    }
    // The rolled-back write must leave no account with that code. The code is therefore free in
    // this database, yet it is still refused below.
    ASSERT_FALSE(conn().execAndGet("SELECT COUNT(*) FROM accounts WHERE code = '" + code + "'").getInt64());

    // Root of the chart account's name, including its colon; for example "Expenses:Spare" gives
    // "Expenses:". Accounts built under this root with the same type pass the root check, which
    // leaves only the shipped-chart rule to refuse them.
    const std::string root = name.substr(0, name.find(':') + 1);
    // An owner account under that root, used to test a rename onto the chart's name.
    const std::int64_t mine = add("9870", root + "Mine", type);
    struct Case {
        const char* label;
        std::function<void()> change;
        std::string message;
    };
    // A code or name from a chart is refused even though it is unused here. A seeded account's
    // rename is refused even to a name that no chart uses.
    const Case cases[] = {
        {"a chart's code", [&] { add(code, root + "Other", type); },
         "Code " + code + " is kept for an account that comes with Pellix; choose another code."},
        {"a chart's name", [&] { add("9871", name, type); },
         name + " is an account that comes with Pellix; choose another name."},
        {"renamed to a chart's name", [&] { update_account(conn(), mine, {.name = name}); },
         name + " is an account that comes with Pellix; choose another name."},
        {"a shipped account renamed",
         [&] { update_account(conn(), account_id("Expenses:Merchant Fees"), {.name = "Expenses:Card Fees"}); },
         "Accounts that come with Pellix keep their names."},
    };
    for (const Case& c : cases) {
        const std::string before = accounts();
        EXPECT_EQ(validation_error_of(c.change), c.message) << c.label;
        EXPECT_EQ(accounts(), before) << c.label;
    }
}

TEST_F(OwnerAccounts, RenameRetypeAndDeactivate) {
    // Checking is seeded with the database as a system account, and it is the target of the
    // system-account refusals.
    const std::int64_t checking = account_id("Assets:Bank:Checking");
    const std::int64_t water = add("6150", "Expenses:Water");
    const std::int64_t spare = add("6160", "Expenses:Spare");
    // Gives water entries and a balance of 500, so its type is locked and it cannot be deactivated
    // yet.
    post(water, checking, 500);

    // A rename keeps the account's entries and its balance.
    Record renamed = update_account(conn(), water, {.name = "Expenses:Water & Sewer"});
    EXPECT_EQ(renamed["account"]["name"], "Expenses:Water & Sewer");
    EXPECT_EQ(renamed["account"]["balance_cents"], 500);
    // Without entries the type may change, with the name under the new root.
    EXPECT_EQ(
        update_account(conn(), spare, {.name = "Income:Spare", .account_type = "income"})["account"]["account_type"],
        "income");
    // A seeded account that is not a system account may be deactivated at zero.
    update_account(conn(), account_id("Assets:Venmo"), {.is_active = false});

    struct Case {
        const char* label;
        std::int64_t id;
        AccountChange change;
        const char* message;
    };
    // A name moved to "Income:" without a type change fails the root rule of the current expense
    // type. An empty change is refused too, rather than treated as doing nothing.
    const Case cases[] = {
        {"system account", checking, {.name = "Assets:Bank:Main"}, "System accounts cannot be changed."},
        {"system deactivated", checking, {.is_active = false}, "System accounts cannot be changed."},
        {"type with entries",
         water,
         {.name = "Income:Water", .account_type = "income"},
         "An account with entries keeps its type."},
        {"name off the root",
         water,
         {.name = "Income:Water"},
         "name must start with \"Expenses:\" or \"COGS:\" for an expense account."},
        {"name taken in another case",
         water,
         {.name = "Expenses:MERCHANT FEES"},
         "An account named Expenses:Merchant Fees already exists."},
        {"balance not zero", water, {.is_active = false}, "Only an account with a zero balance can be deactivated."},
        {"nothing", water, {}, "Nothing to change: send a name, an account_type or is_active."},
    };
    for (const Case& c : cases) {
        const std::string before = accounts();
        const std::size_t snapshots = snapshot_count();
        EXPECT_EQ(validation_error_of([&] { update_account(conn(), c.id, c.change); }), c.message) << c.label;
        EXPECT_EQ(accounts(), before) << c.label;
        EXPECT_EQ(snapshot_count(), snapshots) << c.label;
    }
    // An unknown id raises NotFound rather than a validation error.
    EXPECT_THROW(update_account(conn(), 99999, {.is_active = false}), base::NotFound);

    // Back at zero, it can be deactivated; it leaves the list and takes no entries.
    post(checking, water, 500);
    // Deactivation now succeeds because the balance is 500 - 500 = 0.
    update_account(conn(), water, {.is_active = false});
    for (const Record& row : list_accounts_with_balances(conn())) EXPECT_NE(row["id"], water);
    // The posting call itself refuses an inactive account.
    EXPECT_EQ(validation_error_of([&] { post(water, checking, 100); }),
              "Transactions cannot post to archived accounts.");
}

}  // namespace
}  // namespace pellix::ledger
