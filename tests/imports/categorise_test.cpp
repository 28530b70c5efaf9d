/*
 * Tests the import categoriser end to end on a seeded database: the label and confidence helpers,
 * the Suggester that picks a category for a bank line, posting one queue row as a ledger entry,
 * bulk-accepting suggestions, and finding transfer pairs. The fixture stages pending rows straight
 * into imported_raw_data, sets the user profile setting, and writes vendor rules through
 * _remember_vendor_rule inside a write transaction, so each test controls every input the
 * functions read. Suggestions are checked in precedence order: a remembered vendor rule, then
 * keyword rules, then a fallback account. Posting tests also count the .db files in the backups
 * folder to tell whether a snapshot was taken.
 */
#include "imports/categorise.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/dates.h"
#include "imports/importer.h"
#include "store/db.h"
#include "support/db_checks.h"
#include "support/temp_data.h"

namespace pellix::imports {
namespace {

using testing::account_id;

namespace fs = std::filesystem;

// Only the first segment is cut, so "Assets:Bank:Checking" keeps "Bank:Checking", while the Equity
// name comes back whole. A confidence word outside high, medium and low ranks as medium.
TEST(CategoriseText, CleanAccountLabelAndConfidence) {
    EXPECT_EQ(_clean_account_label("Expenses:Vehicle & Fuel"), "Vehicle & Fuel");
    EXPECT_EQ(_clean_account_label("COGS:Job Materials & Parts"), "Job Materials & Parts");
    EXPECT_EQ(_clean_account_label("Personal:Groceries"), "Groceries");
    EXPECT_EQ(_clean_account_label("Assets:Bank:Checking"), "Bank:Checking");
    EXPECT_EQ(_clean_account_label("Equity:Owner Draws"), "Equity:Owner Draws");
    EXPECT_EQ(_confidence_rank("high"), 3);
    EXPECT_EQ(_confidence_rank("medium"), 2);
    EXPECT_EQ(_confidence_rank("low"), 1);
    EXPECT_EQ(_confidence_rank("sure"), 2);
}

class Categorise : public testing::InitializedDb {
protected:
    void set_profile(const std::string& profile) {
        auto conn = store::get_conn();
        store::set_setting(conn, "user_profile", profile);
    }
    void exec(const std::string& sql) {
        auto conn = store::get_conn();
        conn.exec(sql);
    }
    // SQLite gives 1 or 0 for a comparison such as status = 'posted', so this also serves as a
    // yes/no check.
    std::int64_t scalar(const std::string& sql) {
        auto conn = store::get_conn();
        return conn.execAndGet(sql).getInt64();
    }
    // A pending queue row as a feed or upload stages it.
    std::int64_t stage(const std::string& source, const std::string& date, std::int64_t cents,
                       const std::string& description, const std::string& detail = "csv") {
        auto conn = store::get_conn();
        SQLite::Statement q(conn,
                            "INSERT INTO imported_raw_data (source, source_detail, raw_json_payload, external_date, "
                            "external_id, external_type, amount_cents, status, created_at) "
                            "VALUES (?, ?, ?, ?, ?, 'csv_row', ?, 'pending', '2024-01-01T00:00:00')");
        q.bind(1, source);
        q.bind(2, detail);
        // The payload has the Date and Description keys of an uploaded CSV row.
        q.bind(3, Record{{"Date", date}, {"Description", description}}.dump());
        q.bind(4, date);
        // staged_ counts up across the test, so each staged row gets its own external_id, for
        // example "ext-1" then "ext-2".
        q.bind(5, "ext-" + std::to_string(++staged_));
        q.bind(6, static_cast<std::int64_t>(cents));
        q.exec();
        // The new row's rowid, which the posting functions take as the row id.
        return conn.getLastInsertRowid();
    }
    // A new Suggester on a fresh connection for each call, so rule and account changes made
    // between calls are read again.
    Record suggest(const std::string& source, const std::string& description, std::int64_t cents) {
        auto conn = store::get_conn();
        return Suggester(conn).suggest(source, description, cents);
    }
    // The rule is written inside a store::Write and committed before the connection goes out of
    // scope.
    void remember(const std::string& source, const std::string& description, std::optional<std::int64_t> account_id) {
        auto conn = store::get_conn();
        store::Write tx(conn);
        _remember_vendor_rule(conn, source, description, account_id);
        tx.commit();
    }
    // Counts only .db files in dir()/backups; directory_iterator throws if that folder does not
    // exist.
    size_t snapshots() {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(dir() / "backups")) n += e.path().extension() == ".db";
        return n;
    }
    int staged_ = 0;
};

TEST_F(Categorise, KeywordSuggestionsForContractors) {
    set_profile("contractor");
    struct Case {
        const char* description;
        std::int64_t cents;
        // The fallback account also depends on the sign: money out falls back to Uncategorized,
        // money in (the 12-cent interest) to Other Income, and a zero amount gets nothing.
        const char* label;  // nullptr: no suggestion
        const char* reason;
        const char* confidence;
    };
    static const Case cases[] = {
        {"SHELL OIL 1234", -4000, "Vehicle & Fuel", "keyword", "medium"},
        {"Home Depot Rental", -9000, "Job Materials & Parts", "keyword", "medium"},  // rule order decides
        {"United Rentals", -9000, "Equipment & Tool Rental", "keyword", "medium"},
        {"Mobile Deposit", 50000, "Services & Commissions", "keyword", "medium"},
        {"BP", -3000, "Uncategorized", "fallback", "low"},  // "bp " needs its blank
        {"bp station", -3000, "Vehicle & Fuel", "keyword", "medium"},
        {"Interest earned", 12, "Other Income", "fallback", "low"},
        {"Zelle from Sam", 10000, "Services & Commissions", "keyword", "medium"},
        {"Mystery", -100, "Uncategorized", "fallback", "low"},
        {"Shell", 0, nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        Record s = suggest("Bank", c.description, c.cents);
        if (!c.label) {
            EXPECT_TRUE(s.is_null()) << c.description;
            continue;
        }
        ASSERT_TRUE(s.is_object()) << c.description;
        EXPECT_EQ(s["label"], c.label) << c.description;
        EXPECT_EQ(s["reason"], c.reason) << c.description;
        EXPECT_EQ(s["confidence"], c.confidence) << c.description;
        // Only remembered suggestions carry vendor_key; keyword and fallback ones leave it out.
        EXPECT_FALSE(s.contains("vendor_key")) << c.description;
    }
    // The label drops the "COGS:" prefix, but id still names the full account.
    EXPECT_EQ(suggest("Bank", "Home Depot", -100)["id"], account_id("COGS:Job Materials & Parts"));

    // A rule whose account is archived is passed over; the search goes on.
    exec("UPDATE accounts SET is_active = 0 WHERE name = 'COGS:Job Materials & Parts'");
    EXPECT_EQ(suggest("Bank", "Home Depot Rental", -9000)["label"], "Equipment & Tool Rental");
    exec("UPDATE accounts SET is_active = 0 WHERE name = 'Expenses:Uncategorized'");
    // With the fallback account archived too, no step has an active account left, so the answer is
    // null rather than an error.
    EXPECT_TRUE(suggest("Bank", "Mystery", -100).is_null());
}

TEST_F(Categorise, OnlyContractorAndPersonalProfilesGetSuggestions) {
    for (const char* profile : {"business", "landlord"}) {
        set_profile(profile);
        EXPECT_TRUE(suggest("Bank", "SHELL OIL", -100).is_null()) << profile;
        // This rule is still stored when the loop ends; the personal check below finds it by
        // source "Bank" and "SHELL OIL".
        remember("Bank", "SHELL OIL", account_id("Expenses:Bank Fees"));
        EXPECT_TRUE(suggest("Bank", "SHELL OIL", -100).is_null()) << profile;
    }
    set_profile("personal");
    // The personal chart is not seeded here; the personal labels name no account.
    EXPECT_TRUE(suggest("Bank", "Netflix", -1599).is_null());
    // Under personal, a remembered rule still answers even though no keyword label resolves to an
    // account.
    EXPECT_EQ(suggest("Bank", "SHELL OIL", -100)["reason"], "remembered");
}

TEST_F(Categorise, RememberedVendorsComeFirst) {
    set_profile("contractor");
    const auto fees = account_id("Expenses:Bank Fees");
    const auto fuel = account_id("Expenses:Vehicle & Fuel");
    const auto office = account_id("Expenses:Office Supplies");
    // A fixed clock makes created_at, updated_at and last_used_at exact strings to compare.
    base::set_fixed_clock("2024-01-01T10:00:00");
    remember("Chase", "POS SHELL OIL 1234", fees);
    Record s = suggest("Chase", "SHELL OIL #99", -100);
    EXPECT_EQ(s, (Record{{"id", fees},
                         {"label", "Bank Fees"},
                         {"reason", "remembered"},
                         {"confidence", "high"},
                         {"vendor_key", "shell oil"}}));
    // The rule was stored under "Chase", so an "Amex" line falls through to the keyword rules.
    EXPECT_EQ(suggest("Amex", "SHELL OIL", -100)["reason"], "keyword") << "another source's rule does not apply";

    // An empty source stores a rule that any source may use.
    remember("", "Shell Oil", office);  // any source
    EXPECT_EQ(suggest("Amex", "SHELL OIL", -100)["id"], office);
    EXPECT_EQ(suggest("Chase", "SHELL OIL", -100)["id"], fees) << "the source's own rule before the general one";
    EXPECT_EQ(suggest("", "SHELL OIL", -100)["id"], office);

    // Reinforcing: label and account replaced, usage counted, created_at kept.
    base::set_fixed_clock("2024-02-01T10:00:00");
    // "POS SHELL OIL 1234" and "SHELL OIL 5678" reduce to one key, as the single Chase row read
    // back below shows.
    remember("Chase", "SHELL OIL 5678", fuel);
    {
        auto conn = store::get_conn();
        SQLite::Statement q(conn,
                            "SELECT vendor_label, expense_account_id, usage_count, created_at, updated_at, "
                            "last_used_at, is_active FROM vendor_memory_rules WHERE source = 'Chase'");
        ASSERT_TRUE(q.executeStep());
        EXPECT_EQ(q.getColumn(0).getString(), "SHELL OIL 5678");
        EXPECT_EQ(q.getColumn(1).getInt64(), fuel);
        // usage_count goes from 1 to 2, created_at keeps the January clock, and both later
        // timestamps take the February clock.
        EXPECT_EQ(q.getColumn(2).getInt64(), 2);
        EXPECT_EQ(q.getColumn(3).getString(), "2024-01-01T10:00:00");
        EXPECT_EQ(q.getColumn(4).getString(), "2024-02-01T10:00:00");
        EXPECT_EQ(q.getColumn(5).getString(), "2024-02-01T10:00:00");
        EXPECT_FALSE(q.executeStep()) << "one rule per source and key";
    }
    EXPECT_EQ(suggest("Chase", "SHELL OIL", -100)["id"], fuel);

    // The source's own rule wins even when the general one is used more.
    exec("DELETE FROM vendor_memory_rules");
    // Rows go in directly so usage counts and last_used_at can be set. The general rule is stored
    // under source '*'.
    exec(
        "INSERT INTO vendor_memory_rules (source, vendor_key, vendor_label, expense_account_id, usage_count, "
        "created_at, updated_at, last_used_at) VALUES "
        "('*', 'acme', 'a', " +
        std::to_string(fees) +
        ", 9, 'x', 'x', '2024-05-01'),"
        "('Chase', 'acme', 'a', " +
        std::to_string(fuel) +
        ", 1, 'x', 'x', '2024-01-01'),"
        "('Amex', 'acme', 'a', " +
        std::to_string(office) + ", 20, 'x', 'x', '2024-06-01')");
    // Chase's own rule (usage 1) beats the general one (usage 9). Amex's rule (usage 20) is never
    // considered for Chase.
    EXPECT_EQ(suggest("Chase", "ACME", -1)["id"], fuel);
    // "Visa Card" has no rule of its own, so the '*' rule answers, not Amex's busier one.
    EXPECT_EQ(suggest("Visa Card", "ACME", -1)["id"], fees);

    // A rule that is inactive or whose account is gone drops out.
    exec("UPDATE vendor_memory_rules SET is_active = 0 WHERE vendor_key = 'acme'");
    // "ACME" matches no keyword, so with its rules out of play only the fallback remains.
    EXPECT_EQ(suggest("Chase", "ACME", -1)["reason"], "fallback");
    exec("UPDATE vendor_memory_rules SET is_active = 1, expense_account_id = NULL WHERE vendor_key = 'acme'");
    EXPECT_EQ(suggest("Chase", "ACME", -1)["reason"], "fallback");

    // Once digits and "#" are dropped, "1234 #" leaves an empty key; a missing account also stores
    // nothing. The count checks both keys.
    remember("Chase", "1234 #", fees);  // no vendor text: nothing is remembered
    remember("Chase", "Somebody", std::nullopt);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM vendor_memory_rules WHERE vendor_key IN ('', 'somebody')"), 0);
}

TEST_F(Categorise, PostingOneRow) {
    const auto checking = account_id("Assets:Bank:Checking");
    const auto fees = account_id("Expenses:Bank Fees");
    const auto row = stage("Chase", "2024-03-05", -2500, "MONTHLY SERVICE FEE 0324");
    // The clock fixes processed_at, which the queue row check below compares exactly.
    base::set_fixed_clock("2024-03-20T12:00:00");

    // The amount is taken from the staged row, not passed in: -2500 out of the bank credits
    // Checking -2500 and debits Bank Fees +2500.
    Record result = post_import_row(row, "Assets:Bank:Checking", fees, "Service fee", std::nullopt);
    ASSERT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["category_label"], "Bank Fees");
    // No profile is set in this test, and the result reports "business".
    EXPECT_EQ(result["user_profile"], "business");
    EXPECT_EQ(result["is_transfer"], false);
    Record txn = result["transaction"];
    EXPECT_EQ(txn["txn_date"], "2024-03-05");
    EXPECT_EQ(txn["description"], "Service fee");
    EXPECT_EQ(txn["reference_id"], std::to_string(row));
    EXPECT_EQ(txn["source_module"], "reconcile");
    EXPECT_EQ(txn["source_id"], row);
    ASSERT_EQ(txn["postings"].size(), 2u);
    EXPECT_EQ(txn["postings"][0]["account_id"], checking);
    EXPECT_EQ(txn["postings"][0]["amount_cents"], -2500);
    EXPECT_EQ(txn["postings"][1]["account_id"], fees);
    EXPECT_EQ(txn["postings"][1]["amount_cents"], 2500);
    // With no memo given, the typed description "Service fee" fills the bank posting's memo.
    EXPECT_EQ(txn["postings"][0]["memo"], "Service fee") << "no memo: the description";
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM imported_raw_data WHERE id = " + std::to_string(row) +
                     " AND status = 'posted' AND processed_at = '2024-03-20T12:00:00' AND linked_transaction_id = " +
                     txn["id"].dump()),
              1);
    // The call omits the last argument and one snapshot appears; the later tests pass false and
    // get none.
    EXPECT_EQ(snapshots(), 1u);
    // The owner's choice is remembered under the row's own vendor text.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM vendor_memory_rules WHERE source = 'Chase' AND vendor_key = "
                     "'monthly service fee' AND vendor_label = 'MONTHLY SERVICE FEE 0324' AND expense_account_id = " +
                     std::to_string(fees)),
              1);

    // The row is now posted, so a second post is refused and the transaction count stays at 1.
    EXPECT_EQ(post_import_row(row, "Assets:Bank:Checking", fees, "Again"),
              (Record{{"ok", false}, {"error", "Import row not found or already processed."}}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM transactions"), 1);
}

TEST_F(Categorise, TwoPostsOfOneRowWriteOneEntry) {
    const auto fees = account_id("Expenses:Bank Fees");
    const auto row = stage("Chase", "2024-03-05", -2500, "Fee");
    Record answers[2];
    // Each thread writes only its own slot of answers, and both are joined before the slots are
    // read.
    std::thread a([&] { answers[0] = post_import_row(row, "Assets:Bank:Checking", fees, "Fee", std::nullopt, false); });
    std::thread b([&] { answers[1] = post_import_row(row, "Assets:Bank:Checking", fees, "Fee", std::nullopt, false); });
    a.join();
    b.join();
    // Exactly one post may win: ok must differ between the two answers.
    EXPECT_NE(answers[0]["ok"], answers[1]["ok"]) << answers[0].dump() << answers[1].dump();
    const Record& refused = answers[0]["ok"] == true ? answers[1] : answers[0];
    EXPECT_EQ(refused["error"], "Import row not found or already processed.");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM transactions"), 1);
}

TEST_F(Categorise, PostingMoneyInAndMemo) {
    const auto contributions = account_id("Equity:Owner Contributions");
    const auto row = stage("Chase", "2024-03-06", 100000, "Transfer from owner");
    // A memo of only blanks is passed here; the check below concerns the amounts.
    Record result = post_import_row(row, "Assets:Bank:Checking", contributions, "Owner money", "  ", false);
    ASSERT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["category_label"], "Owner Contributions");
    // Money in reverses the signs: +100000 on the bank and -100000 on the equity account.
    EXPECT_EQ(result["transaction"]["postings"][0]["amount_cents"], 100000) << "a deposit debits the bank";
    EXPECT_EQ(result["transaction"]["postings"][1]["amount_cents"], -100000) << "and credits equity";
    EXPECT_EQ(snapshots(), 0u) << "no snapshot when asked not to";

    const auto second = stage("Chase", "2024-03-07", -500, "Parts");
    Record with_memo = post_import_row(second, "Assets:Bank:Checking", account_id("COGS:Product COGS"), "Parts",
                                       std::string("for job 12"), false);
    EXPECT_EQ(with_memo["transaction"]["postings"][1]["memo"], "for job 12");
    // category_label does not follow _clean_account_label: this account gets "COGS: Product COGS",
    // and the equity account above loses its prefix.
    EXPECT_EQ(with_memo["category_label"], "COGS: Product COGS");
}

