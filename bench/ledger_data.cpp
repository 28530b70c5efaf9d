/*
 * Generates a benchmark ledger that is the same for the same seed, and caches it in a data folder.
 * generate_ledger lets the program's start-up build the schema and chart, then walks a date range.
 * Business turns draws from one seeded Random into one or two balanced Entry values per event,
 * created_stamp dates them, and Writer checks and inserts them inside one write transaction. A
 * marker written with complete=0 before loading and rewritten with final figures afterwards lets
 * ensure_ledger reuse a folder. ensure_ledger_copy builds derived copies on the default ledger.
 */
#include "ledger_data.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <vector>

#include "app/modules.h"
#include "base/files.h"
#include "store/db.h"

namespace pellix::bench {

namespace fs = std::filesystem;

namespace {

// Bumped whenever the generated data changes, so cached folders are rebuilt.
constexpr int GENERATOR_VERSION = 2;

// ---- calendar --------------------------------------------------------------

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
constexpr int days_from_civil(int y, int m, int d) {
    // Counts years from March, so February and its leap day fall at the end of the year and the
    // month arithmetic below needs no leap test; January and February belong to the previous year.
    y -= m <= 2;
    // Splits time into 400-year eras of 146097 days each; subtracting 399 makes the integer
    // division floor for negative years instead of truncating toward zero.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    // Day of the March-based year: the (153*k+2)/5 term yields the 31/30 month lengths, e.g. March
    // (k=0) gives 0 and April (k=1) gives 31.
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    // Adds a leap day every 4 years and removes one every 100 within the era.
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct Civil {
    int y, m, d;
};

// Inverse of days_from_civil. Tracing z=0: z becomes 719468, era 4, doe 135080, yoe 369, doy 306,
// mp 10, so the day is 1 and the month 1, and the year gains one because January belongs to the
// previous March-based year.
constexpr Civil civil_from_days(int z) {
    z += 719468;
    const int era = (z >= 0 ? z : z - 146096) / 146097;
    const int doe = z - era * 146097;
    // Year of era: the divisions remove the leap days accumulated every 4, 100 and 400 years
    // before dividing by 365.
    const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int mp = (5 * doy + 2) / 153;
    const int d = doy - (153 * mp + 2) / 5 + 1;
    const int m = mp < 10 ? mp + 3 : mp - 9;
    return {yoe + era * 400 + (m <= 2), m, d};
}

// Three calendar years of entries: 2023-01-01 to 2025-12-31.
constexpr int FIRST_DAY = days_from_civil(2023, 1, 1);
// Three years including one leap year, 1096 days; generate_ledger spreads entries over them in
// proportion to how many are written.
constexpr int DAY_COUNT = days_from_civil(2026, 1, 1) - FIRST_DAY;

// YYYY-MM-DD, the form stored in txn_date and created_at and reported in the summary.
std::string iso_date(int days) {
    Civil c = civil_from_days(days);
    return fmt::format("{:04}-{:02}-{:02}", c.y, c.m, c.d);
}

// YYYYMMDD without separators, used inside order numbers.
std::string compact_date(int days) {
    Civil c = civil_from_days(days);
    return fmt::format("{:04}{:02}{:02}", c.y, c.m, c.d);
}

// ---- randomness ------------------------------------------------------------

// Draws from the standard engine with plain arithmetic, so a seed gives the
// same ledger with any standard library.
class Random {
public:
    explicit Random(unsigned seed) : engine_(seed) {}

    // Uniform in [lo, hi].
    std::int64_t between(std::int64_t lo, std::int64_t hi) {
        // Maps a raw 64-bit draw by remainder instead of through a standard distribution, whose
        // algorithm differs between libraries; hi must not be below lo. E.g. between(0, 99) is the
        // draw mod 100.
        return lo + static_cast<std::int64_t>(engine_() % static_cast<std::uint64_t>(hi - lo + 1));
    }
    // True in p of 100 cases: p=0 never, p=100 always.
    bool percent(int p) { return between(0, 99) < p; }
    template <class T>
    const T& pick(const std::vector<T>& items) {
        // Index drawn uniformly from 0 to size-1; items must not be empty.
        return items[static_cast<size_t>(between(0, static_cast<std::int64_t>(items.size()) - 1))];
    }

private:
    // The 64-bit Mersenne Twister's output sequence for a seed is fixed by the standard.
    std::mt19937_64 engine_;
};

// ---- entries ---------------------------------------------------------------

struct Line {
    std::int64_t account_id;
    // Signed amount: positive lines are debits and negative ones credits, as Writer::check counts
    // them; never zero.
    std::int64_t cents;
    std::string memo;
};

struct Entry {
    // Days since the epoch, as produced by days_from_civil.
    int day = 0;
    std::string description;
    std::optional<std::string> reference;
    // Points at a string literal naming the producing module; bound as text to source_module.
    const char* source_module = nullptr;
    // Empty for entries without a source row; bound as NULL.
    std::optional<std::int64_t> source_id;
    // Must balance to zero over at least two lines, or Writer::write throws.
    std::vector<Line> lines;
};

// Account ids of the default chart by name.
class Accounts {
public:
    // Loads every account once; a name appearing twice keeps the last row's id.
    explicit Accounts(SQLite::Database& db) {
        SQLite::Statement q(db, "SELECT id, name FROM accounts");
        while (q.executeStep()) ids_[q.getColumn(1).getString()] = q.getColumn(0).getInt64();
    }
    // The transparent comparator lets a string_view look up without building a string; an unknown
    // name throws rather than posting to a wrong account.
    std::int64_t operator[](std::string_view name) const {
        auto it = ids_.find(name);
        if (it == ids_.end()) throw std::runtime_error(fmt::format("Account missing from the chart: {}", name));
        return it->second;
    }

private:
    std::map<std::string, std::int64_t, std::less<>> ids_;
};

// Inserts entries with the columns and values the ledger's writer stores,
// through two statements prepared once.
class Writer {
public:
    // Both statements are prepared against db here and reused for every entry, so db must outlive
    // the Writer.
    explicit Writer(SQLite::Database& db)
        : db_(db),
          txn_(db,
               "INSERT INTO transactions (txn_date, description, reference_id, source_module, source_id, "
               "property_id, job_id, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
          line_(db,
                "INSERT INTO postings (transaction_id, account_id, amount_cents, memo, created_at) "
                "VALUES (?, ?, ?, ?, ?)") {}

    void write(const Entry& e, const std::string& created_at) {
        // Checks before any insert, so a rejected entry leaves neither a transaction row nor
        // postings.
        check(e);
        // Clears the previous execution so the statement can run again; every parameter is bound
        // anew below.
        txn_.reset();
        txn_.bind(1, iso_date(e.day));
        txn_.bind(2, e.description);
        // The one-argument bind stores NULL when the entry has no reference.
        if (e.reference)
            txn_.bind(3, *e.reference);
        else
            txn_.bind(3);
        txn_.bind(4, e.source_module);
        if (e.source_id)
            txn_.bind(5, static_cast<std::int64_t>(*e.source_id));
        else
            txn_.bind(5);
        // property_id and job_id are always NULL for generated entries.
        txn_.bind(6);
        txn_.bind(7);
        txn_.bind(8, created_at);
        txn_.exec();
        // Read right after the transaction insert and before the posting inserts, which would
        // change the last row id; every posting links to this value.
        const std::int64_t txn_id = db_.getLastInsertRowid();
        for (const Line& l : e.lines) {
            line_.reset();
            line_.bind(1, static_cast<std::int64_t>(txn_id));
            line_.bind(2, static_cast<std::int64_t>(l.account_id));
            line_.bind(3, static_cast<std::int64_t>(l.cents));
            line_.bind(4, l.memo);
            line_.bind(5, created_at);
            line_.exec();
        }
        // Running total reported as LedgerSummary::postings.
        postings_ += static_cast<std::int64_t>(e.lines.size());
    }

    std::int64_t postings() const { return postings_; }

private:
    // The double-entry rules the ledger's writer enforces.
    static void check(const Entry& e) {
        // Example: an order with net 1000, shipping 500 and tax 73 has lines +1573, -1000, -500,
        // -73, totalling 0 with a debit and credits, so it passes.
        std::int64_t total = 0;
        bool debit = false, credit = false;
        for (const Line& l : e.lines) {
            // The generators add shipping, tax, packaging and over/short lines only when non-zero
            // so that this test never fires for them.
            if (l.cents == 0) throw std::logic_error("generated a zero line: " + e.description);
            total += l.cents;
            (l.cents > 0 ? debit : credit) = true;
        }
        // Also rejects single-line entries and those with only debits or only credits.
        if (e.lines.size() < 2 || !debit || !credit || total != 0)
            throw std::logic_error("generated an unbalanced entry: " + e.description);
    }

    // Kept to read the last inserted row id after each transaction insert.
    SQLite::Database& db_;
    SQLite::Statement txn_;
    SQLite::Statement line_;
    std::int64_t postings_ = 0;
};

struct Weighted {
    // Relative chance of the account; the table's weights add up to 100, summed into
    // expense_weight_.
    int weight;
    std::string_view account;
    // Must not be empty, since Random::pick draws from it.
    std::vector<std::string> vendors;
};

// Makes the business's events, each one or two entries.
class Business {
public:
    // Keeps references to the chart and the shared Random, which must outlive it.
    Business(const Accounts& a, Random& rnd) : a_(a), rnd_(rnd) {
        expense_accounts_ = {
            {16, "Expenses:Raw Materials", {"Rockler", "Uline", "Etsy Supplies", "Blick Art Materials"}},
            {14, "Expenses:Advertising & Promotion", {"Meta Ads", "Etsy Ads", "Google Ads", "Pinterest Ads"}},
            {14, "Expenses:Shop Supplies", {"Home Depot", "Lowe's", "Harbor Freight", "Amazon"}},
            {12, "Expenses:Software & Web", {"Shopify", "Adobe", "Canva", "Squarespace", "Google Workspace"}},
            {8, "Expenses:Office Supplies", {"Staples", "Office Depot", "Amazon"}},
            {6, "Expenses:Booth / Event Fees", {"Riverside Makers Market", "Holiday Craft Fair", "Art in the Park"}},
            {6, "Expenses:Meals & Entertainment", {"Corner Bistro", "Blue Door Cafe", "Taqueria Sol"}},
            {5, "Expenses:Travel", {"Shell", "Delta", "Hampton Inn", "Uber"}},
            {4, "Expenses:Dues & Subscriptions", {"Craft Guild", "Chamber of Commerce"}},
            {4, "Expenses:Printing & Duplication", {"Vistaprint", "Sticker Mule", "FedEx Office"}},
            {3, "Expenses:Bank Fees", {"First Community Bank"}},
            {2, "Expenses:Insurance", {"Hiscox", "State Farm"}},
            {2, "Expenses:Shop Equipment", {"Grizzly", "Harbor Freight"}},
            {2, "Expenses:Production", {"Studio Rental Co"}},
            {2, "Expenses:Talent & Contractor Fees", {"J. Alvarez Photography", "Upwork"}},
        };
        // Sum of the weights, used as the range of expense_account's draw.
        for (const auto& w : expense_accounts_) expense_weight_ += w.weight;
    }

    void next(int day, std::vector<Entry>& out) {
        // Events per 100,000.
        std::int64_t r = rnd_.between(0, 99999);
        // Subtracts each event's count in turn and takes the first that makes r negative: r=60000
        // is 5000 after orders and goes negative at expense, so that draw gives an expense. out is
        // appended to, not cleared.
        if ((r -= 55000) < 0) return order(day, out);
        if ((r -= 23000) < 0) return expense(day, out);
        if ((r -= 8000) < 0) return payout(day, out);
        if ((r -= 6000) < 0) return postage(day, out);
        if ((r -= 2000) < 0) return refund(day, out);
        if ((r -= 2000) < 0) return market(day, out);
        if ((r -= 1800) < 0) return material_receipt(day, out);
        if ((r -= 1200) < 0) return production(day, out);
        if ((r -= 700) < 0) return owner_draw(day, out);
        if ((r -= 220) < 0) return savings_transfer(day, out);
        if ((r -= 30) < 0) return sales_tax_payment(day, out);
        if ((r -= 40) < 0) return legal_fee(day, out);
        if ((r -= 25) < 0) return owner_contribution(day, out);
        return expense(day, out);
    }

private:
    // Applies a rate in thousandths, rounding halves up: 10000 cents at 73 gives (730000+500)/1000
    // = 730.
    static std::int64_t per_mille(std::int64_t cents, std::int64_t rate) { return (cents * rate + 500) / 1000; }

    // A few entries are written days or weeks after the fact.
    int backdated(int day) {
        // Five percent move back 1 to 45 days, never before the range start, so generate_ledger
        // tracks the earliest and latest day entry by entry.
        if (!rnd_.percent(5)) return day;
        return std::max(FIRST_DAY, day - static_cast<int>(rnd_.between(1, 45)));
    }

    // Builds an entry with no lines and no reference; callers add those.
    Entry entry(int day, std::string description, const char* module, std::optional<std::int64_t> source_id) {
        Entry e;
        e.day = day;
        e.description = std::move(description);
        e.source_module = module;
        e.source_id = source_id;
        return e;
    }

    std::string next_order_number(int day) {
        // Restarts the sequence on a new day; order_day_ starts at -1 so the first call does too.
        // Orders use the loop's day unchanged, which never decreases, so numbers within a day are
        // unique, e.g. the third order of a day ends in 003.
        if (day != order_day_) {
            order_day_ = day;
            order_seq_today_ = 0;
        }
        return fmt::format("PX-{}-{:03}", compact_date(day), ++order_seq_today_);
    }

    void order(int day, std::vector<Entry>& out) {
        // The order id is shared as source_id by the sale and its cost entry.
        const std::int64_t id = ++orders_;
        const std::string number = next_order_number(day);
        // Payment method: Stripe 40, Square 20, PayPal 15, bank 10, cash 10, Venmo 5.
        std::int64_t m = rnd_.between(0, 99);
        // The ranges split 100 draws as listed above, e.g. m=72 falls in the third range.
        std::string_view pay = m < 40   ? "Assets:Stripe"
                               : m < 60 ? "Assets:Square"
                               : m < 75 ? "Assets:PayPal"
                               : m < 85 ? "Assets:Bank:Checking"
                               : m < 95 ? "Assets:Cash"
                                        : "Assets:Venmo";
        // In-person sales, two of the six payment accounts, never get shipping and get packaging
        // only half the time.
        const bool in_person = pay == "Assets:Square" || pay == "Assets:Cash";
        // Four percent of orders are large.
        std::int64_t subtotal = rnd_.percent(4) ? rnd_.between(25000, 90000) : rnd_.between(1200, 18000);
        std::int64_t discount = rnd_.percent(10) ? per_mille(subtotal, 100) : 0;
        std::int64_t net = subtotal - discount;
        std::int64_t shipping = !in_person && rnd_.percent(92) ? rnd_.between(450, 1295) : 0;
        // 7.3% tax on the discounted amount, charged on 92% of orders.
        std::int64_t tax = rnd_.percent(92) ? per_mille(net, 73) : 0;

        Entry sale = entry(day, "Order " + number, "orders", id);
        sale.reference = number;
        // The payment account is debited everything collected, balancing the income, shipping and
        // tax credits; shipping and tax lines are left out when zero.
        sale.lines.push_back({a_[pay], net + shipping + tax, number});
        sale.lines.push_back({a_["Income:Product Sales"], -net, number});
        if (shipping) sale.lines.push_back({a_["Income:Shipping Charged"], -shipping, number});
        if (tax) sale.lines.push_back({a_["Liabilities:Sales Tax Payable"], -tax, number});
        out.push_back(std::move(sale));

        // Eight percent of orders get no cost entry.
        if (rnd_.percent(8)) return;  // items without a recorded cost
        // Cost is 25% to 45% of the net sale.
        std::int64_t base = per_mille(net, rnd_.between(250, 450));
        std::int64_t packaging = !in_person || rnd_.percent(50) ? rnd_.between(45, 260) : 0;
        Entry cogs = entry(day, "COGS " + number, "orders", id);
        cogs.reference = number;
        // Inventory is credited cost plus packaging, balancing the two COGS debits.
        cogs.lines.push_back({a_["Assets:Finished Goods Inventory"], -(base + packaging), number});
        cogs.lines.push_back({a_["COGS:Product COGS"], base, number});
        if (packaging) cogs.lines.push_back({a_["COGS:Order Packaging"], packaging, number});
        out.push_back(std::move(cogs));
    }

    std::string_view expense_payment_account() {
        std::int64_t m = rnd_.between(0, 99);
        // 70% checking, 15% cash, 15% the third account.
        return m < 70 ? "Assets:Bank:Checking" : m < 85 ? "Assets:Cash" : "Assets:PayPal";
    }

    size_t expense_account() {
        // Same subtract-until-negative scheme as next: with weights 16 and 14 first, r=20 becomes
        // 4 after the first account and negative at the second, so index 1 is chosen.
        std::int64_t r = rnd_.between(0, expense_weight_ - 1);
        for (size_t i = 0; i < expense_accounts_.size(); ++i) {
            if ((r -= expense_accounts_[i].weight) < 0) return i;
        }
        return expense_accounts_.size() - 1;
    }

    void expense(int day, std::vector<Entry>& out) {
        const size_t first_index = expense_account();
        const Weighted& first = expense_accounts_[first_index];
        const std::string& vendor = rnd_.pick(first.vendors);
        std::string_view pay = expense_payment_account();
        // Ten percent are large purchases.
        std::int64_t amount = rnd_.percent(10) ? rnd_.between(20000, 150000) : rnd_.between(300, 15000);
        if (rnd_.percent(60)) {
            // One expense, one category.
            Entry e = entry(backdated(day), vendor, "expenses", ++expenses_);
            if (rnd_.percent(20)) e.reference = fmt::format("INV-{}", rnd_.between(1000, 99999));
            e.lines.push_back({a_[first.account], amount, vendor});
            e.lines.push_back({a_[pay], -amount, vendor});
            out.push_back(std::move(e));
            return;
        }
        // A receipt split over two categories.
        size_t second_index = expense_account();
        // A repeat of the first category is replaced by the next one in the table, wrapping to the
        // start, so the two lines never share an account.
        if (second_index == first_index) second_index = (first_index + 1) % expense_accounts_.size();
        const Weighted& second = expense_accounts_[second_index];
        // The second category's amount is drawn separately; the payment account is credited the
        // sum.
        std::int64_t other = rnd_.between(100, 8000);
        Entry e = entry(backdated(day), "Receipt " + vendor, "receipt_expense", std::nullopt);
        e.lines.push_back({a_[first.account], amount, vendor});
        e.lines.push_back({a_[second.account], other, vendor});
        e.lines.push_back({a_[pay], -(amount + other), vendor});
        out.push_back(std::move(e));
    }

    void payout(int day, std::vector<Entry>& out) {
        std::int64_t m = rnd_.between(0, 99);
        // The same draw picks the account and its matching label.
        std::string_view from = m < 50 ? "Assets:Stripe" : m < 80 ? "Assets:Square" : "Assets:PayPal";
        std::string_view label = m < 50 ? "STRIPE" : m < 80 ? "SQUARE" : "PAYPAL";
        std::int64_t gross = rnd_.between(20000, 400000);
        // Fee is 2.6% to 3.2% plus 30 cents: gross 100000 at rate 29 gives 2900+30 = 2930, so
        // checking receives 97070.
        std::int64_t fee = per_mille(gross, rnd_.between(26, 32)) + 30;
        std::string text = fmt::format("{} TRANSFER PAYOUT", label);
        // Backdated like a bank import; each payout takes the next import id.
        Entry e = entry(backdated(day), text, "reconcile", ++imports_);
        e.lines.push_back({a_["Assets:Bank:Checking"], gross - fee, text});
        e.lines.push_back({a_["Expenses:Merchant Fees"], fee, text});
        e.lines.push_back({a_[from], -gross, text});
        out.push_back(std::move(e));
    }

    void postage(int day, std::vector<Entry>& out) {
        std::int64_t m = rnd_.between(0, 99);
        std::string_view pay = m < 60 ? "Assets:Bank:Checking" : m < 80 ? "Assets:Stripe" : "Assets:PayPal";
        std::int64_t cents = rnd_.between(450, 2500);
        std::string text =
            fmt::format("Postage 9400 1000 0000 {:04} {:04}", rnd_.between(0, 9999), ++shipments_ % 10000);
        Entry e = entry(day, text, "shipments", shipments_);
        e.lines.push_back({a_["Expenses:Shipping & Postage"], cents, text});
        e.lines.push_back({a_[pay], -cents, text});
        out.push_back(std::move(e));
    }

    void refund(int day, std::vector<Entry>& out) {
        // With no order yet there is nothing to refund, so the draw produces an order instead.
        if (orders_ == 0) return order(day, out);
        // Refers to one of the 401 most recent orders, or fewer early on; the amount is drawn
        // independently of that order.
        std::int64_t order_id = rnd_.between(std::max<std::int64_t>(1, orders_ - 400), orders_);
        std::string text = fmt::format("Refund order {}", order_id);
        std::string_view pay = rnd_.percent(60) ? "Assets:Stripe" : "Assets:PayPal";
        std::int64_t net = rnd_.between(800, 12000);
        std::int64_t tax = rnd_.percent(85) ? per_mille(net, 73) : 0;
        Entry e = entry(day, text, "orders_refund", order_id);
        // Debits returns and reverses tax, crediting the payment account the total.
        e.lines.push_back({a_["Income:Sales Returns & Refunds"], net, text});
        if (tax) e.lines.push_back({a_["Liabilities:Sales Tax Payable"], tax, text});
        e.lines.push_back({a_[pay], -(net + tax), text});
        out.push_back(std::move(e));
    }

    void market(int day, std::vector<Entry>& out) {
        std::int64_t id = ++events_;
        std::string text = fmt::format("Event settlement #{}", id);
        std::int64_t net = rnd_.between(8000, 120000);
        std::int64_t tax = per_mille(net, 73);
        // Thirty percent get a random over/short in [-500, 500]; of the rest, 30% are 100 over.
        std::int64_t over = rnd_.percent(30) ? rnd_.between(-500, 500) : 0;
        if (over == 0 && rnd_.percent(30)) over = 100;
        Entry e = entry(day, text, "event_settlement", id);
        // Cash includes the over/short; the balancing line is a credit when cash is over, a debit
        // when short, and absent when zero.
        e.lines.push_back({a_["Assets:Cash"], net + tax + over, text});
        e.lines.push_back({a_["Income:Product Sales"], -net, text});
        e.lines.push_back({a_["Liabilities:Sales Tax Payable"], -tax, text});
        if (over) e.lines.push_back({a_["Expenses:Cash Over & Short"], -over, text});
        out.push_back(std::move(e));
    }

    void material_receipt(int day, std::vector<Entry>& out) {
        std::int64_t material = rnd_.between(1, 40);
        std::int64_t cents = rnd_.between(2000, 60000);
        std::string text = fmt::format("Material receipt M-{:03}", material);
        Entry e = entry(day, text, "materials_receipt", material);
        if (rnd_.percent(20)) {
            // Twenty percent also accrue 6% use tax, added to inventory; the bank pays only the
            // invoice amount.
            std::int64_t use_tax = per_mille(cents, 60);
            e.lines.push_back({a_["Assets:Raw Materials Inventory"], cents + use_tax, text});
            e.lines.push_back({a_["Liabilities:Use Tax Payable"], -use_tax, text});
        } else {
            e.lines.push_back({a_["Assets:Raw Materials Inventory"], cents, text});
        }
        e.lines.push_back({a_["Assets:Bank:Checking"], -cents, text});
        out.push_back(std::move(e));
    }

    void production(int day, std::vector<Entry>& out) {
        std::int64_t id = ++movements_;
        std::int64_t cents = rnd_.between(1500, 40000);
        std::string text = fmt::format("Production run #{}", id);
        // Moves value from raw materials to finished goods without touching cash.
        Entry e = entry(day, text, "inventory", id);
        e.lines.push_back({a_["Assets:Finished Goods Inventory"], cents, text});
        e.lines.push_back({a_["Assets:Raw Materials Inventory"], -cents, text});
        out.push_back(std::move(e));
    }

    void owner_draw(int day, std::vector<Entry>& out) {
        // Whole multiples of 1000 cents, from 20000 to 400000.
        std::int64_t cents = rnd_.between(20, 400) * 1000;
        Entry e = entry(day, "Owner draw", "owner_equity", std::nullopt);
        e.lines.push_back({a_["Equity:Owner Draws"], cents, "Owner draw"});
        e.lines.push_back({a_["Assets:Bank:Checking"], -cents, "Owner draw"});
        out.push_back(std::move(e));
    }

    void owner_contribution(int day, std::vector<Entry>& out) {
        // Multiples of 10000 cents, from 50000 to 500000.
        std::int64_t cents = rnd_.between(5, 50) * 10000;
        Entry e = entry(day, "Owner contribution", "owner_equity", std::nullopt);
        e.lines.push_back({a_["Assets:Bank:Checking"], cents, "Owner contribution"});
        e.lines.push_back({a_["Equity:Owner Contributions"], -cents, "Owner contribution"});
        out.push_back(std::move(e));
    }

    void savings_transfer(int day, std::vector<Entry>& out) {
        // Multiples of 5000 cents, from 50000 to 1000000.
        std::int64_t cents = rnd_.between(10, 200) * 5000;
        Entry e = entry(day, "Transfer to savings", "journal", std::nullopt);
        e.lines.push_back({a_["Assets:Bank:Savings"], cents, "Transfer to savings"});
        e.lines.push_back({a_["Assets:Bank:Checking"], -cents, "Transfer to savings"});
        out.push_back(std::move(e));
    }

    void sales_tax_payment(int day, std::vector<Entry>& out) {
        // Drawn independently of the tax collected by earlier entries.
        std::int64_t cents = rnd_.between(50000, 400000);
        Entry e = entry(day, "Sales tax payment", "journal", std::nullopt);
        e.reference = "Dept. of Revenue";
        e.lines.push_back({a_["Liabilities:Sales Tax Payable"], cents, "Sales tax payment"});
        e.lines.push_back({a_["Assets:Bank:Checking"], -cents, "Sales tax payment"});
        out.push_back(std::move(e));
    }

    // The rare event behind RARE_ACCOUNT; it always carries an invoice reference and shares the
    // expense id sequence.
    void legal_fee(int day, std::vector<Entry>& out) {
        std::int64_t cents = rnd_.between(15000, 250000);
        const std::string vendor = "Hartwell & Lowe LLP";
        Entry e = entry(backdated(day), vendor, "expenses", ++expenses_);
        e.reference = fmt::format("INV-{}", rnd_.between(1000, 99999));
        e.lines.push_back({a_["Expenses:Legal Fees"], cents, vendor});
        e.lines.push_back({a_["Assets:Bank:Checking"], -cents, vendor});
        out.push_back(std::move(e));
    }

    const Accounts& a_;
    Random& rnd_;
    std::vector<Weighted> expense_accounts_;
    std::int64_t expense_weight_ = 0;
    // Running ids per kind of source row; each starts at 0 so the first id is 1.
    std::int64_t orders_ = 0, expenses_ = 0, imports_ = 0, shipments_ = 0, events_ = 0, movements_ = 0;
    // Day the current order sequence belongs to; -1 matches no day.
    int order_day_ = -1;
    int order_seq_today_ = 0;
};

// ---- marker ----------------------------------------------------------------

void write_marker(const fs::path& dir, const LedgerSummary& s, bool complete) {
    // Truncates any earlier marker, so a complete marker becomes complete=0 when generation
    // restarts.
    std::ofstream out(dir / MARKER_FILENAME, std::ios::trunc);
    out << "version=" << GENERATOR_VERSION << "\ncomplete=" << (complete ? 1 : 0) << "\ntransactions=" << s.transactions
        << "\npostings=" << s.postings << "\nseed=" << s.seed << "\nfirst_date=" << s.first_date
        << "\nlast_date=" << s.last_date << "\n";
    // Checked once after all writes, since a failure at any point leaves the stream failed.
    if (!out) throw std::runtime_error("Could not write " + (dir / MARKER_FILENAME).string());
}

// The summary of a complete folder made by this version of the generator.
std::optional<LedgerSummary> read_marker(const fs::path& dir) {
    std::ifstream in(dir / MARKER_FILENAME);
    // No marker file means no usable summary.
    if (!in) return std::nullopt;
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(in, line);) {
        auto eq = line.find('=');
        // Lines without '=' are skipped; a repeated key keeps its last value.
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // A missing key makes at() throw and a non-numeric value makes stoi, stoll or stoul throw;
    // both end in nullopt.
    try {
        // A marker from another generator version, or from an unfinished run with complete=0,
        // counts as absent.
        if (std::stoi(values.at("version")) != GENERATOR_VERSION || values.at("complete") != "1") return std::nullopt;
        LedgerSummary s;
        s.transactions = std::stoi(values.at("transactions"));
        s.postings = std::stoll(values.at("postings"));
        s.seed = static_cast<unsigned>(std::stoul(values.at("seed")));
        s.first_date = values.at("first_date");
        s.last_date = values.at("last_date");
        return s;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string created_stamp(int day, Random& rnd) {
    // A second of the day from 08:00:00 to 21:59:59: 30000 gives 08:20:00.
    std::int64_t second = rnd.between(8 * 3600, 22 * 3600 - 1);
    return fmt::format("{}T{:02}:{:02}:{:02}", iso_date(day), second / 3600, second / 60 % 60, second % 60);
}

}  // namespace

LedgerSummary generate_ledger(const fs::path& data_dir, int transactions, unsigned seed) {
    // Counts below 1 are refused before anything touches the disk.
    if (transactions < 1) throw std::invalid_argument("transactions must be at least 1");
    const auto started = std::chrono::steady_clock::now();
    fs::create_directories(data_dir);
    base::set_data_dir(data_dir);
    // Generation only ever starts from a folder without a database.
    if (fs::exists(store::db_path())) throw std::runtime_error("A database already exists in " + data_dir.string());

    LedgerSummary summary;
    summary.transactions = transactions;
    summary.seed = seed;
    // Written first with complete=0, so a run that fails or is killed leaves a folder that
    // read_marker rejects and ensure_ledger regenerates.
    write_marker(data_dir, summary, false);

    // The program's own start-up creates the schema, the chart and settings.
    app::register_module_steps();
    store::initialize_db();

    auto db = store::get_conn();
    // The bulk load alone skips syncing; the file is checkpointed at the end.
    db.exec("PRAGMA synchronous = OFF");
    // A negative cache_size is in KiB, here 65536 KiB.
    db.exec("PRAGMA cache_size = -65536");
    {
        // All entries go in through this single write transaction, committed below.
        store::Write tx(db);
        // Marks setup complete so the program treats the folder as configured.
        store::set_setting(db, "setup_complete", "1");

        Accounts accounts(db);
        Random rnd(seed);
        Business business(accounts, rnd);
        Writer writer(db);
        std::vector<Entry> batch;
        // Starts as an empty range, first past the end and last at the start, so the first entry
        // sets both.
        int first = DAY_COUNT + FIRST_DAY, last = FIRST_DAY;
        for (int written = 0; written < transactions;) {
            // Entries are entered in date order, about 180 a day for 200,000.
            const int day = FIRST_DAY + static_cast<int>(static_cast<std::int64_t>(written) * DAY_COUNT / transactions);
            batch.clear();
            // One event gives one or two entries; batch is cleared each round.
            business.next(day, batch);
            // Entries of one event share a creation stamp, drawn after the event in a fixed order
            // so the random sequence stays the same for a seed.
            const std::string created_at = created_stamp(day, rnd);
            for (const Entry& e : batch) {
                // Stops exactly at the requested count, so the last order's cost entry may be left
                // out.
                if (written == transactions) break;
                writer.write(e, created_at);
                first = std::min(first, e.day);
                last = std::max(last, e.day);
                ++written;
            }
        }
        // Committed before the summary is filled and before the checkpoint.
        tx.commit();
        summary.postings = writer.postings();
        summary.first_date = iso_date(first);
        summary.last_date = iso_date(last);
    }
    // Moves the write-ahead log into the database file and empties it, so the database file alone
    // holds the ledger, as ensure_ledger_copy's file copy needs.
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    // Rewritten with the final figures and complete=1 only once everything succeeded.
    write_marker(data_dir, summary, true);
    // seconds covers start-up and loading, measured from the first line of this function.
    summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return summary;
}

LedgerSummary ensure_ledger(const fs::path& data_dir, int transactions, unsigned seed) {
    // Reuse needs a complete marker of this version with the same count and seed, and the database
    // file still present.
    if (auto cached = read_marker(data_dir); cached && cached->transactions == transactions && cached->seed == seed &&
                                             fs::exists(data_dir / std::string(store::DB_FILENAME))) {
        // Points the store at the folder as generation would.
        base::set_data_dir(data_dir);
        return *cached;
    }
    if (fs::exists(data_dir)) {
        // Any marker, even one with complete=0 or another version, marks the folder as the
        // generator's.
        const bool generated = fs::exists(data_dir / MARKER_FILENAME);
        if (!generated && !fs::is_empty(data_dir))
            throw std::runtime_error("Refusing to replace " + data_dir.string() +
                                     ": it was not made by the benchmark generator");
        // Removed so generate_ledger starts from a folder with no database.
        fs::remove_all(data_dir);
    }
    return generate_ledger(data_dir, transactions, seed);
}

fs::path default_ledger_dir(int transactions) {
    // A non-empty environment variable wins for every count.
    if (const char* v = std::getenv("PELLIX_BENCH_DIR"); v && *v) return fs::path(v);
    if (transactions == DEFAULT_TRANSACTIONS) return "/tmp/pellix-bench-200k";
    return fs::path(fmt::format("/tmp/pellix-bench-{}", transactions));
}

std::filesystem::path ensure_ledger_copy(std::string_view name, std::string_view marker_file, const std::string& marker,
                                         const std::function<void(store::Conn&)>& fill) {
    namespace fs = std::filesystem;
    const fs::path d = fs::temp_directory_path() / fs::path(name);
    std::ifstream in(d / fs::path(marker_file));
    const std::string cached((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The copy is rebuilt whenever the stored text differs from marker in any way.
    if (cached != marker) {
        const fs::path ledger = default_ledger_dir(DEFAULT_TRANSACTIONS);
        // Makes sure the default ledger exists; this also points the store at it, which is why the
        // data folder is set to d below.
        ensure_ledger(ledger, DEFAULT_TRANSACTIONS, DEFAULT_SEED);
        // The whole folder is replaced, so rows added by an earlier fill are discarded.
        fs::remove_all(d);
        fs::create_directories(d);
        // Copies only the database file, which the checkpoint in generate_ledger leaves complete.
        fs::copy_file(ledger / "pellix.db", d / "pellix.db");
        base::set_data_dir(d);
        auto conn = store::get_conn();
        // fill runs against the copy, since the store now points at d.
        fill(conn);
        // Written after fill, so a fill that throws leaves no matching marker and the copy is
        // rebuilt next time.
        std::ofstream(d / fs::path(marker_file)) << marker;
    }
    // Also needed when the cached copy is reused, since nothing above pointed the store at it
    // then.
    base::set_data_dir(d);
    return d;
}

}  // namespace pellix::bench
