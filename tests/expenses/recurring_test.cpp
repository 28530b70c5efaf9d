// Recurring templates: their refusals in the ok-false shape, the calendar of
// due dates, posting one occurrence, updates that keep what is not sent,
// deletion, and the endpoints through the real server.

#include "expenses/recurring.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/dates.h"
#include "base/errors.h"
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

// Fixed clock for the Recurring fixture. A template made without next_due is due on this day,
// days_until counts from it (20 April gives -13), and last_posted_at records this full timestamp,
// so moving it shifts most expected dates below.
constexpr char NOW[] = "2024-05-03T09:00:00";
// Used both to look up the default category id and to compare account_name and posting lines, so
// it must match the seeded chart name exactly.
const std::string SOFTWARE = "Expenses:Software & Web";

// Joins the text of the template and ledger tables with the snapshot count; two equal results mean
// the calls between them wrote no row and took no snapshot.
std::string state() {
    auto conn = store::get_conn();
    return rows_text(conn, {"recurring_transactions", "transactions", "postings"}) +
           "snapshots: " + std::to_string(snapshot_count());
}

// Each helper opens its own connection from store::get_conn and returns the module's Record as it
// is, so tests can compare whole ok-false bodies as well as read single fields.
class Recurring : public testing::ClockedDb<NOW> {
protected:
    // A monthly software subscription of 12.00 unless `f` says otherwise.
    static TemplateFields fields(TemplateFields f = {}) {
        // Defaults fill only fields left null, so a case that sends one bad field keeps it while
        // every other field stays valid, and the refusal seen is the one for that field.
        if (f.name.is_null()) f.name = "Hosting";
        if (f.account_id.is_null()) f.account_id = account_id(SOFTWARE);
        // Cents default only when neither amount form is sent; otherwise a case sending amount
        // "-1" or "12,00" would also carry 1200 cents and could mask its own amount check.
        if (f.amount_cents.is_null() && f.amount.is_null()) f.amount_cents = 1200;
        return f;
    }
    Record create(const TemplateFields& f) {
        auto conn = store::get_conn();
        return create_recurring(conn, f);
    }
    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros return void and cannot be used
    // in a function that returns the id.
    std::int64_t make(TemplateFields f = {}) {
        const Record r = create(fields(std::move(f)));
        EXPECT_EQ(r["ok"], true) << r.dump();
        return r["recurring"]["id"].get<std::int64_t>();
    }
    Record update(std::int64_t id, const TemplateFields& f) {
        auto conn = store::get_conn();
        return update_recurring(conn, id, f);
    }
    // With no date the occurrence is booked on the stored next_due; a date changes only txn_date,
    // never the calendar the next due date is stepped from.
    Record post(std::int64_t id, std::optional<std::string> date = std::nullopt) {
        auto conn = store::get_conn();
        return post_recurring(conn, id, date);
    }
    // Passing false lists paused templates too; the one-argument list_recurring call further down
    // leaves a paused one out (three made, two listed).
    Record all() {
        auto conn = store::get_conn();
        return list_recurring(conn, false)["recurring"];
    }
};

TEST_F(Recurring, RefusalsAnswerOkFalseAndWriteNothing) {
    // Archiving these shows that an archived category reads as not found and an archived payment
    // account as not an asset account.
    archive_account("Expenses:Legal Fees");
    archive_account("Assets:Venmo");
    // One income account serves two cases: as the category of an expense template, and as a
    // payment account, where only asset accounts pass.
    const std::int64_t sales = account_id("Income:Product Sales");
    struct Case {
        TemplateFields input;
        std::string error;
    };
    // "Income" with a capital letter is taken as kind income, since its refusal concerns the
    // default expense category, not the kind. A comma decimal, a fractional cent count and an
    // impossible day such as 30 February are refused. An unknown payment id 99999 gets the asset
    // message, not a not-found one.
    const std::vector<Case> cases = {
        {{.name = "  "}, "A name is required."},
        {{.kind = "transfer"}, "kind must be 'expense' or 'income'."},
        {{.cadence = "daily"}, "cadence must be one of weekly, biweekly, monthly, quarterly, yearly."},
        {{.amount_cents = 0}, "Amount must be greater than zero."},
        {{.amount = "-1"}, "Amount must be greater than zero."},
        {{.amount = "12,00"}, "'12,00' is not a valid amount."},
        {{.amount_cents = "12.5"}, "amount_cents must be a whole number."},
        {{.account_id = -1}, "Choose a category account."},
        {{.account_id = 99999}, "Category account not found."},
        {{.account_id = account_id("Expenses:Legal Fees")}, "Category account not found."},
        {{.account_id = sales}, "Expense recurring needs an expense/COGS category."},
        {{.kind = "Income"}, "Income recurring needs an income category."},
        {{.payment_account_id = account_id("Assets:Venmo")}, "Payment account must be a cash/bank (asset) account."},
        {{.payment_account_id = sales}, "Payment account must be a cash/bank (asset) account."},
        {{.payment_account_id = 99999}, "Payment account must be a cash/bank (asset) account."},
        {{.next_due = "2024-02-30"}, "next_due must be a date (YYYY-MM-DD)."},
        {{.next_due = "next week"}, "next_due must be a date (YYYY-MM-DD)."},
    };
    const std::string before = state();
    // The streamed message names the failing case, since all cases share one line.
    for (const Case& c : cases) EXPECT_EQ(create(fields(c.input)), base::ok_false(c.error)) << c.error;
    EXPECT_EQ(state(), before);
}