TEST_F(Categorise, PostingRefusalsLeaveTheRowPending) {
    const auto checking = account_id("Assets:Bank:Checking");
    const auto row = stage("Chase", "2024-03-05", -2500, "Fee");
    // Savings is archived so that it counts as missing, both as a bank and as a category.
    exec("UPDATE accounts SET is_active = 0 WHERE name = 'Assets:Bank:Savings'");
    struct Case {
        const char* bank;
        std::int64_t category;
        std::string error;
    };
    // These cover, in order: the same account on both sides, an unknown bank name, an archived
    // bank, an unknown category id, an archived category, and an inventory asset account.
    const Case cases[] = {
        {"Assets:Bank:Checking", checking, "Transactions need at least two different accounts."},
        {"Assets:Bank:Chequing", account_id("Expenses:Bank Fees"), "Bank account not found: Assets:Bank:Chequing"},
        {"Assets:Bank:Savings", account_id("Expenses:Bank Fees"), "Bank account not found: Assets:Bank:Savings"},
        {"Assets:Bank:Checking", 9999, "Category account not found: 9999"},
        {"Assets:Bank:Checking", account_id("Assets:Bank:Savings"),
         "Category account not found: " + std::to_string(account_id("Assets:Bank:Savings"))},
        {"Assets:Bank:Checking", account_id("Assets:Finished Goods Inventory"),
         "Inventory asset accounts require a quantity-tracked inventory or material receiving workflow."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(post_import_row(row, c.bank, c.category, "Fee", std::nullopt, false),
                  (Record{{"ok", false}, {"error", c.error}}))
            << c.bank << " / " << c.category;
    }
    EXPECT_EQ(post_import_row(9999, "Assets:Bank:Checking", checking, "Fee")["error"],
              "Import row not found or already processed.");
    // A zero amount passes every account check but is refused when the entry is built.
    exec("UPDATE imported_raw_data SET amount_cents = 0 WHERE id = " + std::to_string(row));
    EXPECT_EQ(post_import_row(row, "Assets:Bank:Checking", account_id("Expenses:Bank Fees"), "Fee", std::nullopt,
                              false)["error"],
              "Transactions cannot contain zero-amount postings.");
    // After all the refusals the one row is still pending, and nothing was written to transactions
    // or vendor rules.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM imported_raw_data WHERE status = 'pending'"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM transactions"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM vendor_memory_rules"), 0) << "a refused post remembers nothing";
}

TEST_F(Categorise, BulkAcceptPostsConfidentSuggestions) {
    // The profile is unset here, and bulk accept is refused outright.
    EXPECT_EQ(accept_suggested_imports(),
              (Record{{"ok", false}, {"error", "Bulk accept is available in contractor mode."}}));
    set_profile("contractor");
    const auto fuel_row = stage("Chase", "2024-03-01", -4000, "SHELL OIL 1234");
    const auto income_row = stage("Chase", "2024-03-02", 90000, "Client payment");
    const auto unknown_row = stage("Chase", "2024-03-03", -700, "Mystery");
    const auto remembered_row = stage("Chase", "2024-03-04", -1500, "Acme Staples");
    // The rule is remembered after staging; suggestions are computed at accept time, so it still
    // applies to remembered_row.
    remember("Chase", "Acme Staples", account_id("Expenses:Bank Fees"));

    // Only the remembered row is high, so one posts. With no bank named, the batch uses
    // Assets:Bank:Checking.
    Record high = accept_suggested_imports(std::nullopt, "high");
    EXPECT_EQ(high, (Record{{"ok", true},
                            {"posted", 1},
                            {"skipped", 0},
                            {"errors", Record::array()},
                            {"bank_account", "Assets:Bank:Checking"}}));
    EXPECT_EQ(snapshots(), 1u);
    EXPECT_EQ(scalar("SELECT status = 'posted' FROM imported_raw_data WHERE id = " + std::to_string(remembered_row)),
              1);

    // The bank name is trimmed. An unknown confidence word counts as medium, matching
    // _confidence_rank, so the fuel and income rows post and the fallback row stays.
    Record medium = accept_suggested_imports(std::string("  Assets:Cash "), "unknown-means-medium");
    EXPECT_EQ(medium["posted"], 2);
    EXPECT_EQ(medium["bank_account"], "Assets:Cash");
    EXPECT_EQ(snapshots(), 2u) << "one snapshot per batch";
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM imported_raw_data WHERE id = " + std::to_string(unknown_row) +
                     " AND status = 'pending'"),
              1);
    {
        auto conn = store::get_conn();
        // Postings come in id order: the bank side first, then the category, with the row's own
        // description on the entry.
        SQLite::Statement q(conn,
                            "SELECT t.description, p.amount_cents, a.name FROM transactions t JOIN postings p ON "
                            "p.transaction_id = t.id JOIN accounts a ON a.id = p.account_id WHERE t.source_id = ? "
                            "ORDER BY p.id");
        q.bind(1, static_cast<std::int64_t>(fuel_row));
        ASSERT_TRUE(q.executeStep());
        EXPECT_EQ(q.getColumn(0).getString(), "SHELL OIL 1234");
        EXPECT_EQ(q.getColumn(2).getString(), "Assets:Cash");
        ASSERT_TRUE(q.executeStep());
        EXPECT_EQ(q.getColumn(1).getInt64(), 4000);
        EXPECT_EQ(q.getColumn(2).getString(), "Expenses:Vehicle & Fuel");
    }
    EXPECT_EQ(scalar("SELECT status = 'posted' FROM imported_raw_data WHERE id = " + std::to_string(income_row)), 1);

    Record low = accept_suggested_imports(std::nullopt, "low");
    EXPECT_EQ(low["posted"], 1) << "the fallback posts only at low";
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM imported_raw_data WHERE status = 'pending'"), 0);
    // With no pending rows left, the call posts nothing and the snapshot count below stays at 3.
    EXPECT_EQ(accept_suggested_imports(std::nullopt, "low")["posted"], 0);
    EXPECT_EQ(snapshots(), 3u) << "no snapshot when there is nothing to post";
}

