/*
 * Takes a stored sale back off the books in three ways: a full refund, a cancel run inside a
 * caller's open write, and a return of chosen units by line; deleting an order cancels its sale
 * first. Each entry point loads the order through stored_order and runs its checks once without a
 * write, so refused input takes no snapshot. It then opens a store::Write and repeats the checks
 * on fresh data before posting. Full reversals mirror the SaleFigures through reverse_sale, while
 * returns post their own money and cost entries and raise order_items.returned_qty. Failed
 * inventory movements become warnings, and the money entries stand.
 */
#include "orders/returns.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <utility>

#include "base/dates.h"
#include "base/errors.h"
#include "base/money.h"
#include "base/text.h"
#include "ledger/accounting.h"
#include "ledger/constants.h"
#include "orders/orders.h"
#include "products/products.h"
#include "store/row.h"

namespace pellix::orders {

namespace {

using base::ValidationError;

// An order line as stored. product_id is empty when the row's column is NULL, and such lines get
// no restock or return movement.
struct StoredItem {
    std::int64_t id = 0;
    std::optional<std::int64_t> product_id = {};
    std::string sku = {};
    std::int64_t quantity = 0;
    // Units taken back by earlier returns; quantity minus returned_qty is what a further return
    // may still take.
    std::int64_t returned_qty = 0;
    // Per-unit price and cost snapshots in cents, as the sale recorded them; refunds and returns
    // value units with these, not with current product values.
    std::int64_t unit_price_cents = 0;
    std::int64_t unit_cost_cents = 0;
};

// The stored order as the reversals need it: the figures the sale posted,
// its status and its items.
struct StoredOrder {
    SaleFigures sale = {};
    std::string status = {};
    // Read from the orders row; a return with refund_shipping set pays back this whole amount.
    std::int64_t shipping_charged_cents = 0;
    std::vector<StoredItem> items = {};