TEST_F(Recurring, CreateDefaultsAndRecord) {
    // The number 19.99 becomes 1999 cents; vendor is trimmed and empty notes is stored as null
    // rather than an empty string.
    const Record r = create(fields({.amount = 19.99, .vendor = " Hostly ", .notes = ""}));
    ASSERT_EQ(r["ok"], true) << r.dump();
    const Record& t = r["recurring"];
    // Pins the field names and their order, so adding or reordering a field of the record must
    // update this list.
    EXPECT_EQ(testing::keys_of(t),
              (std::vector<std::string>{"id", "name", "kind", "account_id", "account_name", "payment_account_id",
                                        "payment_account_name", "amount_cents", "amount", "vendor", "cadence",
                                        "next_due", "days_until", "due_now", "is_active", "notes", "last_posted_at"}));
    EXPECT_EQ(t["kind"], "expense");
    EXPECT_EQ(t["cadence"], "monthly");
    EXPECT_EQ(t["amount_cents"], 1999);
    EXPECT_EQ(t["amount"], 19.99);
    EXPECT_EQ(t["account_name"], SOFTWARE);
    // No payment account was sent, so the template falls back to the checking account.
    EXPECT_EQ(t["payment_account_name"], "Assets:Bank:Checking");
    EXPECT_EQ(t["vendor"], "Hostly");
    EXPECT_EQ(t["notes"], nullptr);
    // The default next_due is the clock's date, which makes a fresh template due at once:
    // days_until 0 and due_now true.
    EXPECT_EQ(t["next_due"], "2024-05-03");
    EXPECT_EQ(t["days_until"], 0);
    EXPECT_EQ(t["due_now"], true);
    EXPECT_EQ(t["is_active"], true);
    EXPECT_EQ(t["last_posted_at"], nullptr);
    // One create so far and one snapshot: each successful create takes one.
    EXPECT_EQ(snapshot_count(), 1u);

    // Dollars are read exactly; an exact half cent goes to the even cent.
    EXPECT_EQ(create(fields({.amount = "0.125"}))["recurring"]["amount_cents"], 12);
    // 0.135 dollars is 13.5 cents and goes to 14, its even neighbour; the text "0.125" is 12.5
    // cents and goes to 12, which is the case that separates half-to-even from rounding halves up.
    EXPECT_EQ(create(fields({.amount = 0.135}))["recurring"]["amount_cents"], 14);
}

TEST_F(Recurring, DueDatesStepByCadence) {
    struct Case {
        std::string due, cadence, next;
    };
    // Months clamp to the last day: 31 January steps to 29 February in 2024 and 28 February in
    // 2023, and the next step starts from the clamped day. Biweekly adds 14 days across the leap
    // day (20 Feb to 5 Mar), and quarterly is three months with the same clamp. A timestamp is
    // read by its date, an unknown cadence steps monthly, and text that is not a date steps from
    // today (3 May + 7).
    for (const Case& c : std::vector<Case>{{"2024-01-31", "monthly", "2024-02-29"},
                                           {"2024-02-29", "monthly", "2024-03-29"},
                                           {"2023-01-31", "monthly", "2023-02-28"},
                                           {"2024-12-15", "monthly", "2025-01-15"},
                                           {"2024-02-29", "yearly", "2025-02-28"},
                                           {"2025-02-28", "yearly", "2026-02-28"},
                                           {"2024-11-30", "quarterly", "2025-02-28"},
                                           {"2024-12-28", "weekly", "2025-01-04"},
                                           {"2024-02-20", "biweekly", "2024-03-05"},
                                           {"2024-01-31T08:00:00", "fortnightly", "2024-02-29"},
                                           {"not a date", "weekly", "2024-05-10"}})
        EXPECT_EQ(advance_due(c.due, c.cadence), c.next) << c.due << " " << c.cadence;
}