TEST_F(Categorise, BulkAcceptSkipsFailingRowsAndGoesOn) {
    set_profile("contractor");
    const auto bad = stage("Chase", "2024-03-05", -100, "Old Vendor");
    const auto good = stage("Chase", "2024-03-04", -200, "SHELL");
    const auto archived = account_id("Expenses:Shop Supplies");
    // The rule points at an account archived just after it was stored, so bad's suggestion names
    // an inactive account.
    remember("Chase", "Old Vendor", archived);
    exec("UPDATE accounts SET is_active = 0 WHERE id = " + std::to_string(archived));

    Record result = accept_suggested_imports();
    EXPECT_EQ(result["posted"], 1);
    EXPECT_EQ(result["skipped"], 1);
    // The failing row is counted as skipped with a message, and the batch still posts the good
    // row.
    EXPECT_EQ(result["errors"], Record::array({"Row " + std::to_string(bad) +
                                               ": Category account not found: " + std::to_string(archived)}));
    EXPECT_EQ(scalar("SELECT status = 'posted' FROM imported_raw_data WHERE id = " + std::to_string(good)), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM transactions"), 1);

    std::vector<std::int64_t> later;
    // Six more rows dated 2024-04-01 to 2024-04-06, so later[5] is both the newest and the last
    // staged.
    for (int i = 0; i < 6; ++i) later.push_back(stage("Chase", "2024-04-0" + std::to_string(i + 1), -300, "Shell"));
    Record no_bank = accept_suggested_imports(std::string("Assets:Nowhere"));
    EXPECT_EQ(no_bank["posted"], 0);
    EXPECT_EQ(no_bank["skipped"], 7);
    // Seven rows are skipped (bad plus the six), but errors holds only five messages.
    EXPECT_EQ(no_bank["errors"].size(), 5u);
    EXPECT_EQ(no_bank["errors"][0], "Row " + std::to_string(later[5]) + ": Bank account not found: Assets:Nowhere")
        << "newest first";

    exec("UPDATE accounts SET is_active = 0 WHERE account_type = 'asset'");
    // With every asset account archived there is no default bank, and the whole call fails before
    // any row is read.
    EXPECT_EQ(accept_suggested_imports()["error"], "No bank or cash account found to post against.");
}

TEST_F(Categorise, TransferPairs) {
    const auto out = stage("Checking", "2024-03-01", -10000, "Transfer to savings");
    const auto in = stage("Savings", "2024-03-03", 10000, "Transfer from checking");
    Record found = detect_transfer_pairs();
    ASSERT_EQ(found["count"], 1);
    Record pair = found["pairs"][0];
    EXPECT_EQ(pair["amount_cents"], 10000);
    // -10000 on 2024-03-01 and +10000 on 2024-03-03 give a two-day gap between different sources,
    // which rates high.
    EXPECT_EQ(pair["day_gap"], 2);
    EXPECT_EQ(pair["cross_account"], true);
    EXPECT_EQ(pair["confidence"], "high");
    EXPECT_EQ(pair["money_out"], (Record{{"id", out},
                                         {"source", "Checking"},
                                         {"source_detail", "csv"},
                                         {"date", "2024-03-01"},
                                         {"amount_cents", -10000},
                                         {"notes", nullptr}}));
    EXPECT_EQ(pair["money_in"]["id"], in);
    // A first argument of 1 rules out the two-day gap, so no pair is found.
    EXPECT_EQ(detect_transfer_pairs(1)["count"], 0);

    // The closer deposit on 2024-03-02 becomes the partner: the nearer day wins over the earlier
    // staged row.
    const auto closer = stage("Savings", "2024-03-02", 10000, "Another");
    EXPECT_EQ(detect_transfer_pairs()["pairs"][0]["money_in"]["id"], closer);
    EXPECT_EQ(detect_transfer_pairs()["pairs"][0]["day_gap"], 1);

    // Same-account refund (medium) after cross-account pairs; then by gap.
    stage("Checking", "2024-05-01", -999, "Charge");
    stage("Checking", "2024-05-01", 999, "Refund");
    stage("Card", "2024-06-01", -500, "Pay card", "plaid");
    // Both Card rows have the same source, but source_detail differs ("plaid" and "Stripe"), so
    // the pair counts as cross-account at a three-day gap.
    stage("Card", "2024-06-04", 500, "Card payment", "Stripe");  // same source, other detail: cross-account
    Record all = detect_transfer_pairs();
    ASSERT_EQ(all["count"], 3);
    // Order: the gap-1 cross pair, then the gap-3 cross pair at 500, then the same-day
    // same-account 999 refund, rated medium, last.
    EXPECT_EQ(all["pairs"][0]["day_gap"], 1);
    EXPECT_EQ(all["pairs"][1]["amount_cents"], 500);
    EXPECT_EQ(all["pairs"][1]["confidence"], "high");
    EXPECT_EQ(all["pairs"][2]["amount_cents"], 999);
    EXPECT_EQ(all["pairs"][2]["confidence"], "medium");
    // The second argument caps the number of pairs; 0 is treated as 1.
    EXPECT_EQ(detect_transfer_pairs(3, 0)["count"], 1) << "a limit below 1 still yields the first pair";
    EXPECT_EQ(detect_transfer_pairs(3, 2)["count"], 2);

    // Only pending rows with readable dates pair; detection writes nothing.
    exec("UPDATE imported_raw_data SET status = 'ignored' WHERE ABS(amount_cents) = 999");
    exec("UPDATE imported_raw_data SET external_date = 'soon' WHERE amount_cents = 500");
    EXPECT_EQ(detect_transfer_pairs()["count"], 1);
    // Seven rows were staged, two were ignored, and the other five stay pending; detection changed
    // no status.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM imported_raw_data WHERE status = 'pending'"), 5);
}

}  // namespace
}  // namespace pellix::imports
