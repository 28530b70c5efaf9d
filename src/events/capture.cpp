/*
 * Builds the load pack an event takes out (sellable catalogue, tax rate, location) and imports the
 * results pack that comes back. Import reads the envelope, takes a process-wide lock, and answers
 * a pack_id already in event_import_log with its stored summary. Otherwise it reads the contents,
 * collects what the event already has booked, and checks stock demand before any write. It then
 * writes each day's sales, each day's comps, each trip and each cash-out on its own, skipping what
 * is booked, and logs the pack only when no piece failed. Settlement compares the expected deposit
 * (cash sales less cash expenses) with the real one and posts only the part of the variance not
 * already in Over & Short.
 */
#include "events/capture.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "base/dates.h"
#include "base/decimal.h"
#include "base/errors.h"
#include "base/input.h"
#include "base/money.h"
#include "base/text.h"
#include "compliance/mileage.h"
#include "events/events.h"
#include "expenses/expenses.h"
#include "ledger/accounting.h"
#include "ledger/constants.h"
#include "orders/orders.h"
#include "products/products.h"
#include "store/row.h"

namespace pellix::events {

namespace {

using base::ValidationError;

// pack_id is UNIQUE, so the INSERT OR IGNORE in import_event_results adds nothing for a pack
// already logged. summary holds the JSON answer that is returned again on a resend.
constexpr std::string_view CAPTURE_SCHEMA_SQL = R"sql(
CREATE TABLE IF NOT EXISTS event_import_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    pack_id TEXT NOT NULL UNIQUE,
    event_id INTEGER NOT NULL,
    summary TEXT,
    imported_at TEXT NOT NULL
);
)sql";

constexpr std::string_view ACCT_CASH_OVER_SHORT = "Expenses:Cash Over & Short";
// settled_so_far finds earlier settlements by this tag and the event id. A changed tag would hide
// them, and the full variance would be posted again.
constexpr std::string_view SETTLEMENT_SOURCE = "event_settlement";
// booked_for matches orders whose notes start with this text. Changing it would stop earlier
// imports being recognised, and their days would be sold again.
constexpr std::string_view SALES_NOTES = "Cash event sales";
// Used as the vendor when a cash-out has no note, and as the description when it has neither a
// note nor a category.
constexpr std::string_view CASH_OUT_DEFAULT = "Event cash purchase";
constexpr std::string_view CASH_OUT_NOTES = "Imported from event capture — attach receipt.";
constexpr std::string_view NEXT_STEP =
    "Reconcile the bank deposit in the Reconcile queue as a transfer from Assets:Cash to move it from the drawer "
    "to the bank.";

// A rate in millionths of a percent: 6 % is 6,000,000, so that tax and the
// net of an inclusive price are computed exactly in integers.
constexpr std::int64_t PERCENT_SCALE = 1'000'000;
// Example: at 6 % (6,000,000), an inclusive price nets to price × 100,000,000 / 106,000,000.
constexpr std::int64_t WHOLE = 100 * PERCENT_SCALE;  // 100 %

// num / den (den > 0) to the nearest whole number, an exact half to the even one.
std::int64_t divide_half_even(__int128 num, __int128 den) {
    // Rounding is done on the magnitude and the sign restored afterwards, so -2.5 goes to -2 just
    // as 2.5 goes to 2.
    const bool negative = num < 0;
    if (negative) num = -num;
    // Callers pass WHOLE, or WHOLE plus a rate that read_envelope has checked is not negative, so
    // den is always positive.
    __int128 q = num / den;
    const __int128 r = num % den;
    // Example 7/2: q is 3 and r is 1, so 2r equals den and q is odd, giving 4. For 5/2, q is 2,
    // which is even, so it stays 2.
    if (2 * r > den || (2 * r == den && q % 2 == 1)) ++q;
    return static_cast<std::int64_t>(negative ? -q : q);
}

// ---- reading the pack --------------------------------------------------------

const Record& member(const Record& object, std::string_view key) {
    // A shared null answers a missing key or a non-object. Lookups can then be chained, as in
    // member(member(pack, "tax"), "mode"), without checks in between.
    static const Record none;
    if (!object.is_object()) return none;
    const auto it = object.find(std::string(key));
    return it == object.end() ? none : *it;
}

// A list of the pack: missing or null counts as empty.
const Record& list_of(const Record& object, std::string_view key) {
    static const Record empty = Record::array();
    const Record& value = member(object, key);
    if (value.is_null()) return empty;
    // The key is printed as given, e.g. "days must be a list."
    if (!value.is_array()) throw ValidationError(fmt::format("{} must be a list.", key));
    return value;
}

// date_only of the value (empty is today); refused when that is not a real day.
std::string date_of(const Record& value) {
    const std::string date = base::date_only(base::trim(base::text_of(value)));
    if (!base::is_iso_date(date)) throw ValidationError("date must be a date (YYYY-MM-DD).");
    return date;
}

