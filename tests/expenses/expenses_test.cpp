// Expenses recorded by hand: the refusals in both wordings, the row and its
// ledger entry written together, the list, and the endpoints through the
// real server.

#include "expenses/expenses.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/dates.h"
#include "ledger/constants.h"
#include "store/db.h"
#include "support/db_checks.h"
#include "support/live_server.h"
#include "support/temp_data.h"

namespace pellix::expenses {
namespace {

using testing::account_id;
using testing::archive_account;
using testing::posting_lines;
using testing::rows_text;
using testing::snapshot_count;
using testing::validation_error_of;

// Fixed clock time for the Expenses and ExpensesHttp fixtures; an expense sent without a date is
// stored under its date part, 2025-03-10, as DescriptionAndMemosFallBack checks.
constexpr char NOW[] = "2025-03-10T09:00:00";
// Expense account used by most cases; in both profiles its label drops the "Expenses:" prefix,
// giving "Software & Web".
const std::string SOFTWARE = "Expenses:Software & Web";

// Dumps every row of the three tables an expense touches, plus the snapshot count, so one
// before/after string comparison catches any stray row or snapshot a refused call might leave.
std::string state() {
    auto conn = store::get_conn();
    return rows_text(conn, {"expenses", "transactions", "postings"}) + "snapshots: " + std::to_string(snapshot_count());
}

// Writes the stored profile inside its own Write and commits it; AFailedPostLeavesNoExpenseRow
// shows a Write dropped without commit rolls back.
void set_profile(const std::string& profile) {
    auto conn = store::get_conn();
    store::Write write(conn);
    store::set_setting(conn, "user_profile", profile);
    write.commit();
}

// Each helper opens its own connection and calls the library function directly, so refusals
// surface as thrown validation errors and not as HTTP answers.
class Expenses : public testing::ClockedDb<NOW> {
protected:
    Record create(const NewExpense& e) {
        auto conn = store::get_conn();
        return create_expense(conn, e);
    }
    Record list(std::int64_t limit = 50, std::int64_t offset = 0) {
        auto conn = store::get_conn();
        return list_expenses(conn, limit, offset);
    }
};

// Every refusal is tried in both the business and the personal wording, and the database must be
// unchanged at the end.
TEST_F(Expenses, RefusalsInBothWordingsWriteNothing) {
    // Archived first so that one case reaches the archived-account refusal and not the not-found
    // one.
    archive_account("Expenses:Legal Fees");
    const std::int64_t software = account_id(SOFTWARE);
    const std::int64_t legal = account_id("Expenses:Legal Fees");
    const std::int64_t sales = account_id("Income:Product Sales");
    // Only the not-found, archived and wrong-kind refusals change wording between profiles;
    // amount, date and property errors read the same in both.
    struct Case {
        NewExpense input;
        std::string business;
        std::string personal;
    };
    // The zero and -5 amounts share one message, so a negative amount is not reported apart from
    // zero. An income account is refused as not being an Expense or COGS account, and a date like
    // 2025-02-30 fails even though its shape is right.
    const std::vector<Case> cases = {
        {{.account_id = software, .amount_cents = 0},
         "Amount must be greater than zero.",
         "Amount must be greater than zero."},
        {{.account_id = software, .amount_cents = -5},
         "Amount must be greater than zero.",
         "Amount must be greater than zero."},
        {{.account_id = 0, .amount_cents = 100}, "Expense category is required.", "Expense category is required."},
        {{.account_id = 99999, .amount_cents = 100},
         "Expense account was not found.",
         "Expense category was not found."},
        {{.account_id = legal, .amount_cents = 100}, "Expense account is archived.", "Expense category is archived."},
        {{.account_id = sales, .amount_cents = 100},
         "Choose an Expense or COGS account.",
         "Choose a spending category."},
        {{.expense_date = "2025-02-30", .account_id = software, .amount_cents = 100},
         "expense_date must be a date (YYYY-MM-DD).",
         "expense_date must be a date (YYYY-MM-DD)."},
        {{.expense_date = "soon", .account_id = software, .amount_cents = 100},
         "expense_date must be a date (YYYY-MM-DD).",
         "expense_date must be a date (YYYY-MM-DD)."},
        {{.account_id = software, .amount_cents = 100, .property_id = 42},
         "Property 42 not found.",
         "Property 42 not found."},
    };
    // Taken after the accounts are set up, so only writes made by the refused creates would change
    // it.
    const std::string before = state();
    for (const Case& c : cases) {
        // The same input goes in once with personal off and once with it on; only the flag
        // differs.
        for (const bool personal : {false, true}) {
            NewExpense e = c.input;
            e.personal = personal;
            // The streamed business message labels which case failed, with " (personal)" added on
            // the second pass.
            EXPECT_EQ(validation_error_of([&] { create(e); }), personal ? c.personal : c.business)
                << c.business << (personal ? " (personal)" : "");
        }
    }
    // The stored profile turns the wording too.
    set_profile("personal");
    // personal is left false here, so only the stored setting can produce the personal wording.
    EXPECT_EQ(validation_error_of([&] { create({.account_id = sales, .amount_cents = 100}); }),
              "Choose a spending category.");
    // 9 cases times 2 wordings plus the one after the profile change make 19 refused calls, and
    // none of them may leave a row or snapshot behind.
    EXPECT_EQ(state(), before);
}

TEST_F(Expenses, AnExpenseIsOneRowAndOneBalancedEntry) {
    // Text fields are padded with spaces and the date carries a time, so the test also checks
    // trimming, truncation to a date and case folding of the payment method.
    const Record out = create({.expense_date = "2025-03-02T15:30:00",
                               .vendor = "  Hostly ",
                               .description = " Web hosting ",
                               .account_id = account_id(SOFTWARE),
                               .amount_cents = 4250,
                               .payment_method = " PayPal ",
                               .reference = "INV-7",
                               .job_id = 7});
    // keys_of keeps insertion order, so this pins both the set of keys and their order in the
    // answer.
    EXPECT_EQ(testing::keys_of(out), (std::vector<std::string>{"ok", "user_profile", "expense", "transaction"}));
    EXPECT_EQ(out["user_profile"], "business");
    const Record& e = out["expense"];
    EXPECT_EQ(testing::keys_of(e),
              (std::vector<std::string>{"id", "expense_date", "category", "category_label", "vendor", "amount",
                                        "amount_cents", "tax_amount", "tax_amount_cents", "payment_method", "reference",
                                        "notes", "deductible", "created_at", "profile_label"}));
    // The time part of 2025-03-02T15:30:00 is dropped.
    EXPECT_EQ(e["expense_date"], "2025-03-02");
    EXPECT_EQ(e["category"], SOFTWARE);
    EXPECT_EQ(e["category_label"], "Software & Web");
    EXPECT_EQ(e["vendor"], "Hostly");
    // 4250 cents is reported as 42.5 next to the exact cent count.
    EXPECT_EQ(e["amount"], 42.5);
    EXPECT_EQ(e["amount_cents"], 4250);
    EXPECT_EQ(e["tax_amount_cents"], 0);
    // " PayPal " is trimmed and lowercased to "paypal", which selects the Assets:PayPal credit
    // line below.
    EXPECT_EQ(e["payment_method"], "paypal");
    // The description is kept in the notes field after trimming.
    EXPECT_EQ(e["notes"], "Web hosting");
    EXPECT_EQ(e["deductible"], true);
    EXPECT_EQ(e["profile_label"], "expense");

    const Record& t = out["transaction"];
    EXPECT_EQ(t["txn_date"], "2025-03-02");
    EXPECT_EQ(t["description"], "Web hosting");
    EXPECT_EQ(t["reference_id"], "INV-7");
    EXPECT_EQ(t["source_module"], "expenses");
    EXPECT_EQ(t["source_id"], e["id"]);
    // posting_lines gives "account cents memo" per line. The debit of 4250 carries the description
    // as its memo, the credit of -4250 carries the vendor, and the two sum to zero.
    EXPECT_EQ(posting_lines(t),
              (std::vector<std::string>{SOFTWARE + " 4250 Web hosting", "Assets:PayPal -4250 Hostly"}));

    auto conn = store::get_conn();
    // The join follows source_id and source_module back from the entry, so a row is found only if
    // the expense and its entry are linked.
    SQLite::Statement q(conn,
                        "SELECT e.amount, e.job_id, t.job_id FROM expenses e JOIN transactions t"
                        " ON t.source_id = e.id AND t.source_module = 'expenses'");
    ASSERT_TRUE(q.executeStep());
    // The expenses table also stores the amount in dollars, 42.5, beside the cents.
    EXPECT_EQ(q.getColumn(0).getDouble(), 42.5);
    // job_id 7 is copied onto the expense row and onto its transaction.
    EXPECT_EQ(q.getColumn(1).getInt64(), 7);
    EXPECT_EQ(q.getColumn(2).getInt64(), 7);
    // A single create takes one snapshot.
    EXPECT_EQ(snapshot_count(), 1u);
}

TEST_F(Expenses, DescriptionAndMemosFallBack) {
    // Neither description nor vendor: the category label describes the entry,
    // and an unknown method pays from checking.
    const Record bare =
        create({.account_id = account_id("COGS:Order Packaging"), .amount_cents = 999, .payment_method = "zelle"});
    // No date given, so the clock's date is used.
    EXPECT_EQ(bare["expense"]["expense_date"], "2025-03-10");
    // In business mode a COGS account keeps its prefix, shown as "COGS: Order Packaging".
    EXPECT_EQ(bare["expense"]["category_label"], "COGS: Order Packaging");
    EXPECT_EQ(bare["transaction"]["description"], "COGS: Order Packaging");
    // With no description and no vendor, both memos are null.
    EXPECT_EQ(posting_lines(bare["transaction"]),
              (std::vector<std::string>{"COGS:Order Packaging 999 null", "Assets:Bank:Checking -999 null"}));

    // Only a vendor: it describes the entry and both lines.
    const Record vendor = create(
        {.vendor = "Post office", .account_id = account_id(SOFTWARE), .amount_cents = 100, .payment_method = "cash"});
    EXPECT_EQ(vendor["transaction"]["description"], "Post office");
    EXPECT_EQ(posting_lines(vendor["transaction"]),
              (std::vector<std::string>{SOFTWARE + " 100 Post office", "Assets:Cash -100 Post office"}));
    // No description means notes stays null; the vendor does not fill it in.
    EXPECT_EQ(vendor["expense"]["notes"], nullptr);
}

// The stored personal profile changes labels and the source module, and marks the expense as not
// deductible.
TEST_F(Expenses, PersonalModeSpendsAndIsNotDeductible) {
    set_profile("personal");
    const Record out = create({.account_id = account_id(SOFTWARE), .amount_cents = 1500});
    EXPECT_EQ(out["user_profile"], "personal");
    EXPECT_EQ(out["expense"]["deductible"], false);
    EXPECT_EQ(out["expense"]["profile_label"], "spending");
    EXPECT_EQ(out["expense"]["category_label"], "Software & Web");
    // source_module follows the profile, so entries made in personal mode are tagged "spending"
    // instead of "expenses".
    EXPECT_EQ(out["transaction"]["source_module"], "spending");

    const Record l = list();
    EXPECT_EQ(l["user_profile"], "personal");
    EXPECT_EQ(l["is_personal"], true);
    // In personal mode every wording label becomes "spending" and the category is called
    // "category" rather than "account".
    EXPECT_EQ(l["labels"], (Record{{"expense", "spending"}, {"expenses", "spending"}, {"category", "category"}}));
}

// Business labels drop "Expenses:" but keep "COGS: " with a space. Personal labels drop either
// prefix and join nested parts with " › ". An empty remainder, as with "Expenses:" or "Income:",
// becomes "Uncategorized".
TEST_F(Expenses, CategoryLabels) {
    struct Case {
        std::string category;
        bool personal;
        std::string label;
    };
    for (const Case& c : std::vector<Case>{{"Expenses:Bank Fees", false, "Bank Fees"},
                                           {"COGS:Order Packaging", false, "COGS: Order Packaging"},
                                           {"", false, "Uncategorized"},
                                           {"Expenses:", false, "Uncategorized"},
                                           {"Expenses:Home:Rent", true, "Home › Rent"},
                                           {"COGS:Order Packaging", true, "Order Packaging"},
                                           {"Income:", true, "Uncategorized"}})
        EXPECT_EQ(_category_label(c.category, c.personal), c.label) << c.category << " " << c.personal;
}

// A create whose posting fails must leave no expense row, and when it runs inside a caller's Write
// it must take part in that write.
TEST_F(Expenses, AFailedPostLeavesNoExpenseRow) {
    // Archiving the PayPal account lets validation pass but makes the credit line fail when the
    // entry is posted.
    archive_account("Assets:PayPal");
    auto conn = store::get_conn();
    EXPECT_EQ(validation_error_of([&] {
                  create_expense(conn,
                                 {.account_id = account_id(SOFTWARE), .amount_cents = 100, .payment_method = "paypal"});
              }),
              "Transactions cannot post to archived accounts.");
    // The expense row is gone as well, so the row and its entry are written in one write.
    EXPECT_EQ(rows_text(conn, {"expenses", "transactions", "postings"}), "");
    // No transaction is left open after the failure.
    EXPECT_FALSE(store::in_transaction(conn));

    // Inside a caller's write the expense is part of it: its rollback removes both.
    {
        // The outer Write is never committed, so leaving this scope rolls back the expense the
        // inner call wrote.
        store::Write outer(conn);
        create_expense(conn, {.account_id = account_id(SOFTWARE), .amount_cents = 100});
    }
    // The expense row and its entry vanish with the outer rollback, so the create did not commit
    // on its own.
    EXPECT_EQ(rows_text(conn, {"expenses", "transactions", "postings"}), "");
}

// Covers list order, paging, clamping of limit and offset, and that the query uses the index.
TEST_F(Expenses, ListIsNewestFirstInPages) {
    const std::int64_t software = account_id(SOFTWARE);
    // Ids 1 to 4 follow insertion order; ids 1 and 3 share the date 2025-01-05.
    for (const char* date : {"2025-01-05", "2025-02-01", "2025-01-05", "2024-12-31"})
        create({.expense_date = date, .account_id = software, .amount_cents = 100});
    const Record all = list();
    EXPECT_EQ(testing::keys_of(all), (std::vector<std::string>{"ok", "user_profile", "is_personal", "labels",
                                                               "expenses", "total", "limit", "offset"}));
    EXPECT_EQ(all["labels"], (Record{{"expense", "expense"}, {"expenses", "expenses"}, {"category", "account"}}));
    std::vector<std::string> order;
    for (const Record& e : all["expenses"])
        order.push_back(e["expense_date"].get<std::string>() + "#" + e["id"].dump());
    // Date descending, then id descending on ties: 3 comes before 1 on 2025-01-05.
    EXPECT_EQ(order, (std::vector<std::string>{"2025-02-01#2", "2025-01-05#3", "2025-01-05#1", "2024-12-31#4"}));

    // With limit 2 and offset 1 the newest row, id 2, is skipped, so the page starts at id 3.
    // total still counts all 4 rows.
    const Record page = list(2, 1);
    EXPECT_EQ(page["total"], 4);
    EXPECT_EQ(page["expenses"].size(), 2u);
    EXPECT_EQ(page["expenses"][0]["id"], 3);
    // The limit is held between 1 and 200, the offset at 0 or more.
    EXPECT_EQ(list(0)["limit"], 1);
    EXPECT_EQ(list(1000)["limit"], 200);
    EXPECT_EQ(list(5, -3)["offset"], 0);

    // The page is read through the schema step's index, not by sorting every row.
    auto conn = store::get_conn();
    // Column 3 of EXPLAIN QUERY PLAN is the detail text; its steps are joined with ";" for
    // searching.
    SQLite::Statement plan(conn,
                           "EXPLAIN QUERY PLAN SELECT id FROM expenses ORDER BY expense_date DESC, id DESC LIMIT 50");
    std::string steps;
    while (plan.executeStep()) steps += plan.getColumn(3).getString() + ";";
    EXPECT_NE(steps.find("idx_expenses_date"), std::string::npos) << steps;
    // A TEMP B-TREE step would mean a separate sort of every row, which the index order makes
    // unnecessary.
    EXPECT_EQ(steps.find("TEMP B-TREE"), std::string::npos) << steps;
}

// ---------------------------------------------------------------- endpoints

class ExpensesHttp : public testing::LiveServer {
protected:
    // The server starts first and the clock is fixed after it; TearDown clears the clock before
    // stopping the server, in reverse order.
    void SetUp() override {
        LiveServer::SetUp();
        base::set_fixed_clock(NOW);
    }
    void TearDown() override {
        base::set_fixed_clock(std::nullopt);
        LiveServer::TearDown();
    }
};

// Creates and lists through HTTP, checking how the handler turns request fields into the library's
// input.
TEST_F(ExpensesHttp, CreateAndListThroughTheServer) {
    // Every value is sent as a string. "date" is accepted as the expense date, "notes" as the
    // description, "42.50" becomes 4250 cents, and an empty job_id is taken as no job.
    const testing::Answer a = post_json("/api/expenses", Record{{"date", "2025-03-01"},
                                                                {"vendor", "Hostly"},
                                                                {"notes", "Hosting"},
                                                                {"account_id", std::to_string(account_id(SOFTWARE))},
                                                                {"amount", "42.50"},
                                                                {"payment_method", "paypal"},
                                                                {"job_id", ""}});
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json()["expense"]["expense_date"], "2025-03-01");
    EXPECT_EQ(a.json()["expense"]["notes"], "Hosting");
    EXPECT_EQ(a.json()["expense"]["amount_cents"], 4250);
    EXPECT_EQ(a.json()["transaction"]["postings"].size(), 2u);