    // True once any line has had units returned; full reversals refuse such orders.
    bool any_returned() const {
        return std::any_of(items.begin(), items.end(), [](const StoredItem& i) { return i.returned_qty > 0; });
    }
};

void require_order_id(std::int64_t order_id) {
    if (order_id <= 0) throw ValidationError("Valid order_id is required.");
}

// Figures come from sale_figures, then status, shipping and the items in id order. That order is
// the one the return checks and restock movements walk.
StoredOrder stored_order(store::Conn& conn, std::int64_t order_id) {
    StoredOrder o{.sale = sale_figures(conn, order_id)};
    SQLite::Statement q(conn, "SELECT status, shipping_charged_cents FROM orders WHERE id = ?");
    q.bind(1, order_id);
    if (!q.executeStep()) throw ValidationError(fmt::format("Order {} not found.", order_id));
    o.status = q.getColumn(0).getString();
    o.shipping_charged_cents = q.getColumn(1).getInt64();
    SQLite::Statement items(conn,
                            "SELECT id, product_id, sku_snapshot, quantity, returned_qty, unit_price_cents,"
                            " unit_cost_cents FROM order_items WHERE order_id = ? ORDER BY id");
    items.bind(1, order_id);
    while (items.executeStep())
        o.items.push_back({.id = items.getColumn(0).getInt64(),
                           .product_id = store::optional_int(items.getColumn(1)),
                           .sku = items.getColumn(2).getString(),
                           .quantity = items.getColumn(3).getInt64(),
                           .returned_qty = items.getColumn(4).getInt64(),
                           .unit_price_cents = items.getColumn(5).getInt64(),
                           .unit_cost_cents = items.getColumn(6).getInt64()});
    return o;
}

// Either status means the sale's entries are already mirrored. Draft, invoice, awaiting_shipment
// and completed orders still have a live sale.
bool sale_is_reversed(const std::string& status) { return status == "refunded" || status == "cancelled"; }

// A full reversal after a partial return would hand back the returned units
// twice (money and stock): the remaining units go through a return instead.
void refuse_if_units_returned(const StoredOrder& o) {
    if (o.any_returned())
        throw ValidationError(fmt::format("Some units of {} were already returned; return the remaining units instead.",
                                          o.sale.order_number));
}

std::int64_t account_id(store::Conn& conn, std::string_view name) {
    return ledger::get_account_by_name(conn, name)["id"].get<std::int64_t>();
}

// The accounts a full reversal posts to, looked up before anything is written.
struct ReversalAccounts {
    std::int64_t payment = 0;
    std::int64_t product_sales = 0;
    std::int64_t shipping = 0;
    std::int64_t sales_tax = 0;
    std::int64_t finished_goods = 0;
    std::int64_t product_cogs = 0;
    std::int64_t packaging = 0;
};

// Every refusal of a full reversal (refund, cancel, the cancel of a delete)
// but the status, which each caller words itself.
ReversalAccounts check_reversal(store::Conn& conn, const StoredOrder& o) {
    // Runs before the payment-method check, so an order with returned units gets this message even
    // when its payment method is also unusable.
    refuse_if_units_returned(o);
    const auto payment = payment_account(o.sale.payment_method);
    if (!payment)
        throw ValidationError(fmt::format("Order {} has no usable payment method to refund to.", o.sale.order_number));
    // All seven accounts are resolved here, before reverse_sale writes anything.
    return {.payment = account_id(conn, *payment),
            .product_sales = account_id(conn, ledger::ACCT_PRODUCT_SALES),
            .shipping = account_id(conn, ledger::ACCT_SHIPPING_CHARGED),
            .sales_tax = account_id(conn, ledger::ACCT_SALES_TAX_PAYABLE),
            .finished_goods = account_id(conn, ledger::ACCT_FINISHED_GOODS_INVENTORY),
            .product_cogs = account_id(conn, ledger::ACCT_PRODUCT_COGS),
            .packaging = account_id(conn, ledger::ACCT_ORDER_PACKAGING)};
}

void add_line(std::vector<ledger::Posting>& lines, std::int64_t account, std::int64_t cents, const std::string& memo) {
    // The ledger refuses zero lines; a zero figure was not posted by the sale either.
    if (cents != 0) lines.push_back({.account_id = account, .amount_cents = cents, .memo = memo});
}

// How one full reversal is labelled and dated. refund_order takes restock from the caller;
// cancel_sale always restocks.
struct Reversal {
    std::string memo = {};              // description of the money entry and every memo
    std::string cost_description = {};  // "Refund COGS {number}" or "Cancel COGS {number}"
    std::string date = {};
    std::optional<std::string> notes = {};  // the movements' notes
    bool restock = true;
};

// Writes the mirror of the sale's entries and, when asked, puts every unit
// back on the shelf. Returns the warnings of the restocks that failed.
std::vector<std::string> reverse_sale(store::Conn& conn, const StoredOrder& o, const ReversalAccounts& a,
                                      const Reversal& r) {
    const SaleFigures& s = o.sale;
    // An entry with no lines is skipped because every figure may be zero. Both entries carry
    // source "orders_refund" and the order id, for a cancel as well as a refund.
    const auto entry = [&](std::string description, std::vector<ledger::Posting> lines) {
        if (lines.empty()) return;
        ledger::create_transaction_with_postings(conn, {.txn_date = r.date,
                                                        .description = std::move(description),
                                                        .reference_id = s.order_number,
                                                        .source_module = "orders_refund",
                                                        .source_id = s.order_id,
                                                        .postings = std::move(lines)});
    };
    // A promo order at price 0 with no shipping or tax posted no money entry,
    // so none is reversed.
    std::vector<ledger::Posting> money;
    // The lines sum to zero because collected = net + shipping + effective tax. Example: subtotal
    // 5000, discount 500, shipping 700 and tax 300 on a non-remitting channel give payment −5500,
    // sales 4500, shipping 700 and tax 300. On a remitting channel the tax line drops out and
    // payment is −5200.
    add_line(money, a.payment, -s.collected_cents(), r.memo);
    add_line(money, a.product_sales, s.net_sales_cents(), r.memo);
    add_line(money, a.shipping, s.shipping_charged_cents, r.memo);
    add_line(money, a.sales_tax, s.effective_tax_cents(), r.memo);
    entry(r.memo, std::move(money));

    std::vector<ledger::Posting> cost;
    // Mirrors the COGS entry by putting the shelf value back against both cost accounts. Example:
    // base 1200 and packaging 150 give finished goods +1350, product COGS −1200 and packaging
    // −150.
    add_line(cost, a.finished_goods, s.base_cogs_cents + s.packaging_cogs_cents, r.memo);
    add_line(cost, a.product_cogs, -s.base_cogs_cents, r.memo);
    add_line(cost, a.packaging, -s.packaging_cogs_cents, r.memo);
    entry(r.cost_description, std::move(cost));

    std::vector<std::string> warnings;
    // Without restock, inventory stays as it is; both entries are still written.
    if (!r.restock) return warnings;
    for (const StoredItem& item : o.items) {
        // Lines with no product or no units get no movement and no warning.
        if (!item.product_id || item.quantity <= 0) continue;
        try {
            // Each line puts back its full sold quantity at its stored unit cost, tagged with the
            // order id and number.
            products::create_movement(conn, {.product_id = *item.product_id,
                                             .movement_type = "return",
                                             .quantity = item.quantity,
                                             .movement_date = r.date,
                                             .unit_cost_snapshot = base::cents_to_money(item.unit_cost_cents),
                                             .reference = s.order_number,
                                             .reason = std::string("Order refund / return"),
                                             .notes = r.notes,
                                             .order_id = s.order_id});
        } catch (const ValidationError& e) {
            // The movement undid only itself (a savepoint); the money stands.
            warnings.push_back(fmt::format("Could not restock {}: {}", item.sku, e.what()));
        }
    }
    return warnings;
}

// A nullopt status keeps the stored one through COALESCE but still stamps updated_at; partial
// returns rely on this.
void set_status(store::Conn& conn, std::int64_t order_id, const std::optional<std::string>& status) {
    SQLite::Statement q(conn, "UPDATE orders SET status = COALESCE(?, status), updated_at = ? WHERE id = ?");
    store::bind_value(q, 1, status);
    q.bind(2, base::now_iso());
    q.bind(3, order_id);
    q.exec();
}

// Example: memo "Refund X" with reason "damaged" gives "Refund X — damaged"; with no reason the
// memo is unchanged.
std::string with_reason(std::string memo, const std::optional<std::string>& reason) {
    if (reason) memo += " — " + *reason;
    return memo;
}

Record warnings_record(const std::vector<std::string>& warnings) {
    Record out = Record::array();
    for (const auto& w : warnings) out.push_back(w);
    return out;
}

// ---- returns -----------------------------------------------------------------

struct CheckedLine {
    // Points into the StoredOrder's items vector, so that order must outlive the line and its
    // items must not change meanwhile.
    const StoredItem* item = nullptr;
    std::int64_t quantity = 0;
    // Trimmed and lower-cased, and one of VALID_RETURN_DISPOSITIONS.
    std::string disposition = {};
};

// The accounts a return posts to, resolved only after every line passes.
struct ReturnAccounts {
    std::int64_t payment = 0;
    std::int64_t sales_returns = 0;
    std::int64_t shipping = 0;
    std::int64_t lost_fees = 0;
    std::int64_t finished_goods = 0;
    std::int64_t product_cogs = 0;
    std::int64_t spoilage = 0;
};

// Stock on hand from products::product_on_hand, starting from the product's starting_qty. A
// missing product row gives nullopt, and the replacement stock check is then skipped.
std::optional<std::int64_t> on_hand_of(store::Conn& conn, std::int64_t product_id) {
    SQLite::Statement q(conn, "SELECT starting_qty FROM products WHERE id = ?");
    q.bind(1, product_id);
    if (!q.executeStep()) return std::nullopt;
    return products::product_on_hand(conn, product_id, q.getColumn(0).getInt64());
}

// Every refusal of a return, in order, against `o` as stored.
std::pair<std::vector<CheckedLine>, ReturnAccounts> check_return(store::Conn& conn, const StoredOrder& o,
                                                                 const Return& ret) {
    // Draft, invoice, refunded and cancelled orders are refused; a fully returned order is
    // refunded and so cannot be returned again.
    if (o.status != "completed" && o.status != "awaiting_shipment")
        throw ValidationError(fmt::format("Only completed orders can be returned (this one is '{}').", o.status));
    // Checked before any line, so an unusable method refuses the whole request.
    const auto payment = payment_account(o.sale.payment_method);
    if (!payment) throw ValidationError("Order has no usable payment method to refund to.");
    std::vector<CheckedLine> lines;
    // Lines of one request add up: two lines of the same item may not return
    // more than was sold, and replacements of one product share its stock.
    std::map<std::int64_t, std::int64_t> returning;  // order item id -> units in this request
    std::map<std::int64_t, std::int64_t> replacing;  // product id -> replacement units in this request
    for (const ReturnLine& line : ret.lines) {
        const std::string disposition = base::lower(base::trim(line.disposition));
        if (std::find(VALID_RETURN_DISPOSITIONS.begin(), VALID_RETURN_DISPOSITIONS.end(), disposition) ==
            VALID_RETURN_DISPOSITIONS.end())
            throw ValidationError(fmt::format("Invalid disposition '{}'.", disposition));
        if (line.quantity <= 0) throw ValidationError("Return quantity must be positive.");
        const auto it = std::find_if(o.items.begin(), o.items.end(),
                                     [&](const StoredItem& i) { return i.id == line.order_item_id; });
        if (it == o.items.end())
            throw ValidationError(fmt::format("Order item {} not found on this order.", line.order_item_id));
        // Example: 3 sold and 1 returned earlier, with lines of 1 then 2 for the same item. The
        // first line sees 2 remaining; the second sees 3 − 1 − 1 = 1 and is refused. The max keeps
        // the figure from going below zero.
        const std::int64_t remaining = std::max<std::int64_t>(0, it->quantity - it->returned_qty - returning[it->id]);
        if (line.quantity > remaining)
            throw ValidationError(
                fmt::format("Can't return {} of {} — only {} not yet returned.", line.quantity, it->sku, remaining));
        returning[it->id] += line.quantity;
        // Only a replacement takes a unit off the shelf, so only replacements are stock-checked. A
        // line without a product skips the check.
        if (disposition == "replace" && it->product_id) {
            if (const auto on_hand = on_hand_of(conn, *it->product_id)) {
                // Example: 3 on hand and two replace lines of 2 units of one product. The first
                // wants 2; the second wants 4 and is refused, reporting 3 − 2 = 1 still on hand.
                const std::int64_t wanted = replacing[*it->product_id] + line.quantity;
                if (*on_hand < wanted)
                    throw ValidationError(fmt::format("Not enough {} in stock to ship {} replacement(s) (on hand: {}).",
                                                      it->sku, line.quantity, *on_hand - replacing[*it->product_id]));
                replacing[*it->product_id] = wanted;
            }
        }
        lines.push_back({.item = &*it, .quantity = line.quantity, .disposition = disposition});
    }
    // Accounts are looked up only once every line has passed; the whole call runs again under the
    // write lock.
    return {std::move(lines),
            {.payment = account_id(conn, *payment),
             .sales_returns = account_id(conn, ledger::ACCT_SALES_RETURNS),
             .shipping = account_id(conn, ledger::ACCT_SHIPPING_CHARGED),
             .lost_fees = account_id(conn, ledger::ACCT_RETURNS_LOST_FEES),
             .finished_goods = account_id(conn, ledger::ACCT_FINISHED_GOODS_INVENTORY),
             .product_cogs = account_id(conn, ledger::ACCT_PRODUCT_COGS),
             .spoilage = account_id(conn, ledger::ACCT_SPOILAGE_WASTE)}};
}

// The movements of one returned line; the first that fails ends the line.
void return_movements(store::Conn& conn, const StoredOrder& o, const CheckedLine& line, const std::string& date,
                      const std::optional<std::string>& reason, std::vector<std::string>& warnings) {
    const StoredItem& item = *line.item;
    if (!item.product_id) return;
    // Every disposition first brings the units back in. Scrap then writes them off as damage, and
    // replace also ships fresh units as a giveaway. Net stock change is +n for restock, 0 for
    // scrap and −n for replace.
    std::vector<std::pair<std::string, std::string>> steps = {{"return", "Return (" + line.disposition + ")"}};
    if (line.disposition != "restock") steps.emplace_back("damage", "Returned unit scrapped");
    if (line.disposition == "replace") steps.emplace_back("giveaway", "Warranty replacement shipped");
    for (const auto& [type, why] : steps) {
        try {
            products::create_movement(conn, {.product_id = *item.product_id,
                                             .movement_type = type,
                                             .quantity = line.quantity,
                                             .movement_date = date,
                                             .unit_cost_snapshot = base::cents_to_money(item.unit_cost_cents),
                                             .reference = o.sale.order_number,
                                             .reason = why,
                                             .notes = reason,
                                             .order_id = o.sale.order_id});
        } catch (const ValidationError& e) {
            // Later steps of this line are skipped, so a replacement never ships after its return
            // movement failed. Earlier steps and other lines stand.
            warnings.push_back(fmt::format("Inventory movement issue for {}: {}", item.sku, e.what()));
            return;
        }
    }
}

}  // namespace

// ---- refund ------------------------------------------------------------------

Record refund_order(store::Conn& conn, std::int64_t order_id, const Refund& refund) {
    require_order_id(order_id);
    // The date is trimmed and cut to its date part. The trimmed reason, if any, labels the memo
    // and the restock notes.
    const std::string date = base::date_only(base::trim(refund.refund_date));
    const auto reason = base::trimmed_or_none(refund.reason);
    const auto check = [&] {
        StoredOrder o = stored_order(conn, order_id);
        if (sale_is_reversed(o.status))
            throw ValidationError(fmt::format("Order {} is already {}.", o.sale.order_number, o.status));
        ReversalAccounts accounts = check_reversal(conn, o);
        return std::pair{std::move(o), accounts};
    };
    // This first run refuses bad input before a snapshot is taken; its result is discarded.
    check();
    store::Write write(conn, store::Snapshot::Take);
    // Checked again under the write lock: a concurrent refund may have come first.
    const auto [o, accounts] = check();
    const std::string memo = with_reason("Refund " + o.sale.order_number, reason);
    // Restock failures do not stop the refund; they come back as warnings.
    const auto warnings = reverse_sale(conn, o, accounts,
                                       {.memo = memo,
                                        .cost_description = "Refund COGS " + o.sale.order_number,
                                        .date = date,
                                        .notes = reason,
                                        .restock = refund.restock});
    // Set only after both entries and the restocks, in the same write.
    set_status(conn, order_id, std::string("refunded"));
    // Read before commit on the same connection, so the record shows the new status; the refund
    // figures are added afterwards.
    Record out = get_order(conn, order_id);
    write.commit();
    // The refund is everything the customer paid (collected_cents), tax included unless the
    // channel remitted it.
    out["refunded_cents"] = o.sale.collected_cents();
    out["refunded"] = base::cents_to_money(o.sale.collected_cents());
    out["restocked"] = refund.restock;
    if (!warnings.empty()) out["warnings"] = warnings_record(warnings);
    return out;
}

// ---- cancel --------------------------------------------------------------------

namespace {

// Reversing twice would take the sale off the books twice.
std::pair<StoredOrder, ReversalAccounts> checked_cancel(store::Conn& conn, std::int64_t order_id) {
    StoredOrder o = stored_order(conn, order_id);
    if (sale_is_reversed(o.status))
        throw ValidationError(fmt::format("Order {} is already {}.", o.sale.order_number, o.status));
    const ReversalAccounts accounts = check_reversal(conn, o);
    return {std::move(o), accounts};
}

}  // namespace

// For callers that must refuse before opening their own write; the result is discarded and nothing
// is written.
void check_cancel_sale(store::Conn& conn, std::int64_t order_id) { checked_cancel(conn, order_id); }

std::vector<std::string> cancel_sale(store::Conn& conn, std::int64_t order_id, const std::string& memo,
                                     const std::string& date) {
    // Re-checks on the caller's connection. cancel_sale runs inside the caller's open write and
    // takes no snapshot of its own.
    const auto [o, accounts] = checked_cancel(conn, order_id);
    // A cancel always restocks every unit and carries no notes. The memo comes from the caller,
    // e.g. "Cancel {number}" from delete_order.
    return reverse_sale(conn, o, accounts,
                        {.memo = memo,
                         .cost_description = "Cancel COGS " + o.sale.order_number,
                         .date = base::date_only(base::trim(date)),
                         .notes = std::nullopt,
                         .restock = true});
}

// ---- return --------------------------------------------------------------------

Record return_order(store::Conn& conn, std::int64_t order_id, const Return& ret) {
    require_order_id(order_id);
    // Input checks that need no read of the order come first.
    if (ret.lines.empty()) throw ValidationError("At least one return line is required.");
    if (ret.fee_lost_cents < 0) throw ValidationError("Fee lost cannot be negative.");
    const std::string date = base::date_only(base::trim(ret.return_date));
    const auto reason = base::trimmed_or_none(ret.reason);
    {
        // Checked once outside the write, in its own scope; this copy is dropped and the order is
        // read again under the lock.
        const StoredOrder o = stored_order(conn, order_id);
        check_return(conn, o, ret);
    }
    store::Write write(conn, store::Snapshot::Take);
    // Checked again under the write lock: returned units and stock may have moved.
    const StoredOrder o = stored_order(conn, order_id);
    const auto [lines, a] = check_return(conn, o, ret);

    // Example: a restock line of 2 at price 1500 and cost 400 adds 3000 to the refund, with
    // finished goods +800 and COGS −800. A scrap line moves the 800 from COGS to spoilage. A
    // replace line refunds nothing and moves 800 from finished goods to spoilage, for the unit
    // that leaves the shelf.
    std::int64_t price_refund = 0, finished_goods = 0, product_cogs = 0, spoilage = 0;
    for (const CheckedLine& line : lines) {
        const std::int64_t price = line.item->unit_price_cents * line.quantity;
        const std::int64_t cost = line.item->unit_cost_cents * line.quantity;
        if (line.disposition == "restock") {
            price_refund += price;
            finished_goods += cost;
            product_cogs -= cost;
        } else if (line.disposition == "scrap") {
            price_refund += price;
            product_cogs -= cost;
            spoilage += cost;
        } else {  // replace: the returned unit is written off, the replacement leaves the shelf
            finished_goods -= cost;
            spoilage += cost;
        }
    }
    // All of the stored shipping charge or none of it.
    const std::int64_t shipping_refund = ret.refund_shipping ? o.shipping_charged_cents : 0;
    // The lost fee is paid from the payment account with the refund, keeping the money entry
    // balanced. Example: price 3000, shipping 700 and fee 250 give sales returns 3000, shipping
    // 700, lost fees 250 and payment −3950.
    const std::int64_t money_out = price_refund + shipping_refund + ret.fee_lost_cents;
    const std::string memo = with_reason("Return " + o.sale.order_number, reason);
    const auto entry = [&](std::string description, std::vector<ledger::Posting> postings) {
        if (postings.empty()) return;
        ledger::create_transaction_with_postings(conn, {.txn_date = date,
                                                        .description = std::move(description),
                                                        .reference_id = o.sale.order_number,
                                                        .source_module = "orders_return",
                                                        .source_id = order_id,
                                                        .postings = std::move(postings)});
    };
    std::vector<ledger::Posting> money;
    // A replace-only return with no shipping and no fee moves no money, so no money entry is
    // written.
    if (money_out != 0) {
        add_line(money, a.sales_returns, price_refund, memo);
        add_line(money, a.shipping, shipping_refund, memo);
        add_line(money, a.lost_fees, ret.fee_lost_cents, memo);
        add_line(money, a.payment, -money_out, memo);
    }
    entry(memo, std::move(money));
    // Each disposition adds lines that sum to zero, so the cost entry balances on its own and is
    // skipped when all three sums are zero.
    std::vector<ledger::Posting> cost;
    add_line(cost, a.finished_goods, finished_goods, memo);
    add_line(cost, a.product_cogs, product_cogs, memo);
    add_line(cost, a.spoilage, spoilage, memo);
    entry("Return COGS " + o.sale.order_number, std::move(cost));

    std::vector<std::string> warnings;
    SQLite::Statement returned(conn, "UPDATE order_items SET returned_qty = returned_qty + ? WHERE id = ?");
    // A failed movement does not stop the count: the units are marked returned even when their
    // stock could not move.
    for (const CheckedLine& line : lines) {
        return_movements(conn, o, line, date, reason, warnings);
        returned.bind(1, line.quantity);
        returned.bind(2, line.item->id);
        returned.exec();
        returned.reset();
    }
    // Units still not returned on the whole order, counted after this request's updates.
    SQLite::Statement left(conn,
                           "SELECT COALESCE(SUM(quantity - returned_qty), 0) FROM order_items WHERE order_id = ?");
    left.bind(1, order_id);
    left.executeStep();
    const bool fully_returned = left.getColumn(0).getInt64() <= 0;
    // Refunded only when nothing is left; a partial return keeps the status and only stamps
    // updated_at.
    set_status(conn, order_id, fully_returned ? std::optional<std::string>("refunded") : std::nullopt);
    Record out = get_order(conn, order_id);
    write.commit();
    out["returned"] = true;
    // The refunded figures leave out the lost fee, which is reported on its own.
    out["refunded_cents"] = price_refund + shipping_refund;
    out["refunded"] = base::cents_to_money(price_refund + shipping_refund);
    out["fee_lost_cents"] = ret.fee_lost_cents;
    out["fully_returned"] = fully_returned;
    if (!warnings.empty()) out["warnings"] = warnings_record(warnings);
    return out;
}

// ---- delete --------------------------------------------------------------------

Record delete_order(store::Conn& conn, std::int64_t order_id) {
    require_order_id(order_id);
    // An order whose sale is on the books is reversed first, so the ledger
    // never keeps a live sale for an order that no longer exists.
    const auto check = [&] {
        StoredOrder o = stored_order(conn, order_id);
        // An already reversed order skips the account checks, since nothing will be posted for it.
        if (!sale_is_reversed(o.status)) check_reversal(conn, o);
        return o;
    };
    check();
    store::Write write(conn, store::Snapshot::Take);
    const StoredOrder o = check();
    // Dated today. cancel_sale re-checks the order inside this write before mirroring the sale.
    if (!sale_is_reversed(o.status)) cancel_sale(conn, order_id, "Cancel " + o.sale.order_number, base::today());
    const auto run = [&](const char* sql) {
        SQLite::Statement q(conn, sql);
        q.bind(1, order_id);
        q.exec();
    };
    // Child rows go first and imported data is unlinked, so no row still names the order id when
    // the order row is removed.
    run("DELETE FROM order_items WHERE order_id = ?");
    run("DELETE FROM order_cost_components WHERE order_id = ?");
    run("UPDATE imported_raw_data SET matched_order_id = NULL WHERE matched_order_id = ?");
    run("DELETE FROM orders WHERE id = ?");
    write.commit();
    return Record{{"deleted", true}, {"order_number", o.sale.order_number}};
}

}  // namespace pellix::orders
