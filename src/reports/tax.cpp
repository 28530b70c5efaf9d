/*
 * Builds the tax reports: a sales-tax worksheet, a list of deductible expenses, and a Schedule C
 * style summary drawn from the profit and loss record, and it stores the manual tax adjustments
 * that the worksheet reads back. The worksheet and the deductible list are each collected once
 * into a plain struct by a build function, under one read snapshot. That struct is then turned
 * into a Record, a CSV or a PDF, so every output form shows the same numbers. period_of checks and
 * completes the date range the same way for every report. The Schedule C totals are taken from
 * report_pnl's lines, and expense accounts are sorted onto form lines by fragments of their names.
 */
#include "reports/tax.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "base/csv_writer.h"
#include "base/dates.h"
#include "base/errors.h"
#include "base/money.h"
#include "base/text.h"
#include "orders/orders.h"
#include "reports/pdf.h"
#include "store/row.h"

namespace pellix::reports {

namespace {

// Used when date_from is absent or empty; all dates are compared as "YYYY-MM-DD" text, so this
// sorts before any later date.
constexpr std::string_view DEFAULT_DATE_FROM = "2000-01-01";
// Matched exactly against accounts.name; if no account has this name, the worksheet shows no
// collected tax.
constexpr std::string_view SALES_TAX_ACCOUNT = "Liabilities:Sales Tax Payable";

// The closed date range [from, to] that every query of a report filters on.
struct Period {
    std::string from, to;
};

// Fills in defaults and then validates. An empty string counts as absent, so ("", "") becomes
// DEFAULT_DATE_FROM to today. The order check is a text comparison, which holds for ISO dates:
// "2024-03-01" > "2024-02-29". Throws ValidationError on a malformed date or a reversed range, so
// build functions never query with a bad period.
Period period_of(const OptionalDate& date_from, const OptionalDate& date_to) {
    Period p;
    p.from = date_from && !date_from->empty() ? *date_from : std::string(DEFAULT_DATE_FROM);
    p.to = date_to && !date_to->empty() ? *date_to : base::today();
    if (!base::is_iso_date(p.from)) throw base::ValidationError("date_from must be a date (YYYY-MM-DD).");
    if (!base::is_iso_date(p.to)) throw base::ValidationError("date_to must be a date (YYYY-MM-DD).");
    if (p.from > p.to) throw base::ValidationError("date_from must not be after date_to.");
    return p;
}

// The {from, to} record that every report puts under its "period" key.
Record period_record(const Period& p) { return Record{{"from", p.from}, {"to", p.to}}; }

// One snapshot for every query of a report; inside a caller's transaction
// that one already gives it. Nothing is written, so it is never committed.
class ReadSnapshot {
public:
    // A DEFERRED transaction takes its snapshot at the first read, so the queries that follow all
    // see the same data. When the caller already holds a transaction, that one is reused, because
    // SQLite cannot nest BEGIN.
    explicit ReadSnapshot(store::Conn& conn) {
        if (!store::in_transaction(conn)) read_.emplace(conn, SQLite::TransactionBehavior::DEFERRED);
    }

private:
    // Left empty when the caller's transaction is reused. When filled, it is destroyed without
    // commit, which in SQLiteCpp rolls back and only ends the read.
    std::optional<SQLite::Transaction> read_;
};

// Reads any column type as text through store::column_value, so a NULL or numeric column still
// yields a string for the output fields.
std::string text_at(SQLite::Statement& q, int column) {
    return base::text_of(store::column_value(q.getColumn(column)));
}

// Dollars stored as a real number, to cents rounded half away from zero.
std::int64_t dollars_to_cents(double dollars) { return base::money_to_cents(Record(dollars)); }

// Writes a row with no cells, used to separate the blocks of a CSV.
void empty_row(base::CsvWriter& csv) { csv.row(std::span<const std::string>()); }

// Left-aligned in `width` characters; longer text is kept whole.
std::string pad_right(std::string_view s, std::size_t width) {
    // The width is counted in characters with base::utf8_length rather than bytes, so labels
    // holding multi-byte dashes pad to the same column as plain ASCII ones.
    std::string out(s);
    const std::size_t n = base::utf8_length(s);
    if (n < width) out.append(width - n, ' ');
    return out;
}

// Goes through cents_to_money first, so the PDF shows the same value as the Record's money fields.
std::string pdf_money(std::int64_t cents) { return _fmt_money_for_pdf(base::cents_to_money(cents)); }

// ---- sales-tax worksheet -----------------------------------------------------

struct Adjustment {
    // The tax_adjustments row id, which is echoed back in the JSON detail.
    std::int64_t id = 0;
    std::string date, tax_type, direction, reason;
    std::int64_t cents = 0;
};

// One expense that carries purchase tax.
struct PurchaseTax {
    std::string date, vendor, notes;
    // Kept as read so the outputs show the stored value unchanged. The cents field is used only
    // for the total.
    Record stored;  // the dollar value as the expense holds it
    std::int64_t cents = 0;
};

// One posting to the sales-tax account. Its sign is flipped from the ledger's debit-positive
// convention, so that tax collected adds up as positive.
struct CollectedRow {
    std::string date, reference, description;
    std::int64_t cents = 0;  // credits positive
};

// One lettered line of the worksheet, as shown in every output form.
struct WorksheetLine {
    std::string line, label;
    std::int64_t cents = 0;
};

// Everything the three worksheet outputs need, filled once by build_worksheet. The derived totals
// are methods so they cannot drift from the fields they come from.
struct Worksheet {
    Period period;
    std::string home_state;
    // Each total is in cents. The adjustment totals are split by tax type (sales or use) and by
    // direction (owed or credit).
    std::int64_t taxable_sales = 0, collected = 0, adj_owed = 0, adj_credit = 0, use_owed = 0, use_credit = 0;
    std::int64_t purchase_tax = 0;
    std::vector<Adjustment> adjustments;
    std::vector<PurchaseTax> purchases;
    std::vector<CollectedRow> collected_rows;
    std::vector<WorksheetLine> lines;

