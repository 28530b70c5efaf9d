/*
 * Keeps customers and shipments. Customers have create, update and delete, a prefix search, and
 * links from orders; their order count and lifetime value come from the orders table. Shipments
 * guess their carrier from the shape of the tracking number, build a tracking link, and can post a
 * postage expense to the ledger. Each write first settles its input into a Settled struct and
 * refuses bad input before opening a store::Write. Updates, deletes and shipment creation check
 * existence before taking a snapshot and again under the write lock. Lifetime value leaves out
 * refunded and cancelled orders, both in the list and in a single customer's history.
 */
#include "customers/customers.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <span>
#include <utility>
#include <vector>

#include "base/dates.h"
#include "base/errors.h"
#include "base/money.h"
#include "base/text.h"
#include "ledger/accounting.h"
#include "ledger/constants.h"
#include "store/row.h"

namespace pellix::customers {

namespace {

using base::ValidationError;

// ---- customers -------------------------------------------------------------

constexpr std::string_view CUSTOMER_COLUMNS =
    "c.id, c.name, c.email, c.phone, c.address_line1, c.address_line2, c.city, c.state, c.zip, c.country,"
    " c.notes, c.created_at, c.updated_at";

// Order counts and lifetime value of the customer of each row, joined as o.
constexpr std::string_view COUNT_COLUMNS =
    "COUNT(o.id), COALESCE(SUM(CASE WHEN o.status IN ('refunded', 'cancelled') THEN 0 ELSE o.total_cents END), 0)";

// The customer record of the current row of a query over CUSTOMER_COLUMNS.
base::RecordBuilder customer_record(SQLite::Statement& q, std::size_t extra) {
    // Column indexes 0 to 12 follow CUSTOMER_COLUMNS. A NULL or empty country reads as "US". The
    // builder is returned unfinished so the caller can add its own fields.
    const auto value = [&q](int i) { return store::column_value(q.getColumn(i)); };
    const auto country = store::optional_text(q.getColumn(9));
    // Thirteen fields plus the caller's extras. list_customers passes 3 for the lifetime fields.
    // get_customer passes 4: the orders array and the three lifetime fields.
    base::RecordBuilder r(13 + extra);
    r.add("id", value(0))
        .add("name", value(1))
        .add("email", value(2))
        .add("phone", value(3))
        .add("address_line1", value(4))
        .add("address_line2", value(5))
        .add("city", value(6))
        .add("state", value(7))
        .add("zip", value(8))
        .add("country", country && !country->empty() ? *country : "US")
        .add("notes", value(10))
        .add("created_at", value(11))
        .add("updated_at", value(12));
    return r;
}

// Adds three fields, the last being lifetime_cents in money form.
void add_lifetime(base::RecordBuilder& r, std::int64_t order_count, std::int64_t lifetime_cents) {
    r.add("order_count", order_count)
        .add("lifetime_cents", lifetime_cents)
        .add("lifetime_value", base::cents_to_money(lifetime_cents));
}

// `text` with LIKE's wildcards escaped (ESCAPE '\'), so a search for "50%"
// looks for those characters rather than matching everything.
std::string like_literal(std::string_view text) {
    // The backslash itself is escaped too. For example, "a_b\c" becomes "a\_b\\c".
    std::string out;
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Gives the state trimmed and upper-cased, or nothing when trimmed_or_none yields nothing.
std::optional<std::string> upper_or_none(const std::optional<std::string>& text) {
    auto t = base::trimmed_or_none(text);
    if (t) *t = base::upper(*t);
    return t;
}

// A customer after the rules of create or update, ready to be written.
struct SettledCustomer {
    std::string name = {};
    std::optional<std::string> email = {};
    std::optional<std::string> phone = {};
    std::optional<std::string> address_line1 = {};
    std::optional<std::string> address_line2 = {};
    std::optional<std::string> city = {};
    std::optional<std::string> state = {};
    std::optional<std::string> zip = {};
    std::string country = {};
    std::optional<std::string> notes = {};
};

// The name is checked after trimming, so a name of only spaces is refused. The country falls back
// to "US" when trimmed_or_none yields nothing.
SettledCustomer settle_new_customer(const CustomerFields& f) {
    SettledCustomer s{.name = base::trim(f.name.value_or("")),
                      .email = base::trimmed_or_none(f.email),
                      .phone = base::trimmed_or_none(f.phone),
                      .address_line1 = base::trimmed_or_none(f.address_line1),
                      .address_line2 = base::trimmed_or_none(f.address_line2),
                      .city = base::trimmed_or_none(f.city),
                      .state = upper_or_none(f.state),
                      .zip = base::trimmed_or_none(f.zip),
                      .country = base::trimmed_or_none(f.country).value_or("US"),
                      .notes = base::trimmed_or_none(f.notes)};
    if (s.name.empty()) throw ValidationError("Customer name is required.");
    return s;
}

// Reads the stored row in the same shape as settled input, so settle_update can apply changes on
// top of it. A NULL name or country reads as "". It returns nullopt when no row has that id.
std::optional<SettledCustomer> stored_customer(store::Conn& conn, std::int64_t customer_id) {
    SQLite::Statement q(conn,
                        "SELECT name, email, phone, address_line1, address_line2, city, state, zip, country, notes"
                        " FROM customers WHERE id = ?");
    q.bind(1, customer_id);
    if (!q.executeStep()) return std::nullopt;
    const auto text = [&q](int i) { return store::optional_text(q.getColumn(i)); };
    return SettledCustomer{.name = text(0).value_or(""),
                           .email = text(1),
                           .phone = text(2),
                           .address_line1 = text(3),
                           .address_line2 = text(4),
                           .city = text(5),
                           .state = text(6),
                           .zip = text(7),
                           .country = text(8).value_or(""),
                           .notes = text(9)};
}

SettledCustomer stored_customer_or_refuse(store::Conn& conn, std::int64_t customer_id) {
    auto stored = stored_customer(conn, customer_id);
    if (!stored) throw ValidationError(fmt::format("Customer {} not found.", customer_id));
    return std::move(*stored);
}

// The stored customer with the given fields applied.
SettledCustomer settle_update(SettledCustomer s, const CustomerFields& f) {
    // A blank or absent name keeps the stored one rather than being refused, unlike create.
    if (auto name = base::trimmed_or_none(f.name)) s.name = *name;
    // A text sent (even empty) replaces the stored one; empty clears it.
    const auto replace = [](std::optional<std::string>& field, const std::optional<std::string>& given) {
        if (given) field = base::trimmed_or_none(given);
    };
    replace(s.email, f.email);
    replace(s.phone, f.phone);
    replace(s.address_line1, f.address_line1);
    replace(s.address_line2, f.address_line2);
    replace(s.city, f.city);
    // A sent state is trimmed and upper-cased. When trimmed_or_none yields nothing for it, the
    // stored state is cleared.
    if (f.state) s.state = upper_or_none(f.state);
    replace(s.zip, f.zip);
    replace(s.notes, f.notes);
    // The country is replaced only by a non-blank value. A stored blank country still ends as
    // "US".
    if (auto country = base::trimmed_or_none(f.country)) s.country = *country;
    if (base::trim(s.country).empty()) s.country = "US";
    return s;
}

// Binds positions 1 to 10 in field order. This serves both the positional INSERT and the ?1 to ?10
// of the UPDATE, and callers bind position 11 onward.
void bind_customer(SQLite::Statement& q, const SettledCustomer& s) {
    q.bind(1, s.name);
    store::bind_value(q, 2, s.email);
    store::bind_value(q, 3, s.phone);
    store::bind_value(q, 4, s.address_line1);
    store::bind_value(q, 5, s.address_line2);
    store::bind_value(q, 6, s.city);
    store::bind_value(q, 7, s.state);
    store::bind_value(q, 8, s.zip);
    q.bind(9, s.country);
    store::bind_value(q, 10, s.notes);
}

// Also serves as the existence check for an order: nullopt means no such order.
std::optional<std::string> order_number_of(store::Conn& conn, std::int64_t order_id) {
    SQLite::Statement q(conn, "SELECT order_number FROM orders WHERE id = ?");
    q.bind(1, order_id);
    if (!q.executeStep()) return std::nullopt;
    return q.getColumn(0).getString();
}

bool customer_exists(store::Conn& conn, std::int64_t customer_id) {
    SQLite::Statement q(conn, "SELECT 1 FROM customers WHERE id = ?");
    q.bind(1, customer_id);
    return q.executeStep();
}

// ---- carriers --------------------------------------------------------------

struct CarrierShape {
    std::string_view carrier;
    std::regex pattern;
};

// Tried in order; the first that matches the whole number wins.
const std::vector<CarrierShape>& carrier_shapes() {
    // Built once and reused. regex_match needs the whole number to match. USPS is tried first, so
    // a 22-digit number starting with 92 or 94 is USPS, while one starting with 96 falls through
    // to FedEx.
    static const std::vector<CarrierShape> shapes = {
        {"usps", std::regex("9[24][0-9]{18,20}|82[0-9]{8}|[a-z]{2}[0-9]{9}us", std::regex::icase)},
        {"ups", std::regex("1z[a-z0-9]{16}", std::regex::icase)},
        {"fedex", std::regex("[0-9]{12}|[0-9]{15}|[0-9]{20}|96[0-9]{20}")},
    };
    return shapes;
}

struct TrackingPage {
    std::string_view carrier;
    std::string_view page;  // the query key's value follows
};

// "pirateship" is a label service that older rows may name: its labels go
// through USPS.
constexpr TrackingPage TRACKING_PAGES[] = {
    {"usps", "https://tools.usps.com/go/TrackConfirmAction?tLabels="},
    {"ups", "https://www.ups.com/track?tracknum="},
    {"fedex", "https://www.fedex.com/fedextrack/?trknbr="},
    {"pirateship", "https://tools.usps.com/go/TrackConfirmAction?tLabels="},
};

// Exact match only, so callers lower-case and trim the carrier first.
std::optional<std::string_view> tracking_page(std::string_view carrier) {
    for (const auto& p : TRACKING_PAGES)
        if (p.carrier == carrier) return p.page;
    return std::nullopt;
}

// A query value with everything but the unreserved characters percent-encoded,
// so a stored number can never add keys or a path to the carrier's link.
std::string query_value(std::string_view text) {
    // Each byte outside the unreserved set becomes %XX. For example, "1Z 99" becomes "1Z%2099".
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

// ---- shipments -------------------------------------------------------------

std::string joined(std::span<const std::string_view> values, std::string_view separator) {
    std::string out;
    for (auto v : values) {
        if (!out.empty()) out += separator;
        out += v;
    }
    return out;
}

// A shipment after every check, ready to be written.
struct SettledShipment {
    std::string carrier = {};
    std::string ship_date = {};
    std::int64_t postage_cents = 0;
    // Stored lower-cased so it compares equal to the method keys of PAYMENT_ACCOUNT_BY_METHOD.
    std::optional<std::string> payment_method = {};
    std::string order_number = {};
    // The accounts of the postage entry, when one is posted.
    std::int64_t postage_account = 0;
    std::int64_t payment_account = 0;
};

// Every check of a new shipment in the order the owner meets them. Runs once
// before the snapshot and again under the write lock.
SettledShipment settle_shipment(store::Conn& conn, const NewShipment& in) {
    // Checks that need no query come first, so bad input is refused before any lookup.
    if (in.order_id <= 0) throw ValidationError("order_id is required.");
    SettledShipment s{.carrier = base::lower(base::trim(in.carrier))};
    if (s.carrier.empty()) throw ValidationError("carrier is required.");
    if (std::find(VALID_CARRIERS.begin(), VALID_CARRIERS.end(), s.carrier) == VALID_CARRIERS.end())
        throw ValidationError(fmt::format("Invalid carrier '{}'. Valid: {}.", s.carrier, joined(VALID_CARRIERS, ", ")));
    s.ship_date = base::date_only(base::trim(in.ship_date));
    // postage_cents takes precedence when both forms are given. When neither is given, postage is
    // 0.
    s.postage_cents = in.postage_cents ? *in.postage_cents : in.postage_dollars_cents.value_or(0);
    if (s.postage_cents < 0) throw ValidationError("Postage cannot be negative.");
    if (auto method = base::trimmed_or_none(in.payment_method)) s.payment_method = base::lower(*method);
    std::optional<std::string_view> payment_account;
    if (in.post_expense) {
        if (s.postage_cents == 0) throw ValidationError("Cannot post a $0 postage expense.");
        if (!s.payment_method) throw ValidationError("payment_method is required when post_expense is True.");
        // The loop does not stop at the first match, so if a method appeared twice, its last
        // account would win.
        for (const auto& [method, account] : ledger::PAYMENT_ACCOUNT_BY_METHOD)
            if (method == *s.payment_method) payment_account = account;
        if (!payment_account)
            throw ValidationError(
                fmt::format("Payment method '{}' has no accounting account mapping.", *s.payment_method));
    }
    auto number = order_number_of(conn, in.order_id);
    if (!number) throw ValidationError(fmt::format("Order {} not found.", in.order_id));
    s.order_number = std::move(*number);
    // Account ids are looked up only when an expense will be posted. Otherwise both ids stay 0.
    if (payment_account) {
        const auto id_of = [&conn](std::string_view name) {
            return ledger::get_account_by_name(conn, name)["id"].get<std::int64_t>();
        };
        s.postage_account = id_of(ledger::ACCT_SHIPPING_POSTAGE);
        s.payment_account = id_of(*payment_account);
    }
    return s;
}

constexpr std::string_view SHIPMENT_COLUMNS =
    "s.id, s.order_id, s.ship_date, s.carrier, s.service, s.tracking_number, s.weight_oz, s.postage_cents,"
    " s.dimensions, s.notes, s.postage_txn_id, s.created_at, o.order_number";

// The shipment record of the current row of a query over SHIPMENT_COLUMNS.
Record shipment_record(SQLite::Statement& q, bool with_order_number) {
    // The tracking link is rebuilt from the stored carrier and tracking number each time; it is
    // null when tracking_url finds no page. Column 12 comes from the LEFT JOIN on orders, so it is
    // NULL when the order row is gone. The record holds 14 fields, or 15 with order_number.
    const auto value = [&q](int i) { return store::column_value(q.getColumn(i)); };
    const std::int64_t postage = q.getColumn(7).getInt64();
    const auto url = tracking_url(store::optional_text(q.getColumn(3)).value_or(""),
                                  store::optional_text(q.getColumn(5)).value_or(""));
    base::RecordBuilder r(15);
    r.add("id", value(0))
        .add("order_id", value(1))
        .add("ship_date", value(2))
        .add("carrier", value(3))
        .add("service", value(4))
        .add("tracking_number", value(5))
        .add("tracking_url", url ? Record(*url) : Record())
        .add("weight_oz", value(6))
        .add("postage_cents", postage)
        .add("postage", base::cents_to_money(postage))
        .add("dimensions", value(8))
        .add("notes", value(9))
        .add("postage_txn_id", value(10))
        .add("created_at", value(11));
    if (with_order_number) r.add("order_number", value(12));
    return std::move(r).done();
}

Record get_shipment(store::Conn& conn, std::int64_t shipment_id) {
    SQLite::Statement q(conn, fmt::format("SELECT {} FROM shipments s LEFT JOIN orders o ON o.id = s.order_id"
                                          " WHERE s.id = ?",
                                          SHIPMENT_COLUMNS));
    q.bind(1, shipment_id);
    if (!q.executeStep()) throw ValidationError(fmt::format("Shipment {} not found.", shipment_id));
    return shipment_record(q, false);
}

bool shipment_exists(store::Conn& conn, std::int64_t shipment_id) {
    SQLite::Statement q(conn, "SELECT 1 FROM shipments WHERE id = ?");
    q.bind(1, shipment_id);
    return q.executeStep();
}

}  // namespace

// ---- customers -------------------------------------------------------------

Record list_customers(store::Conn& conn, const std::optional<std::string>& search) {
    // The LEFT JOIN keeps customers with no orders. COUNT(o.id) then counts 0, and COALESCE turns
    // the empty sum into 0. The search matches anywhere within name, email or phone. Columns 13
    // and 14 are COUNT_COLUMNS, placed after the 13 customer columns.
    const bool filtered = search && !search->empty();
    SQLite::Statement q(conn, fmt::format("SELECT {}, {} FROM customers c LEFT JOIN orders o ON o.customer_id = c.id"
                                          " WHERE ?1 = 0 OR c.name LIKE ?2 ESCAPE '\\' OR c.email LIKE ?2 ESCAPE '\\'"
                                          " OR c.phone LIKE ?2 ESCAPE '\\'"
                                          " GROUP BY c.id ORDER BY c.name, c.id",
                                          CUSTOMER_COLUMNS, COUNT_COLUMNS));
    q.bind(1, filtered ? 1 : 0);
    // ?2 is bound even without a search because the statement names it. With ?1 = 0, the WHERE
    // holds for every row whatever ?2 is.
    q.bind(2, filtered ? "%" + like_literal(*search) + "%" : std::string());
    Record out = Record::array();
    while (q.executeStep()) {
        base::RecordBuilder r = customer_record(q, 3);
        add_lifetime(r, q.getColumn(13).getInt64(), q.getColumn(14).getInt64());
        out.push_back(std::move(r).done());
    }
    return out;
}

// Totals in C++ with the same exclusion that COUNT_COLUMNS uses in SQL. order_count still counts
// every order. For example, one order of 5000 cents and one refunded order of 2000 cents give a
// count of 2 and a lifetime of 5000.
Record customer_order_history(store::Conn& conn, std::int64_t customer_id) {
    SQLite::Statement q(conn,
                        "SELECT id, order_number, order_date, channel, status, total_cents FROM orders"
                        " WHERE customer_id = ? ORDER BY order_date DESC, id DESC");
    q.bind(1, customer_id);
    Record orders = Record::array();
    std::int64_t lifetime = 0;
    while (q.executeStep()) {
        const auto value = [&q](int i) { return store::column_value(q.getColumn(i)); };
        const std::string status = q.getColumn(4).getString();
        const std::int64_t total = q.getColumn(5).getInt64();
        if (status != "refunded" && status != "cancelled") lifetime += total;
        base::RecordBuilder r(7);
        r.add("id", value(0))
            .add("order_number", value(1))
            .add("order_date", value(2))
            .add("channel", value(3))
            .add("status", value(4))
            .add("total_cents", total)
            .add("total", base::cents_to_money(total));
        orders.push_back(std::move(r).done());
    }
    const auto count = static_cast<std::int64_t>(orders.size());
    base::RecordBuilder r(4);
    r.add("orders", std::move(orders));
    add_lifetime(r, count, lifetime);
    return std::move(r).done();
}

Record get_customer(store::Conn& conn, std::int64_t customer_id) {
    SQLite::Statement q(conn, fmt::format("SELECT {} FROM customers c WHERE c.id = ?", CUSTOMER_COLUMNS));
    q.bind(1, customer_id);
    if (!q.executeStep()) throw ValidationError(fmt::format("Customer {} not found.", customer_id));
    base::RecordBuilder r = customer_record(q, 4);
    Record history = customer_order_history(conn, customer_id);
    // Moves the history's keys into the customer record: orders, order_count, lifetime_cents and
    // lifetime_value.
    for (auto& [key, value] : history.items()) r.add(key, std::move(value));
    return std::move(r).done();
}

Record create_customer(store::Conn& conn, const CustomerFields& fields) {
    // Settled before the write, so a missing name opens nothing. This write takes no snapshot.
    const SettledCustomer s = settle_new_customer(fields);
    store::Write write(conn);
    const std::string now = base::now_iso();
    SQLite::Statement ins(conn,
                          "INSERT INTO customers (name, email, phone, address_line1, address_line2, city, state, zip,"
                          " country, notes, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    bind_customer(ins, s);
    ins.bind(11, now);
    ins.bind(12, now);
    ins.exec();
    // Read back inside the write, before commit, so the record returned is the one just inserted.
    Record out = get_customer(conn, conn.getLastInsertRowid());
    write.commit();
    return out;
}

Record update_customer(store::Conn& conn, std::int64_t customer_id, const CustomerFields& fields) {
    if (customer_id <= 0) throw ValidationError("Valid customer_id is required.");
    // The first check refuses a missing customer before a snapshot is taken. The second, under the
    // lock, rereads the row in case it was deleted meanwhile, and the changes are applied to that
    // fresh row.
    stored_customer_or_refuse(conn, customer_id);
    store::Write write(conn, store::Snapshot::Take);
    const SettledCustomer s = settle_update(stored_customer_or_refuse(conn, customer_id), fields);
    SQLite::Statement q(conn,
                        "UPDATE customers SET name = ?1, email = ?2, phone = ?3, address_line1 = ?4,"
                        " address_line2 = ?5, city = ?6, state = ?7, zip = ?8, country = ?9, notes = ?10,"
                        " updated_at = ?11 WHERE id = ?12");
    bind_customer(q, s);
    q.bind(11, base::now_iso());
    q.bind(12, customer_id);
    q.exec();
    Record out = get_customer(conn, customer_id);
    write.commit();
    return out;
}

Record delete_customer(store::Conn& conn, std::int64_t customer_id) {
    if (customer_id <= 0) throw ValidationError("Valid customer_id is required.");
    stored_customer_or_refuse(conn, customer_id);
    store::Write write(conn, store::Snapshot::Take);
    // The name is read under the lock, before the delete, for the response.
    const SettledCustomer s = stored_customer_or_refuse(conn, customer_id);
    // Unlinked explicitly rather than left to the foreign key, so the orders
    // keep their data even on a connection without foreign keys.
    SQLite::Statement unlink(conn, "UPDATE orders SET customer_id = NULL WHERE customer_id = ?");
    unlink.bind(1, customer_id);
    unlink.exec();
    SQLite::Statement del(conn, "DELETE FROM customers WHERE id = ?");
    del.bind(1, customer_id);
    del.exec();
    write.commit();
    return Record{{"deleted", true}, {"name", s.name}};
}

Record search_customers_typeahead(store::Conn& conn, std::string_view q) {
    const std::string prefix = base::trim(q);
    Record out = Record::array();
    // A blank query returns an empty array without touching the store. Matching is by prefix only:
    // there is no leading wildcard. At most 10 rows come back, and a NULL email or state becomes
    // "".
    if (prefix.empty()) return out;
    SQLite::Statement s(conn,
                        "SELECT id, name, email, state FROM customers"
                        " WHERE name LIKE ?1 ESCAPE '\\' OR email LIKE ?1 ESCAPE '\\' ORDER BY name, id LIMIT 10");
    s.bind(1, like_literal(prefix) + "%");
    while (s.executeStep()) {
        base::RecordBuilder r(4);
        r.add("id", s.getColumn(0).getInt64())
            .add("name", s.getColumn(1).getString())
            .add("email", store::optional_text(s.getColumn(2)).value_or(""))
            .add("state", store::optional_text(s.getColumn(3)).value_or(""));
        out.push_back(std::move(r).done());
    }
    return out;
}

Record link_order_to_customer(store::Conn& conn, std::int64_t order_id, std::optional<std::int64_t> customer_id) {
    if (order_id <= 0) throw ValidationError("Valid order_id is required.");
    // A customer_id of 0 is treated like nullopt, which unlinks the order by writing NULL.
    if (customer_id == 0) customer_id.reset();
    store::Write write(conn);
    // Both existence checks run under the write lock, in the same write as the update.
    if (!order_number_of(conn, order_id)) throw ValidationError(fmt::format("Order {} not found.", order_id));
    if (customer_id && !customer_exists(conn, *customer_id))
        throw ValidationError(fmt::format("Customer {} not found.", *customer_id));
    SQLite::Statement q(conn, "UPDATE orders SET customer_id = ? WHERE id = ?");
    store::bind_value(q, 1, customer_id);
    q.bind(2, order_id);
    q.exec();
    write.commit();
    return Record{{"ok", true}, {"order_id", order_id}, {"customer_id", customer_id ? Record(*customer_id) : Record()}};
}

// ---- shipments -------------------------------------------------------------

std::optional<std::string> detect_carrier(std::string_view tracking_number) {
    // The number is trimmed, and the first matching shape in carrier_shapes decides the carrier.
    const std::string number = base::trim(tracking_number);
    for (const auto& shape : carrier_shapes())
        if (std::regex_match(number, shape.pattern)) return std::string(shape.carrier);
    return std::nullopt;
}

std::optional<std::string> tracking_url(std::string_view carrier, std::string_view tracking_number) {
    const std::string number = base::trim(tracking_number);
    if (number.empty()) return std::nullopt;
    // The stored carrier is preferred. One with no page, such as an empty carrier, falls back to
    // detection from the number. For example, an empty carrier with a number of "1Z" plus 16
    // characters gets the UPS page, and "pirateship" gets the USPS page.
    auto page = tracking_page(base::lower(base::trim(carrier)));
    if (!page) {
        if (auto detected = detect_carrier(number)) page = tracking_page(*detected);
    }
    if (!page) return std::nullopt;
    return std::string(*page) + query_value(number);
}

Record create_shipment(store::Conn& conn, const NewShipment& shipment) {
    // The first settle refuses bad input before any snapshot. Its result is discarded, because it
    // may be stale once the lock is held.
    settle_shipment(conn, shipment);
    store::Write write(conn, store::Snapshot::Take);
    // Again under the write lock: the order may have been deleted meanwhile.
    const SettledShipment s = settle_shipment(conn, shipment);
    SQLite::Statement ins(conn,
                          "INSERT INTO shipments (order_id, ship_date, carrier, service, tracking_number, weight_oz,"
                          " postage_cents, dimensions, notes, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    ins.bind(1, shipment.order_id);
    ins.bind(2, s.ship_date);
    ins.bind(3, s.carrier);
    store::bind_value(ins, 4, base::trimmed_or_none(shipment.service));
    store::bind_value(ins, 5, base::trimmed_or_none(shipment.tracking_number));
    if (shipment.weight_oz)
        ins.bind(6, *shipment.weight_oz);
    else
        ins.bind(6);
    ins.bind(7, s.postage_cents);
    store::bind_value(ins, 8, base::trimmed_or_none(shipment.dimensions));
    store::bind_value(ins, 9, base::trimmed_or_none(shipment.notes));
    ins.bind(10, base::now_iso());
    ins.exec();
    const std::int64_t shipment_id = conn.getLastInsertRowid();

    // Debits the postage account and credits the payment account by the same amount. The entry's
    // source_id is the new shipment's id, and postage_txn_id links back to the entry. Both are
    // written before the single commit.
    if (shipment.post_expense) {
        const std::int64_t txn_id = ledger::create_transaction_with_postings(
            conn, {.txn_date = s.ship_date,
                   .description = "Postage — " + s.order_number,
                   .reference_id = s.order_number,
                   .source_module = "shipments",
                   .source_id = shipment_id,
                   .postings = {
                       {.account_id = s.postage_account, .amount_cents = s.postage_cents, .memo = s.order_number},
                       {.account_id = s.payment_account, .amount_cents = -s.postage_cents, .memo = s.order_number}}});
        SQLite::Statement link(conn, "UPDATE shipments SET postage_txn_id = ? WHERE id = ?");
        link.bind(1, txn_id);
        link.bind(2, shipment_id);
        link.exec();
    }
    Record out = get_shipment(conn, shipment_id);
    write.commit();
    return out;
}

Record update_shipment(store::Conn& conn, std::int64_t shipment_id, const ShipmentUpdate& update) {
    if (shipment_id <= 0) throw ValidationError("Valid shipment_id is required.");
    const auto refuse_missing = [&] {
        if (!shipment_exists(conn, shipment_id))
            throw ValidationError(fmt::format("Shipment {} not found.", shipment_id));
    };
    refuse_missing();
    store::Write write(conn, store::Snapshot::Take);
    refuse_missing();
    const auto date = base::trimmed_or_none(update.ship_date);
    SQLite::Statement q(conn,
                        "UPDATE shipments SET tracking_number = COALESCE(?1, tracking_number),"
                        " service = COALESCE(?2, service), dimensions = COALESCE(?3, dimensions),"
                        " notes = COALESCE(?4, notes), weight_oz = CASE WHEN ?5 THEN ?6 ELSE weight_oz END,"
                        " ship_date = COALESCE(?7, ship_date) WHERE id = ?8");
    // COALESCE keeps the stored value when a text is absent or blank after trimming. These fields
    // therefore cannot be cleared: a tracking_number of "" leaves the old one in place.
    store::bind_value(q, 1, base::trimmed_or_none(update.tracking_number));
    store::bind_value(q, 2, base::trimmed_or_none(update.service));
    store::bind_value(q, 3, base::trimmed_or_none(update.dimensions));
    store::bind_value(q, 4, base::trimmed_or_none(update.notes));
    // weight_oz uses a separate present flag, so an explicit 0.0 is written rather than being read
    // as "not given".
    q.bind(5, update.weight_oz ? 1 : 0);
    q.bind(6, update.weight_oz.value_or(0.0));
    store::bind_value(q, 7, date ? std::optional<std::string>(base::date_only(*date)) : std::nullopt);
    q.bind(8, shipment_id);
    q.exec();
    Record out = get_shipment(conn, shipment_id);
    write.commit();
    return out;
}

Record list_shipments(store::Conn& conn, std::optional<std::int64_t> order_id, std::int64_t limit) {
    // A limit below 1 becomes 100. An order_id of 0 or none lists shipments from every order.
    if (limit < 1) limit = 100;
    const bool one_order = order_id && *order_id != 0;
    SQLite::Statement q(conn, fmt::format("SELECT {} FROM shipments s LEFT JOIN orders o ON o.id = s.order_id"
                                          " WHERE ?1 = 0 OR s.order_id = ?2"
                                          " ORDER BY s.ship_date DESC, s.id DESC LIMIT ?3",
                                          SHIPMENT_COLUMNS));
    q.bind(1, one_order ? 1 : 0);
    q.bind(2, order_id.value_or(0));
    // In SQLite, LIMIT -1 means no limit. order_number is left out of single-order rows because
    // the caller already named the order.
    q.bind(3, one_order ? std::int64_t{-1} : limit);  // one order's shipments are all listed
    Record out = Record::array();
    while (q.executeStep()) out.push_back(shipment_record(q, !one_order));
    return out;
}

}  // namespace pellix::customers
