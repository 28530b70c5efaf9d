/*
 * Builds the dashboard, the exceptions summary and the twelve-month series as Record trees. It
 * reads from the ledger (accounts, postings, transactions) and from products, materials, imports
 * and fixed assets. Each public report opens a ReadSnapshot before its queries so every figure
 * comes from one state. It loads the account table once into Accounts and resolves fixed account
 * names to ids, which then drive the grouped posting sums. Money is kept in integer cents and
 * written through put_money as a money value plus a "_cents" twin. The user_profile setting
 * switches between the business and personal views. The personal view skips stock and costing
 * reads and adds a personal block; if that block fails, the failure is logged and the block is
 * marked degraded, and the rest of the dashboard is still returned.
 */
#include "reports/dashboard.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/dates.h"
#include "base/errors.h"
#include "base/money.h"
#include "base/text.h"
#include "products/products.h"
#include "reports/pdf.h"
#include "reports/statements.h"
#include "store/row.h"

namespace pellix::reports {

namespace {

using base::cents_to_money;

// period_start returns this start date for the "alltime" period.
constexpr std::string_view ALLTIME_START = "2000-01-01";

// Income accounts carry credit balances. dashboard negates their net to report revenue as a
// positive figure.
constexpr std::array<std::string_view, 3> REVENUE_ACCOUNTS = {"Income:Product Sales", "Income:Shipping Charged",
                                                              "Income:Other Income"};
constexpr std::array<std::string_view, 2> COGS_ACCOUNTS = {"COGS:Product COGS", "COGS:Order Packaging"};
// cash_flow_ids keeps only the names that resolve to active accounts typed "asset".
constexpr std::array<std::string_view, 5> BUSINESS_CASH_ACCOUNTS = {"Assets:Bank:Checking", "Assets:Bank:Savings",
                                                                    "Assets:Stripe", "Assets:Square", "Assets:Cash"};
// The personal cash set mixes the Personal: accounts with the business bank, cash and wallet
// accounts, so either naming scheme counts as cash.
constexpr std::array<std::string_view, 9> PERSONAL_CASH_ACCOUNTS = {
    "Personal:Cash",        "Personal:Checking",   "Personal:Savings", "Personal:Wallet", "Assets:Cash",
    "Assets:Bank:Checking", "Assets:Bank:Savings", "Assets:PayPal",    "Assets:Venmo"};

// The position's balances: record key and account.
struct Named {
    std::string_view key;
    std::string_view account;
};
// Each key becomes a member of the dashboard's "position" record, together with its "_cents" twin.
constexpr std::array<Named, 6> POSITION_ACCOUNTS = {{
    {"checking", "Assets:Bank:Checking"},
    {"savings", "Assets:Bank:Savings"},
    {"stripe", "Assets:Stripe"},
    {"square", "Assets:Square"},
    {"cash", "Assets:Cash"},
    {"paypal", "Assets:PayPal"},
}};
constexpr std::string_view SALES_TAX_ACCOUNT = "Liabilities:Sales Tax Payable";
constexpr std::string_view USE_TAX_ACCOUNT = "Liabilities:Use Tax Payable";

constexpr std::string_view RAW_MATERIALS_ACCOUNT = "Assets:Raw Materials Inventory";
constexpr std::string_view FINISHED_GOODS_ACCOUNT = "Assets:Finished Goods Inventory";
// exceptions_summary compares these accounts with subledger totals. The two inventory accounts are
// filled from products and materials, the others from the fixed_assets table.
constexpr std::array<std::string_view, 5> TIE_OUT_ACCOUNTS = {RAW_MATERIALS_ACCOUNT, FINISHED_GOODS_ACCOUNT,
                                                              "Assets:Shop Equipment", "Assets:Office Equipment",
                                                              "Assets:Furniture"};

// Caps on list lengths. The matching counts still cover every item.
constexpr std::size_t STOCK_ITEMS_SHOWN = 20;
constexpr std::size_t NEGATIVE_ITEMS_SHOWN = 8;
constexpr std::int64_t RECENT_ENTRIES = 7;
// Imports still pending with an external date more than this many days before today count as
// stale.
constexpr std::int64_t STALE_IMPORT_DAYS = 7;

// ---- small helpers -----------------------------------------------------------

std::int64_t day_of(std::string_view date) {
    const auto day = base::day_number(date);
    // base::day_number gives nullopt for text it cannot read, and this turns that into a
    // ValidationError that quotes the text.
    if (!day) throw base::ValidationError(fmt::format("Not a date: {}.", date));
    return *day;
}

// Works through day numbers, so month and year ends are crossed by plain day arithmetic.
std::string add_days(std::string_view date, std::int64_t days) { return base::date_of_day_number(day_of(date) + days); }

// Sets `key` and `key_cents` of a record.
void put_money(Record& r, std::string_view key, std::int64_t cents) {
    // For key "revenue" and 1234 cents, this sets r["revenue"] to cents_to_money(1234) and
    // r["revenue_cents"] to 1234.
    r[std::string(key)] = cents_to_money(cents);
    r[fmt::format("{}_cents", key)] = cents;
}

std::string sql_placeholders(std::size_t n) {
    std::string out;
    // For n = 3 this gives "?,?,?", and for n = 0 it gives "". Callers avoid an empty "IN ()" by
    // returning early or by substituting NULL.
    for (std::size_t i = 0; i < n; ++i) out += i ? ",?" : "?";
    return out;
}

// "orders_refund" -> "Orders Refund"; none -> "Manual".
std::string source_label(const std::optional<std::string>& module) {
    // Trims the module name first. Underscores become spaces, each word is upper-cased at its
    // first letter and lower-cased after it, so "ORDER" becomes "Order", and runs of spaces are
    // kept.
    const std::string text = base::trim(module.value_or(""));
    if (text.empty()) return "Manual";
    std::string out;
    bool word_start = true;
    for (char c : text) {
        if (c == '_') c = ' ';
        if (c == ' ') {
            word_start = true;
            out += c;
            continue;
        }
        const auto u = static_cast<unsigned char>(c);
        out += static_cast<char>(word_start ? std::toupper(u) : std::tolower(u));
        word_start = false;
    }
    return out;
}

// ---- accounts ----------------------------------------------------------------

struct Account {
    std::int64_t id = 0;
    std::string name;
    std::string type;
    bool active = false;
};

// Every account by name, read once per report.
class Accounts {
public:
    // emplace keeps the first entry when two rows share a name, so find resolves a duplicated name
    // to the earliest row returned.
    explicit Accounts(store::Conn& conn) {
        SQLite::Statement q(conn, "SELECT id, name, account_type, is_active FROM accounts");
        while (q.executeStep()) {
            Account a{.id = q.getColumn(0).getInt64(),
                      .name = q.getColumn(1).getString(),
                      .type = q.getColumn(2).getString(),
                      .active = q.getColumn(3).getInt64() != 0};
            by_id_.emplace(a.id, a);
            by_name_.emplace(a.name, a.id);
        }
    }

