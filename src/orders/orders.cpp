/*
 * Creates, reads, edits and prints store orders over a SQLite connection. A new order goes through
 * settle_order, which checks every field and item against the products, customers and settings
 * tables and sums the cents with overflow checks. create_order runs that check once before opening
 * a write and once inside it. It then inserts the order, its items (each with a sale inventory
 * movement) and its cost components, and posts ledger entries through post_order_accounting. Reads
 * build Record objects from the fixed ORDER_COLUMNS list plus per-order item and component arrays,
 * gathered with one query each. Status edits pass through checked_status_change, and invoices are
 * built as fixed-width text lines that invoice_pdf turns into PDF bytes.
 */
#include "orders/orders.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <span>
#include <utility>

#include "base/dates.h"
#include "base/errors.h"
#include "base/input.h"
#include "base/money.h"
#include "base/text.h"
#include "ledger/accounting.h"
#include "ledger/constants.h"
#include "orders/returns.h"
#include "products/products.h"
#include "reports/pdf.h"
#include "store/row.h"

namespace pellix::orders {

namespace {

using base::ValidationError;

// Linear search over a small fixed array of allowed strings. Matching is exact and case-sensitive,
// so callers trim and lower-case the value first.
template <std::size_t N>
bool among(const std::array<std::string_view, N>& set, std::string_view value) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

// The separator is added before a value only once the output is non-empty, so {"a","b"} with ", "
// gives "a, b" and an empty span gives an empty string.
std::string joined(std::span<const std::string_view> values, std::string_view separator) {
    std::string out;
    for (auto v : values) {
        if (!out.empty()) out += separator;
        out += v;
    }
    return out;
}

// ---- creating --------------------------------------------------------------

// Sums and products of amounts that stay exact in 64 bits; anything larger is
// refused rather than stored wrapped around.
std::int64_t times(std::int64_t a, std::int64_t b) {
    // The GCC/Clang builtin returns true when the exact product does not fit in 64 bits, for
    // example 2^62 cents times a quantity of 4; that case becomes a validation error shown to the
    // user.
    std::int64_t out = 0;
    if (__builtin_mul_overflow(a, b, &out)) throw ValidationError("Order amounts are too large.");
    return out;
}
// Same check for addition; it accumulates the subtotal, COGS and total in settle_order.
std::int64_t plus(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) throw ValidationError("Order amounts are too large.");
    return out;
}

// One order line after settle_item, with price and cost resolved to cents. It keeps the product's
// on-hand count and tracking flag so that settle_order can test several lines of one product
// against stock together.
struct SettledItem {
    std::int64_t product_id = 0;
    std::string sku = {};
    std::string name = {};
    std::int64_t quantity = 0;
    std::int64_t unit_price_cents = 0;
    std::int64_t unit_cost_cents = 0;
    bool taxable = true;
    std::int64_t on_hand = 0;
    bool track_inventory = true;
};

// A cost component with trimmed text and a defaulted type; is_cogs decides whether its amount is
// added to the order's COGS.
struct SettledComponent {
    std::string cost_type = {};
    std::string description = {};
    std::int64_t amount_cents = 0;
    bool is_cogs = true;
    std::optional<std::string> notes = {};
};

// An order after every check, ready to be written.
struct SettledOrder {
    std::string channel = {};
    std::string customer_name = {};
    std::optional<std::string> customer_email = {};
    std::optional<std::string> customer_state = {};
    // Set only for a non-zero id that exists in customers.
    std::optional<std::int64_t> customer_id = {};
    bool is_taxable = false;
    std::string payment_method = {};
    // Lower-cased; defaults to completed and is never refunded or cancelled at creation.
    std::string status = {};
    std::string order_date = {};
    std::int64_t discount_cents = 0;
    std::int64_t shipping_charged_cents = 0;
    std::int64_t sales_tax_cents = 0;
    // Sum of unit price times quantity over all items, before discount, shipping and tax.
    std::int64_t subtotal_cents = 0;
    std::int64_t total_cents = 0;
    std::int64_t cogs_cents = 0;  // items and packaging: checked to stay exact
    std::vector<SettledItem> items = {};
    std::vector<SettledComponent> components = {};
};

// Loads the product and resolves one line. The checks run in this order: positive ids, product
// exists, product active, quantity within on-hand, non-negative price and cost, and a zero price
// only for promo items.
SettledItem settle_item(store::Conn& conn, const NewOrderItem& item) {
    if (item.product_id <= 0 || item.quantity <= 0)
        throw ValidationError("Each order item needs a valid product and positive quantity.");
    SQLite::Statement q(conn,
                        "SELECT sku, name, is_active, starting_qty, unit_cost, sale_price, is_promo_item, taxable,"
                        " track_inventory FROM products WHERE id = ?");
    q.bind(1, item.product_id);
    if (!q.executeStep()) throw ValidationError("One of the order products was not found.");
    SettledItem out{.product_id = item.product_id,
                    .sku = q.getColumn(0).getString(),
                    .name = q.getColumn(1).getString(),
                    .quantity = item.quantity};
    // An is_active of 0 refuses the line even when stock exists.
    if (q.getColumn(2).getInt64() == 0) throw ValidationError("Archived products cannot be sold.");
    // Whatever the product's track_inventory: an order never sells stock that is not there.
    out.on_hand = products::product_on_hand(conn, item.product_id, q.getColumn(3).getInt64());
    out.track_inventory = q.getColumn(8).getInt64() != 0;
    if (item.quantity > out.on_hand) throw ValidationError(fmt::format("Not enough inventory for {}.", out.sku));
    // A price given on the item overrides the product's sale_price. The product columns are read
    // as floating money values and converted to cents, while item overrides are already in cents;
    // cost follows the same rule with unit_cost.
    out.unit_price_cents =
        item.unit_price_cents ? *item.unit_price_cents : base::money_to_cents(Record(q.getColumn(5).getDouble()));
    out.unit_cost_cents =
        item.unit_cost_cents ? *item.unit_cost_cents : base::money_to_cents(Record(q.getColumn(4).getDouble()));
    if (out.unit_price_cents < 0) throw ValidationError("Order item prices cannot be negative.");
    if (out.unit_cost_cents < 0) throw ValidationError("Order item costs cannot be negative.");
    // A zero price is accepted only when the product's is_promo_item flag is set; negative prices
    // were refused just above.
    if (out.unit_price_cents == 0 && q.getColumn(6).getInt64() == 0)
        throw ValidationError(
            fmt::format("{} is zero-dollar. Mark it promo first or enter a real sale price.", out.sku));
    // An explicit taxable flag on the item wins; otherwise the product's flag is used.
    out.taxable = item.taxable.value_or(q.getColumn(7).getInt64() != 0);
    return out;
}

// Every check of a new order, in the order the owner meets them. Runs once
// before the snapshot and again under the write lock.
SettledOrder settle_order(store::Conn& conn, const NewOrder& order) {
    if (order.items.empty()) throw ValidationError("At least one order item is required.");
    SettledOrder s;
    // Channel and status are trimmed and lower-cased before the membership test, so case and
    // surrounding spaces do not matter. An empty channel becomes in_person.
    s.channel = base::lower(base::trim(order.channel));
    if (s.channel.empty()) s.channel = "in_person";
    if (!among(VALID_CHANNELS, s.channel)) throw ValidationError("Invalid order channel.");
    s.customer_name = base::trim(order.customer_name);
    if (s.customer_name.empty()) s.customer_name = "In-person";
    s.customer_email = base::trimmed_or_none(order.customer_email);
    // A customer_id of 0 is treated like no customer; any other id must exist in customers or the
    // order is refused.
    if (order.customer_id && *order.customer_id != 0) {
        SQLite::Statement q(conn, "SELECT 1 FROM customers WHERE id = ?");
        q.bind(1, *order.customer_id);
        if (!q.executeStep()) throw ValidationError(fmt::format("Customer {} not found.", *order.customer_id));
        s.customer_id = order.customer_id;
    }
    // Unlike channel and status, no default is filled in here; the trimmed, lower-cased value must
    // appear in VALID_PAYMENT_METHODS as it is.
    s.payment_method = base::lower(base::trim(order.payment_method));
    if (!among(VALID_PAYMENT_METHODS, s.payment_method)) throw ValidationError("Invalid payment method.");
    s.status = base::lower(base::trim(order.status));
    if (s.status.empty()) s.status = "completed";
    if (!among(VALID_ORDER_STATUS, s.status)) throw ValidationError("Invalid order status.");
    // Every new order posts its sale; born refunded or cancelled, it would
    // hide a sale on the books that nothing could take back any more.
    if (s.status == "refunded" || s.status == "cancelled")
        throw ValidationError(fmt::format("A new order cannot start as {}.", s.status));
    s.order_date = base::date_only(base::trim(order.order_date));
    if (auto state = base::trimmed_or_none(order.customer_state)) s.customer_state = base::upper(*state);
    s.is_taxable = order.is_taxable;
    // The home-state rule applies only when the order is taxable, the business_state setting is
    // non-empty and a customer state was given. If any of these is missing, the order passes this
    // check.
    if (s.is_taxable) {
        const std::string home = base::upper(base::trim(store::get_setting(conn, "business_state").value_or("")));
        if (!home.empty() && s.customer_state && *s.customer_state != home)
            throw ValidationError(fmt::format("Taxable orders must use customer state {}.", home));
    }
    s.discount_cents = order.discount_cents;
    s.shipping_charged_cents = order.shipping_charged_cents;
    if (s.discount_cents < 0 || s.shipping_charged_cents < 0)
        throw ValidationError("Discount and shipping charged cannot be negative.");
    // Sales tax sent with a non-taxable order is set to 0 rather than refused, so the negative
    // check below only matters for taxable orders.
    s.sales_tax_cents = s.is_taxable ? order.sales_tax_cents : 0;
    if (s.sales_tax_cents < 0) throw ValidationError("Sales tax cannot be negative.");

    // Each item's stock is tested against on-hand before any of the order's
    // movements exist; the movements themselves catch two items of one product.
    std::map<std::int64_t, std::int64_t> selling;
    // Subtotal and COGS are accumulated with plus and times, so one oversized line throws instead
    // of wrapping the totals.
    for (const auto& item : order.items) {
        // The reference is used only within this iteration, before the next emplace_back can
        // reallocate the vector.
        const SettledItem& settled = s.items.emplace_back(settle_item(conn, item));
        s.subtotal_cents = plus(s.subtotal_cents, times(settled.unit_price_cents, settled.quantity));
        s.cogs_cents = plus(s.cogs_cents, times(settled.unit_cost_cents, settled.quantity));
        // Items of one product together beyond its stock: the movement of
        // the later one would be refused. Refused here, before the snapshot.
        selling[settled.product_id] += settled.quantity;
        // For example, a product with 5 on hand sold on two lines of 3: each line passes
        // settle_item alone (3 <= 5), but selling reaches 6 on the second line, which is refused.
        // Untracked products skip this combined test.
        if (settled.track_inventory && selling[settled.product_id] > settled.on_hand)
            throw ValidationError(fmt::format("Inventory movement failed for SKU {}: {}", settled.sku,
                                              "Not enough inventory on hand for this movement."));
    }
    for (const auto& c : order.cost_components) {
        SettledComponent sc{.description = base::trim(c.description),
                            .amount_cents = c.amount_cents,
                            .is_cogs = c.is_cogs,
                            .notes = base::trimmed_or_none(c.notes)};
        // A component with a blank description is dropped silently, before its amount is checked,
        // so a blank one with a negative amount is not refused.
        if (sc.description.empty()) continue;
        if (sc.amount_cents < 0) throw ValidationError("Order cost components cannot be negative.");
        // Only COGS-flagged components add to cogs_cents; the others are stored but leave COGS
        // unchanged.
        if (sc.is_cogs) s.cogs_cents = plus(s.cogs_cents, sc.amount_cents);
        sc.cost_type = base::lower(base::trim(c.cost_type));
        if (sc.cost_type.empty()) sc.cost_type = "other";
        s.components.push_back(std::move(sc));
    }
    // Example: subtotal 2500, discount 500, shipping 700 and tax 150 give 2850. A discount of 3000
    // on the same subtotal with no shipping or tax gives -500 and is refused below.
    s.total_cents = plus(plus(s.subtotal_cents - s.discount_cents, s.shipping_charged_cents), s.sales_tax_cents);
    if (s.total_cents < 0) throw ValidationError("Order total cannot be negative.");
    return s;
}

// ---- reading ---------------------------------------------------------------

constexpr std::string_view ORDER_COLUMNS =
    "id, order_number, order_date, channel, customer_name, customer_email, customer_state, is_taxable,"
    " subtotal_cents, discount_cents, shipping_charged_cents, sales_tax_cents, total_cents, payment_method,"
    " payment_reference, status, notes, created_at, updated_at, deposit_cents, deposit_txn_id, deposit_status,"
    " components_posted, customer_id";

// Builds one item from a row of children_of's item query. The indexes follow that SELECT's column
// order, which is why the product name comes from column 8.
Record item_record(SQLite::Statement& q) {
    const auto value = [&q](int i) { return store::column_value(q.getColumn(i)); };
    const std::int64_t quantity = q.getColumn(3).getInt64();
    // returnable_qty is quantity minus returned, floored at 0: 3 sold with 1 returned gives 2.
    const std::int64_t returned = q.getColumn(4).getInt64();
    const std::int64_t price = q.getColumn(5).getInt64();
    const std::int64_t cost = q.getColumn(6).getInt64();
    base::RecordBuilder r(14);
    r.add("id", value(0))
        .add("product_id", value(1))
        .add("sku_snapshot", value(2))
        .add("product_name_snapshot", value(8))
        .add("quantity", quantity)
        .add("returned_qty", returned)
        .add("returnable_qty", std::max<std::int64_t>(0, quantity - returned))
        .add("unit_price_cents", price)
        .add("unit_cost_cents", cost)
        .add("unit_price", base::cents_to_money(price))
        .add("unit_cost", base::cents_to_money(cost))
        .add("line_total", base::cents_to_money(price * quantity))
        .add("line_cogs", base::cents_to_money(cost * quantity))
        .add("taxable", q.getColumn(7).getInt64() != 0);
    return std::move(r).done();
}

// Builds one component from a row of children_of's component query; the indexes follow that SELECT
// in the same way.
Record component_record(SQLite::Statement& q) {
    const auto value = [&q](int i) { return store::column_value(q.getColumn(i)); };
    const std::int64_t amount = q.getColumn(3).getInt64();
    base::RecordBuilder r(7);
    r.add("id", value(0))
        .add("cost_type", value(1))
        .add("description", value(2))
        .add("amount_cents", amount)
        .add("amount", base::cents_to_money(amount))
        .add("is_cogs", q.getColumn(4).getInt64() != 0)
        .add("notes", value(5));
    return std::move(r).done();
}

// Items and cost components of the orders that `where` selects (an SQL
// condition on order_id with one bound integer), keyed by order id.
struct Children {
    std::map<std::int64_t, Record> items;
    std::map<std::int64_t, Record> components;
};

// The where text is pasted into both statements, so it must come from code and hold exactly one ?
// placeholder, which gets the same value in each. Rows are ordered by id and grouped by their
// order_id column; an order with no rows gets no map entry.
Children children_of(store::Conn& conn, std::string_view where, std::int64_t bound) {
    Children out;
    SQLite::Statement items(conn, fmt::format("SELECT id, product_id, sku_snapshot, quantity, returned_qty,"
                                              " unit_price_cents, unit_cost_cents, taxable, product_name_snapshot,"
                                              " order_id FROM order_items WHERE {} ORDER BY id",
                                              where));
    items.bind(1, bound);
    while (items.executeStep()) {
        auto& list = out.items[items.getColumn(9).getInt64()];
        // The map creates a null Record on first access, and it becomes an array before the first
        // push.
        if (list.is_null()) list = Record::array();
        list.push_back(item_record(items));
    }
    SQLite::Statement comps(conn, fmt::format("SELECT id, cost_type, description, amount_cents, is_cogs, notes,"
                                              " order_id FROM order_cost_components WHERE {} ORDER BY id",
                                              where));
    comps.bind(1, bound);
    while (comps.executeStep()) {
        auto& list = out.components[comps.getColumn(6).getInt64()];
        if (list.is_null()) list = Record::array();
        list.push_back(component_record(comps));
    }
    return out;
}

// Moves the order's list out of the map so the caller owns it without a copy. An order without
// rows gets an empty array, so every order record carries items and cost_components arrays.
Record taken(std::map<std::int64_t, Record>& map, std::int64_t id) {
    auto it = map.find(id);
    return it == map.end() ? Record::array() : std::move(it->second);
}

// The order record of the current row of a query over ORDER_COLUMNS.
Record order_record(SQLite::Statement& q, Record items, Record components) {
    // The column indexes used here are positions in ORDER_COLUMNS; adding or reordering a column
    // there means shifting the indexes here.
    const auto value = [&q](int i) { return store::column_value(q.getColumn(i)); };
    const auto cents = [&q](int i) { return q.getColumn(i).getInt64(); };
    // An empty deposit_status is reported as none.
    const std::string deposit_status = q.getColumn(21).getString();
    base::RecordBuilder r(34);
    // Each money amount is given twice: as whole cents and as the money value from cents_to_money.
    r.add("id", value(0))
        .add("order_number", value(1))
        .add("order_date", value(2))
        .add("channel", value(3))
        .add("customer_name", value(4))
        .add("customer_email", value(5))
        .add("customer_state", value(6))
        .add("is_taxable", cents(7) != 0)
        .add("subtotal_cents", cents(8))
        .add("discount_cents", cents(9))
        .add("shipping_charged_cents", cents(10))
        .add("sales_tax_cents", cents(11))
        .add("total_cents", cents(12))
        .add("subtotal", base::cents_to_money(cents(8)))
        .add("discount", base::cents_to_money(cents(9)))
        .add("shipping_charged", base::cents_to_money(cents(10)))
        .add("sales_tax", base::cents_to_money(cents(11)))
        .add("total", base::cents_to_money(cents(12)))
        .add("payment_method", value(13))
        .add("payment_reference", value(14))
        .add("status", value(15))
        .add("notes", value(16))
        .add("created_at", value(17))
        .add("updated_at", value(18))
        .add("deposit_cents", cents(19))
        .add("deposit", base::cents_to_money(cents(19)))
        .add("deposit_txn_id", value(20))
        .add("deposit_status", deposit_status.empty() ? "none" : deposit_status)
        .add("components_posted", cents(22) != 0)
        .add("items", std::move(items))
        .add("cost_components", std::move(components))
        .add("customer_id", value(23));
    return std::move(r).done();
}

struct OrderHead {
    std::string order_number;
    std::string status;
};

// Returns nullopt when no order has this id; callers that must refuse use order_head_or_refuse.
std::optional<OrderHead> order_head(store::Conn& conn, std::int64_t order_id) {
    SQLite::Statement q(conn, "SELECT order_number, status FROM orders WHERE id = ?");
    q.bind(1, order_id);
    if (!q.executeStep()) return std::nullopt;
    return OrderHead{q.getColumn(0).getString(), q.getColumn(1).getString()};
}

OrderHead order_head_or_refuse(store::Conn& conn, std::int64_t order_id) {
    auto head = order_head(conn, order_id);
    if (!head) throw ValidationError(fmt::format("Order {} not found.", order_id));
    return *head;
}

// ---- editing ---------------------------------------------------------------

// The status an update would leave, after the rules of cancelled and refunded
// orders; nullopt keeps the stored one.
std::optional<std::string> checked_status_change(const OrderHead& head, const std::optional<std::string>& wanted) {
    // Asking for no status, or for the current one, means no change and never throws, even for
    // cancelled or refunded orders. Example: completed to cancelled returns cancelled; refunded to
    // completed throws; any status to refunded throws.
    if (!wanted || *wanted == head.status) return std::nullopt;
    if (head.status == "cancelled" || head.status == "refunded")
        throw ValidationError(fmt::format("Order {} is {}; its status cannot change.", head.order_number, head.status));
    if (*wanted == "refunded") throw ValidationError("Use refund or return to refund an order.");
    return wanted;
}

// ---- the invoice -----------------------------------------------------------

// Text cut to n characters and padded on the right (L) or the left (R).
std::string left(std::string_view text, std::size_t n) {
    // utf8_prefix and utf8_length count characters rather than bytes, so text with multibyte
    // characters such as the em dash pads to the right width. The append relies on the prefix
    // holding at most n characters.
    std::string out = base::utf8_prefix(text, n);
    out.append(n - base::utf8_length(out), ' ');
    return out;
}

// Right-aligns the same way, with the padding placed before the cut text.
std::string right(std::string_view text, std::size_t n) {
    std::string cut = base::utf8_prefix(text, n);
    return std::string(n - base::utf8_length(cut), ' ') + cut;
}

// Formats cents as money text through the reports module's PDF money formatter.
std::string money(std::int64_t cents) { return reports::_fmt_money_for_pdf(base::cents_to_money(cents)); }

}  // namespace

