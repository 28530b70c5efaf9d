// Voiding a ledger entry through the real server: the reversing entry, the
// refusals, and a posted import row put back in the queue.

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ledger/accounting.h"
#include "store/db.h"
#include "support/db_checks.h"
#include "support/live_server.h"

namespace pellix::testing {
namespace {

// Fixture on the live server. ledger_rows renders the transactions, postings and imported_raw_data
// tables as one string, so comparing two captures shows whether a request wrote anything.
class VoidHttp : public LiveServer {
protected:
    std::string ledger_rows() {
        auto conn = store::get_conn();
        return rows_text(conn, {"transactions", "postings", "imported_raw_data"});
    }
    // Posts a balanced two-line entry: +cents to Expenses:Uncategorized and -cents to Checking, so
    // journal(4200) leaves Checking at -4200.
    std::int64_t journal(std::int64_t cents) {
        auto a = post_json(
            "/api/journal",
            Record{{"date", "2026-03-04"},
                   {"description", "Power bill"},
                   {"postings",
                    Record::array(
                        {Record{{"account_id", account_id("Expenses:Uncategorized")}, {"amount_cents", cents}},
                         Record{{"account_id", account_id("Assets:Bank:Checking")}, {"amount_cents", -cents}}})}});
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions
        // returning void.
        EXPECT_EQ(a.status, 200) << a.body;
        return a.json()["transaction"]["id"].get<std::int64_t>();
    }
    // The body defaults to an empty JSON object, which is what the refusal cases below send.
    Answer void_of(std::int64_t id, const Record& body = Record::object()) {
        return post_json("/api/journal/" + std::to_string(id) + "/void", body);
    }
};

TEST_F(VoidHttp, VoidReversesTheEntryOnce) {
    const std::int64_t id = journal(4200);
    const std::size_t snapshots = snapshot_count();
    // The void takes its date from the body, and the reason ends up in the reversing entry's
    // notes.
    auto a = void_of(id, Record{{"date", "2026-04-01"}, {"reason", "Wrong account"}});
    ASSERT_EQ(a.status, 200) << a.body;
    const Record txn = a.json()["transaction"];
    EXPECT_EQ(a.json()["ok"], true);
    EXPECT_EQ(txn["description"], "Void: Power bill");
    EXPECT_EQ(txn["source_module"], "void");
    EXPECT_EQ(txn["source_id"], id);
    EXPECT_EQ(txn["txn_date"], "2026-04-01");
    EXPECT_EQ(txn["notes"], "Wrong account");
    // Each posting is negated: the 4200 debit becomes -4200 and the -4200 credit becomes +4200.
    EXPECT_EQ(posting_lines(txn),
              (std::vector<std::string>{"Expenses:Uncategorized -4200 null", "Assets:Bank:Checking 4200 null"}));
    // -4200 from the original plus +4200 from the reversal leaves Checking at 0.
    EXPECT_EQ(account_balance("Assets:Bank:Checking"), 0);
    // The void adds exactly one snapshot.
    EXPECT_EQ(snapshot_count(), snapshots + 1);

    struct Case {
        const char* what;
        std::string path;
        Record body;
        int status;
        const char* error;
    };
    // A separate fresh entry for the bad-date case, so its refusal cannot come from the entry
    // already being voided. It is created before the loop, outside any before/after capture.
    const std::string other = "/api/journal/" + std::to_string(journal(100)) + "/void";
    const Case cases[] = {
        {"second void", "/api/journal/" + std::to_string(id) + "/void", Record::object(), 400,
         "This entry has already been voided."},
        {"the void itself", "/api/journal/" + std::to_string(txn["id"].get<std::int64_t>()) + "/void", Record::object(),
         400, "This entry is a void; it cannot be voided itself."},
        {"bad date", other, Record{{"date", "04/01/2026"}}, 400, "date must be a date (YYYY-MM-DD)."},
        {"no such entry", "/api/journal/99999/void", Record::object(), 404, "Transaction 99999 not found."},
        {"id not a number", "/api/journal/abc/void", Record::object(), 400, nullptr},
    };
    for (const Case& c : cases) {
        const std::string before = ledger_rows();
        auto r = post_json(c.path, c.body);
        EXPECT_EQ(r.status, c.status) << c.what;
        if (c.error) {
            EXPECT_EQ(r.json()["error"], c.error) << c.what;
        }
        // Each refused request must leave all three tables exactly as they were.
        EXPECT_EQ(ledger_rows(), before) << c.what;
    }
}

TEST_F(VoidHttp, AModulesEntryIsSentToItsModule) {
    std::int64_t entry = 0;
    {
        // The braces end this connection's life before the HTTP call below.
        auto conn = store::get_conn();
        entry = ledger::create_transaction_with_postings(
            conn, {.txn_date = "2026-03-04",
                   .description = "Order 1001",
                   .source_module = "orders",
                   .source_id = 1,
                   .postings = {{account_id("Assets:Cash"), 2000, std::nullopt},
                                {account_id("Income:Product Sales"), -2000, std::nullopt}}});
    }
    const std::string before = ledger_rows();
    auto a = void_of(entry);
    EXPECT_EQ(a.status, 400);
    // The module name in the message is capitalised from "orders".
    EXPECT_EQ(a.json()["error"], "This entry belongs to Orders; change it there.");
    EXPECT_EQ(ledger_rows(), before);
}

TEST_F(VoidHttp, AVoidedImportPostReturnsToTheQueueAndPostsAgain) {
    {
        auto conn = store::get_conn();
        // Inserted straight into the queue; the test relies on it getting id 1, the id used by the
        // post path and the pending check.
        conn.exec(
            "INSERT INTO imported_raw_data (source, external_id, external_date, amount_cents, raw_json_payload, "
            "created_at) VALUES ('csv', 'r1', '2026-02-10', -8400, '{\"Description\": \"POWER CO\"}', "
            "'2026-02-10T00:00:00')");
    }
    auto post_row = [&](const char* category) {
        return post_json("/api/import/post/1", Record{{"bank_account_name", "Assets:Bank:Checking"},
                                                      {"category_account_id", account_id(category)},
                                                      {"description", "POWER CO"}});
    };
    auto first = post_row("Expenses:Uncategorized");
    ASSERT_EQ(first.status, 200) << first.body;
    // Voiding the import's entry is what puts the row back into the pending queue.
    ASSERT_EQ(void_of(first.json()["transaction"]["id"].get<std::int64_t>()).status, 200);

    auto pending = get("/api/import/pending").json();
    ASSERT_EQ(pending["rows"].size(), 1u) << pending.dump();
    EXPECT_EQ(pending["rows"][0]["id"], 1);

    auto second = post_row("Expenses:Office Supplies");
    ASSERT_EQ(second.status, 200) << second.body;
    // -8400 went out of the bank, so the first post debited Uncategorized by 8400 and the void
    // took it back to 0. The second post put the 8400 on Office Supplies.
    EXPECT_EQ(account_balance("Expenses:Uncategorized"), 0);
    EXPECT_EQ(account_balance("Expenses:Office Supplies"), 8400);
    auto conn = store::get_conn();
    // The row's link now points at the second entry, not the voided first one.
    EXPECT_EQ(conn.execAndGet("SELECT linked_transaction_id FROM imported_raw_data WHERE id = 1").getInt64(),
              second.json()["transaction"]["id"].get<std::int64_t>());
}

}  // namespace
}  // namespace pellix::testing