    // The active account of that name (archived ones only when asked).
    const Account* find(std::string_view name, bool archived_too = false) const {
        const auto it = by_name_.find(std::string(name));
        if (it == by_name_.end()) return nullptr;
        const Account& a = by_id_.at(it->second);
        // An inactive account gives nullptr unless archived_too is set, so every id list built
        // through find or ids leaves archived accounts out.
        return a.active || archived_too ? &a : nullptr;
    }
    const Account* by_id(std::int64_t id) const {
        const auto it = by_id_.find(id);
        return it == by_id_.end() ? nullptr : &it->second;
    }
    const std::map<std::int64_t, Account>& all() const { return by_id_; }

    // The ids of the active accounts among `names` (of `type` when given).
    std::vector<std::int64_t> ids(std::span<const std::string_view> names, std::string_view type = {}) const {
        std::vector<std::int64_t> out;
        for (auto n : names)
            if (const Account* a = find(n); a && (type.empty() || a->type == type)) out.push_back(a->id);
        return out;
    }

private:
    std::map<std::int64_t, Account> by_id_;
    std::map<std::string, std::int64_t> by_name_;
};

std::int64_t net_of(const SumsByAccount& sums, std::span<const std::int64_t> ids) {
    std::int64_t total = 0;
    // An id with no postings in sums adds nothing.
    for (auto id : ids)
        if (auto it = sums.find(id); it != sums.end()) total += it->second.net;
    return total;
}

// The whole-history sums of the accounts `ids`, read from the covering index
// on postings (no posting rows, no dates).
SumsByAccount all_time_sums(store::Conn& conn, std::span<const std::int64_t> ids) {
    SumsByAccount out;
    // Returning here keeps the statement from being built with an empty IN list.
    if (ids.empty()) return out;
    // Per account, the statement returns the net, the sum of positive amounts and the sum of
    // negative amounts, which stays negative, in that order.
    SQLite::Statement q(conn, fmt::format("SELECT account_id, SUM(amount_cents), SUM(MAX(amount_cents, 0)), "
                                          "SUM(MIN(amount_cents, 0)) FROM postings WHERE account_id IN ({}) "
                                          "GROUP BY account_id",
                                          sql_placeholders(ids.size())));
    int i = 1;
    for (auto id : ids) q.bind(i++, id);
    while (q.executeStep())
        out[q.getColumn(0).getInt64()] = {q.getColumn(1).getInt64(), q.getColumn(2).getInt64(),
                                          q.getColumn(3).getInt64()};
    return out;
}

// Every parameter is bound as text, and only the first column of the first row is read, which
// suits single-row COUNT statements.
std::int64_t count_of(store::Conn& conn, const char* sql, std::initializer_list<std::string> params = {}) {
    SQLite::Statement q(conn, sql);
    int i = 1;
    for (const auto& p : params) q.bind(i++, p);
    q.executeStep();
    return q.getColumn(0).getInt64();
}

// ---- profile -------------------------------------------------------------------

struct Profile {
    std::string user_profile;
    bool personal = false;
    bool contractor = false;
};

Profile read_profile(store::Conn& conn) {
    Profile p;
    // The setting is trimmed and lower-cased, and a missing or blank value means "business". Only
    // an exact "personal" or "contractor" sets a flag, so any other word behaves as business but
    // is still reported as given.
    p.user_profile = base::lower(base::trim(store::get_setting(conn, "user_profile").value_or("")));
    if (p.user_profile.empty()) p.user_profile = "business";
    p.personal = p.user_profile == "personal";
    p.contractor = p.user_profile == "contractor";
    return p;
}

Record profile_record(store::Conn& conn, const Profile& p) {
    const auto setting = [&conn](std::string_view key) { return store::get_setting(conn, key).value_or(""); };
    std::string state = setting("business_state");
    // business_state falls back to the older "state" setting when it is empty.
    if (state.empty()) state = setting("state");
    return Record{{"user_profile", p.user_profile},
                  {"is_personal", p.personal},
                  {"is_contractor", p.contractor},
                  {"business_name", setting("business_name")},
                  {"owner_name", setting("owner_name")},
                  {"creative_type", setting("creative_type")},
                  {"business_type", setting("business_type")},
                  {"business_state", state},
                  {"sales_tax_rate", store::get_setting(conn, "sales_tax_rate").value_or("0.0")}};
}

Record labels_record(bool personal) {
    return Record{{"cash", "Cash & Bank"},
                  {"revenue", personal ? "Money In" : "Revenue"},
                  {"expenses", personal ? "Money Out" : "Expenses"},
                  {"net", personal ? "Left Over" : "Net"},
                  {"reports", personal ? "Spending Reports" : "Reports"},
                  {"dashboard", personal ? "Overview" : "Dashboard"}};
}

std::vector<std::int64_t> cash_flow_ids(const Accounts& accounts, bool personal) {
    return personal ? accounts.ids(PERSONAL_CASH_ACCOUNTS, "asset") : accounts.ids(BUSINESS_CASH_ACCOUNTS, "asset");
}

// ---- stock ---------------------------------------------------------------------

struct Stock {
    Record active_products = Record::array();  // the product records, SKU order
    std::int64_t inventory_value_cents = 0;
};

Stock read_stock(store::Conn& conn) {
    Stock s;
    s.active_products = products::list_products(conn, products::ProductFilter::ActiveOnly);
    double value = 0;
    // Values are summed in dollars and rounded to two places once, then converted to cents. This
    // avoids converting and rounding each product separately.
    for (const auto& p : s.active_products) value += p["inventory_value"].get<double>();
    s.inventory_value_cents = base::money_to_cents(Record(base::round_places(value, 2)));
    return s;
}

// ---- recent entries --------------------------------------------------------------

Record business_recent_activity(store::Conn& conn, std::int64_t limit) {
    // Limits are clamped to 1 through 20, so 0 becomes 1 and 50 becomes 20.
    limit = std::clamp<std::int64_t>(limit, 1, 20);
    // The correlated subquery shows each transaction's largest absolute posting. For a two-posting
    // entry that is the amount moved, and a transaction with no postings shows 0.
    SQLite::Statement q(conn,
                        "SELECT t.id, t.txn_date, t.description, t.source_module, "
                        "(SELECT COALESCE(MAX(ABS(p.amount_cents)), 0) FROM postings p WHERE p.transaction_id = t.id) "
                        "FROM transactions t ORDER BY t.txn_date DESC, t.id DESC LIMIT ?");
    q.bind(1, limit);
    Record out = Record::array();
    while (q.executeStep()) {
        const std::string description = base::trim(q.getColumn(2).getString());
        const std::int64_t cents = q.getColumn(4).getInt64();
        out.push_back(Record{{"id", q.getColumn(0).getInt64()},
                             {"date", q.getColumn(1).getString()},
                             {"description", description.empty() ? "Ledger entry" : description},
                             {"source", source_label(store::optional_text(q.getColumn(3)))},
                             {"amount_cents", cents},
                             {"amount", _fmt_money_for_pdf(cents_to_money(cents))}});
    }
    return out;
}

// ---- personal block --------------------------------------------------------------

std::string clean_personal_label(std::string_view name) {
    std::string s = base::trim(name);
    // Prefixes are tried once each, in list order, so "Personal:Expenses:Rent" loses only
    // "Personal:" and becomes "Expenses:Rent", because "Expenses:" was already checked.
    for (std::string_view prefix : {"Expenses:", "Expense:", "Personal:", "COGS:", "Income:"})
        if (s.starts_with(prefix)) s.erase(0, prefix.size());
    std::replace(s.begin(), s.end(), '_', ' ');
    std::size_t at;
    while ((at = s.find("  ")) != std::string::npos) s.erase(at, 1);
    s = base::trim(s);
    return s.empty() ? "Uncategorized" : s;
}

// "-$12.34" for -1234: no thousands separator.
std::string plain_dollars(std::int64_t cents) {
    // -1234 gives "-$12.34" and 5 gives "$0.05". The absolute value keeps the sign out of the
    // cents part.
    const std::int64_t a = cents < 0 ? -cents : cents;
    return fmt::format("{}${}.{:02}", cents < 0 ? "-" : "", a / 100, a % 100);
}

std::string normalize_recurring_key(std::string_view text) {
    std::string s;
    // Keeps lower-case letters, digits and spaces and turns everything else into a space. For
    // example, "NETFLIX.COM 12345 Ref#7" becomes "netflix com 12345 ref 7".
    for (char c : base::lower(text)) s += ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ') ? c : ' ';
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        std::size_t j = i;
        while (j < s.size() && s[j] != ' ') ++j;
        if (j > i) {
            std::string w = s.substr(i, j - i);
            const bool digits = std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
            // All-digit words of two or more characters, such as transaction numbers, are dropped,
            // but a single digit is kept. The example above then keys as "netflix com ref 7".
            if (!(digits && w.size() >= 2)) words.push_back(std::move(w));
        }
        i = j;
    }
    std::string key;
    // Only the first four surviving words form the key, so descriptions that differ later fall
    // into the same bucket.
    for (std::size_t k = 0; k < words.size() && k < 4; ++k) key += (k ? " " : "") + words[k];
    return key;
}

// Matched as substrings of the lower-cased text padded with a space on each side. An entry ending
// in a space, like "max ", therefore also matches at the end of the text.
constexpr std::array<std::string_view, 15> SUBSCRIPTION_WORDS = {
    "subscription", "netflix", "hulu",   "spotify", "apple",  "google", "amazon prime", "patreon",
    "adobe",        "dropbox", "icloud", "youtube", "disney", "max ",   "paramount"};

Record subscription_candidates(store::Conn& conn, const Accounts& accounts, const std::string& today) {
    struct Bucket {
        std::string label, category, last_date;
        std::int64_t last_cents = 0, count = 0, total = 0;
        bool explicit_match = false;
    };
    std::map<std::string, Bucket> buckets;
    SQLite::Statement q(conn,
                        "SELECT t.txn_date, t.description, p.account_id, p.amount_cents FROM transactions t "
                        "CROSS JOIN postings p ON p.transaction_id = t.id JOIN accounts a ON a.id = p.account_id "
                        "WHERE t.txn_date >= ? AND a.account_type = 'expense' AND p.amount_cents > 0 "
                        "ORDER BY t.txn_date DESC, t.id DESC, p.id DESC");
    // Looks at expense debits dated from 120 days before `today` onward.
    q.bind(1, add_days(today, -120));
    while (q.executeStep()) {
        // by_id also finds inactive accounts. An unknown id gives an empty name, which cleans to
        // "Uncategorized".
        const Account* a = accounts.by_id(q.getColumn(2).getInt64());
        const std::string category = clean_personal_label(a ? a->name : "");
        std::string text = base::trim(q.getColumn(1).getString());
        if (text.empty()) text = category;
        const std::string key = normalize_recurring_key(text);
        // Text made only of dropped words, such as "#1234", has an empty key and is skipped.
        if (key.empty()) continue;
        const std::int64_t cents = q.getColumn(3).getInt64();
        // Rows arrive newest first, so the first row of each key sets the label, category, last
        // date and last amount. Later rows only add to the count and total.
        auto [it, fresh] = buckets.try_emplace(key);
        Bucket& b = it->second;
        if (fresh) {
            b.label = text;
            b.category = category;
            b.last_date = q.getColumn(0).getString();
            b.last_cents = cents;
            const std::string padded = " " + base::lower(text) + " ";
            b.explicit_match = std::any_of(SUBSCRIPTION_WORDS.begin(), SUBSCRIPTION_WORDS.end(),
                                           [&](std::string_view w) { return padded.find(w) != std::string::npos; });
        }
        ++b.count;
        b.total += cents;
    }
    std::vector<Record> out;
    for (const auto& [key, b] : buckets) {
        // A key needs at least two charges unless its text names a known subscription.
        if (b.count < 2 && !b.explicit_match) continue;
        // llround rounds halves away from zero: a total of 2999 over 2 charges averages 1499.5 and
        // becomes 1500.
        const auto avg = static_cast<std::int64_t>(std::llround(static_cast<double>(b.total) / b.count));
        out.push_back(Record{{"label", b.label},
                             {"category", b.category},
                             {"count", b.count},
                             {"last_date", b.last_date},
                             {"last_cents", b.last_cents},
                             {"last_amount", cents_to_money(b.last_cents)},
                             {"avg_cents", avg},
                             {"avg_amount", cents_to_money(avg)},
                             {"confidence", b.count >= 3 || b.explicit_match ? "high" : "medium"}});
    }
    // High confidence comes first, then the larger last charge, then the label in alphabetical
    // order. Only the top eight are kept.
    std::stable_sort(out.begin(), out.end(), [](const Record& x, const Record& y) {
        const bool hx = x["confidence"] == "high", hy = y["confidence"] == "high";
        if (hx != hy) return hx;
        if (x["last_cents"] != y["last_cents"])
            return x["last_cents"].get<std::int64_t>() > y["last_cents"].get<std::int64_t>();
        return x["label"].get<std::string>() < y["label"].get<std::string>();
    });
    if (out.size() > 8) out.resize(8);
    return Record(out);
}

Record personal_recent_activity(store::Conn& conn) {
    // The inner query chooses the eight newest transactions that have postings before the join, so
    // the limit counts transactions rather than posting rows.
    SQLite::Statement q(conn,
                        "SELECT t.id, t.txn_date, t.description, t.source_module, t.reference_id, "
                        "SUM(CASE WHEN a.account_type = 'asset' THEN p.amount_cents ELSE 0 END), "
                        "SUM(CASE WHEN a.account_type = 'income' THEN p.amount_cents ELSE 0 END), "
                        "SUM(CASE WHEN a.account_type = 'expense' THEN p.amount_cents ELSE 0 END) "
                        "FROM (SELECT id, txn_date, description, source_module, reference_id FROM transactions t0 "
                        "WHERE EXISTS (SELECT 1 FROM postings p0 WHERE p0.transaction_id = t0.id) "
                        "ORDER BY txn_date DESC, id DESC LIMIT 8) t "
                        "JOIN postings p ON p.transaction_id = t.id JOIN accounts a ON a.id = p.account_id "
                        "GROUP BY t.id ORDER BY t.txn_date DESC, t.id DESC");
    Record out = Record::array();
    while (q.executeStep()) {
        const std::int64_t asset = q.getColumn(5).getInt64(), income = q.getColumn(6).getInt64(),
                           expense = q.getColumn(7).getInt64();
        // The asset net is used when non-zero, otherwise the negated income net, otherwise the
        // negated expense net. A 2500 expense charged to a non-asset account gives -2500 and
        // "out".
        const std::int64_t cents = asset != 0 ? asset : income != 0 ? -income : -expense;
        const std::string description = base::trim(q.getColumn(2).getString());
        out.push_back(Record{{"id", q.getColumn(0).getInt64()},
                             {"date", q.getColumn(1).getString()},
                             {"description", description.empty() ? "Transaction" : description},
                             {"source_module", q.getColumn(3).getString()},
                             {"reference_id", q.getColumn(4).getString()},
                             {"cents", cents},
                             {"amount", plain_dollars(cents)},
                             {"direction", cents >= 0 ? "in" : "out"}});
    }
    return out;
}

struct PeriodCash {
    std::string from, to;
    std::int64_t money_in = 0, money_out = 0;
};

Record personal_dashboard(store::Conn& conn, const Accounts& accounts, const PeriodCash& period,
                          std::int64_t ledger_txn_count) {
    Record r;
    r["period"] = Record{{"from", period.from}, {"to", period.to}};
    put_money(r, "money_in", period.money_in);
    put_money(r, "money_out", period.money_out);
    put_money(r, "left_over", period.money_in - period.money_out);

    std::vector<std::int64_t> cash_ids;
    // Cash here is every active asset account whose name, in any case, contains neither
    // "inventory" nor "receivable". This is broader than the named lists behind the period's money
    // in and out.
    for (const auto& [id, a] : accounts.all()) {
        const std::string lower = base::lower(a.name);
        if (a.active && a.type == "asset" && lower.find("inventory") == std::string::npos &&
            lower.find("receivable") == std::string::npos)
            cash_ids.push_back(id);
    }
    put_money(r, "cash", net_of(all_time_sums(conn, cash_ids), cash_ids));

    // Spending by category: the expense accounts' debits in the period.
    struct Category {
        std::string account;
        std::int64_t cents = 0, txns = 0;
    };
    std::vector<Category> cats;
    {
        // Only positive expense postings count, so credits to an expense account do not reduce a
        // category.
        SQLite::Statement q(conn,
                            "SELECT a.name, SUM(p.amount_cents), COUNT(DISTINCT t.id) FROM transactions t "
                            "CROSS JOIN postings p ON p.transaction_id = t.id JOIN accounts a ON a.id = p.account_id "
                            "WHERE t.txn_date >= ? AND t.txn_date <= ? AND a.account_type = 'expense' "
                            "AND p.amount_cents > 0 GROUP BY a.id HAVING SUM(p.amount_cents) > 0 "
                            "ORDER BY SUM(p.amount_cents) DESC, a.name");
        q.bind(1, period.from);
        q.bind(2, period.to);
        while (q.executeStep())
            cats.push_back({q.getColumn(0).getString(), q.getColumn(1).getInt64(), q.getColumn(2).getInt64()});
    }
    std::int64_t total = 0;
    for (const auto& c : cats) total += c.cents;
    const auto pct = [total](std::int64_t cents) {
        // Rounded to one decimal place, so 2500 of 10000 is 25.0. A zero total gives 0.0 instead
        // of dividing.
        return total ? base::round_places(static_cast<double>(cents) * 100.0 / static_cast<double>(total), 1) : 0.0;
    };
    const auto entry = [&](const std::string& account, const std::string& label, std::int64_t cents,
                           std::int64_t txns) {
        return Record{{"account", account}, {"label", label},   {"cents", cents}, {"amount", cents_to_money(cents)},
                      {"txn_count", txns},  {"pct", pct(cents)}};
    };
    Record all = Record::array(), shown = Record::array();
    std::int64_t rest_cents = 0, rest_txns = 0;
    // The first eight categories, already sorted by amount, are shown, and the rest are folded
    // into one "Other" entry. "all_categories" keeps every row.
    for (std::size_t i = 0; i < cats.size(); ++i) {
        Record e = entry(cats[i].account, clean_personal_label(cats[i].account), cats[i].cents, cats[i].txns);
        if (i < 8) {
            shown.push_back(e);
        } else {
            rest_cents += cats[i].cents;
            rest_txns += cats[i].txns;
        }
        all.push_back(std::move(e));
    }
    if (rest_cents != 0) shown.push_back(entry("Other", "Other", rest_cents, rest_txns));
    r["category_breakdown"] = Record{
        {"categories", shown}, {"all_categories", all}, {"total_cents", total}, {"total", cents_to_money(total)}};
    r["top_categories"] = shown;

    Record largest = Record::array();
    {
        // These are the eight largest single expense debits in the period, not totals per
        // transaction.
        SQLite::Statement q(conn,
                            "SELECT t.id, t.txn_date, t.description, a.name, p.amount_cents, t.source_module, "
                            "t.reference_id FROM transactions t CROSS JOIN postings p ON p.transaction_id = t.id "
                            "JOIN accounts a ON a.id = p.account_id WHERE t.txn_date >= ? AND t.txn_date <= ? "
                            "AND a.account_type = 'expense' AND p.amount_cents > 0 "
                            "ORDER BY p.amount_cents DESC, t.txn_date DESC, p.id DESC LIMIT 8");
        q.bind(1, period.from);
        q.bind(2, period.to);
        while (q.executeStep()) {
            const std::string description = base::trim(q.getColumn(2).getString());
            const std::int64_t cents = q.getColumn(4).getInt64();
            largest.push_back(Record{{"id", q.getColumn(0).getInt64()},
                                     {"date", q.getColumn(1).getString()},
                                     {"description", description.empty() ? "Transaction" : description},
                                     {"category", clean_personal_label(q.getColumn(3).getString())},
                                     {"account", q.getColumn(3).getString()},
                                     {"cents", cents},
                                     {"amount", cents_to_money(cents)},
                                     {"source_module", q.getColumn(5).getString()},
                                     {"reference_id", q.getColumn(6).getString()}});
        }
    }
    r["largest_expenses"] = largest;
    // Uses the 120 days before the period's end, which need not match the period itself.
    r["subscription_candidates"] = subscription_candidates(conn, accounts, period.to);
    r["recent_activity"] = personal_recent_activity(conn);

    SQLite::Statement pending(
        conn,
        "SELECT COUNT(*), COALESCE(SUM(MAX(amount_cents, 0)), 0), "
        "COALESCE(SUM(-MIN(amount_cents, 0)), 0) FROM imported_raw_data WHERE status = 'pending'");
    pending.executeStep();
    const std::int64_t pending_count = pending.getColumn(0).getInt64();
    Record review{{"total", pending_count}};
    put_money(review, "money_in", pending.getColumn(1).getInt64());
    put_money(review, "money_out", pending.getColumn(2).getInt64());
    r["pending_review"] = review;

    SQLite::Statement uncategorized(conn,
                                    "SELECT COUNT(DISTINCT t.id) FROM transactions t CROSS JOIN postings p "
                                    "ON p.transaction_id = t.id JOIN accounts a ON a.id = p.account_id "
                                    "WHERE t.txn_date >= ? AND t.txn_date <= ? AND a.account_type = 'expense' "
                                    "AND p.amount_cents > 0 AND LOWER(a.name) LIKE '%uncategorized%'");
    uncategorized.bind(1, period.from);
    uncategorized.bind(2, period.to);
    uncategorized.executeStep();
    const std::int64_t uncategorized_count = uncategorized.getColumn(0).getInt64();

    Record attention = Record::array();
    const auto item = [&attention](std::string_view level, std::string title, std::string detail,
                                   std::string_view label, std::string_view tab, std::string_view subtab = {}) {
        Record a{{"level", level},
                 {"title", std::move(title)},
                 {"detail", std::move(detail)},
                 {"action_label", label},
                 {"action_tab", tab}};
        if (!subtab.empty()) a["action_subtab"] = subtab;
        attention.push_back(std::move(a));
    };
    // 1 takes no suffix, while 0 and 2 take "s".
    const auto plural = [](std::int64_t n) { return n == 1 ? "" : "s"; };
    // The order of these checks is the order of the attention list. The "ok" item is added only
    // when no other check fired.
    if (pending_count > 0)
        item("action", fmt::format("Review {} pending transaction{}", pending_count, plural(pending_count)),
             fmt::format("{} in \u00b7 {} out waiting to be categorized.",
                         base::money_text(review["money_in_cents"].get<std::int64_t>()),
                         base::money_text(review["money_out_cents"].get<std::int64_t>())),
             "Open Review", "transactions", "review");
    if (uncategorized_count > 0)
        item("warn", fmt::format("Clean up {} uncategorized item{}", uncategorized_count, plural(uncategorized_count)),
             "These are posted but still sitting in an Uncategorized spending bucket.", "Open Spending Reports",
             "reports");
    if (ledger_txn_count == 0)
        item("empty", "Import your first bank CSV",
             "The dashboard gets useful after your first batch of transactions is imported and reviewed.", "Import CSV",
             "transactions", "import");
    const std::int64_t net = period.money_in - period.money_out;
    if (net < 0)
        item("warn", "Spending is higher than money in this month",
             fmt::format("You are at {} for the current period.", base::money_text(net)), "View Categories", "reports");
    if (attention.empty())
        item("ok", "Nothing urgent right now", "Your review queue is clear and the monthly snapshot is ready.", "", "");
    if (attention.size() > 5) attention.erase(attention.begin() + 5, attention.end());
    r["attention"] = attention;
    return r;
}

// A read transaction over the report, so every figure comes from one
// snapshot; inside a caller's open transaction that one already does. Never
// committed: the report writes nothing.
class ReadSnapshot {
public:
    explicit ReadSnapshot(store::Conn& conn) {
        // SQLiteCpp rolls back a Transaction that is destroyed uncommitted, so the snapshot ends
        // when the report function returns.
        if (!store::in_transaction(conn)) read_.emplace(conn, SQLite::TransactionBehavior::DEFERRED);
    }

private:
    std::optional<SQLite::Transaction> read_;
};

}  // namespace