TEST_F(Recurring, PostingAdvancesFromTheStoredDueDate) {
    // Due on 31 January, before today, so each post books a back-dated occurrence and walks the
    // calendar forward one month.
    const std::int64_t id = make({.next_due = "2024-01-31", .vendor = "Hostly"});
    std::vector<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        const Record r = post(id);
        ASSERT_EQ(r["ok"], true) << r.dump();
        seen.push_back(r["transaction"]["txn_date"].get<std::string>() + ">" + r["next_due"].get<std::string>());
        EXPECT_EQ(r["transaction"]["source_module"], "recurring");
        EXPECT_EQ(r["transaction"]["source_id"], id);
        EXPECT_EQ(r["transaction"]["description"], "Hosting");
        EXPECT_EQ(r["transaction"]["reference_id"], nullptr);
        // The category is debited with the vendor as line memo and the payment account credited
        // with the template name; the two amounts sum to zero.
        EXPECT_EQ(posting_lines(r["transaction"]),
                  (std::vector<std::string>{SOFTWARE + " 1200 Hostly", "Assets:Bank:Checking -1200 Hosting"}));
    }
    // After the first clamp the day stays 29, because each next_due is stepped from the stored
    // one, so April gets 29, not 30.
    EXPECT_EQ(seen,
              (std::vector<std::string>{"2024-01-31>2024-02-29", "2024-02-29>2024-03-29", "2024-03-29>2024-04-29"}));
    // last_posted_at is the clock's full timestamp, not the booked date.
    EXPECT_EQ(all()[0]["last_posted_at"], NOW);
    // One snapshot for the create and one per post: 1 + 3 = 4.
    EXPECT_EQ(snapshot_count(), 4u);

    // Yearly on 29 February stays on the 28th once it has been there.
    const std::int64_t yearly = make({.cadence = "yearly", .next_due = "2024-02-29"});
    EXPECT_EQ(post(yearly)["next_due"], "2025-02-28");
    EXPECT_EQ(post(yearly)["next_due"], "2026-02-28");
}

TEST_F(Recurring, PostDateAndIncomeAndInactive) {
    // A weekly template posted on another day keeps its own calendar.
    const std::int64_t weekly = make({.cadence = "weekly", .next_due = "2024-05-01"});
    // Booked on 10 May with the time dropped, yet the next due is 1 May + 7 = 8 May, still in the
    // past.
    const Record w = post(weekly, "2024-05-10T12:00:00");
    EXPECT_EQ(w["transaction"]["txn_date"], "2024-05-10");
    EXPECT_EQ(w["next_due"], "2024-05-08");
    // Free-form date text is refused in the ok-false shape, like the field refusals of create.
    EXPECT_EQ(post(weekly, "10 May"), base::ok_false("post_date must be a date (YYYY-MM-DD)."));

    // Income: the payment account is debited, the income account credited.
    const std::int64_t income = make({.name = "Retainer",
                                      .kind = "income",
                                      .amount_cents = 50000,
                                      .account_id = account_id("Income:Services & Commissions"),
                                      .payment_account_id = account_id("Assets:Stripe")});
    // The signs flip from the expense case: payment account +50000, income account -50000.
    EXPECT_EQ(
        posting_lines(post(income)["transaction"]),
        (std::vector<std::string>{"Assets:Stripe 50000 Retainer", "Income:Services & Commissions -50000 Retainer"}));

    // Inactive: not due, but it can still be posted.
    const std::int64_t paused = make({.next_due = "2024-04-01"});
    ASSERT_EQ(update(paused, {.is_active = false})["recurring"]["is_active"], false);
    auto conn = store::get_conn();
    std::vector<std::int64_t> due;
    const Record due_list = due_recurring(conn);  // held: the loop reads into it
    for (const Record& r : due_list["due"]) due.push_back(r["id"].get<std::int64_t>());
    // The paused one was due on 1 April; the others are due after today.
    EXPECT_EQ(due, std::vector<std::int64_t>{});
    // Posting does not check is_active; only the listing and the due list filter on it.
    EXPECT_EQ(post(paused)["ok"], true);
    // The default listing holds active templates only: the weekly and the income one, not the
    // paused one.
    EXPECT_EQ(list_recurring(conn)["recurring"].size(), 2u);
    // Post answers an unknown id with ok-false instead of throwing; delete further down throws.
    EXPECT_EQ(post(999), base::ok_false("Recurring template not found."));
}