    // The body's profile asks for the personal wording.
    const testing::Answer p = post_json(
        "/api/expenses", Record{{"account_id", account_id(SOFTWARE)}, {"amount", 3}, {"user_profile", "personal"}});
    ASSERT_EQ(p.status, 200) << p.body;
    EXPECT_EQ(p.json()["transaction"]["source_module"], "spending");

    // The two expenses are dated 2025-03-01 (Hostly) and 2025-03-10 (no date, so the clock).
    // Newest first, offset 1 lands on Hostly.
    const testing::Answer l = get("/api/expenses?limit=1&offset=1");
    ASSERT_EQ(l.status, 200) << l.body;
    EXPECT_EQ(l.json()["total"], 2);
    EXPECT_EQ(l.json()["expenses"][0]["vendor"], "Hostly");
    // A limit that is not a number is answered with 400.
    EXPECT_EQ(get("/api/expenses?limit=ten").status, 400);
}

// Each bad body gets a 400 whose JSON is exactly one error field, and the database stays
// unchanged.
TEST_F(ExpensesHttp, BadInputIsA400AndChangesNothing) {
    const std::int64_t software = account_id(SOFTWARE);
    struct Case {
        Record body;
        std::string error;
    };
    // Amount text that cannot be parsed is quoted back, an array amount as '[]', and a missing
    // amount counts as zero. A non-numeric account_id is caught before any lookup.
    const std::vector<Case> cases = {
        {Record{{"account_id", software}, {"amount", "12.x"}}, "'12.x' is not a valid amount."},
        {Record{{"account_id", software}, {"amount", Record::array()}}, "'[]' is not a valid amount."},
        {Record{{"account_id", software}}, "Amount must be greater than zero."},
        {Record{{"account_id", "seven"}, {"amount", 5}}, "account_id must be a whole number."},
        {Record{{"account_id", 99999}, {"amount", 5}}, "Expense account was not found."},
        {Record{{"account_id", software}, {"amount", 5}, {"expense_date", "2025-13-01"}},
         "expense_date must be a date (YYYY-MM-DD)."},
        {Record{{"account_id", software}, {"amount", 5}, {"job_id", -1}}, "job_id cannot be negative."},
        {Record{{"account_id", software}, {"amount", 5}, {"property_id", 3}}, "Property 3 not found."},
    };
    const std::string before = state();
    for (const Case& c : cases) {
        const testing::Answer a = post_json("/api/expenses", c.body);
        EXPECT_EQ(a.status, 400) << c.body.dump();
        EXPECT_EQ(a.json(), (Record{{"error", c.error}})) << c.body.dump();
    }
    // A JSON array in place of an object is refused as well.
    EXPECT_EQ(post("/api/expenses", "[1]").status, 400);
    // None of the refused requests wrote a row or took a snapshot.
    EXPECT_EQ(state(), before);
}

}  // namespace
}  // namespace pellix::expenses