std::string period_start(std::string_view period, std::string_view today) {
    // day_of rejects a `today` that is not a date, so every branch can slice fixed positions of a
    // YYYY-MM-DD string.
    const std::int64_t day = day_of(today);
    const std::string year = std::string(today.substr(0, 4));
    if (period == "daily") return std::string(today);
    if (period == "weekly") {
        // 1970-01-01 was a Thursday: (day + 3) mod 7 is 0 on Mondays.
        const std::int64_t since_monday = ((day + 3) % 7 + 7) % 7;
        return base::date_of_day_number(day - since_monday);
    }
    // Keeps "YYYY-MM-" and appends "01".
    if (period == "monthly") return std::string(today.substr(0, 8)) + "01";
    if (period == "quarterly") {
        const int month = std::stoi(std::string(today.substr(5, 2)));
        // Month 5 gives (5 - 1) / 3 * 3 + 1 = 4, and month 12 gives 10: the first month of the
        // quarter.
        return fmt::format("{}-{:02}-01", year, (month - 1) / 3 * 3 + 1);
    }
    if (period == "ytd") return year + "-01-01";
    if (period == "alltime") return std::string(ALLTIME_START);
    throw base::ValidationError(
        fmt::format("Unknown period: {}. Use one of daily, weekly, monthly, quarterly, ytd, alltime.", period));
}

