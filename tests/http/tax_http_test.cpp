// The tax report endpoints through the real server: the worksheet as JSON,
// CSV and PDF, the deductible-expenses download and its ledger flag, Schedule
// C by year, and the 400 answers for malformed periods.

#include <gtest/gtest.h>

#include <string>

#include "base/dates.h"
#include "store/db.h"
#include "support/db_checks.h"
#include "support/live_server.h"

namespace pellix::testing {
namespace {

// Fixture with today fixed at 2026-03-31. It posts four journal entries split across 2025 and 2026
// and writes one expense row straight into the database.
class TaxHttp : public LiveServer {
protected:
    void SetUp() override {
        LiveServer::SetUp();
        base::set_fixed_clock("2026-03-31T12:00:00");
        const std::int64_t checking = account_id("Assets:Bank:Checking");
        // 800 credited to Sales Tax Payable and then 300 debited back leaves 500 collected in
        // 2026.
        journal("2026-01-10", "Sale", checking, account_id("Liabilities:Sales Tax Payable"), 800);
        journal("2026-02-01", "Tax refund", account_id("Liabilities:Sales Tax Payable"), checking, 300);
        // The 2025 fee and sale show up only in Schedule C for 2025 and in the deductible download
        // when ledger postings are included.
        journal("2025-06-01", "Fees", account_id("Expenses:Merchant Fees"), checking, 1250);
        journal("2025-06-02", "Sale", checking, account_id("Income:Product Sales"), 5000);
        auto conn = store::get_conn();
        // The expense is stored in dollars (12.34 with 0.99 tax) and marked deductible. It
        // bypasses the API, so it carries no journal posting.
        conn.exec(
            "INSERT INTO expenses (expense_date, category, vendor, amount, tax_amount, deductible, created_at) "
            "VALUES ('2026-02-03', 'Expenses:Office Supplies', 'Staples', 12.34, 0.99, 1, 'x')");
    }
    void TearDown() override {
        base::set_fixed_clock(std::nullopt);
        LiveServer::TearDown();
    }