TEST_F(Recurring, DueListIsActiveOnOrBeforeTheDateEarliestFirst) {
    // Due exactly today still counts, so the cutoff is inclusive.
    const std::int64_t later = make({.next_due = "2024-05-03"});
    const std::int64_t earlier = make({.next_due = "2024-04-20"});
    make({.next_due = "2024-05-04"});
    auto conn = store::get_conn();
    const Record due = due_recurring(conn)["due"];
    ASSERT_EQ(due.size(), 2u);
    EXPECT_EQ(due[0]["id"], earlier);
    // 20 April to 3 May is 10 days left in April plus 3, and an overdue template gets a negative
    // days_until.
    EXPECT_EQ(due[0]["days_until"], -13);
    EXPECT_EQ(due[1]["id"], later);
    // With 4 May passed as the date the third template joins, so the argument replaces today as
    // the cutoff.
    EXPECT_EQ(due_recurring(conn, "2024-05-04")["due"].size(), 3u);
    EXPECT_EQ(all()[2]["due_now"], false);
}

TEST_F(Recurring, UpdateKeepsWhatIsNotSent) {
    const std::int64_t id = make({.vendor = "Hostly", .notes = "annual plan"});
    // Empty name, empty vendor and blank notes are treated as not sent and keep their stored
    // values; the text "15" becomes 1500 cents and the string "0" clears is_active.
    const Record r = update(id, {.name = "", .amount = "15", .vendor = "", .notes = "  ", .is_active = "0"});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["recurring"]["name"], "Hosting");
    EXPECT_EQ(r["recurring"]["amount_cents"], 1500);
    EXPECT_EQ(r["recurring"]["vendor"], "Hostly");
    EXPECT_EQ(r["recurring"]["notes"], "annual plan");
    EXPECT_EQ(r["recurring"]["is_active"], false);
    EXPECT_EQ(update(id, {.vendor = "Webby"})["recurring"]["vendor"], "Webby");
    // An empty update keeps is_active false rather than restoring the create default.
    EXPECT_EQ(update(id, {})["recurring"]["is_active"], false);

    const std::string before = state();
    // The new kind is checked against the stored category, so the merged template is validated,
    // not only the sent fields, and nothing is written.
    EXPECT_EQ(update(id, {.kind = "income"}), base::ok_false("Income recurring needs an income category."));
    EXPECT_EQ(update(404, {.name = "x"}), base::ok_false("Recurring template not found."));
    EXPECT_EQ(state(), before);
}

TEST_F(Recurring, DeleteTakesASnapshotAndRefusesAnUnknownTemplate) {
    const std::int64_t id = make();
    const auto snapshots = snapshot_count();
    auto conn = store::get_conn();
    // A successful delete answers with the deleted id and takes one snapshot.
    EXPECT_EQ(delete_recurring(conn, id), (Record{{"ok", true}, {"deleted", id}}));
    EXPECT_EQ(snapshot_count(), snapshots + 1);
    EXPECT_EQ(all().size(), 0u);
    // Unlike post and update, delete throws base::NotFound for an unknown id, and its body carries
    // the ok-false shape with the id in the message.
    try {
        delete_recurring(conn, id);
        FAIL() << "deleted twice";
    } catch (const base::NotFound& e) {
        EXPECT_EQ(e.body(), base::ok_false("Recurring template " + std::to_string(id) + " not found."));
    }
    // The refused second delete took no further snapshot.
    EXPECT_EQ(snapshot_count(), snapshots + 1);
}