std::optional<base::Decimal> decimal_of(const Record& value) {
    // A number goes to the decimal parser through its JSON text, so the rate is read from that
    // text instead of being used as a double.
    if (value.is_number()) return base::parse_decimal(value.dump());
    if (value.is_string()) return base::parse_decimal(base::trim(value.get<std::string>()));
    // Booleans, objects and arrays give nullopt, which read_envelope reports as "rate_pct must be
    // a number."
    return std::nullopt;
}

// Inclusive: prices already include tax and the net is backed out. Add: tax is charged on the
// taxable gross. None: no tax.
enum class TaxMode { Inclusive, Add, None };

// Money is in cents. taxable stays true unless the pack marks the line otherwise.
struct Sale {
    std::int64_t product_id = 0;
    std::int64_t qty = 0;
    std::int64_t price_cents = 0;
    bool taxable = true;
};

struct Comp {
    std::int64_t product_id = 0;
    std::int64_t qty = 0;
    std::optional<std::string> reason = {};
};

// Sales and comps of a day are de-duplicated separately, each by the day's date.
struct Day {
    std::string date = {};
    std::vector<Sale> sales = {};
    std::vector<Comp> comps = {};
};

// miles carries exact digits and a double value. The value, rounded to one place, is part of the
// key that recognises a trip already logged.
struct Trip {
    std::string date = {};
    compliance::Number miles = {};  // doubled for a round trip
    std::string destination = {};
    std::string purpose = {};
    std::optional<std::string> notes = {};
};

struct CashOut {
    std::string date = {};
    std::int64_t amount_cents = 0;
    std::string category = {};
    std::optional<std::string> note = {};
};

// read_envelope fills pack_id, event_id, mode and rate; read_contents fills the three lists later.
struct Pack {
    std::string pack_id = {};
    std::int64_t event_id = 0;
    TaxMode mode = TaxMode::Inclusive;
    std::int64_t rate = 0;  // millionths of a percent
    std::vector<Day> days = {};
    std::vector<Trip> trips = {};
    std::vector<CashOut> cash_outs = {};
};

// The envelope, in the order its refusals are checked.
Pack read_envelope(const Record& pack) {
    // The checks run in this order: pack_type first, then pack_id, then event_id, then the tax
    // rate.
    if (!pack.is_object() || member(pack, "pack_type") != "event_results")
        throw ValidationError("Not an event_results pack.");
    Pack out;
    out.pack_id = base::trim(base::text_of(member(pack, "pack_id")));
    if (out.pack_id.empty())
        throw ValidationError("Results pack is missing a pack_id (needed to prevent double-import).");
    out.event_id = base::whole_number(member(pack, "event_id"), "event_id");
    // A zero event_id is refused as missing.
    if (out.event_id == 0) throw ValidationError("Results pack is missing event_id.");
    const Record& tax = member(pack, "tax");
    const std::string mode = base::lower(base::trim(base::text_of(member(tax, "mode"))));
    // Empty or "inclusive" selects Inclusive, and "add" selects Add. Any other text, a misspelling
    // included, selects None.
    out.mode = mode.empty() || mode == "inclusive" ? TaxMode::Inclusive : mode == "add" ? TaxMode::Add : TaxMode::None;
    const Record& rate = member(tax, "rate_pct");
    if (!base::is_blank(rate)) {
        const auto d = decimal_of(rate);
        // The rate is kept to six decimals, rounded half-even. For example, "6.25" becomes
        // 6,250,000. Text that will not parse, or a value that will not scale, gives nullopt.
        const auto scaled = d ? base::scaled_round(*d, 6, base::Rounding::HalfEven, 15) : std::nullopt;
        if (!scaled) throw ValidationError("rate_pct must be a number.");
        if (*scaled < 0) throw ValidationError("rate_pct cannot be negative.");
        out.rate = *scaled;
    }
    return out;
}

