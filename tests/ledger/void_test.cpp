/*
 * Tests voiding of ledger entries: the reversing entry it writes, the cases it refuses, and its
 * effect on owner-equity entries and on posted import rows. The Voids fixture holds one connection
 * per test and builds entries three ways: as a manual journal entry, as an entry tagged with
 * another module's source, and as a staged bank-import row posted through the import flow.
 * Refusals are checked by comparing the text of the three ledger tables and the snapshot count
 * before and after the call, so a refused void must write nothing and take no snapshot.
 */
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "imports/posting.h"
#include "ledger/accounting.h"
#include "ledger/voids.h"
#include "store/db.h"
#include "support/db_checks.h"
#include "support/temp_data.h"

namespace pellix::ledger {
namespace {

using store::Conn;
using testing::account_balance;
using testing::account_id;
using testing::posting_lines;
using testing::rows_text;
using testing::snapshot_count;
using testing::validation_error_of;

constexpr char NOW[] = "2031-07-08T09:10:11";

// The tables a refused void must leave as they were.
const std::vector<std::string> LEDGER_TABLES = {"transactions", "postings", "imported_raw_data"};

// The connection is opened after the base SetUp and released before the base TearDown, in that
// order.
class Voids : public pellix::testing::ClockedDb<NOW> {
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

    // A manual journal entry moving `cents` from checking to the fees account.
    std::int64_t journal(std::int64_t cents = 1250) {
        Record r =
            create_journal_entry(conn(), {.date = "2031-03-04",
                                          .description = "Bank fee",
                                          .postings = {{account_id("Expenses:Merchant Fees"), cents, "fee"},
                                                       {account_id("Assets:Bank:Checking"), -cents, std::nullopt}}});
        return r["transaction"]["id"].get<std::int64_t>();
    }

    // An entry written as another module writes it.
    std::int64_t module_entry(const std::string& source) {
        // A balanced entry of 900 into cash against 900 of sales. Its source module is what the
        // refusal messages below name.
        return create_transaction_with_postings(
            conn(), {.txn_date = "2031-03-04",
                     .description = "Sale",
                     .source_module = source,
                     .source_id = 7,
                     .postings = {{account_id("Assets:Cash"), 900, std::nullopt},
                                  {account_id("Income:Product Sales"), -900, std::nullopt}}});
    }

    // A pending import row of `cents`; its id.
    std::int64_t stage_row(std::int64_t cents) {
        // Inserts the row straight into the import table. The external id is built from the
        // amount, so rows of different amounts get different ids.
        SQLite::Statement q(conn(),
                            "INSERT INTO imported_raw_data (source, external_id, external_date, amount_cents, "
                            "raw_json_payload, created_at) VALUES ('csv', ?, '2031-02-10', ?, "
                            "'{\"Description\": \"POWER CO\"}', '2031-02-10T00:00:00')");
        q.bind(1, "ext-" + std::to_string(cents));
        q.bind(2, cents);
        q.exec();
        return conn().getLastInsertRowid();
    }

    // Posts an import row against checking, using the given category as the other side.
    Record post_row(std::int64_t row, const std::string& category) {
        return imports::post_import_row(conn(), {.import_id = row,
                                                 .bank_account_name = "Assets:Bank:Checking",
                                                 .category_account_id = account_id(category),
                                                 .description = "POWER CO"});
    }

