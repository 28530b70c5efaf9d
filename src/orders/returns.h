#pragma once
// The ways an order's money and stock come back after the sale: a full
// refund mirroring the sale's entries, a per-line return with a disposition
// for each unit, cancelling (a full refund with restock, done by the status
// change) and deletion. They never edit the sale's entries: they add new
// ones tagged "orders_refund" or "orders_return" with the order id.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"
#include "store/db.h"

namespace pellix::orders {

inline constexpr std::array<std::string_view, 3> VALID_RETURN_DISPOSITIONS = {"restock", "scrap", "replace"};

struct Refund {
    std::string refund_date = {};  // empty: today
    bool restock = true;
    std::optional<std::string> reason = {};
};

// Refunds the whole order: money and cost-of-goods entries mirroring the sale,
// the units back on the shelf when restock is set (a failed restock is a
// warning), status "refunded". Any order whose sale is on the books can be
// refunded ("draft", "invoice", "awaiting_shipment", "completed"), unless
// units were already returned. The order record plus refunded_cents,
// refunded, restocked and, when any, warnings.
Record refund_order(store::Conn& conn, std::int64_t order_id, const Refund& refund);

struct ReturnLine {
    std::int64_t order_item_id = 0;
    std::int64_t quantity = 0;
    std::string disposition = "restock";
};

struct Return {
    std::vector<ReturnLine> lines = {};
    bool refund_shipping = false;
    std::int64_t fee_lost_cents = 0;
    std::optional<std::string> reason = {};
    std::string return_date = {};  // empty: today
};

// Takes back some units, each with its disposition; the order record plus
// returned, refunded_cents, refunded, fee_lost_cents, fully_returned and,
// when any, warnings.
Record return_order(store::Conn& conn, std::int64_t order_id, const Return& ret);

// Deletes the order record. When its sale is still on the books it is first
// reversed as cancelling does. {"deleted": true, "order_number"}.
Record delete_order(store::Conn& conn, std::int64_t order_id);

// Inside the caller's open write: reverses the sale of the stored order as a
// full refund with restock does, with `memo` ("Cancel {number}") as
// description and memos, source "orders_refund". ValidationError "Some units
// of {number} were already returned; return the remaining units instead."
// when units were returned. Returns the restock warnings.
std::vector<std::string> cancel_sale(store::Conn& conn, std::int64_t order_id, const std::string& memo,
                                     const std::string& date);

// The refusals of cancel_sale ("Order {order_id} not found.", "Order {number}
// is already {status}.", units already returned, no usable payment method, a
// missing account), for a caller to run before it takes its snapshot.
void check_cancel_sale(store::Conn& conn, std::int64_t order_id);

}  // namespace pellix::orders
