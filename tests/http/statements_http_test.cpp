// The statement endpoints through the real server: JSON answers, CSV and PDF
// downloads with their content types and file names, the period parameters
// and the 400 answers for malformed ones.

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <string>

#include "base/dates.h"
#include "store/db.h"
#include "support/db_checks.h"
#include "support/live_server.h"

namespace pellix::testing {
namespace {

using testing::account_id;

// Fixture that fixes today at 2026-03-31 and posts three entries through the API: a 10000-cent
// sale on Jan 10, a 1250-cent fee on Feb 1 and a 500-cent sale on Apr 2. The last one falls after
// today, so only periods reaching 2026-04-02 see it.
class StatementsHttp : public LiveServer {
protected:
    void SetUp() override {
        LiveServer::SetUp();
        // Runs after the server is up and before any entry is posted; every default "to" or
        // "as_of" in the tests resolves to 2026-03-31 because of it.
        base::set_fixed_clock("2026-03-31T12:00:00");
        checking = account_id("Assets:Bank:Checking");
        journal("2026-01-10", "Sale", checking, account_id("Income:Product Sales"), 10000);
        journal("2026-02-01", "Fees", account_id("Expenses:Merchant Fees"), checking, 1250);
        journal("2026-04-02", "Later sale", checking, account_id("Income:Product Sales"), 500);
    }
    void TearDown() override {
        // Clears the fixed clock before the server goes down, so later tests see real time.
        base::set_fixed_clock(std::nullopt);
        LiveServer::TearDown();
    }

    // The debit account gets +cents and the credit account -cents, so each entry sums to zero. A
    // failed ASSERT_EQ here returns only from this helper, not from the calling test.
    void journal(const std::string& date, const std::string& description, std::int64_t debit, std::int64_t credit,
                 std::int64_t cents) {
        Record body{{"date", date},
                    {"description", description},
                    {"postings", Record::array({Record{{"account_id", debit}, {"amount_cents", cents}},
                                                Record{{"account_id", credit}, {"amount_cents", -cents}}})}};
        ASSERT_EQ(post_json("/api/journal", body).status, 200);
    }

