// The ledger endpoints through the real server: journal, owner equity,
// accounts and the ledger listing.

#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "store/db.h"
#include "support/db_checks.h"
#include "support/live_server.h"

namespace pellix::testing {
namespace {

using testing::account_id;

namespace fs = std::filesystem;

class LedgerHttp : public LiveServer {
protected:
    // Counts rows directly in the database over its own connection, bypassing HTTP. The table name
    // is spliced into the SQL, so only fixed table names from these tests are passed.
    std::int64_t count(const std::string& table) {
        auto conn = store::get_conn();
        return conn.execAndGet("SELECT COUNT(*) FROM " + table).getInt64();
    }
    // A two-line journal body that debits cents to debit and credits the negated amount to credit,
    // so it nets to zero. Callers change single fields to produce each refusal.
    Record entry(const std::string& date, std::int64_t debit, std::int64_t credit, std::int64_t cents) {
        return Record{{"date", date},
                      {"description", "Entry " + date},
                      {"reference", "R-1"},
                      {"postings", Record::array({Record{{"account_id", debit}, {"amount_cents", cents}},
                                                  Record{{"account_id", credit}, {"amount_cents", -cents}}})}};
    }
    // Counts the .db files in the backups folder; the boolean from the comparison adds 1 or 0 for
    // each entry.
    size_t snapshots() {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(dir() / "backups")) n += e.path().extension() == ".db";
        return n;
    }
};

TEST_F(LedgerHttp, JournalEntryWritesBalancedEntriesOnly) {
    const auto checking = account_id("Assets:Bank:Checking");
    const auto sales = account_id("Income:Product Sales");
    // 12550 cents are posted, and the answer shows the first posting as 125.5 dollars.
    auto ok = post_json("/api/journal", entry("2026-03-04", checking, sales, 12550));
    ASSERT_EQ(ok.status, 200) << ok.body;
    Record txn = ok.json()["transaction"];
    EXPECT_EQ(ok.json()["ok"], true);
    EXPECT_EQ(txn["source_module"], "journal");
    EXPECT_EQ(txn["reference_id"], "R-1");
    EXPECT_EQ(txn["postings"][0]["amount"], 125.5);
    EXPECT_EQ(txn["postings"][1]["account_name"], "Income:Product Sales");
    EXPECT_EQ(snapshots(), 1u) << "a snapshot is taken before the write";

    struct Case {
        const char* what;
        Record body;
        std::string error;
    };
    Record unbalanced = entry("2026-03-05", checking, sales, 100);
    // +100 against -90 leaves 10 cents unbalanced.
    unbalanced["postings"][1]["amount_cents"] = -90;
    Record inventory = entry("2026-03-05", account_id("Assets:Finished Goods Inventory"), checking, 100);
    // An empty date; the blank description case below uses spaces only, which trimming turns into
    // nothing.
    Record missing_date = entry("", checking, sales, 100);
    Record missing_description = entry("2026-03-05", checking, sales, 100);
    missing_description["description"] = "  ";
    Record one_line = entry("2026-03-05", checking, sales, 100);
    // erase(1) removes the credit line, leaving a single posting.
    one_line["postings"].erase(1);
    const Case cases[] = {
        {"unbalanced", unbalanced, "Transaction postings must net to zero."},
        {"inventory from the journal", inventory,
         "Inventory asset accounts require a quantity-tracked inventory or material receiving workflow."},
        {"missing date", missing_date, "date is required"},
        {"blank description", missing_description, "description is required"},
        {"one line", one_line, "At least two posting lines are required"},
    };
    // Every case must answer 400 with its exact message.
    for (const auto& c : cases) {
        auto a = post_json("/api/journal", c.body);
        EXPECT_EQ(a.status, 400) << c.what;
        EXPECT_EQ(a.json()["error"], c.error) << c.what;
    }
    // Only the first entry was written: one transaction with its two postings.
    EXPECT_EQ(count("transactions"), 1);
    EXPECT_EQ(count("postings"), 2);
}

// The form's fields as sent: blanks trimmed, an empty reference is none,
// ids and amounts as whole numbers or their text.
TEST_F(LedgerHttp, JournalBodyIsReadAsTheFormSendsIt) {
    // Ids as text, the way the form may send them; the second posting below sends its id as a bare
    // number instead.
    const auto cash = std::to_string(account_id("Assets:Cash"));
    const auto sales = std::to_string(account_id("Income:Product Sales"));
    // Padded date and description, an empty reference, an id and an amount given as text, a
    // numeric memo, and a fractional amount on the second line.
    auto a = post("/api/journal", R"({"date": " 2026-04-01 ", "description": " Fix float ", "reference": "",
        "postings": [{"account_id": ")" +
                                      cash + R"(", "amount_cents": "250", "memo": 12},
                     {"account_id": )" +
                                      sales + R"(, "amount_cents": -250.9, "memo": null}]})");
    ASSERT_EQ(a.status, 200) << a.body;
    const Record txn = a.json()["transaction"];
    EXPECT_EQ(txn["txn_date"], "2026-04-01");
    EXPECT_EQ(txn["description"], "Fix float");
    // The empty reference is stored as null rather than as an empty string.
    EXPECT_EQ(txn["reference_id"], nullptr);
    EXPECT_EQ(txn["postings"][0]["amount_cents"], 250);
    // The numeric memo 12 is kept as the text "12".
    EXPECT_EQ(txn["postings"][0]["memo"], "12");
    // -250.9 is cut to -250, so the two lines still net to zero against +250.
    EXPECT_EQ(txn["postings"][1]["amount_cents"], -250) << "a fraction is cut toward zero";
    EXPECT_EQ(txn["postings"][1]["memo"], nullptr);

    struct Case {
        const char* what;
        std::string body;
        const char* error;
    };
    // "[1, 2]" parses but is not an object, and still reports Invalid JSON. Postings given as an
    // object count as no lines. A numeric 0.9 is accepted and cut to 0, but the text "5.00" is
    // refused as not whole.
    const Case cases[] = {
        {"not an object", "[1, 2]", "Invalid JSON"},
        {"not JSON", "{date:", "Invalid JSON"},
        {"postings not a list", R"({"date": "2026-04-01", "description": "x", "postings": {"a": 1, "b": 2}})",
         "At least two posting lines are required"},
        {"account as a word",
         R"({"date": "2026-04-01", "description": "x", "postings": [{"account_id": "cash", "amount_cents": 5},
            {"account_id": )" +
             sales + R"(, "amount_cents": -5}]})",
         "account_id must be a whole number."},
        {"empty account",
         R"({"date": "2026-04-01", "description": "x", "postings": [{"account_id": "", "amount_cents": 5},
            {"account_id": )" +
             sales + R"(, "amount_cents": -5}]})",
         "Every posting needs an account."},
        {"fraction cut to zero",
         R"({"date": "2026-04-01", "description": "x", "postings": [{"account_id": )" + cash +
             R"(, "amount_cents": 0.9}, {"account_id": )" + sales + R"(, "amount_cents": -0.9}]})",
         "Transactions cannot contain zero-amount postings."},
        {"amount with a point",
         R"({"date": "2026-04-01", "description": "x", "postings": [{"account_id": )" + cash +
             R"(, "amount_cents": "5.00"}, {"account_id": )" + sales + R"(, "amount_cents": -500}]})",
         "amount_cents must be a whole number."},
    };
    for (const auto& c : cases) {
        auto r = post("/api/journal", c.body);
        EXPECT_EQ(r.status, 400) << c.what;
        EXPECT_EQ(r.json()["error"], c.error) << c.what;
    }
    // None of the refused bodies added a transaction.
    EXPECT_EQ(count("transactions"), 1);
}

TEST_F(LedgerHttp, ArchivedAccountIsRefused) {
    const auto savings = account_id("Assets:Bank:Savings");
    {
        auto conn = store::get_conn();
        // The account is archived directly in the database. The block closes that connection
        // before the request is sent.
        conn.exec("UPDATE accounts SET is_active = 0 WHERE name = 'Assets:Bank:Savings'");
    }
    auto a = post_json("/api/journal", entry("2026-03-05", savings, account_id("Assets:Cash"), 100));
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.json()["error"], "Transactions cannot post to archived accounts.");
    // The archived account is also missing from the accounts listing.
    for (const auto& account : get("/api/accounts").json()) EXPECT_NE(account["id"], savings);
}

TEST_F(LedgerHttp, TwoWritersAtOnceBothLand) {
    const auto checking = account_id("Assets:Bank:Checking");
    const auto cash = account_id("Assets:Cash");
    int statuses[2] = {0, 0};
    // Both posts run on separate threads against the same server, and each thread writes only its
    // own status slot.
    std::thread a([&] { statuses[0] = post_json("/api/journal", entry("2026-01-01", checking, cash, 100)).status; });
    std::thread b([&] { statuses[1] = post_json("/api/journal", entry("2026-01-02", cash, checking, 40)).status; });
    a.join();
    b.join();
    EXPECT_EQ(statuses[0], 200);
    EXPECT_EQ(statuses[1], 200);
    EXPECT_EQ(count("transactions"), 2);
    // Two writes give two snapshots, even when both are taken within the same second.
    EXPECT_EQ(snapshots(), 2u) << "snapshots in the same second are both kept";
}

TEST_F(LedgerHttp, AccountsAndLedgerListing) {
    const auto checking = account_id("Assets:Bank:Checking");
    const auto cash = account_id("Assets:Cash");
    const auto sales = account_id("Income:Product Sales");
    // The three dates are posted out of order (02-01, 02-03, 02-02) so the listing's sort can be
    // checked.
    ASSERT_EQ(post_json("/api/journal", entry("2026-02-01", checking, sales, 1000)).status, 200);
    ASSERT_EQ(post_json("/api/journal", entry("2026-02-03", cash, sales, 250)).status, 200);
    ASSERT_EQ(post_json("/api/journal", entry("2026-02-02", checking, cash, 75)).status, 200);

    auto accounts = get("/api/accounts").json();
    ASSERT_TRUE(accounts.is_array());
    EXPECT_EQ(accounts.size(), 55u);
    for (const auto& a : accounts) {
        if (a["id"] == checking) {
            // Checking gets +1000 from the first entry and +75 from the third, giving 1075.
            EXPECT_EQ(a["balance_cents"], 1075);
        }
        if (a["id"] == sales) {
            // Sales is credited 1000 and 250, giving -1250 cents or -12.5 dollars. The display
            // name drops the "Income:" prefix.
            EXPECT_EQ(a["balance_cents"], -1250);
            EXPECT_EQ(a["balance"], -12.5);
            EXPECT_EQ(a["display_name"], "Product Sales");
        }
    }
    auto journal = get("/api/journal").json();
    EXPECT_EQ(journal["ok"], true);
    // The journal page returns the same account list as the accounts endpoint.
    EXPECT_EQ(journal["accounts"], accounts);

    auto all = get("/api/ledger").json();
    EXPECT_EQ(all["total"], 3);
    // Newest date first: 02-03 comes first and 02-01 last, whatever order they were posted in.
    EXPECT_EQ(all["transactions"][0]["txn_date"], "2026-02-03");
    EXPECT_EQ(all["transactions"][2]["txn_date"], "2026-02-01");

    // Checking appears in the 02-01 and 02-02 entries, so the total is 2. offset=1 skips the newer
    // one, leaving 02-01.
    auto on_checking = get("/api/ledger?account_id=" + std::to_string(checking) + "&limit=1&offset=1").json();
    EXPECT_EQ(on_checking["total"], 2);
    EXPECT_EQ(on_checking["limit"], 1);
    ASSERT_EQ(on_checking["transactions"].size(), 1u);
    EXPECT_EQ(on_checking["transactions"][0]["txn_date"], "2026-02-01");
    // Filtering by account still returns every posting of each matching transaction, including the
    // other account's line.
    EXPECT_EQ(on_checking["transactions"][0]["postings"].size(), 2u) << "whole transactions, all lines";

    // Both ends of the date range count, so a one-day window on 02-02 finds exactly that entry.
    auto window = get("/api/ledger?date_from=2026-02-02&date_to=2026-02-02").json();
    EXPECT_EQ(window["total"], 1);
}

TEST_F(LedgerHttp, OwnerEquity) {
    // " Draw " is trimmed and lowercased. 10.125 dollars is 1012.5 cents.
    auto draw = post_json("/api/owner-equity",
                          Record{{"kind", " Draw "}, {"amount", 10.125}, {"asset_account", "Assets:Bank:Checking"}});
    ASSERT_EQ(draw.status, 200) << draw.body;
    EXPECT_EQ(draw.json()["ok"], true);
    EXPECT_EQ(draw.json()["kind"], "draw");
    EXPECT_EQ(draw.json()["amount_cents"], 1012) << "the half goes to the even cent";
    Record lines = draw.json()["transaction"]["postings"];
    // A draw debits Owner Draws by the amount and credits the asset account on the second line.
    EXPECT_EQ(lines[0]["account_name"], "Equity:Owner Draws");
    EXPECT_EQ(lines[0]["amount_cents"], 1012);
    EXPECT_EQ(lines[1]["account_name"], "Assets:Bank:Checking");
    EXPECT_EQ(draw.json()["transaction"]["description"], "Owner draw");
    // Read from its decimal text, 1.015 is exactly a cent and a half (as a
    // double times 100 it is 101.49999…).
    auto exact = post_json("/api/owner-equity",
                           Record{{"kind", "draw"}, {"amount", 1.015}, {"asset_account", "Assets:Bank:Checking"}});
    // 101.5 cents rounds half to even, giving 102.
    EXPECT_EQ(exact.json()["amount_cents"], 102);

    // amount_cents is given as text, the date-time entry_date is cut to its date, and notes
    // becomes the description. The second line credits Owner Contributions.
    auto contribution = post_json("/api/owner-equity", Record{{"kind", "contribution"},
                                                              {"amount_cents", "5000"},
                                                              {"asset_account", "Assets:Cash"},
                                                              {"entry_date", "2026-05-06T10:00:00"},
                                                              {"notes", "Seed money"}});
    ASSERT_EQ(contribution.status, 200);
    EXPECT_EQ(contribution.json()["transaction"]["txn_date"], "2026-05-06");
    EXPECT_EQ(contribution.json()["transaction"]["description"], "Seed money");
    EXPECT_EQ(contribution.json()["transaction"]["postings"][1]["account_name"], "Equity:Owner Contributions");

    struct Case {
        Record body;
        int status;
        std::string error;
    };
    // Asset-account problems answer 200 with ok false and an error, while malformed input answers
    // 400. The text "10.125" is refused as amount_cents, and "ten" is refused as amount.
    const Case cases[] = {
        {{{"kind", "draw"}, {"amount_cents", 100}, {"asset_account", "Liabilities:Sales Tax Payable"}},
         200,
         "Choose a cash or bank (asset) account."},
        {{{"kind", "draw"}, {"amount_cents", 100}, {"asset_account", "Assets:Nowhere"}},
         200,
         "Account not found: Assets:Nowhere"},
        {{{"kind", "gift"}, {"amount_cents", 100}, {"asset_account", "Assets:Cash"}},
         400,
         "kind must be 'draw' or 'contribution'."},
        {{{"kind", "draw"}, {"amount_cents", 0}, {"asset_account", "Assets:Cash"}},
         400,
         "Amount must be greater than zero."},
        {{{"kind", "draw"}, {"amount_cents", "10.125"}, {"asset_account", "Assets:Cash"}},
         400,
         "amount_cents must be a whole number."},
        {{{"kind", "draw"}, {"amount", "ten"}, {"asset_account", "Assets:Cash"}}, 400, "amount must be a number."},
    };
    for (const auto& c : cases) {
        auto a = post_json("/api/owner-equity", c.body);
        EXPECT_EQ(a.status, c.status) << c.body.dump();
        EXPECT_EQ(a.json()["error"], c.error) << c.body.dump();
        if (c.status == 200) {
            EXPECT_EQ(a.json()["ok"], false);
        }
    }
    // Three transactions remain (draw, exact, contribution); no case wrote one.
    EXPECT_EQ(count("transactions"), 3);
}

}  // namespace
}  // namespace pellix::testing