Record dashboard(store::Conn& conn, std::string_view period) {
    const std::string today = base::today();
    // An unknown period throws here, before the snapshot opens or anything is read.
    const std::string from = period_start(period, today);
    // Orders and giveaways are filtered with "< day_after", so everything dated today is included.
    const std::string day_after = add_days(today, 1);
    const ReadSnapshot read(conn);

    const Profile profile = read_profile(conn);
    const Accounts accounts(conn);
    const auto revenue_ids = accounts.ids(REVENUE_ACCOUNTS);
    const auto cogs_ids = accounts.ids(COGS_ACCOUNTS);
    const auto cash_ids = cash_flow_ids(accounts, profile.personal);

    // Period figures: one grouped query over the named accounts.
    std::vector<std::int64_t> period_ids = revenue_ids;
    period_ids.insert(period_ids.end(), cogs_ids.begin(), cogs_ids.end());
    period_ids.insert(period_ids.end(), cash_ids.begin(), cash_ids.end());
    // Sorting and removing duplicates gives period_sums each id once, even if a name appears in
    // two lists.
    std::sort(period_ids.begin(), period_ids.end());
    period_ids.erase(std::unique(period_ids.begin(), period_ids.end()), period_ids.end());
    const SumsByAccount sums = period_sums(conn, from, today, period_ids);
    // Income postings are credits, so a sale credit of -5000 makes revenue 5000.
    const std::int64_t revenue = -net_of(sums, revenue_ids);
    const std::int64_t cogs = net_of(sums, cogs_ids);
    PeriodCash cash{.from = from, .to = today};
    for (auto id : cash_ids)
        if (auto it = sums.find(id); it != sums.end()) {
            // Positive postings to cash accounts are money in and negated negative ones are money
            // out. A move between two cash accounts therefore counts on both sides.
            cash.money_in += it->second.debits;
            cash.money_out -= it->second.credits;
        }

    const std::int64_t order_count = count_of(conn,
                                              "SELECT COUNT(*) FROM orders WHERE order_date >= ? AND order_date < ? "
                                              "AND status <> 'cancelled' AND channel <> 'promo'",
                                              {from, day_after});
    // A giveaway is costed at its absolute quantity times the unit cost snapshot, falling back to
    // the product's current unit cost and then 0. The result is in dollars and is converted to
    // cents below.
    SQLite::Statement promo(conn,
                            "SELECT COALESCE(SUM(ABS(m.quantity) * COALESCE(m.unit_cost_snapshot, p.unit_cost, 0)), 0) "
                            "FROM inventory_movements m LEFT JOIN products p ON p.id = m.product_id "
                            "WHERE m.movement_type = 'giveaway' AND m.movement_date >= ? AND m.movement_date < ?");
    promo.bind(1, from);
    promo.bind(2, day_after);
    promo.executeStep();
    const std::int64_t promo_cost = base::money_to_cents(Record(promo.getColumn(0).getDouble()));

    // Position: whole-history balances.
    std::vector<std::int64_t> position_ids;
    for (const auto& n : POSITION_ACCOUNTS)
        if (const Account* a = accounts.find(n.account)) position_ids.push_back(a->id);
    for (auto name : {SALES_TAX_ACCOUNT, USE_TAX_ACCOUNT})
        if (const Account* a = accounts.find(name)) position_ids.push_back(a->id);
    const SumsByAccount balances = all_time_sums(conn, position_ids);
    const auto balance = [&](std::string_view name) -> std::int64_t {
        const Account* a = accounts.find(name);
        if (!a) return 0;
        const auto it = balances.find(a->id);
        return it == balances.end() ? 0 : it->second.net;
    };

    Stock stock;
    // In the personal view, stock stays empty, so the inventory value is 0 and the stock lists
    // stay empty.
    if (!profile.personal) stock = read_stock(conn);
    Record position;
    for (const auto& n : POSITION_ACCOUNTS) put_money(position, n.key, balance(n.account));
    // The tax accounts carry credit balances, so they are negated to show the amount owed as
    // positive.
    const std::int64_t sales_tax = -balance(SALES_TAX_ACCOUNT), use_tax = -balance(USE_TAX_ACCOUNT);
    put_money(position, "sales_tax", sales_tax);
    put_money(position, "use_tax", use_tax);
    put_money(position, "total_tax_liability", sales_tax + use_tax);
    put_money(position, "inventory_value", stock.inventory_value_cents);

    const std::int64_t pending_imports =
        count_of(conn, "SELECT COUNT(*) FROM imported_raw_data WHERE status = 'pending'");
    const std::int64_t ledger_txn_count = count_of(conn, "SELECT COUNT(*) FROM transactions");

    Record r;
    r["profile"] = profile_record(conn, profile);
    r["user_profile"] = profile.user_profile;
    r["is_personal"] = profile.personal;
    r["is_contractor"] = profile.contractor;
    r["labels"] = labels_record(profile.personal);
    r["personal_dashboard"] = nullptr;
    if (profile.personal) {
        try {
            r["personal_dashboard"] = personal_dashboard(conn, accounts, cash, ledger_txn_count);
        } catch (const std::exception& e) {
            // The personal block is extra: its failure must not take the rest
            // of the dashboard with it.
            std::cerr << "[pellix] personal dashboard widget failed:\n" << e.what() << std::endl;
            r["personal_dashboard"] = Record{{"degraded", true}};
        }
    }
    r["recent_activity"] = profile.personal ? Record::array() : business_recent_activity(conn, RECENT_ENTRIES);
    r["period"] = std::string(period);
    r["period_from"] = from;
    r["period_to"] = today;
    r["position"] = position;
    put_money(r, "revenue", revenue);
    put_money(r, "cogs", cogs);
    put_money(r, "gross_profit", revenue - cogs);
    put_money(r, "promo_cost", promo_cost);
    put_money(r, "money_in", cash.money_in);
    put_money(r, "money_out", cash.money_out);
    put_money(r, "net_cash", cash.money_in - cash.money_out);
    // Both views get these personal_* twins of the cash figures, holding the same values.
    put_money(r, "personal_money_in", cash.money_in);
    put_money(r, "personal_spending", cash.money_out);
    put_money(r, "personal_left_over", cash.money_in - cash.money_out);
    r["order_count"] = order_count;
    put_money(r, "inventory_value", stock.inventory_value_cents);

    Record low = Record::array(), out = Record::array();
    std::int64_t low_count = 0, out_count = 0;
    for (const auto& p : stock.active_products) {
        const std::int64_t on_hand = p["on_hand"].get<std::int64_t>();
        const Record& reorder = p["reorder_point"];
        // On hand at zero or below counts as out of stock. Above zero, a product is low only when
        // its reorder point is an integer and on hand does not exceed it, so a missing reorder
        // point never flags.
        if (on_hand <= 0) {
            if (out.size() < STOCK_ITEMS_SHOWN) out.push_back(p);
            ++out_count;
        } else if (reorder.is_number_integer() && on_hand <= reorder.get<std::int64_t>()) {
            if (low.size() < STOCK_ITEMS_SHOWN) low.push_back(p);
            ++low_count;
        }
    }
    r["low_stock_count"] = low_count;
    r["out_of_stock_count"] = out_count;
    r["low_stock_items"] = low;
    r["out_of_stock_items"] = out;
    r["product_count"] = stock.active_products.size();
    std::int64_t materials = 0, costed = 0;
    if (!profile.personal) {
        materials = count_of(conn, "SELECT COUNT(*) FROM materials WHERE is_active = 1");
        // A product counts as costed once its costing row has at least one material line.
        for (const auto& row : products::product_costing_rows(conn))
            if (row["material_lines"].get<std::int64_t>() > 0) ++costed;
    }
    r["materials_count"] = materials;
    r["costed_product_count"] = costed;
    r["pending_imports_count"] = pending_imports;
    r["ledger_txn_count"] = ledger_txn_count;
    r["updated_at"] = base::now_iso();
    return r;
}

