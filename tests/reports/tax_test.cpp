// The tax reports on a small hand-built set of books: the sales-tax worksheet
// (lines A-H, CSV bytes, PDF text read back by real tools), the deductible
// expenses with and without ledger items, and the Schedule C mapping.

#include "reports/tax.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/dates.h"
#include "expenses/expenses.h"
#include "ledger/accounting.h"
#include "store/db.h"
#include "support/db_checks.h"
#include "support/temp_data.h"

namespace pellix::reports {
namespace {

using testing::account_id;
using testing::keys_of;
using testing::validation_error_of;

// The fixed clock this fixture installs; it supplies every "Generated: 2026-03-31" header, the
// default adjustment date and the default end of a period.
constexpr const char* NOW = "2026-03-31T12:00:00";
const OptionalDate Q1_FROM = std::string("2026-01-01");
const OptionalDate Q1_TO = std::string("2026-03-31");

// One posting of a test transaction: the account is looked up by name, cents are signed with
// debits positive and credits negative, and an empty memo is stored as no memo.
struct Line {
    std::string account;
    std::int64_t cents;
    std::string memo = {};
};

// The text lines of a PDF of the writer, in order, with their escapes undone.
std::vector<std::string> pdf_text(const std::string& pdf) {
    // Each text run starts just after a "\n(" and ends at the next ") Tj\n". A backslash is
    // dropped and the byte after it kept as it is, so "\(x\)" reads back as "(x)". Other bytes,
    // such as 0x97, pass through unchanged.
    std::vector<std::string> out;
    std::size_t at = 0;
    while ((at = pdf.find("\n(", at)) != std::string::npos) {
        const std::size_t end = pdf.find(") Tj\n", at);
        std::string text;
        for (std::size_t i = at + 2; i < end; ++i) {
            if (pdf[i] == '\\') ++i;
            text += pdf[i];
        }
        out.push_back(text);
        // Resume the search from the end of this run so the next "\n(" found lies after it.
        at = end;
    }
    return out;
}

// Runs a shell command with stderr merged into stdout and returns the whole output with the pclose
// status, which is 0 only when the command exited with 0; {"", -1} means the pipe could not be
// opened.
std::pair<std::string, int> run(const std::string& command) {
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return {"", -1};
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    return {out, pclose(pipe)};
}

// Each test starts from an initialized database with the clock pinned to NOW, so dates that
// default to today are stable.
class TaxReports : public pellix::testing::InitializedDb {
protected:
    void SetUp() override {
        InitializedDb::SetUp();
        base::set_fixed_clock(NOW);
    }
    void TearDown() override {
        // The cached connection is dropped before the clock is cleared and the base teardown runs,
        // so no connection from this fixture stays open while the database is torn down.
        db_.reset();
        base::set_fixed_clock(std::nullopt);
        InitializedDb::TearDown();
    }

    // The connection the reports are read through.
    store::Conn& db() {
        // Opened on first use; every report call in one test then shares this single connection.
        if (!db_) db_.emplace(store::get_conn());
        return *db_;
    }
    std::optional<store::Conn> db_;

    // Builds the postings by resolving each account name to its id, turns an empty memo or
    // reference into nullopt, and writes the transaction on a fresh connection of its own. It
    // returns what create_transaction_with_postings returns. module and source_id tag the entry;
    // the deductible-expense report shows the module as the payment method of a ledger row.
    static std::int64_t post(const std::string& date, const std::string& description, const std::vector<Line>& lines,
                             const std::string& reference = "", const std::string& module = "journal",
                             std::optional<std::int64_t> source_id = std::nullopt) {
        std::vector<ledger::Posting> postings;
        for (const auto& l : lines)
            postings.push_back(
                {account_id(l.account), l.cents, l.memo.empty() ? std::nullopt : std::optional<std::string>(l.memo)});
        auto conn = store::get_conn();
        return ledger::create_transaction_with_postings(
            conn, {.txn_date = date,
                   .description = description,
                   .reference_id = reference.empty() ? std::nullopt : std::optional<std::string>(reference),
                   .source_module = module,
                   .source_id = source_id,
                   .postings = std::move(postings)});
    }

    // Runs raw SQL on its own connection. It is used to plant rows that bypass the modules'
    // validation, such as orders, bare expenses and adjustments.
    static void sql(const std::string& statement) {
        auto conn = store::get_conn();
        conn.exec(statement);
    }

    static void setting(const std::string& key, const std::string& value) {
        auto conn = store::get_conn();
        store::set_setting(conn, key, value);
    }

    // Inserts an active, non-system expense account; the code and name are pasted straight into
    // the SQL text.
    static void add_account(const std::string& code, const std::string& name) {
        sql(
            fmt::format("INSERT INTO accounts (code, name, account_type, is_active, is_system, created_at, "
                        "updated_at) VALUES ('{}', '{}', 'expense', 1, 0, '2026-01-01T00:00:00', "
                        "'2026-01-01T00:00:00')",
                        code, name));
    }

    // Aggregate order: number, date, channel, state, taxable, status, then cents for subtotal,
    // shipping and discount. So {…, 10000, 500, 1000} means subtotal 10000, shipping 500 and
    // discount 1000.
    struct Order {
        std::string number, date, channel, state;
        bool taxable;
        std::string status;
        std::int64_t subtotal, shipping = 0, discount = 0;
    };