// The rest of the pack, every number and date checked.
void read_contents(const Record& pack, Pack& out) {
    // product_id and qty are not range-checked here. check_demand checks them, and only for the
    // days still to be imported.
    for (const Record& d : list_of(pack, "days")) {
        Day day{.date = date_of(member(d, "date"))};
        for (const Record& s : list_of(d, "sales")) {
            const Record& taxable = member(s, "taxable");
            day.sales.push_back({.product_id = base::whole_number(member(s, "product_id"), "product_id"),
                                 .qty = base::whole_number(member(s, "qty"), "qty"),
                                 .price_cents = base::whole_number(member(s, "price_cents"), "price_cents"),
                                 .taxable = taxable.is_null() || base::boolish(taxable) == 1});
        }
        for (const Record& c : list_of(d, "comps"))
            day.comps.push_back({.product_id = base::whole_number(member(c, "product_id"), "product_id"),
                                 .qty = base::whole_number(member(c, "qty"), "qty"),
                                 .reason = base::_optional_text(member(c, "reason"))});
        out.days.push_back(std::move(day));
    }
    for (const Record& t : list_of(pack, "mileage")) {
        Trip trip{.date = date_of(member(t, "date"))};
        // Missing miles become zero, with empty digits.
        trip.miles = compliance::number_member(member(t, "miles"), "miles")
                         .value_or(compliance::Number{.exact = {}, .value = 0});
        // The digits are doubled from the right, with a carry. Example "58": 8·2 = 16 pushes '6'
        // and carries 1; 5·2+1 = 11 pushes '1' and carries 1; the final carry pushes '1';
        // reversed, that gives "116".
        if (base::boolish(member(t, "is_round_trip")) == 1) {
            // Doubling the digits keeps the miles exact for the deductible.
            std::string& digits = trip.miles.exact.digits;
            std::string doubled;
            int carry = 0;
            for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
                const int v = (*it - '0') * 2 + carry;
                doubled.push_back(static_cast<char>('0' + v % 10));
                carry = v / 10;
            }
            if (carry) doubled.push_back('1');
            digits.assign(doubled.rbegin(), doubled.rend());
            // The double is doubled as well, so the de-duplication key in import_event_results
            // uses the round-trip miles.
            trip.miles.value *= 2;
        }
        // These defaults take part in the trip key, so a destination left out again on a resend
        // still matches "Event".
        trip.destination = base::_optional_text(member(t, "destination")).value_or("Event");
        trip.purpose = base::_optional_text(member(t, "purpose")).value_or("Event / vendor table");
        trip.notes = base::_optional_text(member(t, "notes"));
        out.trips.push_back(std::move(trip));
    }
    for (const Record& c : list_of(pack, "cash_out"))
        out.cash_outs.push_back({.date = date_of(member(c, "date")),
                                 .amount_cents = base::whole_number(member(c, "amount_cents"), "amount_cents"),
                                 .category = base::trim(base::text_of(member(c, "category"))),
                                 .note = base::_optional_text(member(c, "note"))});
}

// ---- what is already in the books ------------------------------------------

using TripKey = std::tuple<std::string, std::string, double>;

// Read once, before any write. import_event_results skips every piece found here, and check_demand
// leaves booked days out of the stock demand.
struct Booked {
    std::set<std::string> sales_days;
    std::set<std::string> comp_days;
    std::set<TripKey> trips;
    std::set<std::pair<std::string, std::int64_t>> cash_outs;
};

Booked booked_for(store::Conn& conn, std::int64_t event_id) {
    Booked b;
    // Only this event's sales count: another event on the same day has its
    // own orders, and must not hide this one's.
    SQLite::Statement sales(conn,
                            "SELECT DISTINCT es.sale_date FROM event_sales es JOIN orders o ON o.id = es.order_id"
                            " WHERE es.event_id = ? AND o.channel = 'in_person' AND o.payment_method = 'cash'"
                            " AND substr(o.notes, 1, length(?)) = ?");
    sales.bind(1, event_id);
    sales.bind(2, std::string(SALES_NOTES));
    sales.bind(3, std::string(SALES_NOTES));
    while (sales.executeStep()) b.sales_days.insert(sales.getColumn(0).getString());
    // Comps are found by the same "event:{id}" reference that import_comps writes. The first ten
    // characters of movement_date give the day.
    SQLite::Statement comps(conn,
                            "SELECT DISTINCT substr(movement_date, 1, 10) FROM inventory_movements"
                            " WHERE movement_type = 'giveaway' AND reference = ?");
    comps.bind(1, fmt::format("event:{}", event_id));
    while (comps.executeStep()) b.comp_days.insert(comps.getColumn(0).getString());
    SQLite::Statement trips(conn, "SELECT trip_date, end_location, miles FROM mileage_logs WHERE event_id = ?");
    trips.bind(1, event_id);
    while (trips.executeStep())
        b.trips.emplace(trips.getColumn(0).getString(), base::trim(trips.getColumn(1).getString()),
                        base::round_places(trips.getColumn(2).getDouble(), 1));
    // Cash-outs are keyed by date and amount alone. A later pack's cash-out with the same day and
    // amount is skipped, whatever its category.
    SQLite::Statement cash(conn, "SELECT expense_date, amount_cents FROM event_expenses WHERE event_id = ?");
    cash.bind(1, event_id);
    while (cash.executeStep()) b.cash_outs.emplace(cash.getColumn(0).getString(), cash.getColumn(1).getInt64());
    return b;
}