Record exceptions_summary(store::Conn& conn) {
    // Dates are compared as text, which orders correctly for YYYY-MM-DD.
    const std::string cutoff = add_days(base::today(), -STALE_IMPORT_DAYS);
    const ReadSnapshot read(conn);

    // Each SUM adds 0/1 comparison results to count rows, and COALESCE gives 0 when there are no
    // rows.
    SQLite::Statement imports(conn,
                              "SELECT COALESCE(SUM(status = 'pending'), 0), "
                              "COALESCE(SUM(status = 'pending' AND external_date < ?), 0), "
                              "COALESCE(SUM(status = 'posted' AND linked_transaction_id IS NULL), 0) "
                              "FROM imported_raw_data WHERE status IN ('pending', 'posted')");
    imports.bind(1, cutoff);
    imports.executeStep();

    const Stock stock = read_stock(conn);
    Record negative = Record::array();
    std::int64_t negative_count = 0;
    std::int64_t finished_goods = 0;
    for (const auto& p : stock.active_products) {
        const std::int64_t on_hand = p["on_hand"].get<std::int64_t>();
        // The value is on hand times unit cost in dollars, moved to cents and rounded per product:
        // 3 at 4.99 gives 1497. Negative on-hand quantities reduce the total.
        finished_goods += std::llround(static_cast<double>(on_hand) * p["unit_cost"].get<double>() * 100.0);
        // Only negative quantities are listed here. Zero stock is not, unlike the dashboard's
        // out-of-stock test.
        if (on_hand >= 0) continue;
        ++negative_count;
        if (negative.size() < NEGATIVE_ITEMS_SHOWN)
            negative.push_back(Record{{"id", p["id"]}, {"sku", p["sku"]}, {"name", p["name"]}, {"on_hand", on_hand}});
    }

    // Subledgers of the tie-out accounts.
    std::map<std::string, std::int64_t, std::less<>> subledger;
    subledger[std::string(FINISHED_GOODS_ACCOUNT)] = finished_goods;
    {
        SQLite::Statement q(conn, "SELECT quantity_on_hand, cost_per_unit FROM materials WHERE is_active = 1");
        std::int64_t raw = 0;
        while (q.executeStep())
            raw += std::llround(q.getColumn(0).getDouble() * static_cast<double>(q.getColumn(1).getInt64()));
        subledger[std::string(RAW_MATERIALS_ACCOUNT)] = raw;
    }
    {
        SQLite::Statement q(conn,
                            "SELECT asset_account_name, SUM(cost_cents - accumulated_depreciation_cents) "
                            "FROM fixed_assets WHERE is_active = 1 GROUP BY asset_account_name");
        // Net book value per account is cost minus accumulated depreciation. Rows naming an
        // inventory account are skipped so they cannot overwrite the product or material figures.
        while (q.executeStep())
            if (std::string name = q.getColumn(0).getString();
                name != RAW_MATERIALS_ACCOUNT && name != FINISHED_GOODS_ACCOUNT)
                subledger[name] = q.getColumn(1).getInt64();
    }
    // Ledger side: by name, archived accounts included.
    std::map<std::string, std::int64_t, std::less<>> gl;
    {
        // Matched by name with no active filter, and "+=" adds together several accounts that
        // share a name.
        SQLite::Statement q(conn, fmt::format("SELECT a.name, (SELECT COALESCE(SUM(p.amount_cents), 0) FROM postings p "
                                              "WHERE p.account_id = a.id) FROM accounts a WHERE a.name IN ({})",
                                              sql_placeholders(TIE_OUT_ACCOUNTS.size())));
        int i = 1;
        for (auto n : TIE_OUT_ACCOUNTS) q.bind(i++, std::string(n));
        while (q.executeStep()) gl[q.getColumn(0).getString()] += q.getColumn(1).getInt64();
    }
    Record rows = Record::array();
    std::int64_t drift = 0;
    // Every tie-out account gets a row. An account missing on both sides shows 0 against 0 and
    // counts as ok, and drift counts the rows whose difference is non-zero.
    for (auto name : TIE_OUT_ACCOUNTS) {
        const auto g = gl.find(name);
        const auto s = subledger.find(name);
        const std::int64_t gl_cents = g == gl.end() ? 0 : g->second;
        const std::int64_t sub_cents = s == subledger.end() ? 0 : s->second;
        const std::int64_t diff = gl_cents - sub_cents;
        if (diff != 0) ++drift;
        rows.push_back(Record{{"account_name", name},
                              {"gl_cents", gl_cents},
                              {"subledger_cents", sub_cents},
                              {"difference_cents", diff},
                              {"gl", cents_to_money(gl_cents)},
                              {"subledger", cents_to_money(sub_cents)},
                              {"difference", cents_to_money(diff)},
                              {"ok", diff == 0}});
    }
    Record tie_out{
        {"ok", drift == 0},
        {"rows", rows},
        {"drift_count", drift},
        {"fixed_asset_register", Record{{"ok", true}, {"message", "Fixed assets are tied out through fixed_assets."}}}};

    return Record{{"pending_imports_total", imports.getColumn(0).getInt64()},
                  {"stale_pending_imports", imports.getColumn(1).getInt64()},
                  {"stale_cutoff", cutoff},
                  {"negative_inventory_count", negative_count},
                  {"negative_inventory_items", negative},
                  {"posted_missing_linked_transaction_count", imports.getColumn(2).getInt64()},
                  {"inventory_tie_out", tie_out},
                  {"inventory_tie_out_drift_count", drift}};
}