    void journal(const std::string& date, const std::string& description, std::int64_t debit, std::int64_t credit,
                 std::int64_t cents) {
        Record body{{"date", date},
                    {"description", description},
                    {"postings", Record::array({Record{{"account_id", debit}, {"amount_cents", cents}},
                                                Record{{"account_id", credit}, {"amount_cents", -cents}}})}};
        ASSERT_EQ(post_json("/api/journal", body).status, 200);
    }
};

TEST_F(TaxHttp, WorksheetAndScheduleC) {
    auto w = get("/api/reports/tax?date_from=2026-01-01&date_to=2026-03-31");
    ASSERT_EQ(w.status, 200) << w.body;
    EXPECT_EQ(w.header("Content-Type"), "application/json");
    EXPECT_EQ(w.json()["sales_tax_collected_cents"], 500);  // 800 collected less 300 refunded
    // 99 cents comes from the expense row's 0.99 tax_amount.
    EXPECT_EQ(w.json()["purchase_tax_paid_cents"], 99);
    // The grand total equals the 500 collected, with the 99 paid not taken from it.
    EXPECT_EQ(w.json()["grand_total_cents"], 500);
    // Without parameters the period again runs from 2000-01-01 to the fixed today.
    EXPECT_EQ(get("/api/reports/tax").json()["period"], (Record{{"from", "2000-01-01"}, {"to", "2026-03-31"}}));

    auto c = get("/api/reports/schedule-c?year=2025");
    ASSERT_EQ(c.status, 200) << c.body;
    EXPECT_EQ(c.json()["period"], (Record{{"from", "2025-01-01"}, {"to", "2025-12-31"}}));
    EXPECT_EQ(c.json()["line1_cents"], 5000);
    EXPECT_EQ(c.json()["line28_cents"], 1250);
    EXPECT_EQ(c.json()["net_profit_cents"], 3750);
    // Without a year: the current one, which holds no income or fees here.
    auto now = get("/api/reports/schedule-c").json();
    // The current year comes from the fixed clock, so it is 2026, whose entries here touch only
    // checking and sales tax.
    EXPECT_EQ(now["period"], (Record{{"from", "2026-01-01"}, {"to", "2026-12-31"}}));
    EXPECT_EQ(now["line1_cents"], 0);
}

TEST_F(TaxHttp, DownloadsCarryTypeAndFileName) {
    struct Case {
        std::string target, content_type, filename, holds;
    };
    // The worksheet's 5.0 is the 500 cents collected. Without include_ledger the deductible total
    // is the expense row alone, 12.34.
    const Case cases[] = {
        {"/api/reports/tax.csv?date_from=2026-01-01", "text/csv", "tax-worksheet.csv",
         "B,Sales Tax Collected (from Stripe/manual orders),5.0\r\n"},
        {"/api/reports/tax.pdf?date_from=2026-01-01", "application/pdf", "tax-worksheet.pdf",
         "(Pellix - Sales Tax Worksheet) Tj"},
        {"/api/reports/deductible-expenses.csv?date_from=2026-01-01", "text/csv", "deductible-expenses.csv",
         "GRAND TOTAL,,12.34,,,,\r\n"},
    };
    for (const auto& c : cases) {
        auto a = get(c.target);
        ASSERT_EQ(a.status, 200) << c.target << " " << a.body;
        EXPECT_EQ(a.header("Content-Type"), c.content_type) << c.target;
        EXPECT_EQ(a.header("Content-Disposition"), "attachment; filename=\"" + c.filename + "\"") << c.target;
        EXPECT_NE(a.body.find(c.holds), std::string::npos) << c.target << "\n" << a.body;
    }

    // The ledger flag: on for "1", "true", "yes" and "on"; off otherwise.
    for (const char* on : {"1", "true", "yes", "on"}) {
        // Each "on" value adds the 2025 merchant-fee posting: 12.34 + 12.50 = 24.84, from one
        // ledger row and one expense row.
        auto a = get(std::string("/api/reports/deductible-expenses.csv?date_from=2025-01-01&include_ledger=") + on);
        EXPECT_NE(a.body.find("\"Includes ledger postings: Yes (1 ledger rows, 1 expense rows)\"\r\n"),
                  std::string::npos)
            << on << "\n"
            << a.body;
        EXPECT_NE(a.body.find("GRAND TOTAL,,24.84,,,,\r\n"), std::string::npos) << on;
    }
    // An empty value counts as off, the same as an absent flag.
    for (const char* off : {"0", "false", "no", ""}) {
        auto a = get(std::string("/api/reports/deductible-expenses.csv?date_from=2025-01-01&include_ledger=") + off);
        EXPECT_EQ(a.body.find("Includes ledger postings"), std::string::npos) << off;
    }
}

TEST_F(TaxHttp, AdjustmentsArePosted) {
    // An adjustment of "2.50" owed is stored as 250 cents and raises the net sales tax from 500 to
    // 750.
    auto made = post_json(
        "/api/reports/tax-adjustments",
        Record{{"adjustment_date", "2026-03-02"}, {"amount", "2.50"}, {"direction", "owed"}, {"reason", "Audit"}});
    ASSERT_EQ(made.status, 200) << made.body;
    EXPECT_EQ(made.json()["adjustment"]["amount_cents"], 250);
    EXPECT_EQ(get("/api/reports/tax?date_from=2026-01-01").json()["net_sales_tax_cents"], 750);

    // Without a reason the post answers 400, and the detail count staying at 1 shows it wrote
    // nothing.
    auto bad = post_json("/api/reports/tax-adjustments", Record{{"amount", "2.50"}, {"direction", "owed"}});
    EXPECT_EQ(bad.status, 400) << bad.body;
    EXPECT_EQ(bad.json()["error"], "Please give a reason for the adjustment.");
    EXPECT_EQ(get("/api/reports/tax?date_from=2026-01-01").json()["adjustment_detail"].size(), 1u);
}

TEST_F(TaxHttp, MalformedPeriodsAre400) {
    // Unlike the statement endpoints, a reversed period is an error here. Years that are
    // non-numeric, fractional or five digits long are also refused.
    const char* targets[] = {
        "/api/reports/tax?date_from=2026-03-01&date_to=2026-02-01",
        "/api/reports/tax?date_from=2026-02-30",
        "/api/reports/tax.csv?date_to=March",
        "/api/reports/tax.pdf?date_from=2026-03-01&date_to=2026-02-01",
        "/api/reports/deductible-expenses.csv?date_from=yesterday",
        "/api/reports/deductible-expenses.csv?date_from=2026-03-01&date_to=2026-02-01&include_ledger=1",
        "/api/reports/schedule-c?year=abc",
        "/api/reports/schedule-c?year=2025.5",
        "/api/reports/schedule-c?year=12345",
    };
    // Only the status and content type are checked, not the error wording.
    for (const char* target : targets) {
        auto a = get(target);
        EXPECT_EQ(a.status, 400) << target << " " << a.body;
        EXPECT_EQ(a.header("Content-Type"), "application/json") << target;
    }
}

}  // namespace
}  // namespace pellix::testing
