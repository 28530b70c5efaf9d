/*
 * Tests post_import_row, which turns one pending staged bank row into a two-line ledger
 * transaction, marks the row posted and remembers the vendor's category. It also tests
 * accept_suggested_imports, which bulk-posts pending rows whose suggestion reaches a minimum
 * confidence. A refusal is an {ok:false,error} record: refusal_of returns it, or null when the
 * call went through, and the row stays pending with nothing written. A database fault instead
 * propagates as SQLite::Exception and undoes the whole call. Snapshot counts check that each
 * successful post and each non-empty batch writes one snapshot.
 */
#include "imports/posting.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/dates.h"
#include "imports/import_support.h"
#include "support/db_checks.h"

namespace pellix::imports {
namespace {

using fixtures::refusal_of;
using pellix::testing::account_id;

// The helpers wrap both entry points with defaults. Staging, remembering, profile changes and SQL
// checks come from ImportDb.
class Posting : public fixtures::ImportDb {
protected:
    // The memo defaults to none, in which case the bank line's memo falls back to the description.
    // The snapshot defaults to Take.
    Record post(std::int64_t row, const std::string& bank, std::int64_t category, const std::string& description,
                std::optional<std::string> memo = std::nullopt, store::Snapshot snapshot = store::Snapshot::Take) {
        return post_import_row(conn(), {.import_id = row,
                                        .bank_account_name = bank,
                                        .category_account_id = category,
                                        .description = description,
                                        .memo = std::move(memo),
                                        .snapshot = snapshot});
    }
    // With no bank name, accept_suggested_imports picks the bank account itself; the results below
    // report Assets:Bank:Checking. The default minimum confidence is Medium.
    Record accept(std::optional<std::string> bank = std::nullopt, Confidence min_confidence = Confidence::Medium) {
        return accept_suggested_imports(conn(),
                                        {.bank_account_name = std::move(bank), .min_confidence = min_confidence});
    }
};

TEST_F(Posting, PostingOneRow) {
    const auto checking = account_id("Assets:Bank:Checking");
    const auto fees = account_id("Expenses:Bank Fees");
    // stage returns the new row's id. The amount is in cents, and a negative amount is money out.
    const auto row = stage("Chase", "2024-03-05", -2500, "MONTHLY SERVICE FEE 0324");
    // Pins the clock so that processed_at can be compared exactly.
    base::set_fixed_clock("2024-03-20T12:00:00");

    Record result = post(row, "Assets:Bank:Checking", fees, "Service fee");
    ASSERT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["category_label"], "Bank Fees");
    // The fixture's profile is business until set_profile changes it.
    EXPECT_EQ(result["user_profile"], "business");
    EXPECT_EQ(result["is_transfer"], false);
    Record txn = result["transaction"];
    EXPECT_EQ(txn["txn_date"], "2024-03-05");
    EXPECT_EQ(txn["description"], "Service fee");
    // The row id is kept as text in reference_id and as a number in source_id.
    EXPECT_EQ(txn["reference_id"], std::to_string(row));
    EXPECT_EQ(txn["source_module"], "reconcile");
    EXPECT_EQ(txn["source_id"], row);
    ASSERT_EQ(txn["postings"].size(), 2u);
    // The bank line keeps the staged sign (-2500 for money out) and the category line gets its
    // negation (+2500), so the lines sum to zero.
    EXPECT_EQ(txn["postings"][0]["account_id"], checking);
    EXPECT_EQ(txn["postings"][0]["amount_cents"], -2500);
    EXPECT_EQ(txn["postings"][1]["account_id"], fees);
    EXPECT_EQ(txn["postings"][1]["amount_cents"], 2500);
    // The description given to the post, not the row's raw text, becomes the memo.
    EXPECT_EQ(txn["postings"][0]["memo"], "Service fee") << "no memo: the description";
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM imported_raw_data WHERE id = " + std::to_string(row) +
                     " AND status = 'posted' AND processed_at = '2024-03-20T12:00:00' AND linked_transaction_id = " +
                     txn["id"].dump()),
              1);
    // One snapshot, because snapshot defaults to Take.
    EXPECT_EQ(pellix::testing::snapshot_count(), 1u);
    // The owner's choice is remembered under the row's own vendor text.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM vendor_memory_rules WHERE source = 'Chase' AND vendor_key = "
                     "'monthly service fee' AND vendor_label = 'MONTHLY SERVICE FEE 0324' AND expense_account_id = " +
                     std::to_string(fees)),
              1);

    // Only pending rows can be posted, so a second post of the same row gets the same refusal as
    // an unknown id, and the transaction count stays at 1.
    EXPECT_EQ(refusal_of([&] { post(row, "Assets:Bank:Checking", fees, "Again"); }),
              (Record{{"ok", false}, {"error", "Import row not found or already processed."}}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM transactions"), 1);
}

// Two threads post the same row at once, each on its own connection. Exactly one of them may
// succeed, so the pending check and the status change must hold across connections.
TEST_F(Posting, TwoPostsOfOneRowWriteOneEntry) {
    const auto fees = account_id("Expenses:Bank Fees");
    const auto row = stage("Chase", "2024-03-05", -2500, "Fee");
    // Each request has its own connection.
    auto post_on_own_connection = [&] {
        auto own = store::get_conn();
        return refusal_of([&] {
            post_import_row(own, {.import_id = row,
                                  .bank_account_name = "Assets:Bank:Checking",
                                  .category_account_id = fees,
                                  .description = "Fee",
                                  .snapshot = store::Snapshot::Skip});
        });
    };
    Record refusals[2];
    std::thread a([&] { refusals[0] = post_on_own_connection(); });
    std::thread b([&] { refusals[1] = post_on_own_connection(); });
    a.join();
    b.join();
    // Comparing is_null works as an exclusive or: one post returned null (it succeeded) and the
    // other was refused.
    EXPECT_NE(refusals[0].is_null(), refusals[1].is_null()) << refusals[0].dump() << refusals[1].dump();
    const Record& refused = refusals[0].is_null() ? refusals[1] : refusals[0];
    EXPECT_EQ(refused["error"], "Import row not found or already processed.");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM transactions"), 1);
}

TEST_F(Posting, PostingMoneyInAndMemo) {
    const auto contributions = account_id("Equity:Owner Contributions");
    // A positive amount is a deposit.
    const auto row = stage("Chase", "2024-03-06", 100000, "Transfer from owner");
    Record result =
        post(row, "Assets:Bank:Checking", contributions, "Owner money", std::nullopt, store::Snapshot::Skip);
    ASSERT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["category_label"], "Owner Contributions");
    EXPECT_EQ(result["transaction"]["postings"][0]["amount_cents"], 100000) << "a deposit debits the bank";
    EXPECT_EQ(result["transaction"]["postings"][1]["amount_cents"], -100000) << "and credits equity";
    // Snapshot::Skip suppresses the snapshot entirely.
    EXPECT_EQ(pellix::testing::snapshot_count(), 0u) << "no snapshot when asked not to";

    const auto second = stage("Chase", "2024-03-07", -500, "Parts");
    // An explicit memo goes onto the category line. The label also differs by account: the
    // Expenses and Equity labels above dropped their prefix, while this one keeps it as "COGS:
    // Product COGS".
    Record with_memo = post(second, "Assets:Bank:Checking", account_id("COGS:Product COGS"), "Parts",
                            std::string("for job 12"), store::Snapshot::Skip);
    EXPECT_EQ(with_memo["transaction"]["postings"][1]["memo"], "for job 12");
    EXPECT_EQ(with_memo["category_label"], "COGS: Product COGS");
}