Record dashboard_series(store::Conn& conn) {
    const std::string today = base::today();
    int year = std::stoi(today.substr(0, 4));
    // The window is this month and the eleven before it. Month 3 gives -8, which becomes month 4
    // of the previous year.
    int month = std::stoi(today.substr(5, 2)) - 11;
    if (month < 1) {
        month += 12;
        --year;
    }
    const std::string from = fmt::format("{:04}-{:02}-01", year, month);
    const ReadSnapshot read(conn);

    const Profile profile = read_profile(conn);
    const Accounts accounts(conn);
    std::vector<std::int64_t> cash_ids;
    std::vector<std::string_view> cash_names;
    if (profile.personal) {
        cash_ids = accounts.ids(PERSONAL_CASH_ACCOUNTS, "asset");
    } else {
        // The business view uses the position accounts, which include PayPal, rather than
        // BUSINESS_CASH_ACCOUNTS.
        for (const auto& n : POSITION_ACCOUNTS)
            if (const Account* a = accounts.find(n.account); a && a->type == "asset") cash_ids.push_back(a->id);
    }
    Record cash_accounts = Record::array();
    // Every id here came from find, so by_id always finds it.
    for (auto id : cash_ids) cash_accounts.push_back(accounts.by_id(id)->name);

    // One grouped statement over the ledger's month totals: the cash accounts'
    // whole-history total and, per month from `from` on, the sums by kind.
    // Entries dated after today fall in months past the window and are taken
    // off the opening balance like the window's own.
    const std::string in = sql_placeholders(cash_ids.size());
    // "{0}" appears three times, so the ids are bound three times around the month parameter. With
    // no cash ids, "IN (NULL)" matches nothing and no ids are bound.
    const std::string sql = fmt::format(
        "SELECT month, kind, SUM(amount) FROM ("
        "SELECT '' AS month, 'cash' AS kind, debit_cents + credit_cents AS amount FROM ledger_month_totals "
        "WHERE account_id IN ({0}) "
        "UNION ALL "
        "SELECT m.month, CASE WHEN m.account_id IN ({0}) THEN 'cash' ELSE a.account_type END, "
        "m.debit_cents + m.credit_cents FROM ledger_month_totals m JOIN accounts a ON a.id = m.account_id "
        "WHERE m.month >= ? AND (a.account_type IN ('income', 'expense') OR m.account_id IN ({0}))"
        ") GROUP BY month, kind",
        cash_ids.empty() ? "NULL" : in);
    SQLite::Statement q(conn, sql);
    int i = 1;
    for (auto id : cash_ids) q.bind(i++, id);
    for (auto id : cash_ids) q.bind(i++, id);
    // ledger_month_totals months are compared as "YYYY-MM" text.
    q.bind(i++, from.substr(0, 7));
    for (auto id : cash_ids) q.bind(i++, id);

    struct Month {
        std::int64_t income = 0, expenses = 0, cash = 0;
    };
    std::map<std::string, Month> months;
    std::int64_t all_cash = 0;
    while (q.executeStep()) {
        const std::string m = q.getColumn(0).getString();
        const std::string kind = q.getColumn(1).getString();
        const std::int64_t amount = q.getColumn(2).getInt64();
        // The row with an empty month carries the whole-history cash total, not a month.
        if (m.empty()) {
            all_cash = amount;
            continue;
        }
        // debit_cents plus credit_cents is the signed net. Income is negated so it reads positive,
        // and expenses are kept as they are.
        if (kind == "cash")
            months[m].cash += amount;
        else if (kind == "income")
            months[m].income -= amount;
        else
            months[m].expenses += amount;
    }
    std::int64_t balance = all_cash;
    // Subtracting every month from the window start onward, later months included, leaves the
    // balance before the window. For example, 10000 overall less 3000 in those months opens at
    // 7000.
    for (const auto& [m, v] : months) balance -= v.cash;

    Record out = Record::array();
    // All twelve months appear even without activity, with zeros. The running balance adds each
    // month's cash to give its month-end figure.
    for (int k = 0; k < 12; ++k) {
        const std::string m = fmt::format("{:04}-{:02}", year, month);
        const Month v = months.count(m) ? months[m] : Month{};
        balance += v.cash;
        Record row{{"month", m}};
        put_money(row, "income", v.income);
        put_money(row, "expenses", v.expenses);
        put_money(row, "net", v.income - v.expenses);
        put_money(row, "cash_balance", balance);
        out.push_back(std::move(row));
        if (++month > 12) {
            month = 1;
            ++year;
        }
    }
    return Record{{"from", from}, {"to", today}, {"cash_accounts", cash_accounts}, {"months", out}};
}

}  // namespace pellix::reports
