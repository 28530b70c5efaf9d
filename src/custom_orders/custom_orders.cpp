/*
 * Keeps client custom orders and the money that moves through them. Each money step is posted to
 * the ledger as a balanced two-line transaction and logged in custom_order_events. A deposit
 * debits the payment account and credits the customer deposits liability. Completion moves paid
 * deposits from that liability to commission income and books any balance due straight to income.
 * Cancellation clears the liability either to a refund account or to income. Each write runs its
 * check once before opening a store::Write, then again inside it, uses that second plan, reads the
 * order back, and commits only after the read succeeds.
 */
#include "custom_orders/custom_orders.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "base/dates.h"
#include "base/errors.h"
#include "base/money.h"
#include "base/text.h"
#include "ledger/accounting.h"
#include "ledger/constants.h"
#include "store/row.h"

namespace pellix::custom_orders {

namespace {

using base::ValidationError;

// Written as source_module on every transaction this module posts, beside source_id, which holds
// the order id.
constexpr std::string_view SOURCE_MODULE = "custom_orders";

// Run whole by ensure_custom_orders_schema, and the IF NOT EXISTS clauses let it run again over
// existing tables. Paid amounts live on the order row as running totals. custom_order_events keeps
// one row per money step, with the ledger transaction it posted.
constexpr std::string_view SCHEMA_SQL = R"sql(
CREATE TABLE IF NOT EXISTS custom_orders (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    client_name TEXT NOT NULL,
    client_email TEXT,
    description TEXT NOT NULL,
    order_date TEXT NOT NULL,
    due_date TEXT,
    total_price_cents INTEGER NOT NULL DEFAULT 0,
    deposit_cents INTEGER NOT NULL DEFAULT 0,
    deposit_paid_cents INTEGER NOT NULL DEFAULT 0,
    balance_paid_cents INTEGER NOT NULL DEFAULT 0,
    status TEXT NOT NULL DEFAULT 'quote',
    notes TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_custom_orders_status ON custom_orders(status);
CREATE INDEX IF NOT EXISTS idx_custom_orders_order_date ON custom_orders(order_date);
CREATE TABLE IF NOT EXISTS custom_order_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    custom_order_id INTEGER NOT NULL REFERENCES custom_orders(id),
    event_type TEXT NOT NULL,
    transaction_id INTEGER,
    amount_cents INTEGER NOT NULL DEFAULT 0,
    payment_account TEXT,
    event_date TEXT NOT NULL,
    note TEXT,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_custom_order_events_order ON custom_order_events(custom_order_id);
)sql";

// Indexed by EventType through text_of, so this order must match the enum's order.
constexpr std::array<std::string_view, 5> EVENT_TYPES = {"deposit", "earn_deposit", "balance_collected",
                                                         "deposit_refunded", "deposit_forfeited"};

// serialize_order reads these columns by position (total at 6, status at 10 and so on), so
// reordering them here means changing those indexes too.
constexpr std::string_view ORDER_COLUMNS =
    "id, client_name, client_email, description, order_date, due_date, total_price_cents, deposit_cents,"
    " deposit_paid_cents, balance_paid_cents, status, notes, created_at, updated_at";

// Zero and negative ids are refused before any query runs.
void require_id(std::int64_t order_id) {
    if (order_id <= 0) throw ValidationError("Valid order_id required.");
}

// What the money steps need of a stored order.
struct Head {
    std::int64_t id = 0;
    std::string client_name = {};
    std::string description = {};
    std::int64_t total_price_cents = 0;
    std::int64_t deposit_paid_cents = 0;
    std::int64_t balance_paid_cents = 0;
    std::string status = {};
};

// Throws the same not-found message as get_custom_order. The id is copied in from the argument,
// not read back from the row.
Head head_or_refuse(store::Conn& conn, std::int64_t order_id) {
    SQLite::Statement q(conn,
                        "SELECT client_name, description, total_price_cents, deposit_paid_cents, balance_paid_cents,"
                        " status FROM custom_orders WHERE id = ?");
    q.bind(1, order_id);
    if (!q.executeStep()) throw ValidationError(fmt::format("Custom order {} not found.", order_id));
    return {.id = order_id,
            .client_name = q.getColumn(0).getString(),
            .description = q.getColumn(1).getString(),
            .total_price_cents = q.getColumn(2).getInt64(),
            .deposit_paid_cents = q.getColumn(3).getInt64(),
            .balance_paid_cents = q.getColumn(4).getInt64(),
            .status = q.getColumn(5).getString()};
}

// The id of an active account named exactly `name`.
std::int64_t active_account(store::Conn& conn, std::string_view name) {
    // Shared by the missing-account and inactive-account paths, so both throw the same message.
    const auto refuse = [name] {
        return ValidationError(
            fmt::format("Account \"{}\" not found or is inactive. Check your chart of accounts.", name));
    };
    Record account;
    // A ValidationError from the lookup is rethrown with this module's message. Other exception
    // types pass through unchanged.
    try {
        account = ledger::get_account_by_name(conn, name);
    } catch (const ValidationError&) {
        throw refuse();
    }
    // An account that exists but has is_active 0 is refused as if it were missing.
    if (account["is_active"].get<std::int64_t>() == 0) throw refuse();
    return account["id"].get<std::int64_t>();
}

// "{client}: {the description cut to `chars` characters}", the entries' wording.
std::string client_text(const Head& head, std::size_t chars) {
    // Deposit entries cut the description to 60 characters, the other entries to 50.
    return head.client_name + ": " + base::utf8_prefix(head.description, chars);
}

// Trims the given date before date_only reduces it. Each event and the transaction it logs share
// this one date.
std::string event_date_of(std::string_view given) { return base::date_only(base::trim(given)); }

Record event_record(SQLite::Statement& q) {
    // Expects the column order of the SELECT in events_of. The amount is read once and gives both
    // the cents and the money form.
    const std::int64_t amount = q.getColumn(3).getInt64();
    base::RecordBuilder r(8);
    r.add("id", q.getColumn(0).getInt64())
        .add("event_type", store::column_value(q.getColumn(1)))
        .add("transaction_id", store::column_value(q.getColumn(2)))
        .add("amount_cents", amount)
        .add("amount", base::cents_to_money(amount))
        .add("payment_account", store::column_value(q.getColumn(4)))
        .add("event_date", store::column_value(q.getColumn(5)))
        .add("note", store::column_value(q.getColumn(6)));
    return std::move(r).done();
}

// The event histories of the orders that `where` selects (an SQL condition
// on custom_order_id whose parameters `bind` fills), keyed by order id.
std::map<std::int64_t, Record> events_of(store::Conn& conn, std::string_view where,
                                         const std::function<void(SQLite::Statement&)>& bind) {
    // `where` is spliced into the SQL text, so callers pass fixed conditions and leave values to
    // `bind`. Ordering by event_date then id keeps same-day events in insertion order.
    SQLite::Statement q(conn, fmt::format("SELECT id, event_type, transaction_id, amount_cents, payment_account,"
                                          " event_date, note, custom_order_id FROM custom_order_events WHERE {}"
                                          " ORDER BY event_date, id",
                                          where));
    bind(q);
    std::map<std::int64_t, Record> out;
    while (q.executeStep()) {
        // operator[] creates a null entry the first time an order id appears, and that entry is
        // made an array before the first push.
        Record& list = out[q.getColumn(7).getInt64()];
        if (list.is_null()) list = Record::array();
        list.push_back(event_record(q));
    }
    return out;
}

// The record of the current row of a query over ORDER_COLUMNS.
Record serialize_order(SQLite::Statement& q, Record events) {
    const auto value = [&q](int i) { return store::column_value(q.getColumn(i)); };
    const std::int64_t total = q.getColumn(6).getInt64();
    const std::int64_t deposit = q.getColumn(7).getInt64();
    const std::int64_t deposit_paid = q.getColumn(8).getInt64();
    const std::int64_t balance_paid = q.getColumn(9).getInt64();
    // Deposits are refused once their sum would leave 64 bits, and the balance
    // collected never takes the sum above the total.
    const std::int64_t total_paid = deposit_paid + balance_paid;
    // For example, total 50000, deposit paid 20000 and balance paid 0 give total_paid 20000 and
    // outstanding 30000. Once paid reaches or passes the total, outstanding stays at 0.
    const std::int64_t outstanding = std::max<std::int64_t>(0, total - total_paid);
    base::RecordBuilder r(26);
    // An order with no events arrives as a null record and is given an empty array, so "events" is
    // always a list.
    r.add("id", value(0))
        .add("client_name", value(1))
        .add("client_email", value(2))
        .add("description", value(3))
        .add("order_date", value(4))
        .add("due_date", value(5))
        .add("total_price_cents", total)
        .add("total_price", base::cents_to_money(total))
        .add("deposit_cents", deposit)
        .add("deposit", base::cents_to_money(deposit))
        .add("deposit_paid_cents", deposit_paid)
        .add("deposit_paid", base::cents_to_money(deposit_paid))
        .add("balance_paid_cents", balance_paid)
        .add("balance_paid", base::cents_to_money(balance_paid))
        .add("total_paid_cents", total_paid)
        .add("total_paid", base::cents_to_money(total_paid))
        .add("outstanding_cents", outstanding)
        .add("outstanding", base::cents_to_money(outstanding))
        .add("status", value(10))
        .add("notes", value(11))
        .add("created_at", value(12))
        .add("updated_at", value(13))
        .add("events", events.is_null() ? Record::array() : std::move(events));
    return std::move(r).done();
}

// Records the account by name, not id; for the earn step that name is the deposits liability
// itself. created_at is the wall-clock time, while event_date is the date the caller gave.
void insert_event(store::Conn& conn, const Head& head, EventType type, std::optional<std::int64_t> transaction_id,
                  std::int64_t amount_cents, std::string_view account, const std::string& date,
                  const std::optional<std::string>& note) {
    SQLite::Statement ins(conn,
                          "INSERT INTO custom_order_events (custom_order_id, event_type, transaction_id, amount_cents,"
                          " payment_account, event_date, note, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    ins.bind(1, head.id);
    ins.bind(2, std::string(text_of(type)));
    store::bind_value(ins, 3, transaction_id);
    ins.bind(4, amount_cents);
    ins.bind(5, std::string(account));
    ins.bind(6, date);
    store::bind_value(ins, 7, note);
    ins.bind(8, base::now_iso());
    ins.exec();
}

// One two-line entry of this module: `debit` takes the amount, `credit` gives it.
std::int64_t post(store::Conn& conn, const Head& head, const std::string& date, std::string description,
                  std::string_view reference_suffix, std::int64_t amount_cents, std::int64_t debit,
                  std::string_view debit_memo, std::int64_t credit, std::string_view credit_memo) {
    // The debit line carries +amount and the credit line −amount, so each entry sums to zero.
    // reference_id is "custom_order_{id}_{suffix}"; for example, order 7's deposit gives
    // "custom_order_7_deposit". Returns the new transaction id.
    return ledger::create_transaction_with_postings(
        conn, {.txn_date = date,
               .description = std::move(description),
               .reference_id = fmt::format("custom_order_{}_{}", head.id, reference_suffix),
               .source_module = std::string(SOURCE_MODULE),
               .source_id = head.id,
               .postings = {{.account_id = debit, .amount_cents = amount_cents, .memo = std::string(debit_memo)},
                            {.account_id = credit, .amount_cents = -amount_cents, .memo = std::string(credit_memo)}}});
}

// Changes only status and updated_at and leaves the money columns as they are.
void set_status(store::Conn& conn, std::int64_t order_id, Status status) {
    SQLite::Statement q(conn, "UPDATE custom_orders SET status = ?, updated_at = ? WHERE id = ?");
    q.bind(1, std::string(text_of(status)));
    q.bind(2, base::now_iso());
    q.bind(3, order_id);
    q.exec();
}

bool is_closed(std::string_view status) {
    // Completed and cancelled are final states: no deposit, status change or second close is
    // accepted after either.
    return status == text_of(Status::Completed) || status == text_of(Status::Cancelled);
}

// ---- the checks of each write, run before the snapshot and under the lock --

struct DepositPlan {
    // payment and deposits are account ids. new_deposit_paid is the order's deposit total once
    // this deposit is added.
    Head head;
    std::int64_t payment = 0;
    std::int64_t deposits = 0;
    std::int64_t new_deposit_paid = 0;
};

DepositPlan check_deposit(store::Conn& conn, std::int64_t order_id, const Deposit& deposit,
                          const std::string& payment_name) {
    DepositPlan plan{.head = head_or_refuse(conn, order_id)};
    if (is_closed(plan.head.status))
        throw ValidationError(fmt::format("Cannot record deposit on a {} order.", plan.head.status));
    // For example, 30000 already paid plus a 20000 deposit gives 50000, which record_deposit then
    // stores.
    if (__builtin_add_overflow(plan.head.deposit_paid_cents, deposit.amount_cents, &plan.new_deposit_paid))
        throw ValidationError("Deposits on this order are too large.");
    // Accounts are resolved last, so a closed or missing order is reported before any account
    // problem.
    plan.payment = active_account(conn, payment_name);
    plan.deposits = active_account(conn, ledger::ACCT_CUSTOMER_DEPOSITS);
    return plan;
}

struct CompletionPlan {
    Head head;
    std::int64_t payment = 0;
    std::int64_t deposits = 0;
    std::int64_t income = 0;
    std::int64_t balance_due = 0;
};

CompletionPlan check_completion(store::Conn& conn, std::int64_t order_id, const std::string& payment_name) {
    CompletionPlan plan{.head = head_or_refuse(conn, order_id)};
    const Head& h = plan.head;
    if (h.status == text_of(Status::Completed)) throw ValidationError("Order is already completed.");
    if (h.status == text_of(Status::Cancelled)) throw ValidationError("Cannot complete a cancelled order.");
    // Totals are clamped at 0 whenever they are written, so this check catches every unpriced
    // order.
    if (h.total_price_cents == 0) throw ValidationError("Order total is $0. Set the total price before completing.");
    // Each paid figure is at least 0, so the differences stay inside 64 bits.
    plan.balance_due = std::max<std::int64_t>(0, h.total_price_cents - h.deposit_paid_cents);
    plan.balance_due = std::max<std::int64_t>(0, plan.balance_due - h.balance_paid_cents);
    plan.payment = active_account(conn, payment_name);
    plan.deposits = active_account(conn, ledger::ACCT_CUSTOMER_DEPOSITS);
    plan.income = active_account(conn, ledger::ACCT_SERVICES_COMMISSIONS);
    return plan;
}

struct CancellationPlan {
    Head head;
    std::int64_t deposits = 0;
    std::int64_t other_side = 0;  // the refund account or income
};

CancellationPlan check_cancellation(store::Conn& conn, std::int64_t order_id, const Cancellation& cancellation,
                                    const std::string& refund_name) {
    CancellationPlan plan{.head = head_or_refuse(conn, order_id)};
    const Head& h = plan.head;
    if (h.status == text_of(Status::Cancelled)) throw ValidationError("Order is already cancelled.");
    if (h.status == text_of(Status::Completed)) throw ValidationError("Cannot cancel a completed order.");
    // With no deposit paid there is nothing to post. No account is looked up, refund_account is
    // not required, and deposits and other_side stay 0.
    if (h.deposit_paid_cents <= 0) return plan;
    // Any choice other than Refund forfeits the deposit to commission income.
    if (cancellation.deposit == DepositOnCancel::Refund) {
        if (refund_name.empty()) throw ValidationError("refund_account is required when refunding the deposit.");
        plan.other_side = active_account(conn, refund_name);
    } else {
        plan.other_side = active_account(conn, ledger::ACCT_SERVICES_COMMISSIONS);
    }
    plan.deposits = active_account(conn, ledger::ACCT_CUSTOMER_DEPOSITS);
    return plan;
}

// The status an update would leave; nullopt keeps the stored one.
std::optional<Status> checked_status_change(store::Conn& conn, std::int64_t order_id,
                                            const std::optional<Status>& wanted) {
    const Head head = head_or_refuse(conn, order_id);
    // Asking for the status already stored is not a change, so it passes even on a closed order.
    // For example, "completed" on a completed order returns nullopt instead of throwing.
    if (!wanted || text_of(*wanted) == head.status) return std::nullopt;
    // Closing through an update would leave deposits in the liability, and
    // reopening a closed order would let its money be posted a second time.
    if (is_closed(head.status))
        throw ValidationError(fmt::format("Custom order {} is {}; its status cannot change.", order_id, head.status));
    // Closing must go through complete or cancel, because only those post the deposit and balance
    // entries.
    if (*wanted == Status::Completed || *wanted == Status::Cancelled)
        throw ValidationError("Use complete or cancel to close a custom order.");
    return wanted;
}

std::string payment_account_of(const std::string& given) {
    std::string name = base::trim(given);
    // Blank or whitespace-only names are refused before any account lookup.
    if (name.empty()) throw ValidationError("payment_account is required (e.g. \"Assets:Bank:Checking\").");
    return name;
}

}  // namespace

// Indexes VALID_STATUSES by enumerator, so the enum and that list share one order.
std::string_view text_of(Status status) { return VALID_STATUSES[static_cast<std::size_t>(status)]; }

// Matches exactly, with case and spacing significant. Unknown text gives nullopt and leaves
// building the error to the caller.
std::optional<Status> status_of(std::string_view text) {
    for (std::size_t i = 0; i < VALID_STATUSES.size(); ++i)
        if (VALID_STATUSES[i] == text) return static_cast<Status>(i);
    return std::nullopt;
}

std::string_view text_of(EventType type) { return EVENT_TYPES[static_cast<std::size_t>(type)]; }

void ensure_custom_orders_schema(store::Conn& conn) { conn.exec(std::string(SCHEMA_SQL)); }

Record get_custom_order(store::Conn& conn, std::int64_t order_id) {
    require_id(order_id);
    SQLite::Statement q(conn, fmt::format("SELECT {} FROM custom_orders WHERE id = ?", ORDER_COLUMNS));
    q.bind(1, order_id);
    if (!q.executeStep()) throw ValidationError(fmt::format("Custom order {} not found.", order_id));
    // Orders with no events get a null entry here, which serialize_order turns into an empty list.
    auto events = events_of(conn, "custom_order_id = ?", [order_id](SQLite::Statement& e) { e.bind(1, order_id); });
    return serialize_order(q, std::move(events[order_id]));
}

Record list_custom_orders(store::Conn& conn, const std::optional<std::string>& status, bool active_only) {
    // ?1 is numbered so that both statements below bind the status in the same slot. The active
    // filter uses the stored texts of the two closed statuses.
    std::string where = "1 = 1";
    if (status) where += " AND status = ?1";
    if (active_only) where += " AND status NOT IN ('completed', 'cancelled')";
    const auto bind_status = [&status](SQLite::Statement& q) {
        if (status) q.bind(1, *status);
    };

    // Fetches the events of all selected orders in one query, through a subquery with the same
    // condition, instead of one query per order.
    auto events =
        events_of(conn, fmt::format("custom_order_id IN (SELECT id FROM custom_orders WHERE {})", where), bind_status);
    SQLite::Statement q(conn, fmt::format("SELECT {} FROM custom_orders WHERE {} ORDER BY order_date DESC, id DESC",
                                          ORDER_COLUMNS, where));
    bind_status(q);
    Record orders = Record::array();
    while (q.executeStep()) {
        const std::int64_t id = q.getColumn(0).getInt64();
        orders.push_back(serialize_order(q, std::move(events[id])));
    }
    const std::size_t count = orders.size();
    return Record{{"ok", true}, {"orders", std::move(orders)}, {"count", count}};
}

namespace {

struct SettledNew {
    std::string client_name;
    std::string description;
    std::int64_t total = 0;
    std::int64_t deposit = 0;
};

SettledNew settle_new(const NewCustomOrder& order) {
    // Negative amounts are clamped to 0 before the comparison. For example, total -100 with
    // deposit 0 settles to 0 and 0 and passes, while deposit 6000 on total 5000 is refused.
    SettledNew s{.client_name = base::trim(order.client_name),
                 .description = base::trim(order.description),
                 .total = std::max<std::int64_t>(0, order.total_price_cents),
                 .deposit = std::max<std::int64_t>(0, order.deposit_cents)};
    if (s.client_name.empty()) throw ValidationError("client_name is required.");
    if (s.description.empty()) throw ValidationError("description is required.");
    if (s.deposit > s.total) throw ValidationError("Deposit cannot exceed total price.");
    return s;
}

std::optional<std::string> optional_date(const std::optional<std::string>& value) {
    // Gives null when trimmed_or_none gives nothing; otherwise gives date_only of the trimmed
    // text.
    const auto text = base::trimmed_or_none(value);
    return text ? std::optional<std::string>(base::date_only(*text)) : std::nullopt;
}

}  // namespace

Record create_custom_order(store::Conn& conn, const NewCustomOrder& order) {
    // Validation runs before the write is opened, so a bad request never takes a snapshot.
    const SettledNew s = settle_new(order);
    store::Write write(conn, store::Snapshot::Take);
    const std::string now = base::now_iso();
    SQLite::Statement ins(conn,
                          "INSERT INTO custom_orders (client_name, client_email, description, order_date, due_date,"
                          " total_price_cents, deposit_cents, deposit_paid_cents, balance_paid_cents, status, notes,"
                          " created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, 0, 0, ?, ?, ?, ?)");
    ins.bind(1, s.client_name);
    store::bind_value(ins, 2, base::trimmed_or_none(order.client_email));
    ins.bind(3, s.description);
    ins.bind(4, base::date_only(base::trim(order.order_date)));
    store::bind_value(ins, 5, optional_date(order.due_date));
    ins.bind(6, s.total);
    ins.bind(7, s.deposit);
    ins.bind(8, std::string(text_of(Status::Quote)));
    store::bind_value(ins, 9, base::trimmed_or_none(order.notes));
    ins.bind(10, now);
    ins.bind(11, now);
    ins.exec();
    // Read back inside the write by the connection's last insert id. A failed read throws before
    // commit, so the insert is not committed.
    Record out = get_custom_order(conn, conn.getLastInsertRowid());
    write.commit();
    return out;
}

Record update_custom_order(store::Conn& conn, std::int64_t order_id, const CustomOrderUpdate& update) {
    require_id(order_id);
    std::optional<Status> status;
    if (update.status) {
        status = status_of(*update.status);
        if (!status) {
            // The error lists the valid statuses alphabetically, each in single quotes and joined
            // with ", ".
            std::vector<std::string_view> sorted(VALID_STATUSES.begin(), VALID_STATUSES.end());
            std::sort(sorted.begin(), sorted.end());
            std::string allowed;
            for (auto s : sorted) allowed += fmt::format("{}'{}'", allowed.empty() ? "" : ", ", s);
            throw ValidationError(fmt::format("Invalid status \"{}\". Allowed: [{}]", *update.status, allowed));
        }
    }
    // A blank name or description would leave an order nobody can recognise;
    // the update refuses them as a new order does.
    if (update.client_name && base::trim(*update.client_name).empty())
        throw ValidationError("client_name is required.");
    if (update.description && base::trim(*update.description).empty())
        throw ValidationError("description is required.");
    // This first check, outside the write, refuses a bad status change early. Its result is
    // discarded and recomputed below against the row read inside the write.
    checked_status_change(conn, order_id, status);

    store::Write write(conn, store::Snapshot::Take);
    const auto change = checked_status_change(conn, order_id, status);
    // A given status counts even when it matches the stored one, so such an update still refreshes
    // updated_at.
    const bool any = update.client_name || update.client_email || update.description || update.total_price_cents ||
                     update.deposit_cents || update.order_date || update.due_date || update.status || update.notes;
    if (any) {
        // Amounts are clamped at 0 as on create; for example, -500 is stored as 0.
        const auto amount = [](const std::optional<std::int64_t>& v) {
            return v ? std::optional<std::int64_t>(std::max<std::int64_t>(0, *v)) : std::nullopt;
        };
        const auto trimmed = [](const std::optional<std::string>& v) {
            return v ? std::optional<std::string>(base::trim(*v)) : std::nullopt;
        };
        // COALESCE keeps the stored value when the bound value is null, so the required columns
        // can only be replaced. The three nullable columns use a given-flag (?2, ?8, ?11) instead.
        // A given field then replaces the stored value even when it binds null, which clears the
        // column.
        SQLite::Statement q(conn,
                            "UPDATE custom_orders SET client_name = COALESCE(?1, client_name),"
                            " client_email = CASE WHEN ?2 THEN ?3 ELSE client_email END,"
                            " description = COALESCE(?4, description),"
                            " total_price_cents = COALESCE(?5, total_price_cents),"
                            " deposit_cents = COALESCE(?6, deposit_cents),"
                            " order_date = COALESCE(?7, order_date),"
                            " due_date = CASE WHEN ?8 THEN ?9 ELSE due_date END,"
                            " status = COALESCE(?10, status),"
                            " notes = CASE WHEN ?11 THEN ?12 ELSE notes END,"
                            " updated_at = ?13 WHERE id = ?14");
        store::bind_value(q, 1, trimmed(update.client_name));
        q.bind(2, update.client_email ? 1 : 0);
        store::bind_value(q, 3, base::trimmed_or_none(update.client_email));
        store::bind_value(q, 4, trimmed(update.description));
        store::bind_value(q, 5, amount(update.total_price_cents));
        store::bind_value(q, 6, amount(update.deposit_cents));
        store::bind_value(q, 7,
                          update.order_date
                              ? std::optional<std::string>(base::date_only(base::trim(*update.order_date)))
                              : std::nullopt);
        q.bind(8, update.due_date ? 1 : 0);
        store::bind_value(q, 9, optional_date(update.due_date));
        // Only a real change is written. nullopt from checked_status_change binds null, which
        // keeps the stored status.
        store::bind_value(q, 10, change ? std::optional<std::string>(text_of(*change)) : std::nullopt);
        q.bind(11, update.notes ? 1 : 0);
        store::bind_value(q, 12, base::trimmed_or_none(update.notes));
        q.bind(13, base::now_iso());
        q.bind(14, order_id);
        q.exec();
    }
    Record out = get_custom_order(conn, order_id);
    write.commit();
    return out;
}

Record record_deposit(store::Conn& conn, std::int64_t order_id, const Deposit& deposit) {
    require_id(order_id);
    // Zero and negative deposits are refused before the order is read.
    if (deposit.amount_cents <= 0) throw ValidationError("Deposit amount must be positive.");
    const std::string payment_name = payment_account_of(deposit.payment_account);
    check_deposit(conn, order_id, deposit, payment_name);

    store::Write write(conn, store::Snapshot::Take);
    const DepositPlan plan = check_deposit(conn, order_id, deposit, payment_name);
    const std::string date = event_date_of(deposit.event_date);
    const std::int64_t txn =
        post(conn, plan.head, date, "Deposit – " + client_text(plan.head, 60), "deposit", deposit.amount_cents,
             plan.payment, "deposit received", plan.deposits, "customer deposit liability");
    // Every deposit moves the order to confirmed, whatever open status it had; in_progress, for
    // example, goes back to confirmed.
    SQLite::Statement q(conn,
                        "UPDATE custom_orders SET deposit_paid_cents = ?, status = ?, updated_at = ? WHERE id = ?");
    q.bind(1, plan.new_deposit_paid);
    q.bind(2, std::string(text_of(Status::Confirmed)));
    q.bind(3, base::now_iso());
    q.bind(4, order_id);
    q.exec();
    insert_event(conn, plan.head, EventType::Deposit, txn, deposit.amount_cents, payment_name, date,
                 base::trimmed_or_none(deposit.note));
    // Built before commit, so the returned transaction and order are read inside the same write.
    Record out{{"ok", true},
               {"transaction", ledger::serialize_transaction(conn, txn)},
               {"order", get_custom_order(conn, order_id)}};
    write.commit();
    return out;
}

Record complete_custom_order(store::Conn& conn, std::int64_t order_id, const Completion& completion) {
    require_id(order_id);
    const std::string payment_name = payment_account_of(completion.payment_account);
    check_completion(conn, order_id, payment_name);

    store::Write write(conn, store::Snapshot::Take);
    const CompletionPlan plan = check_completion(conn, order_id, payment_name);
    const Head& h = plan.head;
    const std::string date = event_date_of(completion.event_date);
    Record transactions = Record::array();
    // The whole paid deposit moves from the liability to income. deposit_cents, the requested
    // deposit, plays no part here.
    if (h.deposit_paid_cents > 0) {
        const std::int64_t txn =
            post(conn, h, date, "Earn deposit – " + client_text(h, 50), "earn_deposit", h.deposit_paid_cents,
                 plan.deposits, "deposit earned on completion", plan.income, "commission income – deposit portion");
        // The event names the deposits liability as its account, since no payment account takes
        // part in this step.
        insert_event(conn, h, EventType::EarnDeposit, txn, h.deposit_paid_cents, ledger::ACCT_CUSTOMER_DEPOSITS, date,
                     "deposit recognized as income on completion");
        transactions.push_back(ledger::serialize_transaction(conn, txn));
    }
    // When nothing is due, no balance entry is posted and balance_paid gains 0 below.
    if (plan.balance_due > 0) {
        const std::int64_t txn =
            post(conn, h, date, "Balance payment – " + client_text(h, 50), "balance", plan.balance_due, plan.payment,
                 "balance collected", plan.income, "commission income – balance portion");
        insert_event(conn, h, EventType::BalanceCollected, txn, plan.balance_due, payment_name, date,
                     base::trimmed_or_none(completion.note).value_or("balance payment on completion"));
        transactions.push_back(ledger::serialize_transaction(conn, txn));
    }
    // balance_paid grows by exactly the posted amount due. After completion, deposit_paid plus
    // balance_paid therefore equals the total, unless deposits already exceeded it.
    SQLite::Statement q(conn,
                        "UPDATE custom_orders SET balance_paid_cents = balance_paid_cents + ?, status = ?,"
                        " updated_at = ? WHERE id = ?");
    q.bind(1, plan.balance_due);
    q.bind(2, std::string(text_of(Status::Completed)));
    q.bind(3, base::now_iso());
    q.bind(4, order_id);
    q.exec();
    Record out{{"ok", true}, {"transactions", std::move(transactions)}, {"order", get_custom_order(conn, order_id)}};
    write.commit();
    return out;
}

Record cancel_custom_order(store::Conn& conn, std::int64_t order_id, const Cancellation& cancellation) {
    require_id(order_id);
    // A blank refund_account trims to empty. check_cancellation refuses that only when a refund is
    // asked for on a paid deposit.
    const std::string refund_name = base::trim(cancellation.refund_account);
    check_cancellation(conn, order_id, cancellation, refund_name);

    store::Write write(conn, store::Snapshot::Take);
    const CancellationPlan plan = check_cancellation(conn, order_id, cancellation, refund_name);
    const Head& h = plan.head;
    const std::string date = event_date_of(cancellation.event_date);
    Record transaction;  // null when no deposit was paid
    // Clears the whole paid deposit from the liability. deposit_paid_cents on the order row is
    // left as it was.
    if (h.deposit_paid_cents > 0) {
        const bool refund = cancellation.deposit == DepositOnCancel::Refund;
        const std::int64_t txn =
            refund ? post(conn, h, date, "Deposit refund – " + client_text(h, 50), "refund", h.deposit_paid_cents,
                          plan.deposits, "deposit liability cleared on cancellation", plan.other_side,
                          "deposit refunded to client")
                   : post(conn, h, date, "Forfeited deposit – " + client_text(h, 50), "forfeit", h.deposit_paid_cents,
                          plan.deposits, "deposit liability cleared – forfeited", plan.other_side,
                          "forfeited deposit recognized as income");
        // The event names the refund account for a refund and the commission income account for a
        // forfeit.
        insert_event(conn, h, refund ? EventType::DepositRefunded : EventType::DepositForfeited, txn,
                     h.deposit_paid_cents, refund ? std::string_view(refund_name) : ledger::ACCT_SERVICES_COMMISSIONS,
                     date, base::trimmed_or_none(cancellation.note));
        transaction = ledger::serialize_transaction(conn, txn);
    }
    // Cancels even when nothing was paid; "transaction" then stays null in the result.
    set_status(conn, order_id, Status::Cancelled);
    Record out{{"ok", true}, {"transaction", std::move(transaction)}, {"order", get_custom_order(conn, order_id)}};
    write.commit();
    return out;
}

}  // namespace pellix::custom_orders