// Refuses the pack when a sale or comp still to import is malformed, or
// when what it takes of a product is missing, archived or beyond on-hand.
void check_demand(store::Conn& conn, const Pack& pack, const Booked& booked) {
    // Sales and comps add up per product, so the check covers the whole pack's draw on each
    // product.
    std::map<std::int64_t, std::int64_t> demand;
    for (const Day& day : pack.days) {
        if (!booked.sales_days.contains(day.date))
            for (const Sale& s : day.sales) {
                // Lines of days already booked are neither validated nor counted, because they
                // will not be written again.
                if (s.product_id <= 0 || s.qty <= 0)
                    throw ValidationError("Each sale needs a product_id and positive qty.");
                demand[s.product_id] += s.qty;
            }
        if (!booked.comp_days.contains(day.date))
            for (const Comp& c : day.comps) {
                if (c.product_id <= 0 || c.qty <= 0)
                    throw ValidationError("Each comp needs a product_id and positive qty.");
                demand[c.product_id] += c.qty;
            }
    }
    // Prepared once and reset for each product.
    SQLite::Statement q(conn, "SELECT sku, is_active, starting_qty FROM products WHERE id = ?");
    for (const auto& [product_id, quantity] : demand) {
        q.reset();
        q.bind(1, product_id);
        if (!q.executeStep())
            throw ValidationError(fmt::format("Product id {} from the pack was not found.", product_id));
        const std::string sku = q.getColumn(0).getString();
        if (q.getColumn(1).getInt64() == 0)
            throw ValidationError(fmt::format("Product {} is archived — can't import sales for it.", sku));
        const std::int64_t on_hand = products::product_on_hand(conn, product_id, q.getColumn(2).getInt64());
        // Example: 3 sold and 2 comped of a product with 4 on hand makes a demand of 5. That is
        // more than 4, so the whole pack is refused before anything is written.
        if (quantity > on_hand)
            throw ValidationError(fmt::format(
                "Pack sells/comps {} of {} but only {} on hand. Fix inventory or the pack.", quantity, sku, on_hand));
    }
}

// ---- writing the pieces --------------------------------------------------------

struct Summary {
    // Each piece's outcome is gathered here. A ValidationError becomes a line in errors rather
    // than stopping the pieces after it.
    Record orders = Record::array();
    std::int64_t comps_units = 0;
    std::int64_t mileage_entries = 0;
    std::int64_t cash_out_entries = 0;
    std::int64_t cash_sales_cents = 0;
    std::int64_t tax_collected_cents = 0;
    Record skipped = Record::array();
    Record errors = Record::array();
};

// The day's order and its event sale, in one write: an order without its
// event sale would not be recognised as imported, and a resend would sell
// the day a second time.
void import_sales(store::Conn& conn, const Pack& pack, const Day& day, Summary& out) {
    // subtotal sums the net unit prices times qty, gross_total sums the pack prices times qty, and
    // taxable_gross counts only the taxable lines.
    std::int64_t subtotal = 0, gross_total = 0, taxable_gross = 0;
    orders::NewOrder order{.channel = "in_person",
                           .customer_name = "In-person (event)",
                           .payment_method = "cash",
                           .order_date = day.date,
                           .notes = fmt::format("{} {}", SALES_NOTES, day.date),
                           .inside_callers_write = true};
    for (const Sale& s : day.sales) {
        const std::int64_t gross = s.price_cents * s.qty;
        std::int64_t unit_net = s.price_cents;
        if (pack.mode == TaxMode::Inclusive && s.taxable && s.price_cents > 0)
            unit_net = divide_half_even(static_cast<__int128>(s.price_cents) * WHOLE, WHOLE + pack.rate);
        subtotal += unit_net * s.qty;
        gross_total += gross;
        if (s.taxable) taxable_gross += gross;
        order.items.push_back({.product_id = s.product_id, .quantity = s.qty, .unit_price_cents = unit_net});
    }
    std::int64_t tax = 0;
    // Inclusive tax is whatever the net prices left out of the gross, so each unit's rounding
    // lands in the tax. Example: two at 500 give a gross of 1000 and a net of 944, so the tax is
    // 56. Untaxable lines have equal gross and net and add nothing.
    if (pack.mode == TaxMode::Inclusive) tax = gross_total - subtotal;
    // Add keeps the prices and charges tax on the taxable gross: 2500 at 6 % is 150. None leaves
    // the tax at 0.
    if (pack.mode == TaxMode::Add) tax = divide_half_even(static_cast<__int128>(taxable_gross) * pack.rate, WHOLE);
    order.is_taxable = tax > 0;
    // The order is marked taxable only when the tax is positive, and a negative tax is recorded as
    // 0.
    order.sales_tax_cents = std::max<std::int64_t>(tax, 0);
    try {
        store::Write write(conn, store::Snapshot::Take);
        const Record created = orders::create_order(conn, order);
        const std::int64_t order_id = created["id"].get<std::int64_t>();
        add_event_sale(conn, pack.event_id,
                       {.amount_cents = created["subtotal_cents"].get<std::int64_t>() -
                                        created["discount_cents"].get<std::int64_t>(),
                        .tax_cents = created["sales_tax_cents"].get<std::int64_t>(),
                        .sale_date = day.date,
                        .channel = "cash",
                        .order_id = order_id,
                        .notes = order.notes});
        // Reached only once both the order and the event sale are written. A ValidationError
        // before this point skips the commit and the totals below.
        write.commit();
        const std::int64_t total = created["total_cents"].get<std::int64_t>();
        out.orders.push_back(Record{{"id", order_id},
                                    {"order_number", created["order_number"]},
                                    {"date", day.date},
                                    {"total", base::cents_to_money(total)}});
        // Totals include tax and count only committed days.
        out.cash_sales_cents += total;
        out.tax_collected_cents += created["sales_tax_cents"].get<std::int64_t>();
    } catch (const ValidationError& e) {
        out.errors.push_back(fmt::format("Order for {}: {}", day.date, e.what()));
    }
}