    // Payment method is fixed to cash, and both timestamps are NOW.
    static void add_order(const Order& o) {
        sql(
            fmt::format("INSERT INTO orders (order_number, order_date, channel, customer_state, is_taxable, "
                        "subtotal_cents, discount_cents, shipping_charged_cents, payment_method, status, created_at, "
                        "updated_at) VALUES ('{}', '{}', '{}', '{}', {}, {}, {}, {}, 'cash', '{}', '{}', '{}')",
                        o.number, o.date, o.channel, o.state, o.taxable ? 1 : 0, o.subtotal, o.discount, o.shipping,
                        o.status, NOW, NOW));
    }

    // Creates the expense through the expenses module, which also writes its ledger entry. It then
    // overwrites tax_amount with the literal text given, so an unrounded value such as 0.004 can
    // be stored. It returns the new expense id.
    static std::int64_t add_expense(const std::string& date, const std::string& account, const std::string& vendor,
                                    std::int64_t cents, std::optional<std::string> reference,
                                    std::optional<std::string> notes, const std::string& tax_amount) {
        auto conn = store::get_conn();
        const Record made = expenses::create_expense(conn, {.expense_date = date,
                                                            .vendor = vendor,
                                                            .description = std::move(notes),
                                                            .account_id = account_id(account),
                                                            .amount_cents = cents,
                                                            .payment_method = "bank",
                                                            .reference = std::move(reference)});
        const std::int64_t id = made["expense"]["id"].get<std::int64_t>();
        sql(fmt::format("UPDATE expenses SET tax_amount = {} WHERE id = {}", tax_amount, id));
        return id;
    }

