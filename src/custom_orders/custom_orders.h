#pragma once
// Custom orders: commissions and made-to-order work for one client, with an
// agreed price and deposit and a life from quote to completion or
// cancellation. Money received before completion is held in
// "Liabilities:Customer Deposits" and becomes "Income:Services &
// Commissions" on completion or when a cancelled client forfeits it. Every
// money step writes one ledger entry (source "custom_orders", the order id)
// and one row of the order's event history, in the same write.
//
// Every write the owner starts checks its input first, then takes a snapshot
// and writes in one store::Write, checking again under the write lock;
// refused input writes nothing and takes no snapshot. Input the owner can fix
// throws base::ValidationError.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/record.h"
#include "store/db.h"

namespace pellix::custom_orders {

enum class Status { Quote, Confirmed, InProgress, Ready, Completed, Cancelled };
inline constexpr std::array<std::string_view, 6> VALID_STATUSES = {"quote", "confirmed", "in_progress",
                                                                   "ready", "completed", "cancelled"};
std::string_view text_of(Status status);
// The status whose text is exactly `text` (case-sensitive); nullopt otherwise.
std::optional<Status> status_of(std::string_view text);

enum class EventType { Deposit, EarnDeposit, BalanceCollected, DepositRefunded, DepositForfeited };
std::string_view text_of(EventType type);

// Creates the two tables when missing. Runs at start-up and after restore.
void ensure_custom_orders_schema(store::Conn& conn);

// The custom order record of `order_id`, its event history included.
// Refusals: "Valid order_id required.", "Custom order {order_id} not found.".
Record get_custom_order(store::Conn& conn, std::int64_t order_id);

// {"ok": true, "orders": [records], "count": n}, newest order date first,
// then highest id. `status` keeps exactly that status; `active_only` leaves
// out completed and cancelled orders.
Record list_custom_orders(store::Conn& conn, const std::optional<std::string>& status, bool active_only = false);

// A new order as the caller gives it; texts untrimmed.
struct NewCustomOrder {
    std::string client_name = {};
    std::string description = {};
    std::int64_t total_price_cents = 0;  // below 0 counts as 0
    std::int64_t deposit_cents = 0;      // the agreed deposit; below 0 counts as 0
    std::string order_date = {};         // empty: today
    std::optional<std::string> due_date = {};
    std::optional<std::string> client_email = {};
    std::optional<std::string> notes = {};
};

// Creates the order as a "quote" with nothing paid and returns its record.
// Refusals: "client_name is required.", "description is required.",
// "Deposit cannot exceed total price.".
Record create_custom_order(store::Conn& conn, const NewCustomOrder& order);

// The fields an update writes; nullopt leaves the stored value.
struct CustomOrderUpdate {
    std::optional<std::string> client_name = {};   // blank is refused, as is a blank description
    std::optional<std::string> client_email = {};  // empty clears it
    std::optional<std::string> description = {};
    std::optional<std::int64_t> total_price_cents = {};  // below 0 counts as 0
    std::optional<std::int64_t> deposit_cents = {};      // below 0 counts as 0
    std::optional<std::string> order_date = {};          // empty: today
    std::optional<std::string> due_date = {};            // empty clears it
    std::optional<std::string> status = {};              // exact text of a status
    std::optional<std::string> notes = {};               // empty clears it
};

// Writes the given fields and returns the record; no ledger entry follows.
// Completion and cancellation post money, so they are reached only through
// complete_custom_order and cancel_custom_order, and a closed order stays
// closed. Refusals: "Valid order_id required.", Invalid status "{status}".
// Allowed: [...], "Custom order {order_id} not found.", "Use complete or
// cancel to close a custom order.", "Custom order {order_id} is {status};
// its status cannot change.".
Record update_custom_order(store::Conn& conn, std::int64_t order_id, const CustomOrderUpdate& update);

// A deposit received: the payment account (a full account name) is debited,
// the customer deposits liability credited. The order becomes "confirmed".
struct Deposit {
    std::int64_t amount_cents = 0;
    std::string payment_account = {};
    std::string event_date = {};  // empty: today
    std::optional<std::string> note = {};
};

// Returns {"ok": true, "transaction", "order"}. Refusals: "Valid order_id
// required.", "Deposit amount must be positive.", "payment_account is
// required (e.g. "Assets:Bank:Checking").", "Custom order {order_id} not
// found.", "Cannot record deposit on a {status} order.", "Account "{name}"
// not found or is inactive. Check your chart of accounts.", "Deposits on
// this order are too large." (their sum beyond 64-bit cents).
Record record_deposit(store::Conn& conn, std::int64_t order_id, const Deposit& deposit);

struct Completion {
    std::string payment_account = {};  // receives the balance due
    std::string event_date = {};       // empty: today
    std::optional<std::string> note = {};
};

// Completes the order: deposits paid move from the liability to income
// ("Earn deposit"), and the balance due (total less everything paid, at
// least 0) is collected into the payment account ("Balance payment").
// Returns {"ok": true, "transactions": [...], "order"}. Refusals: those of
// the deposit for id, account and order, "Order is already completed.",
// "Cannot complete a cancelled order.", "Order total is $0. Set the total
// price before completing.".
Record complete_custom_order(store::Conn& conn, std::int64_t order_id, const Completion& completion);

// What happens to the deposits paid when an order is cancelled.
enum class DepositOnCancel { Refund, Forfeit };

struct Cancellation {
    DepositOnCancel deposit = DepositOnCancel::Refund;
    std::string refund_account = {};  // needed to refund deposits paid
    std::string event_date = {};      // empty: today
    std::optional<std::string> note = {};
};

// Cancels the order. Deposits paid are refunded from the liability to the
// refund account, or forfeited to income; without deposits only the status
// changes and "transaction" is null. Returns {"ok": true, "transaction",
// "order"}. Refusals: "Valid order_id required.", "Custom order {order_id}
// not found.", "Order is already cancelled.", "Cannot cancel a completed
// order.", "refund_account is required when refunding the deposit.", the
// account refusal of the deposit.
Record cancel_custom_order(store::Conn& conn, std::int64_t order_id, const Cancellation& cancellation);

}  // namespace pellix::custom_orders