// Each case must be refused with its exact message while the row stays pending and no transaction
// or vendor rule is written.
TEST_F(Posting, PostingRefusalsLeaveTheRowPending) {
    const auto checking = account_id("Assets:Bank:Checking");
    const auto row = stage("Chase", "2024-03-05", -2500, "Fee");
    // An inactive account counts as not found, whether it is used as the bank or as the category.
    exec("UPDATE accounts SET is_active = 0 WHERE name = 'Assets:Bank:Savings'");
    struct Case {
        const char* bank;
        std::int64_t category;
        std::string error;
    };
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
        EXPECT_EQ(refusal_of([&] { post(row, c.bank, c.category, "Fee"); }),
                  (Record{{"ok", false}, {"error", c.error}}))
            << c.bank << " / " << c.category;
    }
    // An id that does not exist gets the same message as a row that was already processed.
    EXPECT_EQ(refusal_of([&] { post(9999, "Assets:Bank:Checking", checking, "Fee"); })["error"],
              "Import row not found or already processed.");
    // With every account valid, a zero staged amount is refused by the ledger's own zero-posting
    // rule.
    exec("UPDATE imported_raw_data SET amount_cents = 0 WHERE id = " + std::to_string(row));
    EXPECT_EQ(refusal_of([&] { post(row, "Assets:Bank:Checking", account_id("Expenses:Bank Fees"), "Fee"); })["error"],
              "Transactions cannot contain zero-amount postings.");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM imported_raw_data WHERE status = 'pending'"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM transactions"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM vendor_memory_rules"), 0) << "a refused post remembers nothing";
}

