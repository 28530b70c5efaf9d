// The financial statements on small ledgers written through the ledger's own
// write operation, with every figure worked out by hand: profit and loss,
// balance sheet, trial balance, account ledger and the posting export, as
// records, CSV bytes and PDF text.

#include "reports/statements.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "base/dates.h"
#include "base/errors.h"
#include "ledger/accounting.h"
#include "store/db.h"
#include "support/db_checks.h"
#include "support/temp_data.h"

namespace pellix::reports {
namespace {

using testing::archive_account;
using testing::keys_of;

// The fixed clock time set in SetUp. Reports that default their end date to today read it as
// 2026-03-31, so the 2026-04-01 sale of the small ledger falls outside default periods and
// cut-offs. The Generated line of each PDF shows this date too.
constexpr const char* NOW = "2026-03-31T12:00:00";

// One posting given by account name rather than id. Cents are signed, debits positive and credits
// negative, as in every ledger these tests write. The memo defaults to empty, which the reports
// show as an empty field.
struct Line {
    std::string account;
    std::int64_t cents;
    std::string memo = {};
};

// (name, cents, indent) of the statement lines of a record.
using Shown = std::vector<std::tuple<std::string, std::int64_t, int>>;

// Reduces statement lines to (name, cents, indent) so whole lists compare in one check. Lines
// without an indent key, such as balance sheet lines, get -1, which is why balance sheet
// expectations carry -1 throughout.
Shown shown(const Record& lines) {
    Shown out;
    for (const auto& l : lines)
        out.emplace_back(l["name"].get<std::string>(), l["cents"].get<std::int64_t>(),
                         l.contains("indent") ? l["indent"].get<int>() : -1);
    return out;
}

// The lines of a PDF of the writer, in order, with their escapes undone.
std::vector<std::string> pdf_text(const std::string& pdf) {
    std::vector<std::string> out;
    std::size_t at = 0;
    // Each text line is the bytes between a newline followed by an opening parenthesis and the
    // next ") Tj" with its newline. A backslash is dropped and the byte after it kept as is, so
    // "\(" reads as "(". The search resumes at the end of the line just taken, so lines come out
    // in file order.
    while ((at = pdf.find("\n(", at)) != std::string::npos) {
        const std::size_t end = pdf.find(") Tj\n", at);
        std::string text;
        for (std::size_t i = at + 2; i < end; ++i) {
            if (pdf[i] == '\\') ++i;
            text += pdf[i];
        }
        out.push_back(text);
        at = end;
    }
    return out;
}

// Right-pads with spaces up to width and never shortens a longer string. For example, "Cashback"
// padded to 56 gains 48 spaces. The PDF expectations use it to rebuild the fixed-width columns.
std::string pad(std::string s, std::size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

class Statements : public pellix::testing::InitializedDb {
protected:
    void SetUp() override {
        InitializedDb::SetUp();
        // Fixing the clock makes every omitted end date and every Generated line come out as
        // 2026-03-31, whatever day the tests run.
        base::set_fixed_clock(NOW);
    }
    void TearDown() override {
        // The reading connection is released first. Then the real clock is restored before the
        // base fixture's own teardown runs.
        db_.reset();
        base::set_fixed_clock(std::nullopt);
        InitializedDb::TearDown();
    }

    // The connection the statements are read through.
    store::Conn& db() {
        // Opened lazily on first use and kept for the whole test. All reports of one test
        // therefore read through one connection, while the helpers below write through fresh
        // connections of their own.
        if (!db_) db_.emplace(store::get_conn());
        return *db_;
    }

private:
    std::optional<store::Conn> db_;

protected:
    // Looks the account up by its full name on a fresh connection. The id feeds postings, the
    // account ledger report and the expected account_id fields.
    static std::int64_t account_id(const std::string& name) {
        auto conn = store::get_conn();
        return ledger::get_account_by_name(conn, name)["id"].get<std::int64_t>();
    }

    // Writes one transaction through the ledger's own create call and returns its id; tests
    // compare that id against txn_id columns. Account names are resolved to ids line by line. An
    // empty reference is passed as none, and the source module defaults to "journal" with no
    // source id.
    static std::int64_t post(const std::string& date, const std::string& description, const std::vector<Line>& lines,
                             const std::string& reference = "", const std::string& module = "journal",
                             std::optional<std::int64_t> source_id = std::nullopt) {
        std::vector<ledger::Posting> postings;
        for (const auto& l : lines) postings.push_back({account_id(l.account), l.cents, l.memo});
        auto conn = store::get_conn();
        return ledger::create_transaction_with_postings(
            conn, {.txn_date = date,
                   .description = description,
                   .reference_id = reference.empty() ? std::nullopt : std::optional<std::string>(reference),
                   .source_module = module,
                   .source_id = source_id,
                   .postings = std::move(postings)});
    }

    // Runs one raw SQL statement on a connection of its own. trim_chart uses it to archive many
    // accounts at once.
    static void sql(const std::string& statement) {
        auto conn = store::get_conn();
        conn.exec(statement);
    }

    // Inserts an active, non-system account directly into the accounts table with fixed
    // timestamps. The type string is stored exactly as given, so a test can add accounts the
    // default chart lacks.
    static void add_account(const std::string& code, const std::string& name, const std::string& type) {
        auto conn = store::get_conn();
        SQLite::Statement q(conn,
                            "INSERT INTO accounts (code, name, account_type, is_active, is_system, created_at, "
                            "updated_at) VALUES (?, ?, ?, 1, 0, '2026-01-01T00:00:00', '2026-01-01T00:00:00')");
        q.bind(1, code);
        q.bind(2, name);
        q.bind(3, type);
        q.exec();
    }

    // The hand-checked ledger of most tests. Through 2026-03-31: checking
    // 107200, finished goods -4000, sales tax 800 owed, contributions 100000,
    // draws 2000; in 2026 sales 10000, shipping 1250, cashback 500, cost of
    // goods 4000, fees 350; office supplies 3000 in 2025; a sale of 700 on
    // 2026-04-01, after the usual period.
    void write_small_ledger() {
        // Dated in 2025, so it counts in opening balances, in retained earnings and in all-time
        // periods, but never in a 2026 period.
        t_supplies =
            post("2025-12-15", "Old supplies", {{"Expenses:Office Supplies", 3000}, {"Assets:Bank:Checking", -3000}});
        t_contribution =
            post("2026-01-05", "Owner contribution",
                 {{"Assets:Bank:Checking", 100000}, {"Equity:Owner Contributions", -100000}}, "", "owner_equity");
        // Carries reference ORD-1, source module orders and source id 7, which the posting export
        // prints. Its checking line has a memo that the account ledger shows on the sale row.
        t_sale = post("2026-01-10", "Sale",
                      {{"Assets:Bank:Checking", 10800, "Sale memo"},
                       {"Income:Product Sales", -10000},
                       {"Liabilities:Sales Tax Payable", -800}},
                      "ORD-1", "orders", 7);
        // Source id 0 is passed explicitly; the posting export expects an empty Source ID for this
        // entry.
        t_cogs = post("2026-01-10", "COGS", {{"COGS:Product COGS", 4000}, {"Assets:Finished Goods Inventory", -4000}},
                      "", "orders", 0);
        t_shipping =
            post("2026-02-01", "Shipping", {{"Assets:Bank:Checking", 1250}, {"Income:Shipping Charged", -1250}});
        // The comma in the description and the quotes in the memo are what the CSV tests check
        // quoting against.
        t_fees = post("2026-02-01", "Fees, card",
                      {{"Expenses:Merchant Fees", 350, "card \"fee\""}, {"Assets:Bank:Checking", -350}});
        t_cashback =
            post("2026-03-01", "Cashback", {{"Assets:Bank:Checking", 500}, {"Income:Cashback & Rewards", -500}});
        t_draw = post("2026-03-31", "Draw", {{"Equity:Owner Draws", 2000}, {"Assets:Bank:Checking", -2000}});
        // Dated the day after the fixed clock, so only explicit later dates include its 700.
        t_future = post("2026-04-01", "Future sale", {{"Assets:Bank:Checking", 700}, {"Income:Product Sales", -700}});
    }

    // Archives every account without postings except the two kept at zero,
    // so that whole files stay short enough to read.
    static void trim_chart() {
        // Keeps every account that has postings, plus Income:Other Income and COGS:Order Packaging
        // as zero lines. Every other account is set inactive, which removes it from the
        // statements.
        sql("UPDATE accounts SET is_active = 0 WHERE id NOT IN (SELECT account_id FROM postings) AND name NOT IN "
            "('Income:Other Income', 'COGS:Order Packaging')");
    }

    // Transaction ids recorded by write_small_ledger. They stay 0 in tests that never call it.
    std::int64_t t_supplies = 0, t_contribution = 0, t_sale = 0, t_cogs = 0, t_shipping = 0, t_fees = 0, t_cashback = 0,
                 t_draw = 0, t_future = 0;
};

// ---- profit and loss -----------------------------------------------------------

TEST_F(Statements, ProfitAndLossGroupsIncomeAndTotals) {
    write_small_ledger();
    const Record p = report_pnl(db(), std::string("2026-01-01"), std::string("2026-03-31"));
    // The order of keys is part of the expected record, not only their presence.
    EXPECT_EQ(keys_of(p), (std::vector<std::string>{
                              "period", "income_lines", "total_income_cents", "total_income", "cogs_lines",
                              "total_cogs_cents", "total_cogs", "gross_profit_cents", "gross_profit", "opex_lines",
                              "total_opex_cents", "total_opex", "net_income_cents", "net_income"}));
    EXPECT_EQ(p["period"], (Record{{"from", "2026-01-01"}, {"to", "2026-03-31"}}));
    // A group of one account shows only the group line; "Other Income" holds
    // six accounts of the chart, so each follows its group line, zeros too.
    EXPECT_EQ(shown(p["income_lines"]), (Shown{{"Product Sales", 10000, 0},
                                               {"Cashback", 500, 0},
                                               {"Other Income", 1250, 0},
                                               {"Income:Digital Sales", 0, 1},
                                               {"Income:Shipping Charged", 1250, 1},
                                               {"Income:Sales Returns & Refunds", 0, 1},
                                               {"Income:Services & Commissions", 0, 1},
                                               {"Income:Grants & Crowdfunding", 0, 1},
                                               {"Income:Other Income", 0, 1}}));
    // Amount is cents divided by 100 as a number, so 1250 cents gives 12.5.
    EXPECT_EQ(p["income_lines"][2],
              (Record{{"name", "Other Income"}, {"cents", 1250}, {"amount", 12.5}, {"indent", 0}}));
    // Cost of goods is listed per account at indent 1, with the unused Order Packaging account at
    // 0.
    EXPECT_EQ(shown(p["cogs_lines"]), (Shown{{"COGS:Product COGS", 4000, 1}, {"COGS:Order Packaging", 0, 1}}));
    // The 2025 office supplies fall outside the period, leaving only the fees. Expense accounts at
    // zero are not listed here, unlike cost-of-goods accounts.
    EXPECT_EQ(shown(p["opex_lines"]), (Shown{{"Expenses:Merchant Fees", 350, 1}}));
    // Income is 10000 + 500 + 1250 = 11750, gross profit is 11750 - 4000 = 7750, and net income is
    // 7750 - 350 = 7400.
    EXPECT_EQ(p["total_income_cents"], 11750);
    EXPECT_EQ(p["total_income"], 117.5);
    EXPECT_EQ(p["total_cogs_cents"], 4000);
    EXPECT_EQ(p["gross_profit_cents"], 7750);
    EXPECT_EQ(p["gross_profit"], 77.5);
    EXPECT_EQ(p["total_opex_cents"], 350);
    EXPECT_EQ(p["total_opex"], 3.5);
    EXPECT_EQ(p["net_income_cents"], 7400);
    EXPECT_EQ(p["net_income"], 74.0);
}

TEST_F(Statements, ProfitAndLossTakesBothEndsOfThePeriod) {
    write_small_ledger();
    struct Case {
        OptionalDate from, to;
        std::string shown_from, shown_to;
        std::int64_t income, cogs, opex, net;
        std::size_t income_lines;
    };
    // With default dates, opex is 350 in fees plus 3000 of 2025 supplies, so net income is 11750 -
    // 4000 - 3350 = 4400. Empty strings are expected to behave like omitted dates. A from after
    // the to, whether given or defaulted, yields zeros. The 1990..2030 span adds the 700 future
    // sale: income 12450 and net income 5100.
    const Case cases[] = {
        // Defaults: from 2000-01-01 to today, so last year's supplies count and the sale of tomorrow does not.
        {std::nullopt, std::nullopt, "2000-01-01", "2026-03-31", 11750, 4000, 3350, 4400, 9},
        {std::string(""), std::string(""), "2000-01-01", "2026-03-31", 11750, 4000, 3350, 4400, 9},
        {std::string("2026-01-10"), std::string("2026-01-10"), "2026-01-10", "2026-01-10", 10000, 4000, 0, 6000, 1},
        {std::string("2026-03-31"), std::string("2026-03-31"), "2026-03-31", "2026-03-31", 0, 0, 0, 0, 0},
        {std::string("2026-04-01"), std::nullopt, "2026-04-01", "2026-03-31", 0, 0, 0, 0, 0},
        {std::string("2026-04-01"), std::string("2026-04-01"), "2026-04-01", "2026-04-01", 700, 0, 0, 700, 1},
        {std::string("2026-03-01"), std::string("2026-03-30"), "2026-03-01", "2026-03-30", 500, 0, 0, 500, 1},
        {std::string("2026-02-01"), std::string("2026-01-01"), "2026-02-01", "2026-01-01", 0, 0, 0, 0, 0},
        {std::string("1990-01-01"), std::string("2030-12-31"), "1990-01-01", "2030-12-31", 12450, 4000, 3350, 5100, 9},
    };
    for (const auto& c : cases) {
        // The period is appended to each failure so the failing case can be identified.
        const std::string label = c.shown_from + ".." + c.shown_to;
        const Record p = report_pnl(db(), c.from, c.to);
        EXPECT_EQ(p["period"]["from"], c.shown_from) << label;
        EXPECT_EQ(p["period"]["to"], c.shown_to) << label;
        EXPECT_EQ(p["total_income_cents"], c.income) << label;
        EXPECT_EQ(p["total_cogs_cents"], c.cogs) << label;
        EXPECT_EQ(p["gross_profit_cents"], c.income - c.cogs) << label;
        EXPECT_EQ(p["total_opex_cents"], c.opex) << label;
        EXPECT_EQ(p["net_income_cents"], c.net) << label;
        // Groups that total zero are left out. On 2026-01-10 alone only the Product Sales group
        // line remains, and on quiet days no income line remains at all.
        EXPECT_EQ(p["income_lines"].size(), c.income_lines) << label;
        // Every cost-of-goods account is listed, at 0 in a quiet period.
        EXPECT_EQ(p["cogs_lines"].size(), 2u) << label;
    }
}

TEST_F(Statements, ProfitAndLossClassifiesAccountsByName) {
    // Accounts added under names that are not in the default chart. The expected lines show
    // shipping-named income grouped as Shipping Income and cash-back-named income grouped with
    // Cashback. Expenses named for fulfilment, cost of sales, cost of goods or COGS are counted as
    // cost of goods, not operating expense.
    add_account("4011", "Income:Shipping Revenue", "income");
    add_account("4012", "Income:Etsy Shipping Income", "income");
    add_account("4031", "Income:Card Cash Back", "income");
    add_account("5020", "Expenses:Printful Fulfillment", "expense");
    add_account("5030", "Expenses:Cost of Sales - Labor", "expense");
    add_account("5040", "Expenses:Cost Of Goods Adjustments", "expense");
    // Never posted to, yet expected among the cost-of-goods lines at 0.
    add_account("5050", "Expenses:Idle COGS Reserve", "expense");
    post("2026-02-01", "Shipping",
         {{"Assets:Cash", 300}, {"Income:Shipping Revenue", -100}, {"Income:Etsy Shipping Income", -200}});
    post("2026-02-02", "Cash back", {{"Assets:Cash", 40}, {"Income:Card Cash Back", -40}});
    post("2026-02-03", "Fulfilment",
         {{"Expenses:Printful Fulfillment", 900},
          {"Expenses:Cost of Sales - Labor", 100},
          {"Expenses:Cost Of Goods Adjustments", -50},
          {"Assets:Cash", -950}});
    // Shipping charged and a refund in the same group cancel: the group is left out.
    post("2026-02-04", "Refund", {{"Income:Sales Returns & Refunds", 500}, {"Income:Shipping Charged", -500}});

    const Record p = report_pnl(db(), std::string("2026-01-01"), std::string("2026-03-31"));
    // With two accounts, a group lists its children. So Income:Cashback & Rewards appears at 0
    // under Cashback here, although in the small ledger it stands alone as a single group line.
    EXPECT_EQ(shown(p["income_lines"]), (Shown{{"Shipping Income", 300, 0},
                                               {"Income:Shipping Revenue", 100, 1},
                                               {"Income:Etsy Shipping Income", 200, 1},
                                               {"Cashback", 40, 0},
                                               {"Income:Cashback & Rewards", 0, 1},
                                               {"Income:Card Cash Back", 40, 1}}));
    EXPECT_EQ(shown(p["cogs_lines"]), (Shown{{"COGS:Product COGS", 0, 1},
                                             {"COGS:Order Packaging", 0, 1},
                                             {"Expenses:Printful Fulfillment", 900, 1},
                                             {"Expenses:Cost of Sales - Labor", 100, 1},
                                             {"Expenses:Cost Of Goods Adjustments", -50, 1},
                                             {"Expenses:Idle COGS Reserve", 0, 1}}));
    // No operating expense account has activity, so the list is empty rather than a list of zeros.
    EXPECT_EQ(p["opex_lines"].size(), 0u);
    // Income is 100 + 200 + 40 = 340 and cost is 900 + 100 - 50 = 950. Net is 340 - 950 = -610,
    // equal to the net cash that left Assets:Cash.
    EXPECT_EQ(p["total_income_cents"], 340);
    EXPECT_EQ(p["total_cogs_cents"], 950);
    EXPECT_EQ(p["net_income_cents"], -610);
    EXPECT_EQ(p["net_income"], -6.1);
}

// ---- balance sheet and trial balance --------------------------------------------

TEST_F(Statements, BalanceSheetCarriesEarningsOfEveryYear) {
    write_small_ledger();
    struct Case {
        OptionalDate as_of;
        std::string shown;
        Shown assets, liabilities, equity;
        std::int64_t total_assets;
    };
    // At the default cut-off, assets are 107200 - 4000 = 103200. Liabilities of 800 plus equity of
    // 100000 - 2000 + 4400 also give 103200. Credit balances of liabilities and equity show as
    // positive, while the debit balance of draws shows as negative equity.
    const Case cases[] = {
        {std::nullopt,
         "2026-03-31",
         {{"Assets:Bank:Checking", 107200, -1}, {"Assets:Finished Goods Inventory", -4000, -1}},
         {{"Liabilities:Sales Tax Payable", 800, -1}},
         {{"Equity:Owner Contributions", 100000, -1},
          {"Equity:Owner Draws", -2000, -1},
          {"Retained Earnings (Net Income to Date)", 4400, -1}},
         103200},
        // Last year's supplies only show inside the earnings line.
        {std::string("2025-12-31"),
         "2025-12-31",
         {{"Assets:Bank:Checking", -3000, -1}},
         {},
         {{"Retained Earnings (Net Income to Date)", -3000, -1}},
         -3000},
        {std::string("2026-04-01"),
         "2026-04-01",
         {{"Assets:Bank:Checking", 107900, -1}, {"Assets:Finished Goods Inventory", -4000, -1}},
         {{"Liabilities:Sales Tax Payable", 800, -1}},
         {{"Equity:Owner Contributions", 100000, -1},
          {"Equity:Owner Draws", -2000, -1},
          {"Retained Earnings (Net Income to Date)", 5100, -1}},
         103900},
        {std::string("1999-12-31"), "1999-12-31", {}, {}, {{"Retained Earnings (Net Income to Date)", 0, -1}}, 0},
    };
    for (const auto& c : cases) {
        const Record b = report_balance_sheet(db(), c.as_of);
        EXPECT_EQ(b["as_of"], c.shown);
        EXPECT_EQ(shown(b["asset_lines"]), c.assets) << c.shown;
        EXPECT_EQ(shown(b["liability_lines"]), c.liabilities) << c.shown;
        EXPECT_EQ(shown(b["equity_lines"]), c.equity) << c.shown;
        EXPECT_EQ(b["total_assets_cents"], c.total_assets) << c.shown;
        // Every case must balance, with assets equal to liabilities plus equity.
        EXPECT_EQ(b["total_liabilities_and_equity_cents"], c.total_assets) << c.shown;
        EXPECT_EQ(b["balanced"], true) << c.shown;
        EXPECT_EQ(b["imbalance_cents"], 0) << c.shown;
    }
    const Record b = report_balance_sheet(db(), std::string("2026-03-31"));
    EXPECT_EQ(keys_of(b),
              (std::vector<std::string>{"as_of", "asset_lines", "total_assets_cents", "total_assets", "liability_lines",
                                        "total_liabilities_cents", "total_liabilities", "equity_lines",
                                        "total_equity_cents", "total_equity", "total_liabilities_and_equity_cents",
                                        "total_liabilities_and_equity", "balanced", "imbalance_cents"}));
    // Balance sheet lines have no indent key.
    EXPECT_EQ(b["asset_lines"][1],
              (Record{{"name", "Assets:Finished Goods Inventory"}, {"cents", -4000}, {"amount", -40.0}}));
    EXPECT_EQ(b["total_assets"], 1032.0);
    EXPECT_EQ(b["total_liabilities_cents"], 800);
    EXPECT_EQ(b["total_liabilities"], 8.0);
    // Equity is 100000 - 2000 + 4400 = 102400. Adding the 800 of liabilities gives 103200, shown
    // as 1032.0.
    EXPECT_EQ(b["total_equity_cents"], 102400);
    EXPECT_EQ(b["total_equity"], 1024.0);
    EXPECT_EQ(b["total_liabilities_and_equity"], 1032.0);
}

TEST_F(Statements, TrialBalanceListsEveryActiveAccount) {
    write_small_ledger();
    const Record t = report_trial_balance(db(), std::string("2026-03-31"));
    EXPECT_EQ(keys_of(t),
              (std::vector<std::string>{"as_of", "rows", "total_debits_cents", "total_credits_cents", "balanced"}));
    EXPECT_EQ(t["as_of"], "2026-03-31");
    ASSERT_EQ(t["rows"].size(), 55u) << "the whole default chart, zeros included";
    // Rows must come in strictly ascending code order, compared as strings.
    for (std::size_t i = 1; i < t["rows"].size(); ++i)
        EXPECT_LT(t["rows"][i - 1]["code"].get<std::string>(), t["rows"][i]["code"].get<std::string>());
    std::map<std::string, Record> by_name;
    for (const auto& row : t["rows"]) by_name[row["name"].get<std::string>()] = row;
    // A debit balance keeps positive cents and side debit.
    EXPECT_EQ(by_name["Assets:Bank:Checking"], (Record{{"account_id", account_id("Assets:Bank:Checking")},
                                                       {"code", "1040"},
                                                       {"name", "Assets:Bank:Checking"},
                                                       {"account_type", "asset"},
                                                       {"is_active", true},
                                                       {"balance_cents", 107200},
                                                       {"balance", 1072.0},
                                                       {"side", "debit"}}));
    // A credit balance keeps negative cents, while balance shows the magnitude and side says
    // credit.
    EXPECT_EQ(by_name["Liabilities:Sales Tax Payable"]["balance_cents"], -800);
    EXPECT_EQ(by_name["Liabilities:Sales Tax Payable"]["balance"], 8.0);
    EXPECT_EQ(by_name["Liabilities:Sales Tax Payable"]["side"], "credit");
    EXPECT_EQ(by_name["Income:Product Sales"]["balance_cents"], -10000)
        << "the sale of 2026-04-01 is after the cut-off";
    // An account at zero is reported on the debit side.
    EXPECT_EQ(by_name["Assets:Venmo"]["balance_cents"], 0);
    EXPECT_EQ(by_name["Assets:Venmo"]["side"], "debit");
    // Debits are 107200 + 2000 + 4000 + 350 + 3000 = 116550. Credits are 4000 + 800 + 100000 +
    // 10000 + 1250 + 500 = 116550.
    EXPECT_EQ(t["total_debits_cents"], 116550);
    EXPECT_EQ(t["total_credits_cents"], 116550);
    EXPECT_EQ(t["balanced"], true);
}

TEST_F(Statements, ArchivedAccountsLeaveTheStatementsButNotTheTrialBalance) {
    write_small_ledger();
    archive_account("Income:Cashback & Rewards");  // holds a credit of 500
    archive_account("Assets:Venmo");               // never used

    const Record p = report_pnl(db(), std::string("2026-01-01"), std::string("2026-03-31"));
    // The archived account's 500 leaves income: 11750 - 500 = 11250.
    EXPECT_EQ(p["total_income_cents"], 11250);
    for (const auto& l : p["income_lines"]) EXPECT_NE(l["name"], "Cashback");

    const Record b = report_balance_sheet(db(), std::string("2026-03-31"));
    // Earnings fall to 4400 - 500 = 3900, so liabilities and equity are 800 + 98000 + 3900 =
    // 102700. Assets stay 103200, so the imbalance is 103200 - 102700 = 500. Assets minus the
    // other side is the sign expected.
    EXPECT_EQ(b["equity_lines"].back()["cents"], 3900);
    EXPECT_EQ(b["total_assets_cents"], 103200);
    EXPECT_EQ(b["total_liabilities_and_equity_cents"], 102700);
    EXPECT_EQ(b["balanced"], false);
    EXPECT_EQ(b["imbalance_cents"], 500);

    const Record t = report_trial_balance(db(), std::string("2026-03-31"));
    // That is 55 rows minus Venmo. The cashback account stays because it still holds a balance,
    // and it is marked inactive.
    EXPECT_EQ(t["rows"].size(), 54u);
    bool saw_cashback = false;
    for (const auto& row : t["rows"]) {
        EXPECT_NE(row["name"], "Assets:Venmo") << "archived and at zero";
        if (row["name"] == "Income:Cashback & Rewards") {
            saw_cashback = true;
            EXPECT_EQ(row["is_active"], false);
            EXPECT_EQ(row["balance_cents"], -500);
        }
    }
    EXPECT_TRUE(saw_cashback);
    // The trial balance keeps the archived balance, so its debits and credits still match.
    EXPECT_EQ(t["balanced"], true);
    // Before the cash back was posted its account has nothing to show.
    const Record earlier = report_trial_balance(db(), std::string("2026-02-28"));
    for (const auto& row : earlier["rows"]) EXPECT_NE(row["name"], "Income:Cashback & Rewards");
}

TEST_F(Statements, EmptyLedgerGivesEmptyBalancedStatements) {
    const Record p = report_pnl(db(), std::nullopt, std::nullopt);
    EXPECT_EQ(p["income_lines"], Record::array());
    // Even with no postings, both cost-of-goods accounts are listed at zero, while the income and
    // opex lists are empty.
    EXPECT_EQ(shown(p["cogs_lines"]), (Shown{{"COGS:Product COGS", 0, 1}, {"COGS:Order Packaging", 0, 1}}));
    EXPECT_EQ(p["opex_lines"], Record::array());
    EXPECT_EQ(p["net_income_cents"], 0);

    const Record b = report_balance_sheet(db(), std::nullopt);
    EXPECT_EQ(b["asset_lines"], Record::array());
    EXPECT_EQ(b["liability_lines"], Record::array());
    // The earnings line is present even when it is zero.
    EXPECT_EQ(shown(b["equity_lines"]), (Shown{{"Retained Earnings (Net Income to Date)", 0, -1}}));
    EXPECT_EQ(b["balanced"], true);

    const Record t = report_trial_balance(db(), std::nullopt);
    EXPECT_EQ(t["rows"].size(), 55u);
    // Every row is at zero, so every side is debit. The row dump names the failing account.
    for (const auto& row : t["rows"]) EXPECT_EQ(row["side"], "debit") << row.dump();
    EXPECT_EQ(t["total_debits_cents"], 0);
    EXPECT_EQ(t["balanced"], true);
}

// Many entries on every kind of account over three years: for cut-offs and
// periods that take either few or most of the entries, the figures equal
// plain per-account sums, the balance sheet balances and the profit and loss
// of all time to date equals the earnings line.
TEST_F(Statements, FiguresMatchPlainSumsOnAnyLedger) {
    // Thirteen accounts that cover all five name prefixes type_of sorts on.
    const std::vector<std::string> accounts = {"Assets:Cash",
                                               "Assets:Bank:Checking",
                                               "Assets:Finished Goods Inventory",
                                               "Liabilities:Sales Tax Payable",
                                               "Liabilities:Customer Deposits",
                                               "Equity:Owner Contributions",
                                               "Equity:Owner Draws",
                                               "Income:Product Sales",
                                               "Income:Shipping Charged",
                                               "Income:Cashback & Rewards",
                                               "COGS:Product COGS",
                                               "Expenses:Merchant Fees",
                                               "Expenses:Travel"};
    // The fixed seed gives the same ledger on every run, so a failure can be repeated.
    std::mt19937 rng(20260331);
    std::uniform_int_distribution<std::size_t> pick(0, accounts.size() - 1);
    // Offsets of 0 to 1094 days from 2024-01-01 keep every date within 2024 through 2026, and
    // amounts stay positive.
    std::uniform_int_distribution<int> cents(1, 50000), day(0, 3 * 365 - 1);
    {
        auto conn = store::get_conn();
        // All 300 entries are written in one write that commits after the loop.
        store::Write tx(conn);
        for (int i = 0; i < 300; ++i) {
            std::size_t a = pick(rng), b = pick(rng);
            // Keeps both sides off one account: equal picks move b to the next index, wrapping
            // from the last account back to 0.
            if (a == b) b = (b + 1) % accounts.size();
            const int amount = cents(rng);
            // Dates are formatted as zero-padded YYYY-MM-DD. The text comparisons in plain_nets
            // then order them the same way as the calendar.
            const auto date = std::chrono::sys_days(std::chrono::year{2024} / 1 / 1) + std::chrono::days(day(rng));
            const std::chrono::year_month_day ymd(date);
            const std::string when = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                                                 static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
            const auto id_of = [&](const std::string& name) {
                return ledger::get_account_by_name(conn, name)["id"].get<std::int64_t>();
            };
            // Each entry debits one account and credits another by the same amount, so every
            // transaction sums to zero.
            ledger::create_transaction_with_postings(
                conn, {.txn_date = when,
                       .description = "Entry",
                       .source_module = "orders",
                       .postings = {{id_of(accounts[a]), amount}, {id_of(accounts[b]), -amount}}});
        }
        tx.commit();
    }
    // Plain sums straight from the tables.
    const auto plain_nets = [](const std::string& from, const std::string& to) {
        std::map<std::string, std::int64_t> out;
        auto conn = store::get_conn();
        SQLite::Statement q(conn,
                            "SELECT a.name, p.amount_cents FROM postings p JOIN transactions t ON t.id = "
                            "p.transaction_id JOIN accounts a ON a.id = p.account_id WHERE t.txn_date >= ? AND "
                            "t.txn_date <= ?");
        q.bind(1, from);
        q.bind(2, to);
        while (q.executeStep()) out[q.getColumn(0).getString()] += q.getColumn(1).getInt64();
        return out;
    };
    // Returns the text before the first colon, so "Assets:Bank:Checking" gives "Assets".
    const auto type_of = [](const std::string& name) { return name.substr(0, name.find(':')); };

    // The cut-offs run from before the first entry, where every balance must be zero, to the end
    // of the span, where every entry counts.
    for (const char* as_of : {"2023-12-31", "2024-02-10", "2024-07-01", "2025-06-30", "2026-06-01", "2026-12-31"}) {
        const auto nets = plain_nets("", as_of);
        const Record t = report_trial_balance(db(), std::string(as_of));
        std::int64_t debits = 0, credits = 0;
        for (const auto& row : t["rows"]) {
            const std::string name = row["name"].get<std::string>();
            // Accounts with no postings up to the cut-off are expected at 0.
            const std::int64_t expected = nets.count(name) ? nets.at(name) : 0;
            EXPECT_EQ(row["balance_cents"], expected) << as_of << " " << name;
            (expected >= 0 ? debits : credits) += expected >= 0 ? expected : -expected;
        }
        EXPECT_EQ(t["total_debits_cents"], debits) << as_of;
        EXPECT_EQ(t["total_credits_cents"], credits) << as_of;
        EXPECT_EQ(t["balanced"], true) << as_of;

        const Record b = report_balance_sheet(db(), std::string(as_of));
        EXPECT_EQ(b["balanced"], true) << as_of;
        EXPECT_EQ(b["imbalance_cents"], 0) << as_of;
        std::int64_t assets = 0;
        for (const auto& [name, net] : nets)
            if (type_of(name) == "Assets") assets += net;
        EXPECT_EQ(b["total_assets_cents"], assets) << as_of;
        const Record to_date = report_pnl(db(), std::string("2000-01-01"), std::string(as_of));
        // The earnings line must equal the profit and loss from 2000-01-01 through the cut-off;
        // every entry here lies after that start.
        EXPECT_EQ(b["equity_lines"].back()["cents"], to_date["net_income_cents"]) << as_of;
    }

    for (auto [from, to] : std::vector<std::pair<std::string, std::string>>{{"2024-03-01", "2024-03-31"},
                                                                            {"2024-01-01", "2024-12-31"},
                                                                            {"2024-02-01", "2026-11-30"},
                                                                            {"2000-01-01", "2030-01-01"},
                                                                            // Days around whole months.
                                                                            {"2024-02-15", "2024-02-20"},
                                                                            {"2024-01-31", "2024-02-01"},
                                                                            {"2024-02-15", "2025-03-10"},
                                                                            {"2024-12-31", "2026-01-01"}}) {
        const auto nets = plain_nets(from, to);
        std::int64_t income = 0, cogs = 0, opex = 0;
        for (const auto& [name, net] : nets) {
            // Income nets are credits and so negative; negating them gives positive income. Cost
            // of goods and expenses add as posted.
            if (type_of(name) == "Income") income -= net;
            if (type_of(name) == "COGS") cogs += net;
            if (type_of(name) == "Expenses") opex += net;
        }
        const Record p = report_pnl(db(), from, to);
        EXPECT_EQ(p["total_income_cents"], income) << from << ".." << to;
        EXPECT_EQ(p["total_cogs_cents"], cogs) << from << ".." << to;
        EXPECT_EQ(p["total_opex_cents"], opex) << from << ".." << to;
        // The net figure is income minus cost of goods minus operating expenses, from the same
        // plain sums.
        EXPECT_EQ(p["net_income_cents"], income - cogs - opex) << from << ".." << to;
    }
}

// ---- account ledger --------------------------------------------------------------

TEST_F(Statements, AccountLedgerRunsFromTheOpeningBalance) {
    write_small_ledger();
    const std::int64_t checking = account_id("Assets:Bank:Checking");
    const Record l = report_account_ledger(db(), checking, std::string("2026-01-01"), std::string("2026-02-28"));
    EXPECT_EQ(keys_of(l), (std::vector<std::string>{"account", "date_from", "date_to", "opening_balance_cents",
                                                    "opening_balance", "opening_side", "closing_balance_cents",
                                                    "closing_balance", "closing_side", "rows"}));
    EXPECT_EQ(l["account"],
              (Record{{"id", checking}, {"code", "1040"}, {"name", "Assets:Bank:Checking"}, {"type", "asset"}}));
    EXPECT_EQ(l["date_from"], "2026-01-01");
    EXPECT_EQ(l["date_to"], "2026-02-28");
    // The opening balance is everything dated before date_from: the -3000 of 2025 supplies. It
    // shows as the magnitude 30.0 on the credit side.
    EXPECT_EQ(l["opening_balance_cents"], -3000);
    EXPECT_EQ(l["opening_balance"], 30.0);
    EXPECT_EQ(l["opening_side"], "credit");
    // Four checking postings fall in the period: the contribution, sale, shipping and fees.
    ASSERT_EQ(l["rows"].size(), 4u);
    // The running balance after the sale is -3000 + 100000 + 10800 = 107800.
    EXPECT_EQ(l["rows"][1], (Record{{"txn_id", t_sale},
                                    {"date", "2026-01-10"},
                                    {"description", "Sale"},
                                    {"reference", "ORD-1"},
                                    {"amount_cents", 10800},
                                    {"amount", 108.0},
                                    {"side", "debit"},
                                    {"running_balance_cents", 107800},
                                    {"running_balance", 1078.0},
                                    {"running_side", "debit"},
                                    {"memo", "Sale memo"}}));
    EXPECT_EQ(l["rows"][3]["txn_id"], t_fees);
    // A credit row keeps negative cents, shows the magnitude and marks side credit. A missing
    // reference and memo come out as empty strings.
    EXPECT_EQ(l["rows"][3]["amount_cents"], -350);
    EXPECT_EQ(l["rows"][3]["amount"], 3.5);
    EXPECT_EQ(l["rows"][3]["side"], "credit");
    EXPECT_EQ(l["rows"][3]["reference"], "");
    EXPECT_EQ(l["rows"][3]["memo"], "");
    // The closing balance is 107800 + 1250 - 350 = 108700.
    EXPECT_EQ(l["closing_balance_cents"], 108700);
    EXPECT_EQ(l["closing_balance"], 1087.0);
    EXPECT_EQ(l["closing_side"], "debit");

    // A liability with one credit reads as a credit balance.
    const Record tax =
        report_account_ledger(db(), account_id("Liabilities:Sales Tax Payable"), std::nullopt, std::nullopt);
    // Omitted dates default to 2000-01-01 and the fixed today.
    EXPECT_EQ(tax["date_from"], "2000-01-01");
    EXPECT_EQ(tax["date_to"], "2026-03-31");
    ASSERT_EQ(tax["rows"].size(), 1u);
    EXPECT_EQ(tax["rows"][0]["running_balance"], 8.0);
    EXPECT_EQ(tax["rows"][0]["running_balance_cents"], -800);
    EXPECT_EQ(tax["rows"][0]["running_side"], "credit");
    EXPECT_EQ(tax["closing_side"], "credit");

    // No rows: the closing balance is the opening one.
    const Record quiet = report_account_ledger(db(), checking, std::string("2026-03-02"), std::string("2026-03-30"));
    EXPECT_EQ(quiet["rows"], Record::array());
    // The opening balance is 108700 plus the 500 cash back of 2026-03-01, giving 109200. With no
    // rows, the closing balance equals it.
    EXPECT_EQ(quiet["opening_balance_cents"], 109200);
    EXPECT_EQ(quiet["closing_balance_cents"], 109200);

    // An archived account with no postings still gets a ledger, ending at zero on the debit side.
    archive_account("Assets:Venmo");
    const Record archived = report_account_ledger(db(), account_id("Assets:Venmo"), std::nullopt, std::nullopt);
    EXPECT_EQ(archived["closing_side"], "debit");
}

TEST_F(Statements, AccountLedgerRefusesMissingAccounts) {
    struct Case {
        std::int64_t id;
        std::string error;
    };
    // Zero and negative ids ask for a selection; a positive id with no account is named in the
    // message.
    const Case cases[] = {
        {0, "Please select an account."}, {-4, "Please select an account."}, {9999, "Account 9999 not found."}};
    for (const auto& c : cases) {
        try {
            report_account_ledger(db(), c.id, std::nullopt, std::nullopt);
            // Reached only when no error was thrown.
            ADD_FAILURE() << c.id;
        } catch (const base::ValidationError& e) {
            EXPECT_EQ(std::string(e.what()), c.error) << c.id;
        }
        // The CSV variant must refuse the same ids with the same error type.
        EXPECT_THROW(report_account_ledger_csv(db(), c.id, std::nullopt, std::nullopt), base::ValidationError) << c.id;
    }
}

// ---- CSV files -------------------------------------------------------------------

TEST_F(Statements, CsvFilesAreWrittenByteForByte) {
    write_small_ledger();
    trim_chart();
    // Rows end in CRLF and amounts carry one decimal. Child lines have two leading spaces in the
    // Account column, group lines none. After trimming, the Other Income group holds only Shipping
    // Charged and Other Income.
    EXPECT_EQ(report_pnl_csv(db(), std::string("2026-01-01"), std::string("2026-03-31")),
              "Pellix \xE2\x80\x94 Profit & Loss\r\n"
              "Period: 2026-01-01 to 2026-03-31\r\n"
              "\r\n"
              "Section,Account,Amount\r\n"
              "INCOME,,\r\n"
              ",Product Sales,100.0\r\n"
              ",Cashback,5.0\r\n"
              ",Other Income,12.5\r\n"
              ",  Income:Shipping Charged,12.5\r\n"
              ",  Income:Other Income,0.0\r\n"
              "Total Income,,117.5\r\n"
              "\r\n"
              "COST OF GOODS SOLD,,\r\n"
              ",  COGS:Product COGS,40.0\r\n"
              ",  COGS:Order Packaging,0.0\r\n"
              "Total COGS,,40.0\r\n"
              "Gross Profit,,77.5\r\n"
              "\r\n"
              "OPERATING EXPENSES,,\r\n"
              ",  Expenses:Merchant Fees,3.5\r\n"
              "Total Operating Expenses,,3.5\r\n"
              "\r\n"
              "NET INCOME,,74.0\r\n");

    // Liability and equity balances print positive, and the last row states whether the sheet
    // balances.
    EXPECT_EQ(report_balance_sheet_csv(db(), std::string("2026-03-31")),
              "Pellix \xE2\x80\x94 Balance Sheet\r\n"
              "As of: 2026-03-31\r\n"
              "\r\n"
              "Section,Account,Amount\r\n"
              "ASSETS,,\r\n"
              ",  Assets:Bank:Checking,1072.0\r\n"
              ",  Assets:Finished Goods Inventory,-40.0\r\n"
              "Total Assets,,1032.0\r\n"
              "\r\n"
              "LIABILITIES,,\r\n"
              ",  Liabilities:Sales Tax Payable,8.0\r\n"
              "Total Liabilities,,8.0\r\n"
              "\r\n"
              "EQUITY,,\r\n"
              ",  Equity:Owner Contributions,1000.0\r\n"
              ",  Equity:Owner Draws,-20.0\r\n"
              ",  Retained Earnings (Net Income to Date),44.0\r\n"
              "Total Equity,,1024.0\r\n"
              "\r\n"
              "Total Liabilities + Equity,,1032.0\r\n"
              ",,BALANCED\r\n");

    // Archived after the balance sheet above, this account shows in the trial balance with Active
    // set to No and still holds its 5.0 credit.
    archive_account("Income:Cashback & Rewards");
    // A balance of zero or more goes under Debit and a negative one goes, as its magnitude, under
    // Credit, so zero balances print 0.0 as a debit. Both totals are 1165.5.
    EXPECT_EQ(report_trial_balance_csv(db(), std::string("2026-03-31")),
              "Account Code,Account Name,Type,Active,Debit,Credit\r\n"
              "1040,Assets:Bank:Checking,asset,Yes,1072.0,\r\n"
              "1220,Assets:Finished Goods Inventory,asset,Yes,,40.0\r\n"
              "2000,Liabilities:Sales Tax Payable,liability,Yes,,8.0\r\n"
              "3000,Equity:Owner Contributions,equity,Yes,,1000.0\r\n"
              "3100,Equity:Owner Draws,equity,Yes,20.0,\r\n"
              "4000,Income:Product Sales,income,Yes,,100.0\r\n"
              "4010,Income:Shipping Charged,income,Yes,,12.5\r\n"
              "4030,Income:Cashback & Rewards,income,No,,5.0\r\n"
              "4900,Income:Other Income,income,Yes,0.0,\r\n"
              "5000,COGS:Product COGS,expense,Yes,40.0,\r\n"
              "5010,COGS:Order Packaging,expense,Yes,0.0,\r\n"
              "6200,Expenses:Merchant Fees,expense,Yes,3.5,\r\n"
              "6640,Expenses:Office Supplies,expense,Yes,30.0,\r\n"
              "\r\n"
              ",TOTALS,,,1165.5,1165.5\r\n"
              ",BALANCED,,,YES,\r\n");
    // Without the archived account the balance sheet no longer balances.
    const std::string sheet = report_balance_sheet_csv(db(), std::string("2026-03-31"));
    // Equity loses 500 cents, so the total is 1032.0 - 5.0 = 1027.0, and the gap is named in the
    // last row.
    EXPECT_TRUE(sheet.ends_with("Total Liabilities + Equity,,1027.0\r\n,,OUT OF BALANCE by 5.0\r\n")) << sheet;

    // The running balance starts at the -3000 opening: -3000 + 100000 = 97000 cents, shown as
    // 970.0. The fees row has 3.5 under Credit, and its description is quoted for its comma.
    EXPECT_EQ(report_account_ledger_csv(db(), account_id("Assets:Bank:Checking"), std::string("2026-01-01"),
                                        std::string("2026-02-28")),
              "Account Ledger: 1040 \xE2\x80\x94 Assets:Bank:Checking\r\n"
              "Period: 2026-01-01 to 2026-02-28\r\n"
              "Opening Balance: 30.0 (credit)\r\n"
              "\r\n"
              "Txn ID,Date,Description,Reference,Debit,Credit,Running Balance,Side,Memo\r\n" +
                  fmt::format("{},2026-01-05,Owner contribution,,1000.0,,970.0,debit,\r\n", t_contribution) +
                  fmt::format("{},2026-01-10,Sale,ORD-1,108.0,,1078.0,debit,Sale memo\r\n", t_sale) +
                  fmt::format("{},2026-02-01,Shipping,,12.5,,1090.5,debit,\r\n", t_shipping) +
                  fmt::format("{},2026-02-01,\"Fees, card\",,,3.5,1087.0,debit,\r\n", t_fees) +
                  "\r\n"
                  ",,,Closing Balance,,,1087.0,debit,\r\n");
}

TEST_F(Statements, PostingExportListsEveryLineOfThePeriod) {
    write_small_ledger();
    // Both ends are inclusive, so 2026-01-10 through 2026-02-01 takes the sale, cost, shipping and
    // fees but not the 2026-01-05 contribution. Each transaction's lines keep their posting order
    // and signed amounts. The COGS entry, written with source id 0, shows an empty Source ID. The
    // memo's quotes are doubled inside a quoted field.
    EXPECT_EQ(
        _report_transactions_csv(db(), "2026-01-10", "2026-02-01"),
        "Txn ID,Date,Description,Reference,Source Module,Source ID,Account Code,Account Name,Account "
        "Type,Amount,Memo\r\n" +
            fmt::format("{0},2026-01-10,Sale,ORD-1,orders,7,1040,Assets:Bank:Checking,asset,108.0,Sale memo\r\n"
                        "{0},2026-01-10,Sale,ORD-1,orders,7,4000,Income:Product Sales,income,-100.0,\r\n"
                        "{0},2026-01-10,Sale,ORD-1,orders,7,2000,Liabilities:Sales Tax Payable,liability,-8.0,\r\n",
                        t_sale) +
            fmt::format("{0},2026-01-10,COGS,,orders,,5000,COGS:Product COGS,expense,40.0,\r\n"
                        "{0},2026-01-10,COGS,,orders,,1220,Assets:Finished Goods Inventory,asset,-40.0,\r\n",
                        t_cogs) +
            fmt::format("{0},2026-02-01,Shipping,,journal,,1040,Assets:Bank:Checking,asset,12.5,\r\n"
                        "{0},2026-02-01,Shipping,,journal,,4010,Income:Shipping Charged,income,-12.5,\r\n",
                        t_shipping) +
            fmt::format("{0},2026-02-01,\"Fees, card\",,journal,,6200,Expenses:Merchant Fees,expense,3.5,"
                        "\"card \"\"fee\"\"\"\r\n"
                        "{0},2026-02-01,\"Fees, card\",,journal,,1040,Assets:Bank:Checking,asset,-3.5,\r\n",
                        t_fees));
    // A period with no transactions yields only the header row.
    EXPECT_EQ(_report_transactions_csv(db(), "2026-02-02", "2026-02-28"),
              "Txn ID,Date,Description,Reference,Source Module,Source ID,Account Code,Account Name,Account "
              "Type,Amount,Memo\r\n");
}

// ---- PDF files -------------------------------------------------------------------

TEST_F(Statements, PdfFilesHoldTheStatementLines) {
    write_small_ledger();
    trim_chart();
    // A name longer than the trial balance PDF's account column. It is active with no postings, so
    // it adds a zero row there.
    add_account("1330", "Assets:Equipment Awaiting Installation At Workshop", "asset");

    // The PDF title uses a plain hyphen. Amounts carry a dollar sign and two decimals, and lines
    // are padded so every amount starts one column after position 58: two spaces plus 56 for
    // account lines, 58 for totals.
    EXPECT_EQ(pdf_text(report_pnl_pdf(db(), std::string("2026-01-01"), std::string("2026-03-31"))),
              (std::vector<std::string>{
                  "Pellix - Profit & Loss",
                  "",
                  "Period: 2026-01-01 to 2026-03-31",
                  "Generated: 2026-03-31",
                  "",
                  "INCOME",
                  "  Product Sales                                            $100.00",
                  "  " + pad("Cashback", 56) + " $5.00",
                  "  " + pad("Other Income", 56) + " $12.50",
                  "  " + pad("Income:Shipping Charged", 56) + " $12.50",
                  "  " + pad("Income:Other Income", 56) + " $0.00",
                  "Total Income                                               $117.50",
                  "",
                  "COST OF GOODS SOLD",
                  "  " + pad("COGS:Product COGS", 56) + " $40.00",
                  "  " + pad("COGS:Order Packaging", 56) + " $0.00",
                  pad("Total COGS", 58) + " $40.00",
                  pad("Gross Profit", 58) + " $77.50",
                  "",
                  "OPERATING EXPENSES",
                  "  " + pad("Expenses:Merchant Fees", 56) + " $3.50",
                  pad("Total Operating Expenses", 58) + " $3.50",
                  "",
                  pad("NET INCOME", 58) + " $74.00",
              }));

    // Negative amounts print as $-40.00, with commas for thousands. The combined total follows a
    // colon instead of the padded column.
    EXPECT_EQ(pdf_text(report_balance_sheet_pdf(db(), std::string("2026-03-31"))),
              (std::vector<std::string>{
                  "Pellix - Balance Sheet",
                  "",
                  "As of: 2026-03-31",
                  "Generated: 2026-03-31",
                  "",
                  "ASSETS",
                  "  " + pad("Assets:Bank:Checking", 56) + " $1,072.00",
                  "  " + pad("Assets:Finished Goods Inventory", 56) + " $-40.00",
                  pad("Total Assets", 58) + " $1,032.00",
                  "",
                  "LIABILITIES",
                  "  " + pad("Liabilities:Sales Tax Payable", 56) + " $8.00",
                  pad("Total Liabilities", 58) + " $8.00",
                  "",
                  "EQUITY",
                  "  " + pad("Equity:Owner Contributions", 56) + " $1,000.00",
                  "  " + pad("Equity:Owner Draws", 56) + " $-20.00",
                  "  " + pad("Retained Earnings (Net Income to Date)", 56) + " $44.00",
                  pad("Total Equity", 58) + " $1,024.00",
                  "",
                  "Total Liabilities + Equity: $1,032.00",
                  "BALANCED",
              }));

    const auto tb = pdf_text(report_trial_balance_pdf(db(), std::string("2026-03-31")));
    // Six heading lines, counting blanks and the column header, then fourteen account rows and
    // four closing lines. The fourteen rows are the thirteen trimmed accounts plus the new 1330
    // account.
    ASSERT_EQ(tb.size(), 2u + 4u + 14u + 4u);
    EXPECT_EQ(std::vector<std::string>(tb.begin(), tb.begin() + 6),
              (std::vector<std::string>{"Pellix - Trial Balance", "", "As of: 2026-03-31", "Generated: 2026-03-31", "",
                                        "Code   Account                                  Type       Debit        "
                                        "Credit"}));
    // A debit balance fills the Debit column; tb[7] is the 1220 inventory row between these two.
    EXPECT_EQ(tb[6], "1040   Assets:Bank:Checking                   asset       $1,072.00");
    // The name is cut to the column width, and its zero balance prints $0.00 under Debit.
    EXPECT_EQ(tb[8], "1330   Assets:Equipment Awaiting Installation asset           $0.00");
    // A credit balance sits in the column further right.
    EXPECT_EQ(tb[9], "2000   Liabilities:Sales Tax Payable          liability                  $8.00");
    EXPECT_EQ(std::vector<std::string>(tb.end() - 4, tb.end()),
              (std::vector<std::string>{"", "TOTAL DEBITS:  $1,165.50", "TOTAL CREDITS: $1,165.50", "BALANCED"}));

    archive_account("Income:Cashback & Rewards");
    const auto sheet = pdf_text(report_balance_sheet_pdf(db(), std::string("2026-03-31")));
    // After archiving, the 500-cent imbalance prints as $5.00.
    EXPECT_EQ(sheet.back(), "OUT OF BALANCE by $5.00");
}

}  // namespace
}  // namespace pellix::reports