// The test is exact, so the channel must already be trimmed and lower-cased, as settle_order and
// stored orders provide.
bool channel_remits_sales_tax(std::string_view channel) { return among(CHANNEL_REMITS_SALES_TAX, channel); }

// Looks the method up in the ledger's method-to-account table; an unknown method gives nullopt
// rather than an account.
std::optional<std::string_view> payment_account(std::string_view payment_method) {
    for (const auto& [method, account] : ledger::PAYMENT_ACCOUNT_BY_METHOD)
        if (method == payment_method) return account;
    return std::nullopt;
}

// Numbers take the form PX-, then today's year, month and day digits with no separators, a dash
// and a sequence padded to three digits.
std::string next_order_number(store::Conn& conn) {
    const std::string day = base::today();
    const std::string prefix = fmt::format("PX-{}{}{}-", day.substr(0, 4), day.substr(5, 2), day.substr(8, 2));
    SQLite::Statement q(conn,
                        "SELECT order_number FROM orders WHERE substr(order_number, 1, length(?1)) = ?1"
                        " ORDER BY id DESC LIMIT 1");
    q.bind(1, prefix);
    // The first order with today's prefix gets 001.
    if (!q.executeStep()) return prefix + "001";
    // The latest order by id with today's prefix supplies the last sequence, read after its final
    // dash: 041 parses to 41 and the new number ends in 042. A sequence that does not parse counts
    // as 0, giving 001; past 999 the field grows to four digits.
    const std::string last = q.getColumn(0).getString();
    const auto sequence = base::parse_whole_number(std::string_view(last).substr(last.rfind('-') + 1));
    return fmt::format("{}{:03}", prefix, sequence.value_or(0) + 1);
}

