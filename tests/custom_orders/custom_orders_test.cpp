/*
 * Tests the custom-order workflow against a database with a fixed clock. An order starts as a
 * quote. Deposits post to a customer-deposits liability and confirm the order. Completion moves
 * the deposits to income and collects any balance, and cancellation refunds or forfeits the
 * deposits; updates change fields but post nothing. Helpers render tables, ledger entries and
 * event history as text, so each refused request can be shown to write nothing by comparing the
 * rendered state before and after.
 */
#include "custom_orders/custom_orders.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/dates.h"
#include "ledger/constants.h"
#include "store/db.h"
#include "support/db_checks.h"
#include "support/temp_data.h"

namespace pellix::custom_orders {
namespace {

using testing::account_id;
using testing::rows_text;
using testing::snapshot_count;
using testing::validation_error_of;

// The fixed clock; a request without a date takes this date part, 2025-03-10.
constexpr char NOW[] = "2025-03-10T09:00:00";
constexpr std::string_view CHECKING = ledger::ACCT_CHECKING;

// Renders four tables plus the snapshot count; an unchanged string means no row, event, entry or
// snapshot was written.
std::string state() {
    auto conn = store::get_conn();
    return rows_text(conn, {"custom_orders", "custom_order_events", "transactions", "postings"}) +
           "snapshots: " + std::to_string(snapshot_count());
}

std::int64_t balance(std::string_view account) { return testing::account_balance(std::string(account)); }

// The order's entries, oldest first, each as
// "date|description|reference|account amount memo;account amount memo".
std::vector<std::string> entries(std::int64_t order_id) {
    auto conn = store::get_conn();
    SQLite::Statement t(conn,
                        "SELECT id, txn_date, description, reference_id FROM transactions"
                        " WHERE source_module = 'custom_orders' AND source_id = ? ORDER BY id");
    t.bind(1, order_id);
    SQLite::Statement p(conn,
                        "SELECT a.name, p.amount_cents, p.memo FROM postings p JOIN accounts a ON a.id = p.account_id"
                        " WHERE p.transaction_id = ? ORDER BY p.id");
    std::vector<std::string> out;
    // One line per transaction of the order, with its postings joined in posting-id order.
    while (t.executeStep()) {
        std::string line =
            t.getColumn(1).getString() + "|" + t.getColumn(2).getString() + "|" + t.getColumn(3).getString() + "|";
        // The postings statement is reset before it is rebound so it runs afresh for each
        // transaction instead of continuing the previous run.
        p.reset();
        p.bind(1, t.getColumn(0).getInt64());
        // first only decides whether a ";" separator goes before the posting.
        for (bool first = true; p.executeStep(); first = false)
            line += (first ? "" : ";") + p.getColumn(0).getString() + " " + std::to_string(p.getColumn(1).getInt64()) +
                    " " + p.getColumn(2).getString();
        out.push_back(line);
    }
    return out;
}

// The history as "type amount account date note".
std::vector<std::string> history(const Record& order) {
    std::vector<std::string> out;
    // A null payment account or note is printed as "null", as a forfeit with a blank note shows.
    for (const Record& e : order["events"])
        out.push_back(e["event_type"].get<std::string>() + " " + e["amount_cents"].dump() + " " +
                      (e["payment_account"].is_null() ? "null" : e["payment_account"].get<std::string>()) + " " +
                      e["event_date"].get<std::string>() + " " +
                      (e["note"].is_null() ? "null" : e["note"].get<std::string>()));
    return out;
}

// Each helper fills the request with fixed test values (client Ada, "Oak table", the checking
// account, deposits on 2025-03-01, completion on 2025-03-20) and opens its own connection.
class CustomOrders : public testing::ClockedDb<NOW> {
protected:
    // Returns only the new order's id.
    std::int64_t make(std::int64_t total_cents, std::string description = "Oak table", std::string client = "Ada") {
        auto conn = store::get_conn();
        return create_custom_order(
                   conn, {.client_name = client, .description = description, .total_price_cents = total_cents})["id"]
            .get<std::int64_t>();
    }
    Record deposit(std::int64_t id, std::int64_t cents, std::string date = "2025-03-01") {
        auto conn = store::get_conn();
        return record_deposit(conn, id,
                              {.amount_cents = cents, .payment_account = std::string(CHECKING), .event_date = date});
    }
    Record complete(std::int64_t id, std::string account = std::string(CHECKING)) {
        auto conn = store::get_conn();
        return complete_custom_order(conn, id, {.payment_account = account, .event_date = "2025-03-20"});
    }
    Record cancel(std::int64_t id, Cancellation c) {
        auto conn = store::get_conn();
        return cancel_custom_order(conn, id, c);
    }
    Record order(std::int64_t id) {
        auto conn = store::get_conn();
        return get_custom_order(conn, id);
    }
};

// Text is trimmed and a blank email becomes null. A negative deposit becomes 0, and a date-time
// due date is cut to its date. order_date comes from the clock, and total_price is 50000 / 100 =
// 500.0. Outstanding is the total less payments: 50000 - 0 = 50000.
TEST_F(CustomOrders, CreateTrimsDefaultsAndStartsAsQuote) {
    auto conn = store::get_conn();
    const Record o = create_custom_order(conn, {.client_name = "  Ada  ",
                                                .description = " Walnut desk ",
                                                .total_price_cents = 50000,
                                                .deposit_cents = -10,
                                                .due_date = "2025-04-01T10:00:00",
                                                .client_email = "  ",
                                                .notes = " rush "});
    EXPECT_EQ(o["client_name"], "Ada");
    EXPECT_EQ(o["description"], "Walnut desk");
    EXPECT_EQ(o["order_date"], "2025-03-10");
    EXPECT_EQ(o["due_date"], "2025-04-01");
    EXPECT_TRUE(o["client_email"].is_null());
    EXPECT_EQ(o["notes"], "rush");
    EXPECT_EQ(o["deposit_cents"], 0);
    EXPECT_EQ(o["total_price"], 500.0);
    EXPECT_EQ(o["outstanding_cents"], 50000);
    EXPECT_EQ(o["status"], "quote");
    EXPECT_EQ(o["events"], Record::array());
    // keys_of keeps record order, so this pins the exact field order as well as the set of fields.
    EXPECT_EQ(testing::keys_of(o), (std::vector<std::string>{"id",
                                                             "client_name",
                                                             "client_email",
                                                             "description",
                                                             "order_date",
                                                             "due_date",
                                                             "total_price_cents",
                                                             "total_price",
                                                             "deposit_cents",
                                                             "deposit",
                                                             "deposit_paid_cents",
                                                             "deposit_paid",
                                                             "balance_paid_cents",
                                                             "balance_paid",
                                                             "total_paid_cents",
                                                             "total_paid",
                                                             "outstanding_cents",
                                                             "outstanding",
                                                             "status",
                                                             "notes",
                                                             "created_at",
                                                             "updated_at",
                                                             "events"}));
    // Creating an order posts no ledger entry.
    EXPECT_EQ(entries(o["id"].get<std::int64_t>()), std::vector<std::string>{});
}

// Every refusal, checked before anything is written: no row, no history, no
// entry and no snapshot.
TEST_F(CustomOrders, RefusedRequestsWriteNothing) {
    // Sets up one order per state a refusal needs: an open quote, a confirmed order with a
    // deposit, a completed one, a cancelled one and a zero-total one. The last has a deposit of
    // INT64_MAX - 5, so another 6 cents would pass INT64_MAX. A deposit above a zero total is
    // accepted here.
    const auto open = make(50000);
    const auto with_deposit = make(50000);
    deposit(with_deposit, 15000);
    const auto done = make(10000);
    complete(done);
    const auto cancelled = make(10000);
    cancel(cancelled, {});
    const auto free = make(0);
    const auto huge = make(0);
    deposit(huge, INT64_MAX - 5);
    {
        auto conn = store::get_conn();
        // Deactivates an existing account so "inactive" can be told apart from "unknown", though
        // both give the same message.
        conn.exec("UPDATE accounts SET is_active = 0 WHERE name = 'Assets:Venmo'");
    }

    using Op = std::function<void(store::Conn&)>;
    // Each factory captures its arguments by value, so every Op in the table holds its own
    // request.
    const auto dep = [](std::int64_t id, std::int64_t cents, std::string account) -> Op {
        return [=](store::Conn& c) { record_deposit(c, id, {.amount_cents = cents, .payment_account = account}); };
    };
    const auto fin = [](std::int64_t id, std::string account) -> Op {
        return [=](store::Conn& c) { complete_custom_order(c, id, {.payment_account = account}); };
    };
    const auto stop = [](std::int64_t id, Cancellation how) -> Op {
        return [=](store::Conn& c) { cancel_custom_order(c, id, how); };
    };
    const auto upd = [](std::int64_t id, CustomOrderUpdate u) -> Op {
        return [=](store::Conn& c) { update_custom_order(c, id, u); };
    };
    const auto id = [](std::int64_t n) { return std::to_string(n); };
    // The allowed statuses are listed alphabetically and matched case-sensitively, so "Ready" is
    // refused.
    const std::string allowed = "Allowed: ['cancelled', 'completed', 'confirmed', 'in_progress', 'quote', 'ready']";
    struct Case {
        std::string name;
        Op op;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"create without client",
         [](store::Conn& c) { create_custom_order(c, {.client_name = "  ", .description = "x"}); },
         "client_name is required."},
        {"create without description",
         [](store::Conn& c) { create_custom_order(c, {.client_name = "Ada", .description = " "}); },
         "description is required."},
        {"create deposit above total",
         [](store::Conn& c) {
             create_custom_order(
                 c, {.client_name = "Ada", .description = "x", .total_price_cents = 100, .deposit_cents = 101});
         },
         "Deposit cannot exceed total price."},
        {"update id 0", upd(0, {.notes = "x"}), "Valid order_id required."},
        {"update capital status", upd(open, {.status = "Ready"}), "Invalid status \"Ready\". " + allowed},
        {"update unknown status", upd(open, {.status = "done"}), "Invalid status \"done\". " + allowed},
        {"update missing order", upd(999, {.notes = "x"}), "Custom order 999 not found."},
        {"update to a blank name", upd(open, {.client_name = "  ", .notes = "x"}), "client_name is required."},
        {"update to a blank description", upd(open, {.description = ""}), "description is required."},
        {"update to completed", upd(with_deposit, {.status = "completed"}),
         "Use complete or cancel to close a custom order."},
        {"update to cancelled", upd(open, {.status = "cancelled"}), "Use complete or cancel to close a custom order."},
        {"reopen completed", upd(done, {.status = "quote"}),
         "Custom order " + id(done) + " is completed; its status cannot change."},
        {"reopen cancelled", upd(cancelled, {.status = "ready", .notes = "x"}),
         "Custom order " + id(cancelled) + " is cancelled; its status cannot change."},
        {"deposit id 0", dep(0, 100, "Assets:Cash"), "Valid order_id required."},
        {"deposit of 0", dep(open, 0, "Assets:Cash"), "Deposit amount must be positive."},
        {"negative deposit", dep(open, -100, "Assets:Cash"), "Deposit amount must be positive."},
        {"deposit without account", dep(open, 100, "  "),
         "payment_account is required (e.g. \"Assets:Bank:Checking\")."},
        {"deposit on missing order", dep(999, 100, "Assets:Cash"), "Custom order 999 not found."},
        {"deposit on completed", dep(done, 100, "Assets:Cash"), "Cannot record deposit on a completed order."},
        {"deposit on cancelled", dep(cancelled, 100, "Assets:Cash"), "Cannot record deposit on a cancelled order."},
        {"deposit to unknown account", dep(open, 100, "Assets:Nowhere"),
         "Account \"Assets:Nowhere\" not found or is inactive. Check your chart of accounts."},
        {"deposit to inactive account", dep(open, 100, "Assets:Venmo"),
         "Account \"Assets:Venmo\" not found or is inactive. Check your chart of accounts."},
        {"deposits beyond 64 bits", dep(huge, 6, "Assets:Cash"), "Deposits on this order are too large."},
        {"complete id 0", fin(-1, "Assets:Cash"), "Valid order_id required."},
        {"complete without account", fin(open, ""), "payment_account is required (e.g. \"Assets:Bank:Checking\")."},
        {"complete missing order", fin(999, "Assets:Cash"), "Custom order 999 not found."},
        {"complete twice", fin(done, "Assets:Cash"), "Order is already completed."},
        {"complete cancelled", fin(cancelled, "Assets:Cash"), "Cannot complete a cancelled order."},
        {"complete at $0", fin(free, "Assets:Cash"), "Order total is $0. Set the total price before completing."},
        {"complete into unknown account", fin(with_deposit, "Assets:Nowhere"),
         "Account \"Assets:Nowhere\" not found or is inactive. Check your chart of accounts."},
        {"cancel id 0", stop(0, {}), "Valid order_id required."},
        {"cancel missing order", stop(999, {}), "Custom order 999 not found."},
        {"cancel twice", stop(cancelled, {}), "Order is already cancelled."},
        {"cancel completed", stop(done, {}), "Cannot cancel a completed order."},
        {"refund without account", stop(with_deposit, {.refund_account = "  "}),
         "refund_account is required when refunding the deposit."},
        {"refund to inactive account", stop(with_deposit, {.refund_account = "Assets:Venmo"}),
         "Account \"Assets:Venmo\" not found or is inactive. Check your chart of accounts."},
    };
    // Taken after all setup, so only the refused calls below are measured against it.
    const std::string before = state();
    for (const auto& c : cases) {
        auto conn = store::get_conn();
        // validation_error_of runs the call and returns the ValidationError message it threw.
        EXPECT_EQ(validation_error_of([&] { c.op(conn); }), c.message) << c.name;
        EXPECT_EQ(state(), before) << c.name;
    }
    // The refused attempts to close it left the order confirmed.
    EXPECT_EQ(order(with_deposit)["status"], "confirmed");
}

// An account that goes missing under the money step (an archived income
// account) refuses the whole step: the order stays as it was.
TEST_F(CustomOrders, AnInactiveIncomeAccountRefusesCompletionAndForfeit) {
    const auto id = make(50000);
    deposit(id, 15000);
    {
        auto conn = store::get_conn();
        // The income account is deactivated after the deposit, so only the steps that credit
        // income are affected.
        conn.exec("UPDATE accounts SET is_active = 0 WHERE name = 'Income:Services & Commissions'");
    }
    const std::string before = state();
    const std::string message =
        "Account \"Income:Services & Commissions\" not found or is inactive. Check your chart of accounts.";
    // Completion and forfeit both credit this account, so both are refused with the same message.
    EXPECT_EQ(validation_error_of([&] { complete(id); }), message);
    EXPECT_EQ(validation_error_of([&] { cancel(id, {.deposit = DepositOnCancel::Forfeit}); }), message);
    EXPECT_EQ(state(), before);
}

// Trace: total 50000 and deposit 15000 leave the liability at -15000 and 35000 outstanding.
// Completion posts an earn-deposit entry (15000, liability to income) and a balance entry (35000,
// checking to income), ending with deposits 0, income -50000 and checking 50000.
TEST_F(CustomOrders, ADepositThenCompletionEarnsTheDepositAndCollectsTheBalance) {
    const auto id = make(50000);
    const Record d = deposit(id, 15000);
    EXPECT_EQ(d["ok"], true);
    EXPECT_EQ(d["transaction"]["description"], "Deposit – Ada: Oak table");
    EXPECT_EQ(d["transaction"]["source_module"], "custom_orders");
    EXPECT_EQ(d["transaction"]["source_id"], id);
    EXPECT_EQ(d["order"]["status"], "confirmed");
    EXPECT_EQ(d["order"]["deposit_paid_cents"], 15000);
    EXPECT_EQ(d["order"]["outstanding_cents"], 35000);
    // Credit balances read negative.
    EXPECT_EQ(balance(ledger::ACCT_CUSTOMER_DEPOSITS), -15000);

    const Record c = complete(id);
    ASSERT_EQ(c["transactions"].size(), 2u);
    // The earn-deposit transaction comes first and matches the second history event.
    EXPECT_EQ(c["transactions"][0]["id"], c["order"]["events"][1]["transaction_id"]);
    const Record& o = c["order"];
    EXPECT_EQ(o["status"], "completed");
    EXPECT_EQ(o["balance_paid_cents"], 35000);
    EXPECT_EQ(o["total_paid_cents"], 50000);
    EXPECT_EQ(o["outstanding_cents"], 0);
    EXPECT_EQ(o["outstanding"], 0.0);
    EXPECT_EQ(history(o), (std::vector<std::string>{
                              "deposit 15000 Assets:Bank:Checking 2025-03-01 null",
                              "earn_deposit 15000 Liabilities:Customer Deposits 2025-03-20 deposit recognized as "
                              "income on completion",
                              "balance_collected 35000 Assets:Bank:Checking 2025-03-20 balance payment on completion",
                          }));
    // Every entry's reference is custom_order_<id> plus a suffix per step: _deposit,
    // _earn_deposit, _balance.
    const std::string ref = "custom_order_" + std::to_string(id);
    EXPECT_EQ(entries(id),
              (std::vector<std::string>{
                  "2025-03-01|Deposit – Ada: Oak table|" + ref +
                      "_deposit|Assets:Bank:Checking 15000 deposit received;Liabilities:Customer Deposits -15000 "
                      "customer deposit liability",
                  "2025-03-20|Earn deposit – Ada: Oak table|" + ref +
                      "_earn_deposit|Liabilities:Customer Deposits 15000 deposit earned on completion;Income:Services "
                      "& Commissions -15000 commission income – deposit portion",
                  "2025-03-20|Balance payment – Ada: Oak table|" + ref +
                      "_balance|Assets:Bank:Checking 35000 balance collected;Income:Services & Commissions -35000 "
                      "commission income – balance portion",
              }));
    EXPECT_EQ(balance(ledger::ACCT_CUSTOMER_DEPOSITS), 0);
    EXPECT_EQ(balance(ledger::ACCT_SERVICES_COMMISSIONS), -50000);
    EXPECT_EQ(balance(CHECKING), 50000);
}

// With no deposit there is nothing to earn, so only one balance entry of the whole 50000 is
// posted. The account and note are trimmed, and the missing date defaults to the clock's
// 2025-03-10.
TEST_F(CustomOrders, CompletionWithoutDepositCollectsTheWholeTotal) {
    const auto id = make(50000);
    auto conn = store::get_conn();
    const Record c = complete_custom_order(conn, id, {.payment_account = " Assets:Cash ", .note = " paid in full "});
    ASSERT_EQ(c["transactions"].size(), 1u);
    EXPECT_EQ(c["transactions"][0]["description"], "Balance payment – Ada: Oak table");
    EXPECT_EQ(c["transactions"][0]["txn_date"], "2025-03-10");
    EXPECT_EQ(history(c["order"]),
              std::vector<std::string>{"balance_collected 50000 Assets:Cash 2025-03-10 paid in full"});
    EXPECT_EQ(balance(ledger::ACCT_CASH), 50000);
    EXPECT_EQ(balance(ledger::ACCT_SERVICES_COMMISSIONS), -50000);
}

// Deposits of 40000 + 20000 = 60000 exceed the 50000 total. All 60000 is earned, outstanding stays
// 0 rather than going negative, and no balance entry is posted.
TEST_F(CustomOrders, DepositsAboveTheTotalAreEarnedInFullWithNoBalanceEntry) {
    const auto id = make(50000);
    deposit(id, 40000);
    deposit(id, 20000);
    const Record c = complete(id);
    ASSERT_EQ(c["transactions"].size(), 1u);
    EXPECT_EQ(c["transactions"][0]["description"], "Earn deposit – Ada: Oak table");
    EXPECT_EQ(c["order"]["balance_paid_cents"], 0);
    EXPECT_EQ(c["order"]["total_paid_cents"], 60000);
    EXPECT_EQ(c["order"]["outstanding_cents"], 0);
    EXPECT_EQ(balance(ledger::ACCT_SERVICES_COMMISSIONS), -60000);
    EXPECT_EQ(balance(ledger::ACCT_CUSTOMER_DEPOSITS), 0);
}

// Moves the order to in_progress first, which shows that a deposit sets it to confirmed from there
// too.
TEST_F(CustomOrders, SeveralDepositsAddUpAndConfirmTheOrder) {
    const auto id = make(50000);
    {
        auto conn = store::get_conn();
        update_custom_order(conn, id, {.status = "in_progress"});
    }
    deposit(id, 10000, "2025-03-05");
    auto conn = store::get_conn();
    // The date-time event date is cut to 2025-03-02, before the first deposit's 2025-03-05.
    const Record d = record_deposit(conn, id,
                                    {.amount_cents = 10000,
                                     .payment_account = "Assets:Cash",
                                     .event_date = "2025-03-02T15:00:00",
                                     .note = " second "});
    EXPECT_EQ(d["order"]["deposit_paid_cents"], 20000);
    EXPECT_EQ(d["order"]["deposit_paid"], 200.0);
    EXPECT_EQ(d["order"]["status"], "confirmed");
    // The history reads in event-date order.
    EXPECT_EQ(history(d["order"]), (std::vector<std::string>{"deposit 10000 Assets:Cash 2025-03-02 second",
                                                             "deposit 10000 Assets:Bank:Checking 2025-03-05 null"}));
    EXPECT_EQ(entries(id).size(), 2u);
}

// Both cases cancel an order with a 15000 deposit. A refund credits the named account on the
// clock's date. A forfeit credits income on the given date, and its empty note is stored as null.
TEST_F(CustomOrders, CancellationRefundsOrForfeitsTheDepositsPaid) {
    struct Case {
        std::string name;
        Cancellation how;
        std::string event;
        std::string entry;
        std::string_view credited;
    };
    const std::vector<Case> cases = {
        {"refund",
         {.refund_account = " Assets:Cash ", .note = " changed mind "},
         "deposit_refunded 15000 Assets:Cash 2025-03-10 changed mind",
         "Deposit refund – Ada: Oak table|_refund|Liabilities:Customer Deposits 15000 deposit liability cleared on "
         "cancellation;Assets:Cash -15000 deposit refunded to client",
         ledger::ACCT_CASH},
        {"forfeit",
         {.deposit = DepositOnCancel::Forfeit, .event_date = "2025-03-15", .note = ""},
         "deposit_forfeited 15000 Income:Services & Commissions 2025-03-15 null",
         "Forfeited deposit – Ada: Oak table|_forfeit|Liabilities:Customer Deposits 15000 deposit liability cleared – "
         "forfeited;Income:Services & Commissions -15000 forfeited deposit recognized as income",
         ledger::ACCT_SERVICES_COMMISSIONS},
    };
    for (const auto& c : cases) {
        const auto id = make(50000);
        deposit(id, 15000);
        const std::int64_t credited_before = balance(c.credited);
        const Record out = cancel(id, c.how);
        EXPECT_EQ(out["order"]["status"], "cancelled") << c.name;
        EXPECT_EQ(out["order"]["deposit_paid_cents"], 15000) << c.name;
        EXPECT_EQ(history(out["order"]).back(), c.event) << c.name;
        EXPECT_EQ(out["transaction"]["id"], out["order"]["events"][1]["transaction_id"]) << c.name;
        const std::string entry = entries(id).back();
        const std::string ref = "custom_order_" + std::to_string(id);
        // The entry's leading date is dropped. The expected text is split at its first '|' and the
        // reference is spliced in before the suffix, for example "Deposit refund – Ada: Oak
        // table|custom_order_N_refund|...".
        EXPECT_EQ(entry.substr(entry.find('|') + 1),
                  c.entry.substr(0, c.entry.find('|') + 1) + ref + c.entry.substr(c.entry.find('|') + 1))
            << c.name;
        EXPECT_EQ(balance(ledger::ACCT_CUSTOMER_DEPOSITS), 0) << c.name;
        // Only the change is compared, because the account's starting balance differs between the
        // two runs.
        EXPECT_EQ(balance(c.credited) - credited_before, -15000) << c.name;
    }
}

TEST_F(CustomOrders, CancellingWithoutDepositsOnlyChangesTheStatus) {
    const auto id = make(50000);
    const Record out = cancel(id, {});  // a refund with no refund account: nothing to refund
    // No entry is posted, so the transaction field is null.
    EXPECT_TRUE(out["transaction"].is_null());
    EXPECT_EQ(out["order"]["status"], "cancelled");
    EXPECT_EQ(out["order"]["events"], Record::array());
    EXPECT_EQ(entries(id), std::vector<std::string>{});
}

// Each entry type cuts the description to its own length: 60 characters for deposits, 50 for
// balance payments and refunds. The expected strings are whole "é" characters.
TEST_F(CustomOrders, LongDescriptionsAreCutPerEntry) {
    // Two-byte characters: a cut in the middle of one would break the text.
    std::string description;
    for (int i = 0; i < 80; ++i) description += "é";
    const auto cut = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "é";
        return s;
    };
    const auto id = make(50000, description);
    EXPECT_EQ(deposit(id, 100)["transaction"]["description"], "Deposit – Ada: " + cut(60));
    // The deposit of 100 is below the total, so completion gives two transactions and the balance
    // payment is the second.
    EXPECT_EQ(complete(id)["transactions"][1]["description"], "Balance payment – Ada: " + cut(50));
    const auto other = make(50000, description);
    deposit(other, 100);
    EXPECT_EQ(cancel(other, {.refund_account = "Assets:Cash"})["transaction"]["description"],
              "Deposit refund – Ada: " + cut(50));
}