// Outside contractor mode, bulk accept returns the refusal record instead of throwing.
TEST_F(Posting, BulkAcceptPostsConfidentSuggestions) {
    EXPECT_EQ(accept(), (Record{{"ok", false}, {"error", "Bulk accept is available in contractor mode."}}));
    set_profile("contractor");
    // Four rows with different confidences. The remembered vendor is High. The fuel and income
    // rows become postable at Medium. The Mystery row only becomes postable at Low.
    const auto fuel_row = stage("Chase", "2024-03-01", -4000, "SHELL OIL 1234");
    const auto income_row = stage("Chase", "2024-03-02", 90000, "Client payment");
    const auto unknown_row = stage("Chase", "2024-03-03", -700, "Mystery");
    const auto remembered_row = stage("Chase", "2024-03-04", -1500, "Acme Staples");
    remember("Chase", "Acme Staples", account_id("Expenses:Bank Fees"));

    // At High, only the remembered row posts. It is posted against the default bank, and the batch
    // takes one snapshot.
    Record high = accept(std::nullopt, Confidence::High);
    EXPECT_EQ(high, (Record{{"ok", true},
                            {"posted", 1},
                            {"skipped", 0},
                            {"errors", Record::array()},
                            {"bank_account", "Assets:Bank:Checking"}}));
    EXPECT_EQ(pellix::testing::snapshot_count(), 1u);
    EXPECT_EQ(scalar("SELECT status = 'posted' FROM imported_raw_data WHERE id = " + std::to_string(remembered_row)),
              1);

    // An explicit bank of Assets:Cash is used for every row in the batch. The count of 2 covers
    // only still-pending rows, because the remembered row was already posted.
    Record medium = accept(std::string("Assets:Cash"), Confidence::Medium);
    EXPECT_EQ(medium["posted"], 2);
    EXPECT_EQ(medium["bank_account"], "Assets:Cash");
    EXPECT_EQ(pellix::testing::snapshot_count(), 2u) << "one snapshot per batch";
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM imported_raw_data WHERE id = " + std::to_string(unknown_row) +
                     " AND status = 'pending'"),
              1);
    {
        // Postings are ordered by id, so the bank line comes first and the category line second.
        // The description is the row's raw text, since bulk posting supplies no edited one.
        SQLite::Statement q(conn(),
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

    // Low adds the fallback suggestion for Mystery. A rerun finds nothing pending, posts 0 and
    // takes no snapshot.
    Record low = accept(std::nullopt, Confidence::Low);
    EXPECT_EQ(low["posted"], 1) << "the fallback posts only at low";
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM imported_raw_data WHERE status = 'pending'"), 0);
    EXPECT_EQ(accept(std::nullopt, Confidence::Low)["posted"], 0);
    EXPECT_EQ(pellix::testing::snapshot_count(), 3u) << "no snapshot when there is nothing to post";
}

// A failing row is counted as skipped, reported as "Row <id>: <message>", and left pending while
// the batch goes on.
TEST_F(Posting, BulkAcceptSkipsFailingRowsAndGoesOn) {
    set_profile("contractor");
    const auto bad = stage("Chase", "2024-03-05", -100, "Old Vendor");
    const auto good = stage("Chase", "2024-03-04", -200, "SHELL");
    const auto archived = account_id("Expenses:Shop Supplies");
    // The remembered category is deactivated afterwards, so this row's suggestion points at a
    // missing account.
    remember("Chase", "Old Vendor", archived);
    exec("UPDATE accounts SET is_active = 0 WHERE id = " + std::to_string(archived));

    Record result = accept();
    EXPECT_EQ(result["posted"], 1);
    EXPECT_EQ(result["skipped"], 1);
    EXPECT_EQ(result["errors"], Record::array({"Row " + std::to_string(bad) +
                                               ": Category account not found: " + std::to_string(archived)}));
    EXPECT_EQ(scalar("SELECT status = 'posted' FROM imported_raw_data WHERE id = " + std::to_string(good)), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM transactions"), 1);

    std::vector<std::int64_t> later;
    // Six more rows are dated 2024-04-01 to 2024-04-06.
    for (int i = 0; i < 6; ++i) later.push_back(stage("Chase", "2024-04-0" + std::to_string(i + 1), -300, "Shell"));
    // With an unknown bank, all 7 pending rows are skipped: the six new ones plus the earlier
    // failing row. The errors list holds only five of them, starting with the newest date.
    Record no_bank = accept(std::string("Assets:Nowhere"));
    EXPECT_EQ(no_bank["posted"], 0);
    EXPECT_EQ(no_bank["skipped"], 7);
    EXPECT_EQ(no_bank["errors"].size(), 5u);
    EXPECT_EQ(no_bank["errors"][0], "Row " + std::to_string(later[5]) + ": Bank account not found: Assets:Nowhere")
        << "newest first";

    // With every asset account inactive there is no bank to choose, so the whole call is refused
    // instead of skipping row by row.
    exec("UPDATE accounts SET is_active = 0 WHERE account_type = 'asset'");
    EXPECT_EQ(accept()["error"], "No bank or cash account found to post against.");
}

TEST_F(Posting, BulkAcceptSkipsWhatTheLedgerRefuses) {
    set_profile("contractor");
    // A remembered vendor is suggested whatever the amount; the ledger
    // refuses a zero one.
    const auto zero = stage("Chase", "2024-03-05", 0, "Acme");
    const auto good = stage("Chase", "2024-03-04", -200, "Acme");
    remember("Chase", "Acme", account_id("Expenses:Bank Fees"));
    // At High, the nonzero row posts. The zero row is reported and stays pending.
    Record result = accept(std::nullopt, Confidence::High);
    EXPECT_EQ(result["posted"], 1) << result.dump();
    EXPECT_EQ(result["errors"],
              Record::array({"Row " + std::to_string(zero) + ": Transactions cannot contain zero-amount postings."}));
    EXPECT_EQ(scalar("SELECT status = 'posted' FROM imported_raw_data WHERE id = " + std::to_string(good)), 1);
    EXPECT_EQ(scalar("SELECT status = 'pending' FROM imported_raw_data WHERE id = " + std::to_string(zero)), 1);
}

TEST_F(Posting, DatabaseFaultsAreNoRefusals) {
    set_profile("contractor");
    const auto first = stage("Chase", "2024-03-05", -100, "Shell");
    const auto second = stage("Chase", "2024-03-04", -200, "Shell");
    // The trigger aborts any update of the second row, which makes the write fail inside the
    // database.
    exec("CREATE TRIGGER fault BEFORE UPDATE ON imported_raw_data WHEN NEW.id = " + std::to_string(second) +
         " BEGIN SELECT RAISE(ABORT, 'disk trouble'); END");
    const auto fuel = account_id("Expenses:Vehicle & Fuel");

    // The fault reaches the caller (the server logs it and answers 500) and
    // the batch leaves nothing: not even the row posted before it.
    EXPECT_THROW(accept(), SQLite::Exception);
    // Posting that row alone also throws, and leaves no transaction or vendor rule behind.
    EXPECT_THROW(post(second, "Assets:Bank:Checking", fuel, "Fuel"), SQLite::Exception);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM imported_raw_data WHERE status = 'pending'"), 2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM transactions"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM vendor_memory_rules"), 0);
    // The first row is still pending after the rolled-back batch, and it posts normally once it is
    // on its own.
    EXPECT_EQ(post(first, "Assets:Bank:Checking", fuel, "Fuel")["ok"], true);
}

}  // namespace
}  // namespace pellix::imports