// This first settle_order refuses bad input before any write or snapshot starts, and its result is
// discarded. When the caller already holds a write (inside_callers_write), no snapshot of its own
// is taken.
Record create_order(store::Conn& conn, const NewOrder& order) {
    settle_order(conn, order);
    store::Write write(conn, order.inside_callers_write ? store::Snapshot::Skip : store::Snapshot::Take);
    // Again under the write lock: a concurrent order may have taken the stock.
    const SettledOrder s = settle_order(conn, order);
    // The number is chosen inside the write, after the second check has passed.
    const std::string number = next_order_number(conn);
    const std::string now = base::now_iso();

    // The order row is inserted first because items, movements, components and ledger entries all
    // refer to its id.
    SQLite::Statement ins(conn,
                          "INSERT INTO orders (order_number, order_date, channel, customer_name, customer_email,"
                          " customer_state, is_taxable, subtotal_cents, discount_cents, shipping_charged_cents,"
                          " sales_tax_cents, total_cents, payment_method, payment_reference, status, notes,"
                          " created_at, updated_at, customer_id)"
                          " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    ins.bind(1, number);
    ins.bind(2, s.order_date);
    ins.bind(3, s.channel);
    ins.bind(4, s.customer_name);
    store::bind_value(ins, 5, s.customer_email);
    store::bind_value(ins, 6, s.customer_state);
    ins.bind(7, s.is_taxable ? 1 : 0);
    ins.bind(8, s.subtotal_cents);
    ins.bind(9, s.discount_cents);
    ins.bind(10, s.shipping_charged_cents);
    ins.bind(11, s.sales_tax_cents);
    ins.bind(12, s.total_cents);
    ins.bind(13, s.payment_method);
    store::bind_value(ins, 14, base::trimmed_or_none(order.payment_reference));
    ins.bind(15, s.status);
    store::bind_value(ins, 16, base::trimmed_or_none(order.notes));
    ins.bind(17, now);
    ins.bind(18, now);
    store::bind_value(ins, 19, s.customer_id);
    ins.exec();
    const std::int64_t order_id = conn.getLastInsertRowid();

    // The sale figures start from the settled totals; base and packaging COGS are added below as
    // each item and component is written.
    SaleFigures sale{.order_id = order_id,
                     .order_number = number,
                     .order_date = s.order_date,
                     .payment_method = s.payment_method,
                     .subtotal_cents = s.subtotal_cents,
                     .discount_cents = s.discount_cents,
                     .shipping_charged_cents = s.shipping_charged_cents,
                     .sales_tax_cents = s.sales_tax_cents,
                     .remits_sales_tax = channel_remits_sales_tax(s.channel)};
    SQLite::Statement item_ins(conn,
                               "INSERT INTO order_items (order_id, product_id, sku_snapshot, product_name_snapshot,"
                               " quantity, unit_price_cents, unit_cost_cents, taxable, created_at)"
                               " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const auto& item : s.items) {
        item_ins.reset();
        item_ins.bind(1, order_id);
        item_ins.bind(2, item.product_id);
        item_ins.bind(3, item.sku);
        item_ins.bind(4, item.name);
        item_ins.bind(5, item.quantity);
        item_ins.bind(6, item.unit_price_cents);
        item_ins.bind(7, item.unit_cost_cents);
        item_ins.bind(8, item.taxable ? 1 : 0);
        item_ins.bind(9, now);
        item_ins.exec();
        // Each item's sale movement is recorded right after the item row. A refusal from the
        // inventory module is raised again with the SKU in front, so the user sees which line
        // failed.
        try {
            products::create_movement(conn, {.product_id = item.product_id,
                                             .movement_type = "sale",
                                             .quantity = item.quantity,
                                             .movement_date = s.order_date,
                                             .unit_cost_snapshot = base::cents_to_money(item.unit_cost_cents),
                                             .sale_price_snapshot = base::cents_to_money(item.unit_price_cents),
                                             .reference = number,
                                             .reason = "Order sale",
                                             .counterparty = s.customer_name,
                                             .initials = order.initials,
                                             .notes = order.notes,
                                             .order_id = order_id});
        } catch (const ValidationError& e) {
            throw ValidationError(fmt::format("Inventory movement failed for SKU {}: {}", item.sku, e.what()));
        }
        sale.base_cogs_cents += item.unit_cost_cents * item.quantity;
    }
    SQLite::Statement comp_ins(conn,
                               "INSERT INTO order_cost_components (order_id, cost_type, description, amount_cents,"
                               " is_cogs, notes, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)");
    for (const auto& c : s.components) {
        comp_ins.reset();
        comp_ins.bind(1, order_id);
        comp_ins.bind(2, c.cost_type);
        comp_ins.bind(3, c.description);
        comp_ins.bind(4, c.amount_cents);
        comp_ins.bind(5, c.is_cogs ? 1 : 0);
        store::bind_value(comp_ins, 6, c.notes);
        comp_ins.bind(7, now);
        comp_ins.exec();
        // Only COGS-flagged components count as packaging COGS, matching how settle_order built
        // cogs_cents.
        if (c.is_cogs) sale.packaging_cogs_cents += c.amount_cents;
    }
    // Ledger entries are posted and the order is read back before commit, so the returned record
    // is what this write stored. commit is reached only when every step has succeeded.
    post_order_accounting(conn, sale);
    Record out = get_order(conn, order_id);
    write.commit();
    return out;
}

// Rebuilds the figures create_order assembled, from stored rows. Base COGS is the sum of unit cost
// times quantity over the items, and packaging COGS the sum of COGS-flagged components; each is 0
// when there are none through COALESCE.
SaleFigures sale_figures(store::Conn& conn, std::int64_t order_id) {
    SQLite::Statement q(conn,
                        "SELECT order_number, order_date, payment_method, subtotal_cents, discount_cents,"
                        " shipping_charged_cents, sales_tax_cents, channel,"
                        " (SELECT COALESCE(SUM(unit_cost_cents * quantity), 0) FROM order_items WHERE order_id = o.id),"
                        " (SELECT COALESCE(SUM(amount_cents), 0) FROM order_cost_components"
                        "  WHERE order_id = o.id AND is_cogs = 1)"
                        " FROM orders o WHERE id = ?");
    q.bind(1, order_id);
    if (!q.executeStep()) throw ValidationError(fmt::format("Order {} not found.", order_id));
    // The channel (column 7) is read only to decide remits_sales_tax, while the COGS sums are
    // columns 8 and 9.
    return {.order_id = order_id,
            .order_number = q.getColumn(0).getString(),
            .order_date = q.getColumn(1).getString(),
            .payment_method = q.getColumn(2).getString(),
            .subtotal_cents = q.getColumn(3).getInt64(),
            .discount_cents = q.getColumn(4).getInt64(),
            .shipping_charged_cents = q.getColumn(5).getInt64(),
            .sales_tax_cents = q.getColumn(6).getInt64(),
            .base_cogs_cents = q.getColumn(8).getInt64(),
            .packaging_cogs_cents = q.getColumn(9).getInt64(),
            .remits_sales_tax = channel_remits_sales_tax(q.getColumn(7).getString())};
}

// Resolving every account id first means a missing account throws before any transaction is
// written.
void post_order_accounting(store::Conn& conn, const SaleFigures& sale) {
    const auto id_of = [&conn](std::string_view name) {
        return ledger::get_account_by_name(conn, name)["id"].get<std::int64_t>();
    };
    // Every account is looked up before anything is posted.
    const std::int64_t payment = id_of(ledger::payment_account_for_method(sale.payment_method));
    const std::int64_t sales = id_of(ledger::ACCT_PRODUCT_SALES);
    const std::int64_t shipping = id_of(ledger::ACCT_SHIPPING_CHARGED);
    const std::int64_t tax = id_of(ledger::ACCT_SALES_TAX_PAYABLE);
    const std::int64_t finished_goods = id_of(ledger::ACCT_FINISHED_GOODS_INVENTORY);
    const std::int64_t product_cogs = id_of(ledger::ACCT_PRODUCT_COGS);
    const std::int64_t packaging = id_of(ledger::ACCT_ORDER_PACKAGING);

    const auto entry = [&](std::string description) {
        return ledger::NewTransaction{.txn_date = sale.order_date,
                                      .description = std::move(description),
                                      .reference_id = sale.order_number,
                                      .source_module = "orders",
                                      .source_id = sale.order_id};
    };
    // A zero amount adds no posting, so each entry holds only the lines that carry money, each
    // with the order number as memo.
    const auto add = [&](ledger::NewTransaction& txn, std::int64_t account, std::int64_t cents) {
        if (cents != 0)
            txn.postings.push_back({.account_id = account, .amount_cents = cents, .memo = sale.order_number});
    };

    // Lines of zero are left out, so a promo order (nothing charged) posts
    // no money entry at all and a free item with shipping posts the shipping.
    auto money_entry = entry("Order " + sale.order_number);
    // The payment account takes the collected amount, while sales, shipping and tax take negated
    // amounts. When all four are zero, the entry is not created.
    add(money_entry, payment, sale.collected_cents());
    add(money_entry, sales, -sale.net_sales_cents());
    add(money_entry, shipping, -sale.shipping_charged_cents);
    add(money_entry, tax, -sale.effective_tax_cents());
    if (!money_entry.postings.empty()) ledger::create_transaction_with_postings(conn, money_entry);

    // Example: base 1200 and packaging 150 post finished goods -1350, product COGS 1200 and
    // packaging 150, which sum to zero. With no packaging, that line is left out; with COGS of 0,
    // no entry is made.
    const std::int64_t cogs = sale.base_cogs_cents + sale.packaging_cogs_cents;
    if (cogs == 0) return;
    auto cogs_entry = entry("COGS " + sale.order_number);
    add(cogs_entry, finished_goods, -cogs);
    add(cogs_entry, product_cogs, sale.base_cogs_cents);
    add(cogs_entry, packaging, sale.packaging_cogs_cents);
    ledger::create_transaction_with_postings(conn, cogs_entry);
}

// Reads the head row with ORDER_COLUMNS, then gathers the children with a condition on the single
// order id.
Record get_order(store::Conn& conn, std::int64_t order_id) {
    SQLite::Statement q(conn, fmt::format("SELECT {} FROM orders WHERE id = ?", ORDER_COLUMNS));
    q.bind(1, order_id);
    if (!q.executeStep()) throw ValidationError(fmt::format("Order {} not found.", order_id));
    Children c = children_of(conn, "order_id = ?", order_id);
    return order_record(q, taken(c.items, order_id), taken(c.components, order_id));
}

// A limit below 1 falls back to 100.
Record list_orders(store::Conn& conn, std::int64_t limit) {
    if (limit < 1) limit = 100;
    // The children and shipment counts of the listed orders, one query each.
    constexpr std::string_view LISTED = "order_id IN (SELECT id FROM orders ORDER BY order_date DESC, id DESC LIMIT ?)";
    Children c = children_of(conn, LISTED, limit);
    std::map<std::int64_t, std::int64_t> shipments;
    SQLite::Statement s(conn,
                        fmt::format("SELECT order_id, COUNT(*) FROM shipments WHERE {} GROUP BY order_id", LISTED));
    s.bind(1, limit);
    while (s.executeStep()) shipments[s.getColumn(0).getInt64()] = s.getColumn(1).getInt64();

    SQLite::Statement q(conn,
                        fmt::format("SELECT {} FROM orders ORDER BY order_date DESC, id DESC LIMIT ?", ORDER_COLUMNS));
    q.bind(1, limit);
    Record out = Record::array();
    while (q.executeStep()) {
        const std::int64_t id = q.getColumn(0).getInt64();
        Record r = order_record(q, taken(c.items, id), taken(c.components, id));
        const auto it = shipments.find(id);
        const std::int64_t count = it == shipments.end() ? 0 : it->second;
        // Orders without shipments get a count of 0 and has_shipment false.
        r["shipment_count"] = count;
        r["has_shipment"] = count > 0;
        out.push_back(std::move(r));
    }
    return out;
}

// Refuses an unknown order before searching. It picks entries tagged with this order id by the
// orders, refund or return modules, plus shipment entries whose source is one of the order's
// shipments; both placeholders take the order id.
Record order_entries(store::Conn& conn, std::int64_t order_id) {
    order_head_or_refuse(conn, order_id);
    // Postage entries are tagged with their shipment, so they are found
    // through the order's shipments.
    SQLite::Statement q(conn,
                        "SELECT id FROM transactions WHERE (source_id = ?"
                        " AND source_module IN ('orders', 'orders_refund', 'orders_return'))"
                        " OR (source_module = 'shipments'"
                        " AND source_id IN (SELECT id FROM shipments WHERE order_id = ?)) ORDER BY id");
    q.bind(1, order_id);
    q.bind(2, order_id);
    Record entries = Record::array();
    while (q.executeStep()) entries.push_back(ledger::serialize_transaction(conn, q.getColumn(0).getInt64()));
    return Record{{"ok", true}, {"entries", std::move(entries)}};
}

Record update_order(store::Conn& conn, std::int64_t order_id, const OrderUpdate& update) {
    if (order_id <= 0) throw ValidationError("Valid order_id is required.");
    std::optional<std::string> status;
    // A blank status means no status change. A non-blank one is trimmed and lower-cased and must
    // be in VALID_ORDER_STATUS, and the error lists the allowed values.
    if (update.status && !base::trim(*update.status).empty()) {
        status = base::lower(base::trim(*update.status));
        if (!among(VALID_ORDER_STATUS, *status))
            throw ValidationError(fmt::format("Invalid status '{}'. Must be one of: {}.", base::trim(*update.status),
                                              joined(VALID_ORDER_STATUS, ", ")));
    }
    // A cancel that would be refused (units already returned, say) is refused
    // before the snapshot, like every other refusal.
    if (checked_status_change(order_head_or_refuse(conn, order_id), status) == "cancelled")
        check_cancel_sale(conn, order_id);

    store::Write write(conn, store::Snapshot::Take);
    const OrderHead head = order_head_or_refuse(conn, order_id);
    const auto change = checked_status_change(head, status);
    // Cancelling takes the sale off the books in the same write.
    if (change == "cancelled") cancel_sale(conn, order_id, "Cancel " + head.order_number, base::today());

    // COALESCE keeps a field when its value is NULL, so a missing or blank name, date or status
    // leaves the stored one. Notes and payment reference use a presence flag instead: a given but
    // blank value stores NULL and clears the field, while an absent one keeps it. updated_at
    // changes on every call.
    SQLite::Statement q(conn,
                        "UPDATE orders SET customer_name = COALESCE(?1, customer_name),"
                        " order_date = COALESCE(?2, order_date),"
                        " notes = CASE WHEN ?3 THEN ?4 ELSE notes END,"
                        " payment_reference = CASE WHEN ?5 THEN ?6 ELSE payment_reference END,"
                        " status = COALESCE(?7, status), updated_at = ?8 WHERE id = ?9");
    store::bind_value(q, 1, base::trimmed_or_none(update.customer_name));
    const auto date = base::trimmed_or_none(update.order_date);
    store::bind_value(q, 2, date ? std::optional<std::string>(base::date_only(*date)) : std::nullopt);
    q.bind(3, update.notes.has_value() ? 1 : 0);
    store::bind_value(q, 4, base::trimmed_or_none(update.notes));
    q.bind(5, update.payment_reference.has_value() ? 1 : 0);
    store::bind_value(q, 6, base::trimmed_or_none(update.payment_reference));
    store::bind_value(q, 7, change);
    q.bind(8, base::now_iso());
    q.bind(9, order_id);
    q.exec();
    Record out = get_order(conn, order_id);
    write.commit();
    return out;
}

// Asks update_order for status completed, so cancelled and refunded orders are refused. An order
// already completed keeps its status, while the reference and date still update. A blank reference
// or date is left unset here, so unlike update_order it never clears the stored value.
Record mark_order_paid(store::Conn& conn, std::int64_t order_id, const std::optional<std::string>& payment_reference,
                       const std::optional<std::string>& paid_date) {
    OrderUpdate update{.status = "completed"};
    if (auto ref = base::trimmed_or_none(payment_reference)) update.payment_reference = ref;
    if (auto date = base::trimmed_or_none(paid_date)) update.order_date = date;
    return update_order(conn, order_id, update);
}

// Builds the invoice as plain text lines: a business header from settings, order details, the item
// table, totals, a payment line and notes. Throws when the order does not exist.
std::vector<std::string> invoice_lines(store::Conn& conn, std::int64_t order_id) {
    SQLite::Statement q(conn,
                        "SELECT order_number, order_date, status, customer_name, customer_email, subtotal_cents,"
                        " discount_cents, shipping_charged_cents, sales_tax_cents, total_cents, notes"
                        " FROM orders WHERE id = ?");
    q.bind(1, order_id);
    if (!q.executeStep()) throw ValidationError("Order not found.");
    const auto text = [&q](int i) { return base::trim(q.getColumn(i).isNull() ? "" : q.getColumn(i).getString()); };
    const auto cents = [&q](int i) { return q.getColumn(i).getInt64(); };
    const auto setting = [&conn](std::string_view key) {
        return base::trim(store::get_setting(conn, key).value_or(""));
    };
    const std::string status = text(2);

    std::vector<std::string> lines;
    const auto add_if = [&lines](const std::string& line) {
        if (!line.empty()) lines.push_back(line);
    };
    // The business name falls back to legal_name, then to a fixed placeholder, and the header is
    // upper-cased.
    std::string business = setting("business_name");
    if (business.empty()) business = setting("legal_name");
    if (business.empty()) business = "Your Business";
    lines.push_back(base::upper(business));
    add_if(setting("owner_name"));
    // City, state and zip are joined as "City, ST ZIP". Each separator appears only when something
    // comes before it, and state falls back to business_state.
    std::string place = setting("city");
    std::string state = setting("state");
    if (state.empty()) state = setting("business_state");
    if (!state.empty()) place += (place.empty() ? "" : ", ") + state;
    if (const std::string zip = setting("zip"); !zip.empty()) place += (place.empty() ? "" : " ") + zip;
    add_if(place);
    add_if(setting("business_email"));
    add_if(setting("website"));

    // The dash row is 62 wide, matching the item columns 5+33+12+12 and the total rows 50+12; the
    // = rule is 64.
    const std::string rule(64, '=');
    const std::string dashes(62, '-');
    lines.insert(lines.end(), {"", rule, "INVOICE  " + text(0), rule});
    lines.push_back("Invoice date : " + text(1));
    // completed shows PAID, an empty status shows INVOICE, and any other status is shown
    // upper-cased.
    lines.push_back("Status       : " + (status == "completed" ? std::string("PAID")
                                         : status.empty()      ? std::string("INVOICE")
                                                               : base::upper(status)));
    lines.insert(lines.end(), {"", "Bill to:"});
    const std::string customer = text(3);
    lines.push_back("  " + (customer.empty() ? std::string("—") : customer));
    if (const std::string email = text(4); !email.empty()) lines.push_back("  " + email);
    lines.push_back("");
    lines.push_back(left("QTY", 5) + left("DESCRIPTION", 33) + right("UNIT", 12) + right("AMOUNT", 12));
    lines.push_back(dashes);

    SQLite::Statement items(conn,
                            "SELECT quantity, product_name_snapshot, sku_snapshot, unit_price_cents"
                            " FROM order_items WHERE order_id = ? ORDER BY id");
    items.bind(1, order_id);
    while (items.executeStep()) {
        const std::int64_t quantity = items.getColumn(0).getInt64();
        std::string description = base::trim(items.getColumn(1).getString());
        // The description falls back to the SKU snapshot, then to "Item".
        if (description.empty()) description = base::trim(items.getColumn(2).getString());
        if (description.empty()) description = "Item";
        const std::int64_t price = items.getColumn(3).getInt64();
        lines.push_back(left(std::to_string(quantity), 5) + left(description, 33) + right(money(price), 12) +
                        right(money(price * quantity), 12));
    }
    lines.push_back(dashes);
    const auto total_row = [&lines](std::string_view label, std::int64_t amount) {
        lines.push_back(right(label, 50) + right(money(amount), 12));
    };
    total_row("Subtotal", cents(5));
    // Discount, shipping and tax rows appear only when non-zero, and the discount is printed
    // negative; Subtotal and TOTAL always print.
    if (cents(6) != 0) total_row("Discount", -cents(6));
    if (cents(7) != 0) total_row("Shipping", cents(7));
    if (cents(8) != 0) total_row("Sales tax", cents(8));
    total_row("TOTAL", cents(9));
    lines.push_back("");
    lines.push_back(status == "completed" ? "Paid — thank you!" : "Payment due upon receipt unless otherwise agreed.");
    // Notes print only when they are not blank after trimming, but their lines are printed as
    // stored.
    if (const std::string notes = q.getColumn(10).isNull() ? "" : q.getColumn(10).getString();
        !base::trim(notes).empty()) {
        lines.insert(lines.end(), {"", "Notes:"});
        std::size_t start = 0;
        // Splits on newlines and drops a trailing \r, so "a\r\nb" prints "  a" and "  b". A find
        // that returns npos is clamped to the size, and because the loop runs while start <= size,
        // a trailing newline yields one final empty line.
        while (start <= notes.size()) {
            const std::size_t end = std::min(notes.find('\n', start), notes.size());
            std::string line = notes.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back("  " + line);
            start = end + 1;
        }
    }
    lines.insert(lines.end(), {"", "Generated by Pellix — an organizational tool, not a tax document."});
    return lines;
}

// Renders invoice_lines into PDF bytes titled with the order number. invoice_lines has already
// thrown for an unknown order before the second query runs.
std::string invoice_pdf(store::Conn& conn, std::int64_t order_id) {
    const auto lines = invoice_lines(conn, order_id);
    SQLite::Statement q(conn, "SELECT order_number FROM orders WHERE id = ?");
    q.bind(1, order_id);
    q.executeStep();
    return reports::_pdf_lines_to_bytes("Invoice " + q.getColumn(0).getString(), lines);
}

}  // namespace pellix::orders