// The day's comps in one write: the day counts as imported once any comp of
// it is in the books, so a day half written could never be completed.
void import_comps(store::Conn& conn, const Pack& pack, const Day& day, Summary& out) {
    try {
        store::Write write(conn, store::Snapshot::Take);
        std::int64_t units = 0;
        for (const Comp& c : day.comps) {
            products::create_movement(conn, {.product_id = c.product_id,
                                             .movement_type = "giveaway",
                                             .quantity = c.qty,
                                             .movement_date = day.date,
                                             .reference = fmt::format("event:{}", pack.event_id),
                                             .reason = "Event comp / giveaway",
                                             .notes = c.reason});
            units += c.qty;
        }
        write.commit();
        // Units are counted only after the commit.
        out.comps_units += units;
    } catch (const ValidationError& e) {
        out.errors.push_back(fmt::format("Comp on {}: {}", day.date, e.what()));
    }
}

// A single insert, so no write of its own is opened around it.
void import_trip(store::Conn& conn, const Pack& pack, const Trip& trip, Summary& out) {
    try {
        compliance::create_mileage_log(conn, {.trip_date = trip.date,
                                              .event_id = pack.event_id,
                                              .end_location = trip.destination,
                                              .business_purpose = trip.purpose,
                                              .miles = trip.miles,
                                              .notes = trip.notes});
        ++out.mileage_entries;
    } catch (const ValidationError& e) {
        out.errors.push_back(fmt::format("Mileage: {}", e.what()));
    }
}

// The first active expense account named as the category, or
// "Expenses:{category}", or "Expenses:Uncategorized", else the one with the
// lowest code.
std::int64_t expense_account_for(store::Conn& conn, const std::string& category) {
    // Prepared once and reset for each candidate. Example: category "Supplies" tries "Supplies",
    // then "Expenses:Supplies", then the uncategorized account. An empty category tries "" and
    // "Expenses:".
    SQLite::Statement named(conn,
                            "SELECT id FROM accounts WHERE account_type = 'expense' AND is_active = 1 AND name = ?");
    for (const std::string& name : {category, "Expenses:" + category, std::string(ledger::ACCT_UNCATEGORIZED)}) {
        named.reset();
        named.bind(1, name);
        if (named.executeStep()) return named.getColumn(0).getInt64();
    }
    SQLite::Statement lowest(conn,
                             "SELECT id FROM accounts WHERE account_type = 'expense' AND is_active = 1"
                             " ORDER BY code LIMIT 1");
    // With no active expense account at all, the ValidationError becomes an error line in
    // import_cash_out.
    if (lowest.executeStep()) return lowest.getColumn(0).getInt64();
    throw ValidationError("No expense account available.");
}

// The expense and its event expense in one write, for the reason the sales
// are: the event expense is what a resend recognises.
void import_cash_out(store::Conn& conn, const Pack& pack, const CashOut& c, Summary& out) {
    try {
        // The account is chosen before the write is opened.
        const std::int64_t account_id = expense_account_for(conn, c.category);
        const std::string vendor = c.note.value_or(std::string(CASH_OUT_DEFAULT));
        const std::string description = c.note                ? *c.note
                                        : !c.category.empty() ? c.category
                                                              : std::string(CASH_OUT_DEFAULT);
        store::Write write(conn, store::Snapshot::Take);
        const Record created = expenses::create_expense(conn, {.expense_date = c.date,
                                                               .vendor = vendor,
                                                               .description = description,
                                                               .account_id = account_id,
                                                               .amount_cents = c.amount_cents,
                                                               .payment_method = "cash"});
        add_event_expense(conn, pack.event_id,
                          {.amount_cents = c.amount_cents,
                           .expense_date = c.date,
                           .expense_type = "other",
                           .vendor = vendor,
                           .expense_id = created["expense"]["id"].get<std::int64_t>(),
                           .notes = std::string(CASH_OUT_NOTES)});
        write.commit();
        ++out.cash_out_entries;
    } catch (const ValidationError& e) {
        out.errors.push_back(fmt::format("Cash-out ({}): {}", c.category, e.what()));
    }
}