TEST_F(Recurring, ALedgerRefusalLeavesTheTemplateAsItWas) {
    // The payment account is valid when the template is made and archived afterwards, so the
    // template's own checks pass and the refusal comes from the ledger.
    const std::int64_t id = make({.payment_account_id = account_id("Assets:PayPal"), .next_due = "2024-05-01"});
    archive_account("Assets:PayPal");
    auto conn = store::get_conn();
    const std::string before = rows_text(conn, {"recurring_transactions", "transactions", "postings"});
    EXPECT_EQ(post(id), base::ok_false("Transactions cannot post to archived accounts."));
    // The refused booking leaves next_due and last_posted_at unchanged and adds no transaction, so
    // the template is not advanced.
    EXPECT_EQ(rows_text(conn, {"recurring_transactions", "transactions", "postings"}), before);
}

// ---------------------------------------------------------------- endpoints

class RecurringHttp : public testing::LiveServer {
protected:
    // Fixes the clock once the server is up so handler dates match the Recurring tests; TearDown
    // clears it before stopping the server, so later tests run on the real clock.
    void SetUp() override {
        LiveServer::SetUp();
        base::set_fixed_clock(NOW);
    }
    void TearDown() override {
        base::set_fixed_clock(std::nullopt);
        LiveServer::TearDown();
    }
};

TEST_F(RecurringHttp, TheTemplateRoadThroughTheServer) {
    const testing::Answer refused = post_json("/api/recurring", Record{{"name", "Rent"}, {"kind", "transfer"}});
    // A refusal still answers HTTP 200; the error travels in the ok-false body.
    EXPECT_EQ(refused.status, 200);
    EXPECT_EQ(refused.json(), base::ok_false("kind must be 'expense' or 'income'."));
    EXPECT_EQ(post_json("/api/recurring", Record{{"name", "Rent"}, {"amount", "1O"}}).json(),
              base::ok_false("'1O' is not a valid amount."));
    // A body that is JSON but not an object is a bad request, 400, yet still answers with ok
    // false.
    const testing::Answer bad_body = post("/api/recurring", "[]");
    EXPECT_EQ(bad_body.status, 400);
    EXPECT_EQ(bad_body.json()["ok"], false);

    const testing::Answer created = post_json("/api/recurring", Record{{"name", "Hosting"},
                                                                       {"amount", "12.00"},
                                                                       {"account_id", account_id(SOFTWARE)},
                                                                       {"next_due", "2024-05-01"}});
    ASSERT_EQ(created.status, 200) << created.body;
    // Kept as JSON text so it splices straight into the paths below and compares with the due
    // list's id text.
    const std::string id = created.json()["recurring"]["id"].dump();
    EXPECT_EQ(get("/api/recurring").json()["recurring"].size(), 1u);
    // Due on 1 May, before the fixed 3 May, so it is listed as due.
    EXPECT_EQ(get("/api/recurring/due").json()["due"][0]["id"].dump(), id);

    const testing::Answer posted = post("/api/recurring/" + id + "/post", "");
    ASSERT_EQ(posted.status, 200) << posted.body;
    // Posting with an empty body books on the stored due date and steps monthly to 1 June.
    EXPECT_EQ(posted.json()["next_due"], "2024-06-01");
    EXPECT_EQ(posted.json()["transaction"]["txn_date"], "2024-05-01");

    // A POST to the template's own path is the update; only is_active is sent.
    const testing::Answer paused = post_json("/api/recurring/" + id, Record{{"is_active", false}});
    EXPECT_EQ(paused.json()["recurring"]["is_active"], false);
    // The listing is active-only unless active_only=0 is passed.
    EXPECT_EQ(get("/api/recurring").json()["recurring"].size(), 0u);
    EXPECT_EQ(get("/api/recurring?active_only=0").json()["recurring"].size(), 1u);
    EXPECT_EQ(post_json("/api/recurring/99", Record{{"name", "x"}}).json(),
              base::ok_false("Recurring template not found."));

    // The delete answer carries the id as a number, hence stoi on the id text.
    EXPECT_EQ(post("/api/recurring/delete/" + id, "").json(), (Record{{"ok", true}, {"deleted", std::stoi(id)}}));
    const testing::Answer gone = post("/api/recurring/delete/" + id, "");
    // The NotFound from delete becomes a 404 carrying its ok-false body.
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.json(), base::ok_false("Recurring template " + id + " not found."));
    // A non-numeric id in the delete path is answered with 400.
    EXPECT_EQ(post("/api/recurring/delete/x", "").status, 400);
}

}  // namespace
}  // namespace pellix::expenses