    // Joins the row's status, linked transaction and processed time with "|", using "null" for a
    // missing value, as in "pending|null|null".
    std::string row_state(std::int64_t row) {
        SQLite::Statement q(conn(),
                            "SELECT status || '|' || COALESCE(linked_transaction_id, 'null') || '|' || "
                            "COALESCE(processed_at, 'null') FROM imported_raw_data WHERE id = ?");
        q.bind(1, row);
        q.executeStep();
        return q.getColumn(0).getString();
    }

private:
    std::optional<Conn> conn_;
};

TEST_F(Voids, TheReversingEntryTakesEveryLineBackAndTheBalancesReturn) {
    // Read before the entry, so the test holds whatever balance the fees account was seeded with.
    const std::int64_t fees_before = account_balance("Expenses:Merchant Fees");
    const std::int64_t id = journal();
    ASSERT_EQ(account_balance("Expenses:Merchant Fees"), fees_before + 1250);
    const std::size_t snapshots = snapshot_count();

    // The void takes one snapshot and writes a new reversing entry.
    Record r = void_transaction(conn(), {.transaction_id = id, .reason = "typed twice"});
    const Record& txn = r["transaction"];
    EXPECT_TRUE(r["ok"].get<bool>());
    EXPECT_EQ(txn["description"], "Void: Bank fee");
    EXPECT_EQ(txn["source_module"], "void");
    EXPECT_EQ(txn["source_id"], id);
    EXPECT_EQ(txn["txn_date"], "2031-03-04");  // the voided entry's date
    EXPECT_EQ(txn["notes"], "typed twice");
    // Each line is the original with its sign flipped and its memo kept: +1250 on fees becomes
    // -1250, and -1250 on checking becomes +1250.
    EXPECT_EQ(posting_lines(txn),
              (std::vector<std::string>{"Expenses:Merchant Fees -1250 fee", "Assets:Bank:Checking 1250 null"}));
    EXPECT_EQ(account_balance("Expenses:Merchant Fees"), fees_before);
    // Checking starts at 0, so -1250 from the journal plus +1250 from the void returns it to 0.
    EXPECT_EQ(account_balance("Assets:Bank:Checking"), 0);
    EXPECT_EQ(snapshot_count(), snapshots + 1);

    // A date of its own, and no reason: no notes.
    Record dated = void_transaction(conn(), {.transaction_id = journal(), .date = "2031-07-01"});
    EXPECT_EQ(dated["transaction"]["txn_date"], "2031-07-01");
    EXPECT_TRUE(dated["transaction"]["notes"].is_null());
}

TEST_F(Voids, RefusalsWriteNothingAndTakeNoSnapshot) {
    const std::int64_t journal_id = journal();
    const std::int64_t voided_id = journal(300);
    // Voided at once, so that both this entry and its reversal can be tried again below.
    const std::int64_t reversal_id =
        void_transaction(conn(), {.transaction_id = voided_id})["transaction"]["id"].get<std::int64_t>();
    struct Case {
        const char* label;
        std::int64_t id;
        std::optional<std::string> date;
        const char* message;
    };
    // The source module picks the label in the message, and a module not known is named as stored.
    // A date must be a real calendar date with no time part.
    const Case cases[] = {
        {"second_void", voided_id, std::nullopt, "This entry has already been voided."},
        {"void_of_a_void", reversal_id, std::nullopt, "This entry is a void; it cannot be voided itself."},
        {"order", module_entry("orders"), std::nullopt, "This entry belongs to Orders; change it there."},
        {"refund", module_entry("orders_refund"), std::nullopt, "This entry belongs to Orders; change it there."},
        {"custom_order", module_entry("custom_orders"), std::nullopt,
         "This entry belongs to Custom orders; change it there."},
        {"expense", module_entry("expenses"), std::nullopt, "This entry belongs to Expenses; change it there."},
        {"unknown_module", module_entry("newthing"), std::nullopt, "This entry belongs to newthing; change it there."},
        {"bad_date", journal_id, "2031-02-30", "date must be a date (YYYY-MM-DD)."},
        {"date_time", journal_id, "2031-02-03T10:00:00", "date must be a date (YYYY-MM-DD)."},
    };
    for (const Case& c : cases) {
        const std::string before = rows_text(conn(), LEDGER_TABLES);
        const std::size_t snapshots = snapshot_count();
        EXPECT_EQ(validation_error_of([&] { void_transaction(conn(), {.transaction_id = c.id, .date = c.date}); }),
                  c.message)
            << c.label;
        EXPECT_EQ(rows_text(conn(), LEDGER_TABLES), before) << c.label;
        EXPECT_EQ(snapshot_count(), snapshots) << c.label;
    }
    // An unknown id raises NotFound, not a validation error.
    EXPECT_THROW(void_transaction(conn(), {.transaction_id = 999999}), base::NotFound);
}

TEST_F(Voids, OwnerEquityCanBeVoided) {
    // A draw of 5000 from checking. Voiding it must bring both the draws account and checking back
    // to 0.
    Record r = record_owner_equity(
        conn(), {.kind = EquityKind::Draw, .amount_cents = 5000, .asset_account = "Assets:Bank:Checking"});
    ASSERT_TRUE(r["ok"].get<bool>());
    void_transaction(conn(), {.transaction_id = r["transaction"]["id"].get<std::int64_t>()});
    EXPECT_EQ(account_balance("Equity:Owner Draws"), 0);
    EXPECT_EQ(account_balance("Assets:Bank:Checking"), 0);
}

TEST_F(Voids, AVoidedImportPostGoesBackToTheQueueAndPostsAgain) {
    // A negative amount is money leaving the bank, so posting it puts 8400 on the category and
    // -8400 on checking, as the end of the test shows.
    const std::int64_t row = stage_row(-8400);
    const std::int64_t first = post_row(row, "Expenses:Uncategorized")["transaction"]["id"].get<std::int64_t>();
    // Only the status prefix is checked here.
    ASSERT_EQ(row_state(row).substr(0, 7), "posted|");

    void_transaction(conn(), {.transaction_id = first});
    // Voiding the posted entry clears the link and the processed time and returns the row to
    // pending.
    EXPECT_EQ(row_state(row), "pending|null|null");
    EXPECT_EQ(account_balance("Expenses:Uncategorized"), 0);

    const std::int64_t second = post_row(row, "Expenses:Office Supplies")["transaction"]["id"].get<std::int64_t>();
    // The row now links to the second transaction, matched as "posted|" followed by that id.
    EXPECT_EQ(row_state(row).substr(0, 7 + std::to_string(second).size()), "posted|" + std::to_string(second));
    EXPECT_EQ(account_balance("Expenses:Office Supplies"), 8400);
    // Checking ends at -8400 because the first post was reversed and only the second stands.
    EXPECT_EQ(account_balance("Assets:Bank:Checking"), -8400);
}

}  // namespace
}  // namespace pellix::ledger