// orders, skipped and errors are moved out of s, so s must not be read afterwards. The size of
// orders is read before the list itself is added. The 13 equals the number of add calls below.
Record summary_record(const Pack& pack, Summary& s) {
    base::RecordBuilder r(13);
    // ok is false when any piece failed. Skipped pieces do not affect it.
    r.add("ok", s.errors.empty())
        .add("event_id", pack.event_id)
        .add("pack_id", pack.pack_id)
        .add("orders_created", s.orders.size())
        .add("orders", std::move(s.orders))
        .add("comps_units", s.comps_units)
        .add("mileage_entries", s.mileage_entries)
        .add("cash_out_entries", s.cash_out_entries)
        .add("cash_sales", base::cents_to_money(s.cash_sales_cents))
        .add("cash_sales_cents", s.cash_sales_cents)
        .add("tax_collected", base::cents_to_money(s.tax_collected_cents))
        .add("skipped", std::move(s.skipped))
        .add("errors", std::move(s.errors));
    return std::move(r).done();
}

// The stored summary of a logged pack, or nullopt.
std::optional<Record> logged_summary(store::Conn& conn, const std::string& pack_id) {
    SQLite::Statement q(conn, "SELECT summary FROM event_import_log WHERE pack_id = ?");
    q.bind(1, pack_id);
    if (!q.executeStep()) return std::nullopt;
    // A null summary is read as "{}", and any non-object is replaced by an empty object, so the
    // caller can always set keys on it.
    Record summary = base::parse_json(store::optional_text(q.getColumn(0)).value_or("{}"));
    if (!summary.is_object()) summary = Record::object();
    return summary;
}

// One import at a time in the process: the log is what keeps a pack from
// being imported twice, and it is written last.
std::mutex import_mutex;

// The total posted to Over & Short by all earlier settlements of this event: positive for net
// short, negative for net over, and 0 when there are none.
std::int64_t settled_so_far(store::Conn& conn, std::int64_t event_id, std::int64_t over_short_id) {
    SQLite::Statement q(conn,
                        "SELECT COALESCE(SUM(p.amount_cents), 0) FROM postings p"
                        " JOIN transactions t ON t.id = p.transaction_id"
                        " WHERE t.source_module = ? AND t.source_id = ? AND p.account_id = ?");
    q.bind(1, std::string(SETTLEMENT_SOURCE));
    q.bind(2, event_id);
    q.bind(3, over_short_id);
    q.executeStep();
    return q.getColumn(0).getInt64();
}

}  // namespace

// Must have run before import_event_results, which reads event_import_log first.
void ensure_event_capture_schema(store::Conn& conn) { conn.exec(std::string(CAPTURE_SCHEMA_SQL)); }

Record build_event_load_pack(store::Conn& conn, std::int64_t event_id) {
    SQLite::Statement ev(conn, "SELECT id, name, start_date, venue, city, state FROM events WHERE id = ?");
    ev.bind(1, event_id);
    if (!ev.executeStep()) throw ValidationError("Event not found.");
    std::string location;
    // Columns 3 to 5 (venue, city, state) are joined with ", ", and empty ones are left out.
    // Example: no venue, "Springfield" and "IL" gives "Springfield, IL".
    for (int i = 3; i <= 5; ++i) {
        const std::string part = store::optional_text(ev.getColumn(i)).value_or("");
        if (part.empty()) continue;
        location += (location.empty() ? "" : ", ") + part;
    }
    const std::string state = store::optional_text(ev.getColumn(5)).value_or("");

    double rate_pct = 0;
    // The setting is read as a decimal, rounded half-up to four places, then turned into a double:
    // "6.25" gives 62500 and then 6.25. A missing or unparsable setting leaves 0.
    const auto setting = base::parse_decimal(base::trim(store::get_setting(conn, "sales_tax_rate").value_or("")));
    if (const auto scaled = setting ? base::scaled_round(*setting, 4, base::Rounding::HalfUp, 15) : std::nullopt)
        rate_pct = static_cast<double>(*scaled) / 10000.0;

    // The catalogue with on-hand as products computes it.
    Record products = products::list_products(conn, products::ProductFilter::ActiveOnly);
    std::vector<const Record*> sellable;
    for (const Record& p : products)
        if (p["is_for_sale"].get<bool>() || p["is_promo_item"].get<bool>()) sellable.push_back(&p);
    // Sorted by name, then id, so the inventory order is the same every time.
    std::stable_sort(sellable.begin(), sellable.end(), [](const Record* a, const Record* b) {
        return std::make_pair((*a)["name"].get_ref<const std::string&>(), (*a)["id"].get<std::int64_t>()) <
               std::make_pair((*b)["name"].get_ref<const std::string&>(), (*b)["id"].get<std::int64_t>());
    });
    Record inventory = Record::array();
    for (const Record* p : sellable) {
        base::RecordBuilder r(8);
        r.add("product_id", (*p)["id"])
            .add("sku", (*p)["sku"])
            .add("name", (*p)["name"])
            .add("price_cents", base::money_to_cents((*p)["sale_price"]))
            .add("unit_cost_cents", base::money_to_cents((*p)["unit_cost"]))
            .add("taxable", (*p)["taxable"])
            .add("is_promo_item", (*p)["is_promo_item"])
            .add("on_hand", (*p)["on_hand"]);
        inventory.push_back(std::move(r).done());
    }

    // The load pack always declares inclusive pricing, whatever mode a results pack later uses.
    return Record{
        {"pack_type", "event_load"},
        {"schema_version", 1},
        {"generated_at", base::now_iso()},
        {"event", Record{{"id", ev.getColumn(0).getInt64()},
                         {"name", store::column_value(ev.getColumn(1))},
                         {"event_date", store::column_value(ev.getColumn(2))},
                         {"location", location}}},
        {"tax",
         Record{{"mode", "inclusive"}, {"rate_pct", rate_pct}, {"default_taxable", true}, {"home_state", state}}},
        {"inventory", std::move(inventory)}};
}