// An update trims text, turns blank notes and an empty due date into null, and turns a negative
// total into 0. It cuts order_date to its date, stamps updated_at from the clock and leaves
// deposit_paid_cents and the ledger untouched.
TEST_F(CustomOrders, UpdateWritesTheFieldsSentAndPostsNothing) {
    const auto id = make(50000);
    deposit(id, 10000);
    base::set_fixed_clock("2025-03-11T08:00:00");
    auto conn = store::get_conn();
    const Record o = update_custom_order(conn, id,
                                         {.client_name = " Grace ",
                                          .client_email = " g@example.com ",
                                          .description = " Cherry table ",
                                          .total_price_cents = -5,
                                          .deposit_cents = 90000,  // above the total: not checked on update
                                          .order_date = "2025-02-28T12:00:00",
                                          .due_date = "",
                                          .status = "ready",
                                          .notes = "  "});
    EXPECT_EQ(o["client_name"], "Grace");
    EXPECT_EQ(o["client_email"], "g@example.com");
    EXPECT_EQ(o["description"], "Cherry table");
    EXPECT_EQ(o["total_price_cents"], 0);
    EXPECT_EQ(o["deposit_cents"], 90000);
    EXPECT_EQ(o["order_date"], "2025-02-28");
    EXPECT_TRUE(o["due_date"].is_null());
    EXPECT_EQ(o["status"], "ready");
    EXPECT_TRUE(o["notes"].is_null());
    EXPECT_EQ(o["updated_at"], "2025-03-11T08:00:00");
    EXPECT_EQ(o["deposit_paid_cents"], 10000);
    EXPECT_EQ(entries(id).size(), 1u);

    // Nothing sent: nothing changes, not even the time stamp.
    base::set_fixed_clock("2025-03-12T08:00:00");
    // An empty update returns the identical record, with updated_at still 2025-03-11.
    EXPECT_EQ(update_custom_order(conn, id, {}), o);
    // A closed order keeps its status but its descriptions can still be corrected.
    const auto done = make(100);
    complete(done);
    // Sending the status an order already has is accepted; only a change from completed or
    // cancelled is refused.
    const Record fixed = update_custom_order(conn, done, {.status = "completed", .notes = "delivered"});
    EXPECT_EQ(fixed["notes"], "delivered");
    EXPECT_EQ(fixed["status"], "completed");
}