    // Line E. For example, 10000 collected plus 500 owed minus 200 credit gives 10300.
    std::int64_t net_sales_tax() const { return collected + adj_owed - adj_credit; }
    // Line F: use-tax adjustments owed minus those credited.
    std::int64_t use_tax() const { return use_owed - use_credit; }
    // Line H, the sum of E and F. Purchase tax (line G) is a memo figure and is not added.
    std::int64_t grand_total() const { return net_sales_tax() + use_tax(); }
};

// The state whose orders count as taxable sales. The "business_state" setting is tried first; if
// it is empty or blank, the "state" setting is used. The result is upper-cased so it compares with
// customer_state. An empty result means every state is counted.
std::string home_state(store::Conn& conn) {
    std::string state = base::trim(store::get_setting(conn, "business_state").value_or(""));
    if (state.empty()) state = base::trim(store::get_setting(conn, "state").value_or(""));
    return base::upper(state);
}

// Orders on these channels had their tax collected and remitted by the
// channel, so their sales are not the seller's to report.
std::string remitting_channels_sql() {
    // Builds a quoted, comma-separated list such as 'a', 'b' to insert into the SQL text. The
    // channel names come from orders::CHANNEL_REMITS_SALES_TAX, not from user input.
    std::string list;
    for (auto channel : orders::CHANNEL_REMITS_SALES_TAX)
        list += (list.empty() ? "'" : ", '") + std::string(channel) + "'";
    return list;
}

// Sums the subtotal plus shipping minus discount of taxable orders in the period. Refunded and
// cancelled orders, and orders on channels that remit tax themselves, are left out. COALESCE makes
// the result 0 when nothing matches instead of NULL.
std::int64_t taxable_sales(store::Conn& conn, const Period& p, const std::string& state) {
    SQLite::Statement q(conn,
                        fmt::format("SELECT COALESCE(SUM(subtotal_cents + shipping_charged_cents - discount_cents), 0) "
                                    "FROM orders WHERE order_date >= ?1 AND order_date <= ?2 "
                                    "AND status NOT IN ('refunded', 'cancelled') AND is_taxable = 1 "
                                    "AND channel NOT IN ({}) AND (?3 = '' OR customer_state = ?3)",
                                    remitting_channels_sql()));
    // The parameters are bound by number, and ?3 appears twice in the SQL, so an empty state turns
    // the state filter off.
    q.bind(1, p.from);
    q.bind(2, p.to);
    q.bind(3, state);
    q.executeStep();
    return q.getColumn(0).getInt64();
}

// Returns the newest postings first. If no transaction is dated in the range, MIN and MAX are
// NULL, the BETWEEN test fails for every posting, and the list is empty.
std::vector<CollectedRow> sales_tax_postings(store::Conn& conn, const Period& p) {
    // The account's postings are read from its index only between the lowest
    // and highest entry id dated in the range (ids grow with time, mostly), so
    // a year's worksheet does not look up the entry of every posting ever
    // made to the account; the date test still decides.
    SQLite::Statement q(conn,
                        "WITH ids AS (SELECT MIN(id) AS lo, MAX(id) AS hi FROM transactions "
                        "WHERE txn_date >= ?2 AND txn_date <= ?3) "
                        "SELECT t.txn_date, t.reference_id, t.description, p.amount_cents "
                        "FROM ids, accounts a JOIN postings p ON p.account_id = a.id "
                        "AND p.transaction_id BETWEEN ids.lo AND ids.hi "
                        "JOIN transactions t ON t.id = p.transaction_id "
                        "WHERE a.name = ?1 AND t.txn_date >= ?2 AND t.txn_date <= ?3 "
                        "ORDER BY t.txn_date DESC, t.id DESC, p.id DESC");
    // The account name is bound as a parameter, not inserted into the SQL text.
    q.bind(1, std::string(SALES_TAX_ACCOUNT));
    q.bind(2, p.from);
    q.bind(3, p.to);
    std::vector<CollectedRow> out;
    while (q.executeStep())
        out.push_back({.date = text_at(q, 0),
                       .reference = text_at(q, 1),
                       .description = text_at(q, 2),
                       .cents = -q.getColumn(3).getInt64()});
    return out;
}

// Every adjustment dated in the period, newest first. build_worksheet sorts them into totals by
// tax_type and direction.
std::vector<Adjustment> adjustments(store::Conn& conn, const Period& p) {
    SQLite::Statement q(conn,
                        "SELECT id, adjustment_date, tax_type, direction, amount_cents, reason FROM tax_adjustments "
                        "WHERE adjustment_date >= ?1 AND adjustment_date <= ?2 ORDER BY adjustment_date DESC, id DESC");
    q.bind(1, p.from);
    q.bind(2, p.to);
    std::vector<Adjustment> out;
    // The designated initializers must follow the order of the members, so reason (column 5) is
    // set before cents (column 4).
    while (q.executeStep())
        out.push_back({.id = q.getColumn(0).getInt64(),
                       .date = text_at(q, 1),
                       .tax_type = text_at(q, 2),
                       .direction = text_at(q, 3),
                       .reason = text_at(q, 5),
                       .cents = q.getColumn(4).getInt64()});
    return out;
}

// The SQL filter tax_amount > 0 works on the stored real number. The cents check below drops what
// rounds away.
std::vector<PurchaseTax> purchase_tax(store::Conn& conn, const Period& p) {
    SQLite::Statement q(conn,
                        "SELECT expense_date, vendor, tax_amount, notes FROM expenses "
                        "WHERE expense_date >= ?1 AND expense_date <= ?2 AND tax_amount > 0 "
                        "ORDER BY expense_date DESC, id DESC");
    q.bind(1, p.from);
    q.bind(2, p.to);
    std::vector<PurchaseTax> out;
    while (q.executeStep()) {
        // For example, a stored 0.004 rounds to 0 cents, and the row is skipped.
        const std::int64_t cents = dollars_to_cents(q.getColumn(2).getDouble());
        if (cents <= 0) continue;  // a fraction of a cent rounds to nothing
        out.push_back({.date = text_at(q, 0),
                       .vendor = text_at(q, 1),
                       .notes = text_at(q, 3),
                       .stored = store::column_value(q.getColumn(2)),
                       .cents = cents});
    }
    return out;
}

// Line A's label names the home state, or "All" when no state is set, to match the state filter in
// taxable_sales.
std::string line_a_label(const std::string& state) {
    return fmt::format(
        "Gross Taxable Sales ({} taxable orders: subtotal + shipping, excl. refunded/cancelled "
        "and Etsy)",
        state.empty() ? std::string("All") : state);
}

// The period is validated before the snapshot opens, so bad dates throw without touching the
// database. Each query after that reads the same snapshot.
Worksheet build_worksheet(store::Conn& conn, const OptionalDate& date_from, const OptionalDate& date_to) {
    Worksheet w;
    w.period = period_of(date_from, date_to);
    ReadSnapshot snapshot(conn);
    w.home_state = home_state(conn);
    w.taxable_sales = taxable_sales(conn, w.period, w.home_state);
    w.collected_rows = sales_tax_postings(conn, w.period);
    // The rows are already sign-flipped, so a credit posting of -1250 adds 1250 to the tax
    // collected.
    for (const auto& row : w.collected_rows) w.collected += row.cents;
    w.adjustments = adjustments(conn, w.period);
    for (const auto& a : w.adjustments) {
        // Any direction other than "owed" counts as a credit, and any tax_type other than
        // "use_tax" counts as sales tax. add_tax_adjustment accepts only those values.
        const bool owed = a.direction == "owed";
        if (a.tax_type == "use_tax") {
            (owed ? w.use_owed : w.use_credit) += a.cents;
        } else {
            (owed ? w.adj_owed : w.adj_credit) += a.cents;
        }
    }
    // A memo total only: it appears as line G and is not part of grand_total.
    w.purchases = purchase_tax(conn, w.period);
    for (const auto& row : w.purchases) w.purchase_tax += row.cents;

    // The letters and their order are the same in the Record, the CSV and the PDF, because all
    // three read this vector.
    w.lines = {
        {"A", line_a_label(w.home_state), w.taxable_sales},
        {"B", "Sales Tax Collected (from Stripe/manual orders)", w.collected},
        {"C", "Sales Tax Adjustments \u2014 Additional Owed", w.adj_owed},
        {"D", "Sales Tax Adjustments \u2014 Credits", w.adj_credit},
        {"E", "Net Sales Tax Due  (B + C \u2212 D)", w.net_sales_tax()},
        {"F", "Use Tax Owed (on untaxed purchases)", w.use_tax()},
        {"G", "Purchase Tax Paid on Business Expenses (memo only)", w.purchase_tax},
        {"H", "TOTAL REMITTANCE DUE  (E + F)", w.grand_total()},
    };
    return w;
}

// Writes both forms of a money value. For example, ("grand_total", 12345) sets grand_total_cents
// to 12345 and grand_total to cents_to_money(12345).
void put_money(Record& r, const std::string& key, std::int64_t cents) {
    r[key + "_cents"] = cents;
    r[key] = base::cents_to_money(cents);
}

// Turns the worksheet into the JSON record. The headline totals get both a cents key and a money
// key. The two sales adjustment totals are given only in cents.
Record serialize_worksheet(const Worksheet& w) {
    Record lines = Record::array();
    for (const auto& l : w.lines)
        lines.push_back(Record{
            {"line", l.line}, {"label", l.label}, {"cents", l.cents}, {"amount", base::cents_to_money(l.cents)}});
    Record adjustments = Record::array();
    for (const auto& a : w.adjustments)
        adjustments.push_back(Record{{"id", a.id},
                                     {"date", a.date},
                                     {"tax_type", a.tax_type},
                                     {"direction", a.direction},
                                     {"amount", base::cents_to_money(a.cents)},
                                     {"amount_cents", a.cents},
                                     {"reason", a.reason}});
    Record purchases = Record::array();
    for (const auto& row : w.purchases)
        purchases.push_back(Record{{"date", row.date},
                                   {"vendor", row.vendor},
                                   {"purchase_tax_paid", row.stored},
                                   {"purchase_tax_paid_cents", row.cents},
                                   {"notes", row.notes}});
    Record collected = Record::array();
    for (const auto& row : w.collected_rows)
        collected.push_back(Record{{"date", row.date},
                                   {"reference", row.reference},
                                   {"description", row.description},
                                   {"amount_cents", row.cents},
                                   {"amount", base::cents_to_money(row.cents)}});
    Record r;
    r["period"] = period_record(w.period);
    r["worksheet_lines"] = std::move(lines);
    put_money(r, "taxable_sales", w.taxable_sales);
    put_money(r, "sales_tax_collected", w.collected);
    r["sales_adj_owed_cents"] = w.adj_owed;
    r["sales_adj_credit_cents"] = w.adj_credit;
    put_money(r, "net_sales_tax", w.net_sales_tax());
    put_money(r, "use_tax_owed", w.use_tax());
    put_money(r, "purchase_tax_paid", w.purchase_tax);
    put_money(r, "grand_total", w.grand_total());
    r["adjustment_detail"] = std::move(adjustments);
    r["purchase_tax_detail"] = std::move(purchases);
    r["tax_collected_rows"] = std::move(collected);
    return r;
}

// ---- deductible expenses -----------------------------------------------------

struct DeductibleItem {
    // An expense has its row id. Ledger items have none, and they serialize the id as null.
    std::optional<std::int64_t> id;  // the expense; none for a ledger posting
    // Source is "expense" or "ledger". For ledger items, category holds the account name and
    // payment_method holds the source module.
    std::string date, vendor, payment_method, reference, notes, category, source;
    std::int64_t amount_cents = 0;
    // The stored dollar value, echoed as read. Ledger items use 0.0.
    Record tax_amount;  // dollars
    std::int64_t tax_cents = 0;
};

// The items of one category in a row, as the sorted list is cut into runs.
struct DeductibleGroup {
    std::string category;
    std::int64_t subtotal = 0;
    std::vector<DeductibleItem> items;
};

// The report state. expense_rows and ledger_rows count the items from each source after the
// duplicates are dropped.
struct Deductibles {
    Period period;
    bool include_ledger = false;
    std::vector<DeductibleGroup> groups;
    std::int64_t grand_total = 0, expense_rows = 0, ledger_rows = 0;
};

// Collects deductible expenses in the period, and optionally the debits to expense accounts,
// dropping ledger postings that duplicate a listed expense. Everything is then grouped by category
// with subtotals.
Deductibles build_deductibles(store::Conn& conn, const OptionalDate& date_from, const OptionalDate& date_to,
                              bool include_ledger) {
    Deductibles d;
    d.period = period_of(date_from, date_to);
    d.include_ledger = include_ledger;
    ReadSnapshot snapshot(conn);

    std::vector<DeductibleItem> items;
    // The trimmed, non-empty references of the listed expenses. A ledger posting whose trimmed
    // reference is in this set is treated as the same purchase.
    std::set<std::string> references;
    // The ids of the listed expenses, used to spot ledger entries that those expenses produced.
    std::set<std::int64_t> expense_ids;
    SQLite::Statement expenses(conn,
                               "SELECT id, expense_date, category, vendor, amount, tax_amount, payment_method, "
                               "reference, notes FROM expenses WHERE deductible = 1 AND expense_date >= ?1 "
                               "AND expense_date <= ?2 ORDER BY expense_date, id");
    expenses.bind(1, d.period.from);
    expenses.bind(2, d.period.to);
    while (expenses.executeStep()) {
        DeductibleItem item;
        item.id = expenses.getColumn(0).getInt64();
        item.date = text_at(expenses, 1);
        item.category = text_at(expenses, 2);
        // Gives a blank category a name of its own, so its group still has a heading.
        if (item.category.empty()) item.category = "Uncategorized";
        item.vendor = text_at(expenses, 3);
        item.amount_cents = dollars_to_cents(expenses.getColumn(4).getDouble());
        item.tax_amount = store::column_value(expenses.getColumn(5));
        item.tax_cents = dollars_to_cents(expenses.getColumn(5).getDouble());
        item.payment_method = text_at(expenses, 6);
        item.reference = text_at(expenses, 7);
        item.notes = text_at(expenses, 8);
        item.source = "expense";
        // Only non-empty references go in the set. So a ledger posting with an empty or blank
        // reference never matches this way.
        if (auto ref = base::trim(item.reference); !ref.empty()) references.insert(ref);
        expense_ids.insert(*item.id);
        items.push_back(std::move(item));
    }
    // Taken before the ledger rows are appended, so it counts expense items only.
    d.expense_rows = static_cast<std::int64_t>(items.size());

    if (include_ledger) {
        // Debits to expense accounts; the entry an expense wrote for itself
        // is already listed as that expense, whatever its reference says.
        SQLite::Statement ledger(conn,
                                 "SELECT t.txn_date, t.description, t.source_module, t.reference_id, p.memo, a.name, "
                                 "p.amount_cents, t.source_id FROM transactions t "
                                 "CROSS JOIN postings p ON p.transaction_id = t.id "
                                 "JOIN accounts a ON a.id = p.account_id "
                                 "WHERE t.txn_date >= ?1 AND t.txn_date <= ?2 AND p.amount_cents > 0 "
                                 "AND a.account_type = 'expense' ORDER BY t.txn_date, t.id, p.id");
        ledger.bind(1, d.period.from);
        ledger.bind(2, d.period.to);
        while (ledger.executeStep()) {
            // Skips an entry from the expenses or spending module whose source_id is an integer
            // and names a listed expense. A non-integer source_id never matches.
            const std::string module = text_at(ledger, 2);
            if ((module == "expenses" || module == "spending") && ledger.getColumn(7).isInteger() &&
                expense_ids.contains(ledger.getColumn(7).getInt64()))
                continue;
            DeductibleItem item;
            item.reference = text_at(ledger, 3);
            // Checked before the other fields are read, since a matching posting is dropped
            // anyway.
            if (references.contains(base::trim(item.reference))) continue;
            item.date = text_at(ledger, 0);
            item.vendor = text_at(ledger, 1);
            // A posting with no source module is labeled "ledger".
            item.payment_method = module.empty() ? std::string("ledger") : module;
            item.notes = text_at(ledger, 4);
            item.category = text_at(ledger, 5);
            item.amount_cents = ledger.getColumn(6).getInt64();
            // tax_cents stays 0, so the CSV leaves the tax cell blank for ledger items.
            item.tax_amount = 0.0;
            item.source = "ledger";
            items.push_back(std::move(item));
            ++d.ledger_rows;
        }
    }

    // Category in plain byte order, then date; ties keep the order collected.
    std::stable_sort(items.begin(), items.end(), [](const DeductibleItem& a, const DeductibleItem& b) {
        // Byte order puts upper case before lower case: "Zoo" sorts before "apple". Dates are ISO
        // text, so text order is date order.
        return a.category != b.category ? a.category < b.category : a.date < b.date;
    });
    for (auto& item : items) {
        // Sorting made each category one contiguous run, so starting a new group whenever the
        // category changes gives one group per category.
        if (d.groups.empty() || d.groups.back().category != item.category) d.groups.push_back({item.category, 0, {}});
        d.groups.back().subtotal += item.amount_cents;
        d.grand_total += item.amount_cents;
        d.groups.back().items.push_back(std::move(item));
    }
    return d;
}

// Each item is written with both amount and amount_cents. The total line count is the expense rows
// plus the ledger rows left after de-duplication.
Record serialize_deductibles(const Deductibles& d) {
    Record groups = Record::array();
    for (const auto& g : d.groups) {
        Record items = Record::array();
        for (const auto& i : g.items)
            items.push_back(Record{{"id", i.id ? Record(*i.id) : Record()},
                                   {"date", i.date},
                                   {"vendor", i.vendor},
                                   {"amount", base::cents_to_money(i.amount_cents)},
                                   {"amount_cents", i.amount_cents},
                                   {"tax_amount", i.tax_amount},
                                   {"payment_method", i.payment_method},
                                   {"reference", i.reference},
                                   {"notes", i.notes},
                                   {"category", i.category},
                                   {"source", i.source}});
        groups.push_back(Record{{"category", g.category},
                                {"subtotal_cents", g.subtotal},
                                {"subtotal", base::cents_to_money(g.subtotal)},
                                {"items", std::move(items)}});
    }
    Record r;
    r["period"] = period_record(d.period);
    r["include_ledger"] = d.include_ledger;
    r["groups"] = std::move(groups);
    put_money(r, "grand_total", d.grand_total);
    r["total_line_items"] = d.expense_rows + d.ledger_rows;
    r["total_expense_rows"] = d.expense_rows;
    r["total_ledger_rows"] = d.ledger_rows;
    return r;
}

// ---- Schedule C --------------------------------------------------------------

struct ExpenseLine {
    // The Schedule C line number. Several entries share a number (16, 20, 24) and are told apart
    // by their labels.
    int line;
    std::string_view label;
    // Unused entries are empty views. contains_any skips them, since every string contains the
    // empty string.
    std::array<std::string_view, 6> fragments;  // empty entries are unused
};

// Tried in order against the lower-cased account name: the first line with a
// contained fragment takes the account ("gas " ends in a blank so that
// "gasket" stays out of utilities). The last line takes the rest.
constexpr std::array<ExpenseLine, 19> EXPENSE_MAP = {{
    {8, "Advertising (Line 8)", {"advertising", "promotion"}},
    {9, "Car and truck expenses (Line 9)", {"auto", "vehicle", "mileage"}},
    {10, "Commissions and fees (Line 10)", {"commission", "merchant fee", "merchant fees", "stripe fee", "paypal fee"}},
    {11, "Contract labor (Line 11)", {"contract labor", "contractor", "1099"}},
    {14, "Employee benefit programs (Line 14)", {"employee benefit", "health insurance", "benefits"}},
    {15, "Insurance (Line 15)", {"insurance"}},
    {16, "Interest \u2014 mortgage (Line 16a)", {"mortgage interest"}},
    {16, "Interest \u2014 other (Line 16b)", {"interest expense", "loan interest"}},
    {17,
     "Legal and professional services (Line 17)",
     {"legal", "attorney", "accounting", "professional service", "formation", "legal fees"}},
    {18, "Office expenses (Line 18)", {"office supplies", "office expense"}},
    {20, "Rent or lease \u2014 equipment (Line 20a)", {"equipment rental", "equipment lease"}},
    {20, "Rent or lease \u2014 other (Line 20b)", {"rent", "lease"}},
    {22, "Supplies (Line 22)", {"shop supplies", "supplies", "raw materials"}},
    {23, "Taxes and licenses (Line 23)", {"taxes", "license", "use tax", "sales tax"}},
    {24, "Travel (Line 24)", {"travel", "hotel", "airfare", "lodging"}},
    {24, "Meals (Line 24b \u2014 50% deductible)", {"meals", "food", "dining"}},
    {25, "Utilities (Line 25)", {"utilities", "electric", "gas ", "water", "internet", "phone"}},
    {26, "Wages (Line 26)", {"wages", "payroll", "salary"}},
    {27, "Other expenses (Line 27a)", {}},
}};
// The index of the catch-all entry. expense_line_of never tests it and returns it when nothing
// else matches.
constexpr std::size_t OTHER_EXPENSES = EXPENSE_MAP.size() - 1;

// A display label for COGS accounts whose names contain one of its fragments.
struct CogsLabel {
    std::string_view label;
    std::array<std::string_view, 2> fragments;
};

constexpr std::array<CogsLabel, 3> COGS_MAP = {{
    {"Cost of goods sold \u2014 products", {"product cogs", "cost of goods"}},
    {"Cost of goods sold \u2014 packaging", {"packaging", "order packaging"}},
    {"Cost of goods sold \u2014 fulfillment", {"printful", "fulfillment"}},
}};

// An empty fragment is skipped rather than counted as a match, so a partly filled array matches
// only on its real fragments.
bool contains_any(std::string_view haystack, std::span<const std::string_view> fragments) {
    return std::ranges::any_of(fragments,
                               [&](std::string_view f) { return !f.empty() && haystack.find(f) != haystack.npos; });
}

std::size_t expense_line_of(const std::string& account) {
    const std::string lowered = base::lower(account);
    for (std::size_t i = 0; i < OTHER_EXPENSES; ++i)
        if (contains_any(lowered, EXPENSE_MAP[i].fragments)) return i;
    return OTHER_EXPENSES;
}

// Returns the first matching label. An account that matches nothing keeps its own name. Accounts
// that map to the same label stay separate detail lines.
std::string cogs_label(const std::string& account) {
    const std::string lowered = base::lower(account);
    for (const auto& c : COGS_MAP)
        if (contains_any(lowered, c.fragments)) return std::string(c.label);
    return account;
}

// A {label, cents, amount} entry for the income and COGS detail lists.
Record amount_line(const std::string& label, std::int64_t cents) {
    return Record{{"label", label}, {"cents", cents}, {"amount", base::cents_to_money(cents)}};
}

}  // namespace

// ---- sales-tax worksheet -----------------------------------------------------

Record report_tax_worksheet(store::Conn& conn, const OptionalDate& date_from, const OptionalDate& date_to) {
    // Builds the worksheet under its own read snapshot and serializes it.
    return serialize_worksheet(build_worksheet(conn, date_from, date_to));
}

// The fixed header comes first, then the lettered lines, then the adjustment and purchase-tax
// detail blocks. An empty block shows "(none)" so that it still appears.
std::string report_tax_worksheet_csv(store::Conn& conn, const OptionalDate& date_from, const OptionalDate& date_to) {
    const Worksheet w = build_worksheet(conn, date_from, date_to);
    base::CsvWriter csv;
    csv.row({"Pellix \u2014 PA Sales Tax Worksheet (REV-23 Reference)"});
    csv.row({fmt::format("Period: {} to {}", w.period.from, w.period.to)});
    csv.row({fmt::format("Generated: {}", base::today())});
    empty_row(csv);
    csv.row({"Line", "Description", "Amount"});
    // Money is written with base::money_text from cents, except the purchase tax paid, which shows
    // the stored dollar value.
    for (const auto& l : w.lines) csv.row({l.line, l.label, base::money_text(l.cents)});
    empty_row(csv);
    csv.row({"--- SALES TAX ADJUSTMENTS ---", "", ""});
    csv.row({"Date", "Type", "Direction", "Amount", "Reason"});
    for (const auto& a : w.adjustments) csv.row({a.date, a.tax_type, a.direction, base::money_text(a.cents), a.reason});
    if (w.adjustments.empty()) csv.row({"(none)", "", "", "", ""});
    empty_row(csv);
    csv.row({"--- PURCHASE TAX PAID ON EXPENSES (memo) ---", "", "", "", ""});
    csv.row({"Date", "Vendor", "Tax Paid", "Notes", ""});
    for (const auto& row : w.purchases) csv.row({row.date, row.vendor, base::text_of(row.stored), row.notes, ""});
    if (w.purchases.empty()) csv.row({"(none)", "", "", "", ""});
    return csv.take();
}

// Each worksheet line is the letter padded to 3 characters and the label cut to 64 characters and
// padded to 64, so the amounts start at the same character position on every line.
std::string report_tax_worksheet_pdf(store::Conn& conn, const OptionalDate& date_from, const OptionalDate& date_to) {
    const Worksheet w = build_worksheet(conn, date_from, date_to);
    std::vector<std::string> lines = {fmt::format("Period: {} to {}", w.period.from, w.period.to),
                                      fmt::format("Generated: {}", base::today()), "", "WORKSHEET"};
    for (const auto& l : w.lines)
        lines.push_back(pad_right(l.line, 3) + " " + pad_right(base::utf8_prefix(l.label, 64), 64) + " " +
                        pdf_money(l.cents));
    lines.emplace_back();
    lines.emplace_back("SALES TAX ADJUSTMENTS");
    for (const auto& a : w.adjustments)
        lines.push_back(fmt::format("{} {} {} {} {}", a.date, a.tax_type, a.direction, pdf_money(a.cents), a.reason));
    if (w.adjustments.empty()) lines.emplace_back("(none)");
    lines.emplace_back();
    lines.emplace_back("PURCHASE TAX PAID ON EXPENSES");
    for (const auto& row : w.purchases)
        lines.push_back(fmt::format("{} {} {} {}", row.date, row.vendor, base::text_of(row.stored), row.notes));
    if (w.purchases.empty()) lines.emplace_back("(none)");
    return _pdf_lines_to_bytes("Pellix - Sales Tax Worksheet", lines);
}

// Validates and then inserts one adjustment, which the worksheet counts if its date falls in the
// period. An empty date means today. Any other date is trimmed first, so whitespace-only text
// becomes empty and fails the date check.
Record add_tax_adjustment(store::Conn& conn, const NewTaxAdjustment& adjustment) {
    const std::string date =
        adjustment.adjustment_date.empty() ? base::today() : base::trim(adjustment.adjustment_date);
    if (!base::is_iso_date(date)) throw base::ValidationError("adjustment_date must be a date (YYYY-MM-DD).");
    // Amounts are stored positive. The sign comes from direction, which build_worksheet applies.
    if (adjustment.amount_cents <= 0) throw base::ValidationError("Amount must be greater than zero.");
    if (adjustment.direction != "owed" && adjustment.direction != "credit")
        throw base::ValidationError("direction must be \"owed\" or \"credit\".");
    // An empty tax_type defaults to sales tax. Any other value must be one of the two types
    // build_worksheet splits on.
    const std::string tax_type = adjustment.tax_type.empty() ? std::string("sales_tax") : adjustment.tax_type;
    if (tax_type != "sales_tax" && tax_type != "use_tax")
        throw base::ValidationError("tax_type must be \"sales_tax\" or \"use_tax\".");
    const std::string reason = base::trim(adjustment.reason);
    if (reason.empty()) throw base::ValidationError("Please give a reason for the adjustment.");
    // Blank notes become none and are stored as NULL through bind_value.
    const auto notes = base::trimmed_or_none(adjustment.notes);

    store::Write write(conn, store::Snapshot::Take);
    SQLite::Statement ins(conn,
                          "INSERT INTO tax_adjustments (adjustment_date, amount_cents, direction, tax_type, reason, "
                          "notes, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)");
    ins.bind(1, date);
    ins.bind(2, adjustment.amount_cents);
    ins.bind(3, adjustment.direction);
    ins.bind(4, tax_type);
    ins.bind(5, reason);
    store::bind_value(ins, 6, notes);
    ins.bind(7, base::now_iso());
    ins.exec();
    // Read right after the insert and before commit, on the same connection, so it is this row's
    // id.
    const std::int64_t id = conn.getLastInsertRowid();
    write.commit();
    return Record{{"ok", true},
                  {"adjustment", Record{{"id", id},
                                        {"date", date},
                                        {"tax_type", tax_type},
                                        {"direction", adjustment.direction},
                                        {"amount", base::cents_to_money(adjustment.amount_cents)},
                                        {"amount_cents", adjustment.amount_cents},
                                        {"reason", reason},
                                        {"notes", notes ? Record(*notes) : Record()}}}};
}

// ---- deductible expenses -----------------------------------------------------

Record report_deductible_expenses(store::Conn& conn, const OptionalDate& date_from, const OptionalDate& date_to,
                                  bool include_ledger) {
    // Builds the deductible list under its own read snapshot and serializes it.
    return serialize_deductibles(build_deductibles(conn, date_from, date_to, include_ledger));
}

// Each category block has an upper-cased heading, the column titles, its items and a subtotal row,
// followed by a blank row. The grand total comes last. The ledger-count line appears only when
// ledger postings were included.
std::string report_deductible_expenses_csv(store::Conn& conn, const OptionalDate& date_from,
                                           const OptionalDate& date_to, bool include_ledger) {
    const Deductibles d = build_deductibles(conn, date_from, date_to, include_ledger);
    base::CsvWriter csv;
    csv.row({"Pellix \u2014 Deductible Expenses (Schedule C Reference)"});
    csv.row({fmt::format("Period: {} to {}", d.period.from, d.period.to)});
    csv.row({fmt::format("Generated: {}", base::today())});
    if (d.include_ledger)
        csv.row({fmt::format("Includes ledger postings: Yes ({} ledger rows, {} expense rows)", d.ledger_rows,
                             d.expense_rows)});
    empty_row(csv);
    for (const auto& g : d.groups) {
        csv.row({base::upper(g.category), "", "", "", "", "", ""});
        csv.row({"Date", "Vendor", "Amount", "Tax Paid", "Payment Method", "Notes", "Source"});
        for (const auto& i : g.items)
            csv.row({i.date, i.vendor, base::money_text(i.amount_cents),
                     i.tax_cents == 0 ? std::string() : base::money_text(i.tax_cents), i.payment_method, i.notes,
                     i.source});
        csv.row({"", "Subtotal", base::money_text(g.subtotal), "", "", "", ""});
        empty_row(csv);
    }
    csv.row({"GRAND TOTAL", "", base::money_text(d.grand_total), "", "", "", ""});
    return csv.take();
}

// ---- Schedule C --------------------------------------------------------------

Record report_schedule_c(store::Conn& conn, std::optional<std::int64_t> tax_year, const OptionalDate& date_from,
                         const OptionalDate& date_to) {
    // Copies of the requested dates, so that a tax year can replace them.
    OptionalDate from = date_from, to = date_to;
    // A tax year overrides both dates with January 1 to December 31 of that year; for example,
    // 2024 gives 2024-01-01 to 2024-12-31. Only four-digit years are accepted, so the dates stay
    // valid "YYYY-MM-DD" text.
    if (tax_year) {
        if (*tax_year < 1000 || *tax_year > 9999) throw base::ValidationError("year must be a year such as 2025.");
        from = fmt::format("{}-01-01", *tax_year);
        to = fmt::format("{}-12-31", *tax_year);
    }
    const Period period = period_of(from, to);
    // report_pnl runs while this snapshot is open, so the income, COGS and expense lines all come
    // from one view of the ledger.
    ReadSnapshot snapshot(conn);
    const Record pnl = report_pnl(conn, period.from, period.to);

    // Income: lines that stand for one account. A group line followed by its
    // account lines is their total and is not counted again.
    std::int64_t line1 = 0, line6 = 0;
    Record income_detail = Record::array();
    // Relies on the line shape of report_pnl: {name, cents, amount, indent}.
    const Record& income = pnl["income_lines"];
    for (std::size_t i = 0; i < income.size(); ++i) {
        const Record& l = income[i];
        // For example, lines Sales(0), Sales:Online(1), Sales:Shop(1), Interest(0): the Sales line
        // is skipped and the other three are counted. A final indent-0 line, or one followed by
        // another indent-0 line, is counted.
        const bool group_total =
            l["indent"].get<int>() == 0 && i + 1 < income.size() && income[i + 1]["indent"].get<int>() == 1;
        if (group_total) continue;
        const std::string name = l["name"].get<std::string>();
        const std::int64_t cents = l["cents"].get<std::int64_t>();
        const std::string lowered = base::lower(name);
        if (lowered.find("return") != std::string::npos || lowered.find("refund") != std::string::npos) {
            line6 -= cents;
        } else {
            line1 += cents;
            income_detail.push_back(amount_line(name, cents));
        }
    }
    const std::int64_t line3 = line1 - line6;
    // Taken as report_pnl totaled it. Accounts are not re-matched here.
    const std::int64_t line4 = pnl["total_cogs_cents"].get<std::int64_t>();
    const std::int64_t line5 = line3 - line4;
    const std::int64_t line7 = line5;

    Record cogs_detail = Record::array();
    // Zero-balance COGS accounts are left out of the detail but are already in total_cogs_cents.
    for (const auto& l : pnl["cogs_lines"]) {
        const std::int64_t cents = l["cents"].get<std::int64_t>();
        if (cents != 0) cogs_detail.push_back(amount_line(cogs_label(l["name"].get<std::string>()), cents));
    }

    struct Bucket {
        std::int64_t cents = 0;
        std::vector<std::string> accounts;
    };
    // Indexed like EXPENSE_MAP, so each bucket's line number and label come from the same index.
    std::array<Bucket, EXPENSE_MAP.size()> buckets;
    for (const auto& l : pnl["opex_lines"]) {
        const std::int64_t cents = l["cents"].get<std::int64_t>();
        // Zero-balance accounts are skipped, so every listed account adds a non-zero amount.
        if (cents == 0) continue;
        const std::string name = l["name"].get<std::string>();
        Bucket& b = buckets[expense_line_of(name)];
        b.cents += cents;
        b.accounts.push_back(name);
    }
    std::vector<std::size_t> reported;
    for (std::size_t i = 0; i < buckets.size(); ++i)
        if (buckets[i].cents != 0 || !buckets[i].accounts.empty()) reported.push_back(i);
    // Sorted by line number, then by label text. Meals (24b) comes before Travel (24), and 16a
    // comes before 16b. Indexes that tie keep their map order.
    std::ranges::stable_sort(reported, [](std::size_t a, std::size_t b) {
        const auto &x = EXPENSE_MAP[a], &y = EXPENSE_MAP[b];
        return x.line != y.line ? x.line < y.line : x.label < y.label;
    });
    Record expense_lines = Record::array();
    std::int64_t line28 = 0;
    for (std::size_t i : reported) {
        line28 += buckets[i].cents;
        Record accounts = Record::array();
        for (const auto& a : buckets[i].accounts) accounts.push_back(a);
        expense_lines.push_back(Record{{"sc_line", EXPENSE_MAP[i].line},
                                       {"label", std::string(EXPENSE_MAP[i].label)},
                                       {"cents", buckets[i].cents},
                                       {"accounts", std::move(accounts)}});
    }
    const std::int64_t line29 = line7 - line28;

    Record r;
    r["period"] = period_record(period);
    put_money(r, "line1", line1);
    put_money(r, "line6", line6);
    put_money(r, "line3", line3);
    put_money(r, "line4", line4);
    put_money(r, "line5", line5);
    put_money(r, "line7", line7);
    r["income_detail"] = std::move(income_detail);
    r["cogs_detail"] = std::move(cogs_detail);
    r["total_cogs_cents"] = line4;
    r["expense_lines"] = std::move(expense_lines);
    put_money(r, "line28", line28);
    put_money(r, "line29", line29);
    // Written under three keys with the same value.
    put_money(r, "line31", line29);
    put_money(r, "net_profit", line29);
    return r;
}

}  // namespace pellix::reports