    // The books of most tests, home state "pa" (stored lower-cased).
    //   Orders in the first quarter: 9500 + 2000 count in line A; a refunded,
    //   a cancelled, a not-taxable, an Etsy and a New York order do not, nor
    //   one dated in December.
    //   Sales tax payable: 800 and 200 collected, 300 given back on a refund,
    //   50 collected in April: line B is 700.
    //   Adjustments: sales tax 150 owed and 40 credit, use tax 90 owed and 10
    //   credit, and 9999 owed in April.
    //   Expenses: 12.34 (tax 0.99, reference R-1), 20.00 without a reference
    //   (tax 0.004, nothing once rounded), both written with their ledger
    //   entries; 30.00 (tax 1.50) and an uncategorised 5.00 stored without
    //   one; 99.00 not deductible. The ledger also holds a second entry with
    //   reference " R-1 ", fees of 3.50, the cost of goods 40.00 of the sale
    //   and a refund credited to office supplies.
    void write_books() {
        // Lower-case on purpose: the worksheet label shows "PA", so the state is upper-cased when
        // read.
        setting("business_state", "pa");
        // Line A takes subtotal − discount + shipping: 10000 − 1000 + 500 = 9500.
        add_order({"O-1", "2026-01-10", "in_person", "PA", true, "completed", 10000, 500, 1000});
        // A draft order still counts toward line A; only refunded and cancelled statuses are
        // dropped.
        add_order({"O-2", "2026-02-01", "online", "PA", true, "draft", 2000});
        add_order({"O-3", "2026-02-02", "online", "PA", true, "refunded", 5000});
        add_order({"O-4", "2026-02-03", "online", "PA", true, "cancelled", 700});
        add_order({"O-5", "2026-02-04", "online", "PA", false, "completed", 3000});
        add_order({"O-6", "2026-02-05", "etsy", "PA", true, "completed", 4000});
        // Excluded only because a home state is set; with none it adds 800 to line A.
        add_order({"O-7", "2026-02-06", "online", "NY", true, "completed", 800});
        add_order({"O-8", "2025-12-31", "online", "PA", true, "completed", 600});

        // 10300 in the bank = 9500 of sales + 800 of tax credited to the payable account; the
        // credit appears as +800 in the tax rows.
        post(
            "2026-01-10", "Sale O-1",
            {{"Assets:Bank:Checking", 10300}, {"Income:Product Sales", -9500}, {"Liabilities:Sales Tax Payable", -800}},
            "O-1", "orders", 1);
        // Shares reference O-1 with the sale; this is the COGS ledger row of 40.00 in the
        // deductible report.
        post("2026-01-10", "COGS", {{"COGS:Product COGS", 4000}, {"Assets:Finished Goods Inventory", -4000}}, "O-1",
             "orders", 1);
        post("2026-01-20", "Sale O-2",
             {{"Assets:Bank:Checking", 2200}, {"Income:Product Sales", -2000}, {"Liabilities:Sales Tax Payable", -200}},
             "O-2", "orders", 2);
        // A debit to the payable account shows as −300, so line B = 800 + 200 − 300 = 700.
        post("2026-02-10", "Tax refunded", {{"Liabilities:Sales Tax Payable", 300}, {"Assets:Bank:Checking", -300}},
             "RF-1");
        // Dated April, outside Q1, so its 50 of tax is not counted.
        post("2026-04-01", "Later sale",
             {{"Assets:Bank:Checking", 550}, {"Income:Product Sales", -500}, {"Liabilities:Sales Tax Payable", -50}});

        // Q1 gives C = 150, D = 40 and F = 90 − 10 = 80; the April row of 9999 falls outside. The
        // created_at value 'x' is arbitrary.
        sql("INSERT INTO tax_adjustments (adjustment_date, amount_cents, direction, tax_type, reason, created_at) "
            "VALUES ('2026-03-01', 150, 'owed', 'sales_tax', 'Audit', 'x'), "
            "('2026-03-02', 40, 'credit', 'sales_tax', 'Bad debt', 'x'), "
            "('2026-03-03', 90, 'owed', 'use_tax', 'Online purchase', 'x'), "
            "('2026-03-04', 10, 'credit', 'use_tax', 'Overcounted', 'x'), "
            "('2026-04-02', 9999, 'owed', 'sales_tax', 'Next quarter', 'x')");

        add_expense("2026-01-15", "Expenses:Office Supplies", "Staples", 1234, "R-1", "Paper, pens", "0.99");
        // A tax of 0.004 rounds to 0 cents, so this expense adds nothing to line G and is left out
        // of the purchase-tax detail.
        add_expense("2026-02-20", "Expenses:Office Supplies", "Depot", 2000, std::nullopt, std::nullopt, "0.004");
        // Stored with amounts in dollars and no ledger entry. The empty category becomes
        // "Uncategorized", the NULL vendor reads back as "", and the row with deductible 0 stays
        // out of every expense list.
        sql("INSERT INTO expenses (expense_date, category, vendor, amount, tax_amount, deductible, created_at) VALUES "
            "('2026-03-10', 'Expenses:Shipping & Postage', NULL, 30.0, 1.5, 1, 'x'), "
            "('2026-03-05', '', 'Corner shop', 5.0, 0, 1, 'x'), "
            "('2026-03-06', 'Expenses:Office Supplies', 'Private', 99.0, 0, 0, 'x')");
        // The same cost as the Staples expense under a padded copy of its reference; the
        // deductible report lists it only once.
        post("2026-01-16", "Staples again", {{"Expenses:Office Supplies", 1234}, {"Assets:Bank:Checking", -1234}},
             " R-1 ");
        // The memo "card fee" shows up as the Notes of this ledger row.
        post("2026-02-01", "Card fees", {{"Expenses:Merchant Fees", 350, "card fee"}, {"Assets:Bank:Checking", -350}});
        // A credit to an expense account; the deductible report leaves it out.
        post("2026-03-15", "Supplies refund", {{"Assets:Bank:Checking", 500}, {"Expenses:Office Supplies", -500}});
    }
};

// ---- sales-tax worksheet -----------------------------------------------------

using Lines = std::vector<std::tuple<std::string, std::string, std::int64_t>>;

// Flattens the worksheet lines into (letter, label, cents) tuples so a whole worksheet can be
// compared in one assertion.
Lines lines_of(const Record& w) {
    Lines out;
    for (const auto& l : w["worksheet_lines"])
        out.emplace_back(l["line"].get<std::string>(), l["label"].get<std::string>(), l["cents"].get<std::int64_t>());
    return out;
}

// The label of line A once a home state is known; the state appears upper-cased.
const std::string PA_LINE_A =
    "Gross Taxable Sales (PA taxable orders: subtotal + shipping, excl. refunded/cancelled and Etsy)";

// With write_books: E = 700 + 150 − 40 = 810, F = 80, G = 99 + 150 = 249 (Depot's 0.004 rounds to
// nothing), and H = E + F = 890.
TEST_F(TaxReports, WorksheetLines) {
    write_books();
    const Record w = report_tax_worksheet(db(), Q1_FROM, Q1_TO);
    EXPECT_EQ(keys_of(w), (std::vector<std::string>{
                              "period", "worksheet_lines", "taxable_sales_cents", "taxable_sales",
                              "sales_tax_collected_cents", "sales_tax_collected", "sales_adj_owed_cents",
                              "sales_adj_credit_cents", "net_sales_tax_cents", "net_sales_tax", "use_tax_owed_cents",
                              "use_tax_owed", "purchase_tax_paid_cents", "purchase_tax_paid", "grand_total_cents",
                              "grand_total", "adjustment_detail", "purchase_tax_detail", "tax_collected_rows"}));
    EXPECT_EQ(lines_of(w), (Lines{
                               {"A", PA_LINE_A, 11500},
                               {"B", "Sales Tax Collected (from Stripe/manual orders)", 700},
                               {"C", "Sales Tax Adjustments \u2014 Additional Owed", 150},
                               {"D", "Sales Tax Adjustments \u2014 Credits", 40},
                               {"E", "Net Sales Tax Due  (B + C \u2212 D)", 810},
                               {"F", "Use Tax Owed (on untaxed purchases)", 80},
                               {"G", "Purchase Tax Paid on Business Expenses (memo only)", 249},
                               {"H", "TOTAL REMITTANCE DUE  (E + F)", 890},
                           }));
    // Each line also carries its amount in dollars: 890 cents → 8.9.
    EXPECT_EQ(w["worksheet_lines"][7]["amount"], 8.9);
    EXPECT_EQ(w["sales_tax_collected_cents"], 700);
    EXPECT_EQ(w["grand_total"], 8.9);

    // The rows of the tax account, newest first, signed so that they add up to line B.
    EXPECT_EQ(w["tax_collected_rows"], Record::parse(R"j([
        {"date":"2026-02-10","reference":"RF-1","description":"Tax refunded","amount_cents":-300,"amount":-3.0},
        {"date":"2026-01-20","reference":"O-2","description":"Sale O-2","amount_cents":200,"amount":2.0},
        {"date":"2026-01-10","reference":"O-1","description":"Sale O-1","amount_cents":800,"amount":8.0}])j"));
    // Adjustments are listed newest date first, so the 2026-03-04 use-tax credit (id 4) leads; the
    // April row is not among the four.
    EXPECT_EQ(w["adjustment_detail"][0], (Record{{"id", 4},
                                                 {"date", "2026-03-04"},
                                                 {"tax_type", "use_tax"},
                                                 {"direction", "credit"},
                                                 {"amount", 0.1},
                                                 {"amount_cents", 10},
                                                 {"reason", "Overcounted"}}));
    EXPECT_EQ(w["adjustment_detail"].size(), 4u);
    // Only expenses with a nonzero rounded tax appear, newest first; the NULL vendor and the
    // missing notes read back as "".
    EXPECT_EQ(w["purchase_tax_detail"], Record::parse(R"j([
        {"date":"2026-03-10","vendor":"","purchase_tax_paid":1.5,"purchase_tax_paid_cents":150,"notes":""},
        {"date":"2026-01-15","vendor":"Staples","purchase_tax_paid":0.99,"purchase_tax_paid_cents":99,
         "notes":"Paper, pens"}])j"));
}

TEST_F(TaxReports, WorksheetHomeStateAndEmptyBooks) {
    // Nothing recorded: every line is 0, and with no home state line A takes
    // the orders of every state.
    Record w = report_tax_worksheet(db(), Q1_FROM, Q1_TO);
    // The dumped line is printed with any failure so the offending line shows in the output.
    for (const auto& l : w["worksheet_lines"]) EXPECT_EQ(l["cents"], 0) << l.dump();
    EXPECT_EQ(w["worksheet_lines"][0]["label"],
              "Gross Taxable Sales (All taxable orders: subtotal + shipping, excl. refunded/cancelled and Etsy)");
    EXPECT_EQ(w["tax_collected_rows"], Record::array());

    write_books();
    sql("DELETE FROM settings WHERE key = 'business_state'");
    w = report_tax_worksheet(db(), Q1_FROM, Q1_TO);
    // 11500 plus the New York order's 800, since no state filter applies.
    EXPECT_EQ(w["taxable_sales_cents"], 12300);  // New York's 800 too
    // "state" stands in for a missing business state.
    setting("state", " pa ");
    EXPECT_EQ(lines_of(report_tax_worksheet(db(), Q1_FROM, Q1_TO))[0], (std::tuple{"A", PA_LINE_A, 11500}));

    // Without the tax account there is nothing collected, and no failure.
    sql("DELETE FROM tax_adjustments");
    // Renaming the account makes the lookup of "Liabilities:Sales Tax Payable" by name find
    // nothing, so line B becomes 0 instead of raising an error.
    sql("UPDATE accounts SET name = 'Liabilities:Old Tax' WHERE name = 'Liabilities:Sales Tax Payable'");
    w = report_tax_worksheet(db(), Q1_FROM, Q1_TO);
    EXPECT_EQ(w["sales_tax_collected_cents"], 0);
    EXPECT_EQ(w["tax_collected_rows"], Record::array());
    EXPECT_EQ(w["grand_total_cents"], 0);  // H = E with no adjustments
}

// Lines end in CRLF, and amounts are dollars printed with the fewest decimals (115.0, 2.49). A
// field holding a comma is quoted, as are label A and "Paper, pens". Section headers are padded
// with commas to the width of their table.
TEST_F(TaxReports, WorksheetCsvBytes) {
    write_books();
    const std::string expected =
        "Pellix \u2014 PA Sales Tax Worksheet (REV-23 Reference)\r\n"
        "Period: 2026-01-01 to 2026-03-31\r\n"
        "Generated: 2026-03-31\r\n"
        "\r\n"
        "Line,Description,Amount\r\n"
        "A,\"" +
        PA_LINE_A +
        "\",115.0\r\n"
        "B,Sales Tax Collected (from Stripe/manual orders),7.0\r\n"
        "C,Sales Tax Adjustments \u2014 Additional Owed,1.5\r\n"
        "D,Sales Tax Adjustments \u2014 Credits,0.4\r\n"
        "E,Net Sales Tax Due  (B + C \u2212 D),8.1\r\n"
        "F,Use Tax Owed (on untaxed purchases),0.8\r\n"
        "G,Purchase Tax Paid on Business Expenses (memo only),2.49\r\n"
        "H,TOTAL REMITTANCE DUE  (E + F),8.9\r\n"
        "\r\n"
        "--- SALES TAX ADJUSTMENTS ---,,\r\n"
        "Date,Type,Direction,Amount,Reason\r\n"
        "2026-03-04,use_tax,credit,0.1,Overcounted\r\n"
        "2026-03-03,use_tax,owed,0.9,Online purchase\r\n"
        "2026-03-02,sales_tax,credit,0.4,Bad debt\r\n"
        "2026-03-01,sales_tax,owed,1.5,Audit\r\n"
        "\r\n"
        "--- PURCHASE TAX PAID ON EXPENSES (memo) ---,,,,\r\n"
        "Date,Vendor,Tax Paid,Notes,\r\n"
        "2026-03-10,,1.5,,\r\n"
        "2026-01-15,Staples,0.99,\"Paper, pens\",\r\n";
    EXPECT_EQ(report_tax_worksheet_csv(db(), Q1_FROM, Q1_TO), expected);

    // An empty period says "(none)" under both lists.
    const std::string empty = report_tax_worksheet_csv(db(), std::string("2024-01-01"), std::string("2024-12-31"));
    EXPECT_NE(empty.find("Date,Type,Direction,Amount,Reason\r\n(none),,,,\r\n\r\n"), std::string::npos) << empty;
    EXPECT_TRUE(empty.ends_with("Date,Vendor,Tax Paid,Notes,\r\n(none),,,,\r\n")) << empty;
}

TEST_F(TaxReports, WorksheetPdfText) {
    write_books();
    const std::string pdf = report_tax_worksheet_pdf(db(), Q1_FROM, Q1_TO);
    // Builds one worksheet line as the PDF lays it out: the letter padded to 3 columns, the label
    // padded or cut to 64 columns, then money with "$" and two decimals.
    const auto line = [](std::string letter, std::string label, std::string money) {
        letter.resize(3, ' ');
        label.resize(64, ' ');
        return letter + " " + label + " " + money;
    };
    // The writer's encoding has the em dash (0x97) but not the minus sign ("?").
    EXPECT_EQ(pdf_text(pdf), (std::vector<std::string>{
                                 "Pellix - Sales Tax Worksheet",
                                 "",
                                 "Period: 2026-01-01 to 2026-03-31",
                                 "Generated: 2026-03-31",
                                 "",
                                 "WORKSHEET",
                                 line("A", PA_LINE_A.substr(0, 64), "$115.00"),
                                 line("B", "Sales Tax Collected (from Stripe/manual orders)", "$7.00"),
                                 line("C", "Sales Tax Adjustments \x97 Additional Owed", "$1.50"),
                                 line("D", "Sales Tax Adjustments \x97 Credits", "$0.40"),
                                 line("E", "Net Sales Tax Due  (B + C - D)", "$8.10"),
                                 line("F", "Use Tax Owed (on untaxed purchases)", "$0.80"),
                                 line("G", "Purchase Tax Paid on Business Expenses (memo only)", "$2.49"),
                                 line("H", "TOTAL REMITTANCE DUE  (E + F)", "$8.90"),
                                 "",
                                 "SALES TAX ADJUSTMENTS",
                                 "2026-03-04 use_tax credit $0.10 Overcounted",
                                 "2026-03-03 use_tax owed $0.90 Online purchase",
                                 "2026-03-02 sales_tax credit $0.40 Bad debt",
                                 "2026-03-01 sales_tax owed $1.50 Audit",
                                 "",
                                 "PURCHASE TAX PAID ON EXPENSES",
                                 "2026-03-10  1.5",
                                 "2026-01-15 Staples 0.99 Paper, pens",
                             }));

    // dir() comes from the fixture base; the PDF bytes are written to disk unchanged so the
    // external tools can read them.
    const auto path = dir() / "tax-worksheet.pdf";
    std::ofstream(path, std::ios::binary) << pdf;
    // qpdf must be on PATH; it has to exit 0 and report no syntax or stream errors.
    const auto [check, check_status] = run("qpdf --check '" + path.string() + "'");
    EXPECT_EQ(check_status, 0) << check;
    EXPECT_NE(check.find("No syntax or stream encoding errors found"), std::string::npos) << check;
    // pdftotext writes the text to stdout ("-"). ASSERT stops the test here, since the text checks
    // below mean nothing if extraction failed.
    const auto [text, text_status] = run("pdftotext -layout '" + path.string() + "' -");
    ASSERT_EQ(text_status, 0) << text;
    for (const char* expected : {"Pellix - Sales Tax Worksheet", "TOTAL REMITTANCE DUE", "$8.90",
                                 "2026-03-01 sales_tax owed $1.50 Audit", "2026-01-15 Staples 0.99 Paper, pens"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

// Each invalid adjustment must fail with its own message and write nothing; valid ones then feed
// lines D and F of the worksheet.
TEST_F(TaxReports, AdjustmentsRecordedByHandEnterTheWorksheet) {
    struct Bad {
        NewTaxAdjustment adjustment;
        std::string message;
    };
    // Fields left out take their defaults: no date means today and no tax type means sales_tax.
    // The cases cover an impossible date, zero and negative amounts, an unknown direction, an
    // unknown tax type and a reason that is only blanks.
    const Bad bad[] = {
        {{.adjustment_date = "2026-02-30", .amount_cents = 100, .direction = "owed", .reason = "r"},
         "adjustment_date must be a date (YYYY-MM-DD)."},
        {{.amount_cents = 0, .direction = "owed", .reason = "r"}, "Amount must be greater than zero."},
        {{.amount_cents = -5, .direction = "credit", .reason = "r"}, "Amount must be greater than zero."},
        {{.amount_cents = 100, .direction = "due", .reason = "r"}, "direction must be \"owed\" or \"credit\"."},
        {{.amount_cents = 100, .direction = "owed", .tax_type = "vat", .reason = "r"},
         "tax_type must be \"sales_tax\" or \"use_tax\"."},
        {{.amount_cents = 100, .direction = "owed", .reason = "   "}, "Please give a reason for the adjustment."},
    };
    for (const auto& b : bad)
        EXPECT_EQ(validation_error_of([&] { add_tax_adjustment(db(), b.adjustment); }), b.message) << b.message;
    // Every attempt above was refused before anything was stored, so the table is still empty.
    EXPECT_EQ(pellix::testing::rows_text(db(), {"tax_adjustments"}), "");

    // The date defaults to NOW's date and tax_type to sales_tax, the reason is trimmed, and notes
    // made only of blanks are stored as null.
    const Record made = add_tax_adjustment(
        db(), {.amount_cents = 1234, .direction = "credit", .reason = " Bad debt ", .notes = std::string(" ")});
    EXPECT_EQ(made, (Record{{"ok", true},
                            {"adjustment", Record{{"id", 1},
                                                  {"date", "2026-03-31"},
                                                  {"tax_type", "sales_tax"},
                                                  {"direction", "credit"},
                                                  {"amount", 12.34},
                                                  {"amount_cents", 1234},
                                                  {"reason", "Bad debt"},
                                                  {"notes", nullptr}}}}));
    add_tax_adjustment(db(), {.adjustment_date = "2026-03-01",
                              .amount_cents = 500,
                              .direction = "owed",
                              .tax_type = "use_tax",
                              .reason = "Tools bought out of state"});
    // Only the two new rows are in the books: D = 1234, so E = 0 + 0 − 1234.
    const Record w = report_tax_worksheet(db(), Q1_FROM, Q1_TO);
    EXPECT_EQ(w["sales_adj_credit_cents"], 1234);
    EXPECT_EQ(w["use_tax_owed_cents"], 500);
    // H = E + F = −1234 + 500 = −734; a negative total is reported as it is.
    EXPECT_EQ(w["grand_total_cents"], -1234 + 500);
    EXPECT_EQ(w["adjustment_detail"].size(), 2u);
}

// ---- deductible expenses -----------------------------------------------------

TEST_F(TaxReports, DeductibleExpensesWithLedgerListEachCostOnce) {
    // With ledger items, the four deductible expense rows are joined by ledger postings to expense
    // and COGS accounts. Groups are sorted by category, with headers upper-cased. The grand total
    // is 40 + 3.5 + 32.34 + 30 + 5 = 110.84.
    write_books();
    const std::string expected =
        "Pellix \u2014 Deductible Expenses (Schedule C Reference)\r\n"
        "Period: 2026-01-01 to 2026-03-31\r\n"
        "Generated: 2026-03-31\r\n"
        "\"Includes ledger postings: Yes (2 ledger rows, 4 expense rows)\"\r\n"
        "\r\n"
        "COGS:PRODUCT COGS,,,,,,\r\n"
        "Date,Vendor,Amount,Tax Paid,Payment Method,Notes,Source\r\n"
        "2026-01-10,COGS,40.0,,orders,,ledger\r\n"
        ",Subtotal,40.0,,,,\r\n"
        "\r\n"
        "EXPENSES:MERCHANT FEES,,,,,,\r\n"
        "Date,Vendor,Amount,Tax Paid,Payment Method,Notes,Source\r\n"
        "2026-02-01,Card fees,3.5,,journal,card fee,ledger\r\n"
        ",Subtotal,3.5,,,,\r\n"
        "\r\n"
        "EXPENSES:OFFICE SUPPLIES,,,,,,\r\n"
        "Date,Vendor,Amount,Tax Paid,Payment Method,Notes,Source\r\n"
        "2026-01-15,Staples,12.34,0.99,bank,\"Paper, pens\",expense\r\n"
        "2026-02-20,Depot,20.0,,bank,,expense\r\n"
        ",Subtotal,32.34,,,,\r\n"
        "\r\n"
        "EXPENSES:SHIPPING & POSTAGE,,,,,,\r\n"
        "Date,Vendor,Amount,Tax Paid,Payment Method,Notes,Source\r\n"
        "2026-03-10,,30.0,1.5,,,expense\r\n"
        ",Subtotal,30.0,,,,\r\n"
        "\r\n"
        "UNCATEGORIZED,,,,,,\r\n"
        "Date,Vendor,Amount,Tax Paid,Payment Method,Notes,Source\r\n"
        "2026-03-05,Corner shop,5.0,,,,expense\r\n"
        ",Subtotal,5.0,,,,\r\n"
        "\r\n"
        "GRAND TOTAL,,110.84,,,,\r\n";
    // The expense entered without a reference (Depot) is not listed again as
    // its own ledger posting; nor is the posting that repeats reference R-1,
    // nor the refund credited to office supplies.
    EXPECT_EQ(report_deductible_expenses_csv(db(), Q1_FROM, Q1_TO, true), expected);

    // The same report as data; total_line_items = 4 expense rows + 2 ledger rows = 6.
    const Record d = report_deductible_expenses(db(), Q1_FROM, Q1_TO, true);
    EXPECT_EQ(keys_of(d),
              (std::vector<std::string>{"period", "include_ledger", "groups", "grand_total_cents", "grand_total",
                                        "total_line_items", "total_expense_rows", "total_ledger_rows"}));
    EXPECT_EQ(d["grand_total_cents"], 11084);
    EXPECT_EQ(d["total_line_items"], 6);
    // A ledger row has no expense id and no tax. Its vendor is the transaction description, its
    // payment method the source module, and its reference that of the transaction.
    EXPECT_EQ(d["groups"][0]["items"][0], (Record{{"id", nullptr},
                                                  {"date", "2026-01-10"},
                                                  {"vendor", "COGS"},
                                                  {"amount", 40.0},
                                                  {"amount_cents", 4000},
                                                  {"tax_amount", 0.0},
                                                  {"payment_method", "orders"},
                                                  {"reference", "O-1"},
                                                  {"notes", ""},
                                                  {"category", "COGS:Product COGS"},
                                                  {"source", "ledger"}}));
    // Group 2 is office supplies; its first item is the Staples expense, created first with id 1
    // and taxed 0.99.
    EXPECT_EQ(d["groups"][2]["items"][0]["id"], 1);
    EXPECT_EQ(d["groups"][2]["items"][0]["tax_amount"], 0.99);
}

// Without ledger items only the expense rows remain: 1234 + 2000 = 3234, then 3000 and 500, for
// 6734 in all, and no ledger count.
TEST_F(TaxReports, DeductibleExpensesWithoutLedger) {
    write_books();
    const Record d = report_deductible_expenses(db(), Q1_FROM, Q1_TO, false);
    std::vector<std::pair<std::string, std::int64_t>> groups;
    for (const auto& g : d["groups"])
        groups.emplace_back(g["category"].get<std::string>(), g["subtotal_cents"].get<std::int64_t>());
    EXPECT_EQ(groups,
              (std::vector<std::pair<std::string, std::int64_t>>{
                  {"Expenses:Office Supplies", 3234}, {"Expenses:Shipping & Postage", 3000}, {"Uncategorized", 500}}));
    EXPECT_EQ(d["grand_total_cents"], 6734);
    EXPECT_EQ(d["total_ledger_rows"], 0);
    EXPECT_EQ(d["include_ledger"], false);
    const std::string csv = report_deductible_expenses_csv(db(), Q1_FROM, Q1_TO, false);
    // Without the ledger, no "Includes ledger postings" line appears; the blank line follows the
    // Generated line directly.
    EXPECT_TRUE(
        csv.starts_with("Pellix \u2014 Deductible Expenses (Schedule C Reference)\r\nPeriod: 2026-01-01 to "
                        "2026-03-31\r\nGenerated: 2026-03-31\r\n\r\nEXPENSES:OFFICE SUPPLIES,,,,,,\r\n"))
        << csv;
    EXPECT_TRUE(csv.ends_with("\r\nGRAND TOTAL,,67.34,,,,\r\n")) << csv;
}

// ---- Schedule C --------------------------------------------------------------

TEST_F(TaxReports, ScheduleCIncomeAndCostOfGoods) {
    // 2025 income: product sales 10000 and shipping 1000 make line1 = 11000. The 2026 sale below
    // falls outside the year.
    post("2025-03-01", "Sales", {{"Assets:Bank:Checking", 10000}, {"Income:Product Sales", -10000}});
    post("2025-03-02", "Shipping", {{"Assets:Bank:Checking", 1000}, {"Income:Shipping Charged", -1000}});
    // A debit to the returns account becomes line6 = 500, so line3 = 11000 − 500 = 10500.
    post("2025-03-03", "Return", {{"Income:Sales Returns & Refunds", 500}, {"Assets:Bank:Checking", -500}});
    // COGS 3000 + 200 gives line4 = 3200 and line5 = 10500 − 3200 = 7300.
    post("2025-03-04", "COGS",
         {{"COGS:Product COGS", 3000}, {"COGS:Order Packaging", 200}, {"Assets:Bank:Checking", -3200}});
    // The only expense: line28 = 300, so line29 = 7300 − 300 = 7000.
    post("2025-03-05", "Fees", {{"Expenses:Merchant Fees", 300}, {"Assets:Bank:Checking", -300}});
    post("2026-01-05", "Next year", {{"Assets:Bank:Checking", 999}, {"Income:Product Sales", -999}});

    // A year with no explicit dates covers the whole calendar year.
    const Record c = report_schedule_c(db(), 2025, std::nullopt, std::nullopt);
    EXPECT_EQ(c["period"], (Record{{"from", "2025-01-01"}, {"to", "2025-12-31"}}));
    const std::map<std::string, std::int64_t> expected = {
        {"line1_cents", 11000}, {"line6_cents", 500},       {"line3_cents", 10500},     {"line4_cents", 3200},
        {"line5_cents", 7300},  {"line7_cents", 7300},      {"line28_cents", 300},      {"line29_cents", 7000},
        {"line31_cents", 7000}, {"net_profit_cents", 7000}, {"total_cogs_cents", 3200},
    };
    for (const auto& [key, cents] : expected) EXPECT_EQ(c[key], cents) << key;
    EXPECT_EQ(c["net_profit"], 70.0);
    // Product sales stand alone in their group; the other income accounts
    // share "Other Income", whose total line is not counted again.
    std::map<std::string, std::int64_t> income;
    // Keys the income detail by label; the Other Income total line and the returns account are
    // expected to be absent.
    for (const auto& l : c["income_detail"]) income[l["label"].get<std::string>()] = l["cents"].get<std::int64_t>();
    EXPECT_EQ(income.at("Product Sales"), 10000);
    EXPECT_EQ(income.at("Income:Shipping Charged"), 1000);
    EXPECT_FALSE(income.contains("Other Income"));
    EXPECT_FALSE(income.contains("Income:Sales Returns & Refunds"));
    EXPECT_EQ(c["cogs_detail"], Record::parse(R"j([
        {"label":"Cost of goods sold \u2014 products","cents":3000,"amount":30.0},
        {"label":"Cost of goods sold \u2014 packaging","cents":200,"amount":2.0}])j"));
    EXPECT_EQ(c["expense_lines"], Record::parse(R"j([{"sc_line":10,"label":"Commissions and fees (Line 10)",
        "cents":300,"accounts":["Expenses:Merchant Fees"]}])j"));
}

// Each account name must land on the Schedule C line given beside it; two accounts map to Contract
// labor and two to Other expenses.
TEST_F(TaxReports, ScheduleCExpenseMap) {
    const std::vector<std::pair<std::string, std::string>> table = {
        {"Expenses:Advertising & Promotion", "Advertising (Line 8)"},
        {"Expenses:Vehicle & Fuel", "Car and truck expenses (Line 9)"},
        {"Expenses:Merchant Fees", "Commissions and fees (Line 10)"},
        {"Expenses:Subcontractor Labor", "Contract labor (Line 11)"},
        {"Expenses:Talent & Contractor Fees", "Contract labor (Line 11)"},
        {"Expenses:Health Insurance", "Employee benefit programs (Line 14)"},
        {"Expenses:Insurance", "Insurance (Line 15)"},
        {"Expenses:Mortgage Interest", "Interest \u2014 mortgage (Line 16a)"},
        {"Expenses:Loan Interest", "Interest \u2014 other (Line 16b)"},
        {"Expenses:Legal Fees", "Legal and professional services (Line 17)"},
        {"Expenses:Office Supplies", "Office expenses (Line 18)"},
        {"Expenses:Equipment Rental", "Rent or lease \u2014 equipment (Line 20a)"},
        {"Expenses:Equipment & Tool Rental", "Rent or lease \u2014 other (Line 20b)"},
        {"Expenses:Shop Supplies", "Supplies (Line 22)"},
        {"Expenses:Licenses & Bonds", "Taxes and licenses (Line 23)"},
        {"Expenses:Travel", "Travel (Line 24)"},
        {"Expenses:Meals & Entertainment", "Meals (Line 24b \u2014 50% deductible)"},
        {"Expenses:Gas & Electric", "Utilities (Line 25)"},
        {"Expenses:Wages", "Wages (Line 26)"},
        {"Expenses:Software & Web", "Other expenses (Line 27a)"},
        {"Expenses:Gasket Stock", "Other expenses (Line 27a)"},
    };
    // Accounts the chart of this profile lacks are added.
    int code = 9901;
    // Any account the installed chart lacks is added as an expense account with codes counting up
    // from 9901.
    for (const auto& [account, label] : table) {
        auto conn = store::get_conn();
        SQLite::Statement known(conn, "SELECT 1 FROM accounts WHERE name = ?");
        known.bind(1, account);
        if (!known.executeStep()) add_account(std::to_string(code++), account);
    }
    // Each account gets a distinct amount (100, 101, …), and all are dated inside 2024.
    std::int64_t cents = 100;
    for (const auto& [account, label] : table) {
        post("2024-06-01", account, {{account, cents}, {"Assets:Bank:Checking", -cents}});
        ++cents;
    }

    const Record c = report_schedule_c(db(), 2024, std::nullopt, std::nullopt);
    std::map<std::string, std::string> landed;
    std::vector<std::string> order;
    std::int64_t total = 0;
    // Records the order of the expense lines, sums their cents and notes which line each account
    // landed on.
    for (const auto& l : c["expense_lines"]) {
        order.push_back(l["label"].get<std::string>());
        total += l["cents"].get<std::int64_t>();
        for (const auto& a : l["accounts"]) landed[a.get<std::string>()] = l["label"].get<std::string>();
    }
    // Accounts that share a line appear once in the order below, giving 19 labels for 21 accounts.
    for (const auto& [account, label] : table) EXPECT_EQ(landed[account], label) << account;
    // By line number, then label: meals (24b) sort before travel within line 24.
    EXPECT_EQ(order, (std::vector<std::string>{
                         "Advertising (Line 8)", "Car and truck expenses (Line 9)", "Commissions and fees (Line 10)",
                         "Contract labor (Line 11)", "Employee benefit programs (Line 14)", "Insurance (Line 15)",
                         "Interest \u2014 mortgage (Line 16a)", "Interest \u2014 other (Line 16b)",
                         "Legal and professional services (Line 17)", "Office expenses (Line 18)",
                         "Rent or lease \u2014 equipment (Line 20a)", "Rent or lease \u2014 other (Line 20b)",
                         "Supplies (Line 22)", "Taxes and licenses (Line 23)", "Meals (Line 24b \u2014 50% deductible)",
                         "Travel (Line 24)", "Utilities (Line 25)", "Wages (Line 26)", "Other expenses (Line 27a)"}));
    // With no 2024 income, line29 is the negated sum of all expense lines.
    EXPECT_EQ(c["line28_cents"], total);
    EXPECT_EQ(c["line29_cents"], -total);
}

// ---- periods -----------------------------------------------------------------

TEST_F(TaxReports, BadPeriodsAreRefused) {
    // Each bad period must be refused with the same message by all five report entry points, and
    // nothing may be written.
    write_books();
    // Snapshot of the tables before the calls, compared again at the end.
    const std::string before = pellix::testing::rows_text(db(), {"orders", "expenses", "tax_adjustments", "postings"});
    struct Case {
        OptionalDate from, to;
        std::string message;
    };
    // Cases: reversed dates, an impossible day, a non-ISO format, and a start after today when the
    // end defaults to today (2026-03-31).
    const Case cases[] = {
        {std::string("2026-03-01"), std::string("2026-02-01"), "date_from must not be after date_to."},
        {std::string("2026-02-30"), Q1_TO, "date_from must be a date (YYYY-MM-DD)."},
        {Q1_FROM, std::string("31/03/2026"), "date_to must be a date (YYYY-MM-DD)."},
        {std::string("2030-01-01"), std::nullopt, "date_from must not be after date_to."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(validation_error_of([&] { report_tax_worksheet(db(), c.from, c.to); }), c.message);
        EXPECT_EQ(validation_error_of([&] { report_tax_worksheet_csv(db(), c.from, c.to); }), c.message);
        EXPECT_EQ(validation_error_of([&] { report_tax_worksheet_pdf(db(), c.from, c.to); }), c.message);
        EXPECT_EQ(validation_error_of([&] { report_deductible_expenses_csv(db(), c.from, c.to, true); }), c.message);
        // Schedule C takes explicit dates when no year is given, and must apply the same checks.
        EXPECT_EQ(validation_error_of([&] { report_schedule_c(db(), std::nullopt, c.from, c.to); }), c.message);
    }
    // A year outside the range the report accepts is refused with its own message.
    EXPECT_EQ(validation_error_of([&] { report_schedule_c(db(), 99999, std::nullopt, std::nullopt); }),
              "year must be a year such as 2025.");
    // Defaults: from 2000-01-01 to today; reading wrote nothing.
    EXPECT_EQ(report_tax_worksheet(db(), std::nullopt, std::string())["period"],
              (Record{{"from", "2000-01-01"}, {"to", "2026-03-31"}}));
    EXPECT_EQ(pellix::testing::rows_text(db(), {"orders", "expenses", "tax_adjustments", "postings"}), before);
}

}  // namespace
}  // namespace pellix::reports