Record import_event_results(const Record& pack_json) {
    // The envelope is read before the lock is taken, so a malformed pack is refused without
    // waiting.
    Pack pack = read_envelope(pack_json);
    const std::lock_guard<std::mutex> one_at_a_time(import_mutex);
    auto conn = store::get_conn();
    // A logged pack gets back its stored summary, without its contents being read or checked
    // again.
    if (auto stored = logged_summary(conn, pack.pack_id)) {
        (*stored)["logged"] = true;
        (*stored)["already_imported"] = true;
        return *stored;
    }
    {
        SQLite::Statement q(conn, "SELECT 1 FROM events WHERE id = ?");
        q.bind(1, pack.event_id);
        if (!q.executeStep()) throw ValidationError("Event not found for this results pack.");
    }
    // Contents are read only after the log check and the event check.
    read_contents(pack_json, pack);
    const Booked booked = booked_for(conn, pack.event_id);
    // Throws before any write, so a stock or product problem refuses the whole pack.
    check_demand(conn, pack, booked);

    Summary s;
    for (const Day& day : pack.days) {
        // An empty list is neither imported nor reported as skipped.
        if (!day.sales.empty()) {
            if (booked.sales_days.contains(day.date))
                s.skipped.push_back(fmt::format("sales {} (already imported)", day.date));
            else
                import_sales(conn, pack, day, s);
        }
        if (!day.comps.empty()) {
            if (booked.comp_days.contains(day.date))
                s.skipped.push_back(fmt::format("comps {} (already imported)", day.date));
            else
                import_comps(conn, pack, day, s);
        }
    }
    for (const Trip& trip : pack.trips) {
        // Built the same way booked_for builds its keys: date, trimmed destination, and miles
        // rounded to one place.
        const TripKey key{trip.date, trip.destination, base::round_places(trip.miles.value, 1)};
        if (booked.trips.contains(key))
            s.skipped.push_back(fmt::format("mileage {} {} (already logged)", trip.date, trip.destination));
        else
            import_trip(conn, pack, trip, s);
    }
    for (const CashOut& c : pack.cash_outs) {
        if (booked.cash_outs.contains({c.date, c.amount_cents}))
            s.skipped.push_back(
                fmt::format("cash-out {} ${:.2f} (already logged)", c.date, base::cents_to_money(c.amount_cents)));
        else
            import_cash_out(conn, pack, c, s);
    }

    const bool clean = s.errors.empty();
    Record summary = summary_record(pack, s);
    bool logged = false;
    // Only a pack with no errors is logged. A pack with errors can be resent, and only its
    // unbooked pieces will be written.
    if (clean) {
        SQLite::Statement log(conn,
                              "INSERT OR IGNORE INTO event_import_log (pack_id, event_id, summary, imported_at)"
                              " VALUES (?, ?, ?, ?)");
        log.bind(1, pack.pack_id);
        log.bind(2, pack.event_id);
        log.bind(3, summary.dump());
        log.bind(4, base::now_iso());
        // exec gives the number of rows inserted, which is 0 when the pack_id is already in the
        // log.
        logged = log.exec() > 0;
    }
    // Set after the summary was stored, so the stored copy lacks these two keys until
    // logged_summary adds them on a resend.
    summary["logged"] = logged;
    summary["already_imported"] = false;
    return summary;
}