// Orders list newest order_date first, and a tie goes to the higher id, so b (03-05), c, a. The
// third argument true drops the completed order b. The status filter is case-sensitive, so
// "Confirmed" matches nothing.
TEST_F(CustomOrders, ListFiltersByStatusAndActivityNewestFirst) {
    auto conn = store::get_conn();
    const auto add = [&conn](std::string client, std::string date) {
        return create_custom_order(
                   conn,
                   {.client_name = client, .description = "x", .total_price_cents = 1000, .order_date = date})["id"]
            .get<std::int64_t>();
    };
    const auto a = add("A", "2025-03-01");
    const auto b = add("B", "2025-03-05");
    const auto c = add("C", "2025-03-01");
    deposit(a, 500);
    complete(b);
    const auto ids = [](const Record& list) {
        std::vector<std::int64_t> out;
        for (const Record& o : list["orders"]) out.push_back(o["id"].get<std::int64_t>());
        // count must equal the number of orders returned.
        EXPECT_EQ(list["count"], out.size());
        EXPECT_EQ(list["ok"], true);
        return out;
    };
    EXPECT_EQ(ids(list_custom_orders(conn, std::nullopt)), (std::vector<std::int64_t>{b, c, a}));
    EXPECT_EQ(ids(list_custom_orders(conn, std::nullopt, true)), (std::vector<std::int64_t>{c, a}));
    EXPECT_EQ(ids(list_custom_orders(conn, "confirmed")), std::vector<std::int64_t>{a});
    EXPECT_EQ(ids(list_custom_orders(conn, "completed", true)), std::vector<std::int64_t>{});
    EXPECT_EQ(ids(list_custom_orders(conn, "Confirmed")), std::vector<std::int64_t>{});
    const Record listed = list_custom_orders(conn, "confirmed");
    // Each listed order is the full record get_custom_order returns, events included.
    EXPECT_EQ(listed["orders"][0], get_custom_order(conn, a));
    EXPECT_EQ(listed["orders"][0]["events"].size(), 1u);
}

TEST_F(CustomOrders, ReadingNeedsAnExistingOrder) {
    auto conn = store::get_conn();
    // A non-positive id is refused before the lookup; an id that is absent gets "not found".
    EXPECT_EQ(validation_error_of([&] { get_custom_order(conn, 0); }), "Valid order_id required.");
    EXPECT_EQ(validation_error_of([&] { get_custom_order(conn, 7); }), "Custom order 7 not found.");
}

}  // namespace
}  // namespace pellix::custom_orders