    // Id of Assets:Bank:Checking, looked up in SetUp; the account-ledger targets take their
    // account_id from it.
    std::int64_t checking = 0;
};

TEST_F(StatementsHttp, JsonStatementsTakeTheirPeriods) {
    auto pl = get("/api/reports/pl?date_from=2026-01-01&date_to=2026-03-31");
    ASSERT_EQ(pl.status, 200) << pl.body;
    EXPECT_EQ(pl.header("Content-Type"), "application/json");
    EXPECT_EQ(pl.json()["period"], (Record{{"from", "2026-01-01"}, {"to", "2026-03-31"}}));
    EXPECT_EQ(pl.json()["total_income_cents"], 10000);
    EXPECT_EQ(pl.json()["total_opex_cents"], 1250);
    // 10000 income less 1250 fees gives 8750; net_income is the same figure in dollars, 87.5.
    EXPECT_EQ(pl.json()["net_income_cents"], 8750);
    EXPECT_EQ(pl.json()["net_income"], 87.5);

    // Without parameters (or with empty ones) the period runs from 2000-01-01 to today.
    for (const char* target : {"/api/reports/pl", "/api/reports/pl?date_from=&date_to="}) {
        // With no date_to, or an empty one, the period ends on the fixed today, so the Apr 2 sale
        // stays out and the net is still 8750.
        auto a = get(target).json();
        EXPECT_EQ(a["period"], (Record{{"from", "2000-01-01"}, {"to", "2026-03-31"}})) << target;
        EXPECT_EQ(a["net_income_cents"], 8750) << target;
    }
    // A period that ends before it starts is an empty statement.
    auto empty = get("/api/reports/pl?date_from=2026-03-01&date_to=2026-02-01");
    // A reversed period is not an error here: it answers 200 with no lines and a zero net.
    ASSERT_EQ(empty.status, 200);
    EXPECT_EQ(empty.json()["income_lines"], Record::array());
    EXPECT_EQ(empty.json()["net_income_cents"], 0);

    auto sheet = get("/api/reports/balance-sheet?as_of=2026-04-02");
    ASSERT_EQ(sheet.status, 200) << sheet.body;
    EXPECT_EQ(sheet.json()["as_of"], "2026-04-02");
    // As of Apr 2, checking holds 10000 - 1250 + 500 = 9250; the last equity line carries the same
    // 9250, which is why the sheet is balanced.
    EXPECT_EQ(sheet.json()["total_assets_cents"], 9250);
    EXPECT_EQ(sheet.json()["equity_lines"].back()["cents"], 9250);
    EXPECT_EQ(sheet.json()["balanced"], true);
    // An empty as_of falls back to 2026-03-31, which drops the Apr 2 sale: 9250 - 500 = 8750.
    EXPECT_EQ(get("/api/reports/balance-sheet?as_of=").json()["total_assets_cents"], 8750);

    auto trial = get("/api/reports/trial-balance");
    ASSERT_EQ(trial.status, 200) << trial.body;
    EXPECT_EQ(trial.json()["as_of"], "2026-03-31");
    // Debits are checking's 8750 plus the 1250 fees, and credits are the 10000 of income, so both
    // sides total 10000.
    EXPECT_EQ(trial.json()["total_debits_cents"], 10000);
    EXPECT_EQ(trial.json()["total_credits_cents"], 10000);
    EXPECT_EQ(trial.json()["balanced"], true);
}

// Each download must answer 200 with its type and an attachment file name. Its body must start
// with the expected prefix, hold the marker line and match Content-Length.
TEST_F(StatementsHttp, DownloadsCarryTypeAndFileName) {
    struct Case {
        std::string target, content_type, filename, starts_with, holds;
    };
    const std::string ledger = "/api/reports/account-ledger.csv?account_id=" + std::to_string(checking);
    // CSV rows end in CRLF. A missing date_to defaults to 2026-03-31. The ledger from Feb 1 opens
    // at 100.0, the Jan 10 sale, and closes at 87.5 after the 12.50 fee.
    const Case cases[] = {
        {"/api/reports/pl.csv?date_from=2026-01-01", "text/csv", "pl.csv",
         "Pellix \xE2\x80\x94 Profit & Loss\r\nPeriod: 2026-01-01 to 2026-03-31\r\n", "NET INCOME,,87.5\r\n"},
        {"/api/reports/balance-sheet.csv?as_of=2026-04-02", "text/csv", "balance-sheet.csv",
         "Pellix \xE2\x80\x94 Balance Sheet\r\nAs of: 2026-04-02\r\n", ",,BALANCED\r\n"},
        {"/api/reports/trial-balance.csv", "text/csv", "trial-balance.csv",
         "Account Code,Account Name,Type,Active,Debit,Credit\r\n", ",TOTALS,,,100.0,100.0\r\n"},
        {ledger + "&date_from=2026-02-01", "text/csv", "account-ledger.csv",
         "Account Ledger: 1040 \xE2\x80\x94 Assets:Bank:Checking\r\nPeriod: 2026-02-01 to 2026-03-31\r\n"
         "Opening Balance: 100.0 (debit)\r\n",
         ",,,Closing Balance,,,87.5,debit,\r\n"},
        {"/api/reports/pl.pdf?date_from=2026-01-01&date_to=2026-03-31", "application/pdf", "pl.pdf", "%PDF-1.4\n",
         "(Pellix - Profit & Loss) Tj"},
        {"/api/reports/balance-sheet.pdf", "application/pdf", "balance-sheet.pdf", "%PDF-1.4\n",
         "(As of: 2026-03-31) Tj"},
        {"/api/reports/trial-balance.pdf?as_of=2026-03-31", "application/pdf", "trial-balance.pdf", "%PDF-1.4\n",
         "(TOTAL DEBITS:  $100.00) Tj"},
    };
    for (const auto& c : cases) {
        auto a = get(c.target);
        ASSERT_EQ(a.status, 200) << c.target << " " << a.body;
        EXPECT_EQ(a.header("Content-Type"), c.content_type) << c.target;
        EXPECT_EQ(a.header("Content-Disposition"), "attachment; filename=\"" + c.filename + "\"") << c.target;
        // substr with a count past the end returns the whole body, so a short body fails the
        // comparison instead of throwing.
        EXPECT_EQ(a.body.substr(0, c.starts_with.size()), c.starts_with) << c.target;
        EXPECT_NE(a.body.find(c.holds), std::string::npos) << c.target << "\n" << a.body;
        // Content-Length must equal the number of body bytes actually received.
        EXPECT_EQ(a.header("Content-Length"), std::to_string(a.body.size())) << c.target;
    }
    // The PDF is a whole file: it ends with its trailer.
    EXPECT_TRUE(get("/api/reports/pl.pdf").body.ends_with("%%EOF\n"));
}

TEST_F(StatementsHttp, MalformedParametersAre400) {
    struct Case {
        std::string target, error;
    };
    const std::string ledger = "/api/reports/account-ledger.csv?account_id=" + std::to_string(checking);
    // Impossible days (2026-02-30, 2026-04-31, 2026-02-29 in a non-leap year), an unpadded month
    // and a timestamp are all refused. When both dates are bad, date_from is the one named. A
    // missing, empty, zero or negative account_id asks for an account, while non-integer text is
    // named as not a whole number.
    const Case cases[] = {
        {"/api/reports/pl?date_from=2026-13-01", "date_from must be a date (YYYY-MM-DD)."},
        {"/api/reports/pl?date_to=yesterday", "date_to must be a date (YYYY-MM-DD)."},
        {"/api/reports/pl.csv?date_from=2026-1-5", "date_from must be a date (YYYY-MM-DD)."},
        {"/api/reports/pl.pdf?date_to=2026-02-30", "date_to must be a date (YYYY-MM-DD)."},
        {"/api/reports/pl?date_from=bad&date_to=worse", "date_from must be a date (YYYY-MM-DD)."},
        {"/api/reports/balance-sheet?as_of=31%2F03%2F2026", "as_of must be a date (YYYY-MM-DD)."},
        {"/api/reports/balance-sheet.csv?as_of=2026-03-31T00:00:00", "as_of must be a date (YYYY-MM-DD)."},
        {"/api/reports/balance-sheet.pdf?as_of=%27%20OR%201%3D1", "as_of must be a date (YYYY-MM-DD)."},
        {"/api/reports/trial-balance?as_of=2026-02-29", "as_of must be a date (YYYY-MM-DD)."},
        {"/api/reports/trial-balance.csv?as_of=now", "as_of must be a date (YYYY-MM-DD)."},
        {"/api/reports/trial-balance.pdf?as_of=20260331", "as_of must be a date (YYYY-MM-DD)."},
        {"/api/reports/account-ledger.csv", "Please select an account."},
        {"/api/reports/account-ledger.csv?account_id=", "Please select an account."},
        {"/api/reports/account-ledger.csv?account_id=0", "Please select an account."},
        {"/api/reports/account-ledger.csv?account_id=-2", "Please select an account."},
        {"/api/reports/account-ledger.csv?account_id=abc", "account_id must be a whole number."},
        {"/api/reports/account-ledger.csv?account_id=1.5", "account_id must be a whole number."},
        {"/api/reports/account-ledger.csv?account_id=9999", "Account 9999 not found."},
        {ledger + "&date_to=2026-04-31", "date_to must be a date (YYYY-MM-DD)."},
    };
    for (const auto& c : cases) {
        auto a = get(c.target);
        EXPECT_EQ(a.status, 400) << c.target << " " << a.body;
        EXPECT_EQ(a.header("Content-Type"), "application/json") << c.target;
        // The whole JSON body is compared, so any field besides "error" fails the case.
        EXPECT_EQ(a.json(), (Record{{"error", c.error}})) << c.target;
    }
    // A leap day is a date.
    EXPECT_EQ(get("/api/reports/trial-balance?as_of=2024-02-29").status, 200);
}

}  // namespace
}  // namespace pellix::testing