Record event_cash_summary(store::Conn& conn, std::int64_t event_id) {
    {
        SQLite::Statement q(conn, "SELECT 1 FROM events WHERE id = ?");
        q.bind(1, event_id);
        if (!q.executeStep()) throw ValidationError("Event not found.");
    }
    SQLite::Statement sales(conn,
                            "SELECT COALESCE(SUM(total_cents), 0) FROM orders WHERE payment_method = 'cash'"
                            " AND status NOT IN ('draft', 'cancelled', 'refunded')"
                            " AND id IN (SELECT order_id FROM event_sales WHERE event_id = ?)");
    sales.bind(1, event_id);
    sales.executeStep();
    const std::int64_t cash_sales = sales.getColumn(0).getInt64();
    // Expense amounts are stored in dollars: each is rounded to its cent.
    SQLite::Statement out(conn,
                          "SELECT amount FROM expenses WHERE payment_method = 'cash'"
                          " AND id IN (SELECT expense_id FROM event_expenses WHERE event_id = ?)");
    out.bind(1, event_id);
    std::int64_t cash_out = 0;
    while (out.executeStep()) cash_out += base::money_to_cents(Record(out.getColumn(0).getDouble()));
    // Negative when cash expenses exceed cash sales.
    const std::int64_t expected = cash_sales - cash_out;
    return Record{{"event_id", event_id},
                  {"cash_sales_cents", cash_sales},
                  {"cash_sales", base::cents_to_money(cash_sales)},
                  {"cash_out_cents", cash_out},
                  {"cash_out", base::cents_to_money(cash_out)},
                  {"expected_deposit_cents", expected},
                  {"expected_deposit", base::cents_to_money(expected)}};
}

Record post_cash_settlement(store::Conn& conn, std::int64_t event_id, std::int64_t deposit_cents,
                            const std::optional<std::string>& note) {
    // This first call only refuses a missing event before the account lookups; its result is
    // discarded.
    event_cash_summary(conn, event_id);
    const std::int64_t over_short = ledger::get_account_by_name(conn, ACCT_CASH_OVER_SHORT)["id"].get<std::int64_t>();
    const std::int64_t cash = ledger::get_account_by_name(conn, ledger::ACCT_CASH)["id"].get<std::int64_t>();

    store::Write write(conn, store::Snapshot::Take);
    // Read under the write lock, so two settlements at once see each other.
    const Record summary = event_cash_summary(conn, event_id);
    const std::int64_t expected = summary["expected_deposit_cents"].get<std::int64_t>();
    // A positive variance means short (less was deposited than expected). Example: 50,000 expected
    // and 49,200 deposited gives 800 short.
    const std::int64_t variance = expected - deposit_cents;
    // Over & Short is brought to the variance: what earlier settlements of
    // the event posted there is not posted again.
    const std::int64_t adjustment = variance - settled_so_far(conn, event_id, over_short);
    std::optional<std::int64_t> txn_id;
    if (adjustment != 0) {
        SQLite::Statement ev(conn, "SELECT name FROM events WHERE id = ?");
        ev.bind(1, event_id);
        ev.executeStep();
        std::string name = base::trim(ev.getColumn(0).getString());
        if (name.empty()) name = fmt::format("event {}", event_id);
        // The default memo follows the sign of the adjustment, not of the variance.
        const std::string memo = base::trimmed_or_none(note).value_or(adjustment > 0 ? "short" : "over");
        // Short: debit Over & Short, credit the cash; over: the reverse. The
        // debit line comes first.
        const std::int64_t amount = adjustment > 0 ? adjustment : -adjustment;
        const std::int64_t debit = adjustment > 0 ? over_short : cash;
        const std::int64_t credit = adjustment > 0 ? cash : over_short;
        // The transaction is dated today, not on the event's date.
        txn_id = ledger::create_transaction_with_postings(
            conn, {.txn_date = base::today(),
                   .description = fmt::format("Cash settlement variance — {}", name),
                   .source_module = std::string(SETTLEMENT_SOURCE),
                   .source_id = event_id,
                   .postings = {{.account_id = debit, .amount_cents = amount, .memo = memo},
                                {.account_id = credit, .amount_cents = -amount, .memo = memo}}});
    }
    write.commit();
    // The kind and the amounts describe the whole variance. settlement_txn_id is null when nothing
    // needed posting.
    const std::string_view kind = variance > 0 ? "short" : variance < 0 ? "over" : "exact";
    return Record{{"ok", true},
                  {"event_id", event_id},
                  {"expected_deposit", base::cents_to_money(expected)},
                  {"actual_deposit", base::cents_to_money(deposit_cents)},
                  {"variance_cents", variance},
                  {"variance", base::cents_to_money(variance < 0 ? -variance : variance)},
                  {"variance_kind", kind},
                  {"settlement_txn_id", txn_id ? Record(*txn_id) : Record()},
                  {"next_step", NEXT_STEP}};
}

}  // namespace pellix::events
