/*
 * Builds the profit and loss, balance sheet, trial balance and account ledger from posted amounts
 * and renders each one as a JSON record, a CSV file or laid-out PDF text. Each report goes through
 * one builder into a plain struct, and its serializer, CSV writer and PDF writer all read that
 * struct, so the formats of one statement agree. Account balances come from `period_sums`, which
 * adds stored per-month totals for the whole months of a range to raw postings for the partial
 * days at either end; `account_nets` attaches these sums to the account list. All amounts are
 * integer cents with debits positive and credits negative, and credit-side sections are negated
 * for display. The account ledger and the posting export read postings directly.
 */
#include "reports/statements.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "base/csv_writer.h"
#include "base/dates.h"
#include "base/errors.h"
#include "base/money.h"
#include "base/text.h"
#include "reports/pdf.h"
#include "store/row.h"

namespace pellix::reports {

namespace {

// Start of the profit and loss and of the ledger when no date_from is given; the balance sheet and
// the trial balance have no lower bound at all.
constexpr std::string_view DEFAULT_DATE_FROM = "2000-01-01";
// Used only in CSV titles; PDF titles use "-" because the PDF writer prints characters outside
// Latin-1, such as this dash, as "?".
constexpr std::string_view EM_DASH = "\u2014";
// Label of the equity line that holds income minus expenses for every year up to the cut-off.
constexpr std::string_view RETAINED_EARNINGS = "Retained Earnings (Net Income to Date)";

// The fragments are matched against lower-cased names, so they must be written in lower case.
struct IncomeGroup {
    std::string_view name;
    std::array<std::string_view, 3> fragments;  // empty entries are unused
};

// Tried in order against the lower-cased account name; the first group with a
// matching fragment takes the account, every other income account is "Other Income".
constexpr std::array<IncomeGroup, 3> INCOME_GROUPS = {{
    {"Product Sales", {"product sales", "", ""}},
    {"Shipping Income", {"shipping income", "shipping revenue", ""}},
    {"Cashback", {"cashback", "cash back", "rewards"}},
}};
// Name of the extra group at index INCOME_GROUPS.size() in build_pnl, which takes every income
// account that matched no fragment.
constexpr std::string_view OTHER_INCOME = "Other Income";

// An expense-type account whose lower-cased name holds one of these is a
// cost-of-goods account.
constexpr std::array<std::string_view, 4> COGS_FRAGMENTS = {"cogs", "cost of goods", "cost of sales", "printful"};

// One account with the sum of its postings over a period (debit positive).
struct AccountNet {
    std::int64_t id = 0;
    std::string code;
    std::string name;
    std::string type;
    // True only when the stored is_active value is exactly 1.
    bool active = false;
    // Stays 0 for an account with no postings in the period, because period_sums has no entry for
    // it.
    std::int64_t net = 0;
};

// Both an absent date and an empty one take the fallback.
std::string date_or(const OptionalDate& value, std::string_view fallback) {
    return value && !value->empty() ? *value : std::string(fallback);
}

// Zero counts as a debit, so a zero balance reads "debit".
std::string side_of(std::int64_t cents) { return cents >= 0 ? "debit" : "credit"; }

std::int64_t magnitude(std::int64_t cents) { return cents < 0 ? -cents : cents; }

// Plain substring search with no word boundaries, so "rewards" also matches a name such as "card
// rewards bonus".
bool contains_any(std::string_view haystack, std::span<const std::string_view> fragments) {
    // An empty fragment would be found at position 0 of any name, so empty slots are skipped
    // instead of matching everything.
    for (auto f : fragments)
        if (!f.empty() && haystack.find(f) != std::string_view::npos) return true;
    return false;
}

// Only expense accounts qualify; an income account whose name holds "cost of goods" stays income.
bool is_cogs_account(const AccountNet& a) {
    return a.type == "expense" && contains_any(base::lower(a.name), COGS_FRAGMENTS);
}

// ---- period nets -------------------------------------------------------------

// Every account (active or not) ordered by code, with the sum of its postings
// dated from `lower` to `upper` inclusive; an empty `lower` has no lower bound.
std::vector<AccountNet> account_nets(store::Conn& conn, const std::string& lower, const std::string& upper) {
    // The sums for all accounts come from one query and are then matched to accounts by id.
    const SumsByAccount sums = period_sums(conn, lower, upper);
    // Ordering by code with id as tie-breaker fixes the line order of every statement built from
    // these rows.
    SQLite::Statement q(conn, "SELECT id, code, name, account_type, is_active FROM accounts ORDER BY code, id");
    std::vector<AccountNet> out;
    while (q.executeStep()) {
        AccountNet a;
        a.id = q.getColumn(0).getInt64();
        a.code = q.getColumn(1).getString();
        a.name = q.getColumn(2).getString();
        a.type = q.getColumn(3).getString();
        a.active = q.getColumn(4).getInt64() == 1;
        if (const auto it = sums.find(a.id); it != sums.end()) a.net = it->second.net;
        out.push_back(std::move(a));
    }
    return out;
}

// The day `days` after (or before) an ISO date.
std::string shifted(std::string_view date, std::int64_t days) {
    // `day_number` yields nothing for text that is not a date, and that becomes a ValidationError.
    const auto day = base::day_number(date);
    if (!day) throw base::ValidationError(fmt::format("Not a date: {}.", date));
    return base::date_of_day_number(*day + days);
}

// [lower, upper] cut into the whole calendar months inside it ("YYYY-MM";
// both empty when none) and the days before and after them (empty strings
// when none: no date lies in ["", ""]). An empty `lower` starts a month.
struct MonthSplit {
    std::string first_month, last_month;
    std::string head_from, head_to, tail_from, tail_to;
};

// Example: lower on the 15th of month M and upper on the 10th of month M+3 give whole months M+1
// to M+2, a head from the 15th to the last day of M, and a tail from the 1st to the 10th of M+3.
MonthSplit split_by_month(const std::string& lower, const std::string& upper) {
    MonthSplit out;
    // Characters 8 and 9 are the day of a YYYY-MM-DD date, so a non-empty lower must have that
    // form.
    const bool lower_starts_month = lower.empty() || lower.substr(8, 2) == "01";
    // The first day of the month after lower's (lower itself when it starts one).
    const std::string first_full =
        lower_starts_month ? lower : shifted(fmt::format("{}-28", lower.substr(0, 7)), 4).substr(0, 7) + "-01";
    // Upper ends its month when the next day falls in a different month, as the last day of any
    // month does.
    const bool upper_ends_month = shifted(upper, 1).substr(0, 7) != upper.substr(0, 7);
    // The last day of the month before upper's (upper itself when it ends one).
    const std::string last_full = upper_ends_month ? upper : shifted(fmt::format("{}-01", upper.substr(0, 7)), -1);
    // With a lower bound and no whole month inside, such as the 10th to the 20th of one month,
    // every day goes to the head and both months stay empty.
    if (!lower.empty() && first_full > last_full) {
        out.head_from = lower;
        out.head_to = upper;
        return out;
    }
    out.first_month = first_full.substr(0, 7);
    out.last_month = last_full.substr(0, 7);
    // The head covers lower up to the day before the first whole month.
    if (!lower_starts_month) {
        out.head_from = lower;
        out.head_to = shifted(first_full, -1);
    }
    // The tail covers the day after the last whole month up to upper.
    if (!upper_ends_month) {
        out.tail_from = shifted(last_full, 1);
        out.tail_to = upper;
    }
    return out;
}

// ---- text layout -------------------------------------------------------------

std::size_t char_count(std::string_view s) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é" counts as one
    // character although it takes two bytes.
    std::size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// The first `n` characters of UTF-8 text.
std::string first_chars(std::string_view s, std::size_t n) {
    std::size_t seen = 0, at = 0;
    for (; at < s.size(); ++at) {
        // Stopping at the lead byte of character n+1 never cuts a multibyte character; when n is
        // at least the character count, the whole text is returned.
        if ((static_cast<unsigned char>(s[at]) & 0xC0) != 0x80) {
            if (seen == n) break;
            ++seen;
        }
    }
    return std::string(s.substr(0, at));
}

// Left-aligned in `width` characters; longer text is kept whole.
std::string pad_right(std::string_view s, std::size_t width) {
    std::string out(s);
    // Width is measured in characters, so multibyte names still line up in monospaced output.
    const std::size_t n = char_count(s);
    if (n < width) out.append(width - n, ' ');
    return out;
}

// Right-aligned in `width` characters; longer text is kept whole.
std::string pad_left(std::string_view s, std::size_t width) {
    const std::size_t n = char_count(s);
    std::string out = n < width ? std::string(width - n, ' ') : std::string();
    out += s;
    return out;
}

// Cents go to `base::cents_to_money` and then to the PDF money format declared with the PDF
// writer.
std::string pdf_money(std::int64_t cents) { return _fmt_money_for_pdf(base::cents_to_money(cents)); }

// "  {name:<56} {money}": an amount line of the profit and loss and the balance sheet.
std::string pdf_amount_line(std::string_view name, std::int64_t cents) {
    // Two spaces plus 56 columns plus a space put the amount at column 59, the same place as in a
    // total line (58 plus a space), so amounts line up; a name longer than 56 characters pushes
    // its amount to the right.
    return "  " + pad_right(name, 56) + " " + pdf_money(cents);
}

// "{label:<58} {money}": a total line.
std::string pdf_total_line(std::string_view label, std::int64_t cents) {
    return pad_right(label, 58) + " " + pdf_money(cents);
}

// ---- profit and loss -----------------------------------------------------------

struct StatementLine {
    // Account name, or an income group's name for a heading line.
    std::string name;
    std::int64_t cents = 0;
    // 0 marks an income group line in the profit and loss and 1 marks an account line; the CSV
    // indents only the 1 lines.
    int indent = 1;
};

struct Pnl {
    std::string from, to;
    std::vector<StatementLine> income, cogs, opex;
    // total_income is positive for credit revenue, while the cost and expense totals keep the
    // debit-positive sign, so positive net_income means profit.
    std::int64_t total_income = 0, total_cogs = 0, gross_profit = 0, total_opex = 0, net_income = 0;
};

Pnl build_pnl(store::Conn& conn, const OptionalDate& date_from, const OptionalDate& date_to) {
    Pnl p;
    p.from = date_or(date_from, DEFAULT_DATE_FROM);
    p.to = date_or(date_to, base::today());
    // `groups` keeps pointers into `accounts`, so this vector must stay alive and unchanged until
    // the loop below has read them.
    const auto accounts = account_nets(conn, p.from, p.to);

    struct GroupAccounts {
        std::vector<const AccountNet*> members;
        std::int64_t total = 0;
    };
    std::array<GroupAccounts, INCOME_GROUPS.size() + 1> groups;  // the last one is "Other Income"
    for (const auto& a : accounts) {
        // Inactive accounts are left out of every section, whatever postings they have.
        if (!a.active) continue;
        if (a.type == "income") {
            const std::string lowered = base::lower(a.name);
            // `g` stops at the first group with a matching fragment, or at INCOME_GROUPS.size(),
            // the Other Income slot.
            std::size_t g = 0;
            while (g < INCOME_GROUPS.size() && !contains_any(lowered, INCOME_GROUPS[g].fragments)) ++g;
            // Example: "Product Sales - Shop" with net -50000 joins group 0, and the group total
            // becomes 50000.
            groups[g].members.push_back(&a);
            groups[g].total -= a.net;  // credits count as revenue
        } else if (a.type == "expense") {
            // Cost-of-goods accounts are listed even at zero, while operating expenses appear only
            // when they have a nonzero amount.
            if (is_cogs_account(a)) {
                p.cogs.push_back({a.name, a.net, 1});
                p.total_cogs += a.net;
            } else if (a.net != 0) {
                p.opex.push_back({a.name, a.net, 1});
                p.total_opex += a.net;
            }
        }
    }
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const auto& group = groups[g];
        // A group whose members offset to zero is left out entirely, member lines included.
        if (group.members.empty() || group.total == 0) continue;
        p.income.push_back(
            {std::string(g < INCOME_GROUPS.size() ? INCOME_GROUPS[g].name : OTHER_INCOME), group.total, 0});
        p.total_income += group.total;
        // Members are listed under their group only when there are at least two, so a lone account
        // does not repeat the group amount; two accounts at -50000 and -20000 give a 70000 group
        // line followed by 50000 and 20000 at indent 1.
        if (group.members.size() > 1)
            for (const auto* a : group.members) p.income.push_back({a->name, -a->net, 1});
    }
    // Costs are debit-positive, so they are subtracted from revenue that has already been flipped
    // to positive.
    p.gross_profit = p.total_income - p.total_cogs;
    p.net_income = p.gross_profit - p.total_opex;
    return p;
}

// Each line carries both integer cents and the converted amount for JSON readers.
Record pnl_lines(const std::vector<StatementLine>& lines) {
    Record out = Record::array();
    for (const auto& l : lines)
        out.push_back(Record{
            {"name", l.name}, {"cents", l.cents}, {"amount", base::cents_to_money(l.cents)}, {"indent", l.indent}});
    return out;
}

Record serialize_pnl(const Pnl& p) {
    Record r;
    r["period"] = Record{{"from", p.from}, {"to", p.to}};
    r["income_lines"] = pnl_lines(p.income);
    r["total_income_cents"] = p.total_income;
    r["total_income"] = base::cents_to_money(p.total_income);
    r["cogs_lines"] = pnl_lines(p.cogs);
    r["total_cogs_cents"] = p.total_cogs;
    r["total_cogs"] = base::cents_to_money(p.total_cogs);
    r["gross_profit_cents"] = p.gross_profit;
    r["gross_profit"] = base::cents_to_money(p.gross_profit);
    r["opex_lines"] = pnl_lines(p.opex);
    r["total_opex_cents"] = p.total_opex;
    r["total_opex"] = base::cents_to_money(p.total_opex);
    r["net_income_cents"] = p.net_income;
    r["net_income"] = base::cents_to_money(p.net_income);
    return r;
}

// ---- balance sheet -------------------------------------------------------------

struct BalanceSheet {
    std::string as_of;
    std::vector<StatementLine> assets, liabilities, equity;
    std::int64_t total_assets = 0, total_liabilities = 0, total_equity = 0;
    std::int64_t total_liabilities_and_equity = 0, imbalance = 0;
};

BalanceSheet build_balance_sheet(store::Conn& conn, const OptionalDate& as_of) {
    BalanceSheet b;
    // Without a cut-off the sheet is built as of today.
    b.as_of = date_or(as_of, base::today());
    // An empty lower bound takes every posting up to the cut-off, so the sheet shows cumulative
    // balances.
    const auto accounts = account_nets(conn, "", b.as_of);
    // There is no year-end closing: the earnings of every year up to the
    // cut-off stay in one equity line, which is what makes the sheet balance.
    std::int64_t earnings = 0;
    for (const auto& a : accounts) {
        if (!a.active) continue;
        // Earnings are taken before the zero check so that every active income and expense account
        // counts. Example: income net -9000 and expense net 2000 give 7000.
        if (a.type == "income" || a.type == "expense") earnings -= a.net;
        if (a.net == 0) continue;
        if (a.type == "asset") {
            b.assets.push_back({a.name, a.net, 1});
            b.total_assets += a.net;
        } else if (a.type == "liability") {
            // Liability and equity balances are credits, so they are negated to show their normal
            // balance as positive.
            b.liabilities.push_back({a.name, -a.net, 1});
            b.total_liabilities -= a.net;
        } else if (a.type == "equity") {
            b.equity.push_back({a.name, -a.net, 1});
            b.total_equity -= a.net;
        }
    }
    // Added even when earnings are zero, so equity always ends with this line.
    b.equity.push_back({std::string(RETAINED_EARNINGS), earnings, 1});
    b.total_equity += earnings;
    b.total_liabilities_and_equity = b.total_liabilities + b.total_equity;
    // The imbalance equals the sum of the nets of the active accounts of these five types: assets
    // 10000, liability -3000, income -9000 and expense 2000 give total assets 10000, liabilities
    // and equity 3000 + 7000, and an imbalance of 0.
    b.imbalance = b.total_assets - b.total_liabilities_and_equity;
    return b;
}

// Balance-sheet lines carry no indent, unlike profit and loss lines.
Record balance_lines(const std::vector<StatementLine>& lines) {
    Record out = Record::array();
    for (const auto& l : lines)
        out.push_back(Record{{"name", l.name}, {"cents", l.cents}, {"amount", base::cents_to_money(l.cents)}});
    return out;
}

Record serialize_balance_sheet(const BalanceSheet& b) {
    Record r;
    r["as_of"] = b.as_of;
    r["asset_lines"] = balance_lines(b.assets);
    r["total_assets_cents"] = b.total_assets;
    r["total_assets"] = base::cents_to_money(b.total_assets);
    r["liability_lines"] = balance_lines(b.liabilities);
    r["total_liabilities_cents"] = b.total_liabilities;
    r["total_liabilities"] = base::cents_to_money(b.total_liabilities);
    r["equity_lines"] = balance_lines(b.equity);
    r["total_equity_cents"] = b.total_equity;
    r["total_equity"] = base::cents_to_money(b.total_equity);
    r["total_liabilities_and_equity_cents"] = b.total_liabilities_and_equity;
    r["total_liabilities_and_equity"] = base::cents_to_money(b.total_liabilities_and_equity);
    r["balanced"] = b.imbalance == 0;
    r["imbalance_cents"] = b.imbalance;
    return r;
}

struct BalanceSection {
    std::string_view heading;
    std::string_view total_label;
    const std::vector<StatementLine>* lines;
    std::int64_t total;
};

// The sections point into `b`, which must outlive the returned array; their order fixes the order
// of both the CSV and the PDF.
std::array<BalanceSection, 3> balance_sections(const BalanceSheet& b) {
    return {{{"ASSETS", "Total Assets", &b.assets, b.total_assets},
             {"LIABILITIES", "Total Liabilities", &b.liabilities, b.total_liabilities},
             {"EQUITY", "Total Equity", &b.equity, b.total_equity}}};
}

// ---- trial balance -------------------------------------------------------------

struct TrialBalance {
    std::string as_of;
    std::vector<AccountNet> rows;
    std::int64_t total_debits = 0, total_credits = 0;
};

TrialBalance build_trial_balance(store::Conn& conn, const OptionalDate& as_of) {
    TrialBalance t;
    t.as_of = date_or(as_of, base::today());
    for (auto& a : account_nets(conn, "", t.as_of)) {
        // Active accounts stay even at zero, while inactive accounts appear only when they still
        // hold a balance.
        if (!a.active && a.net == 0) continue;
        // A zero balance is counted on the debit side, adding 0.
        if (a.net >= 0) {
            t.total_debits += a.net;
        } else {
            t.total_credits -= a.net;
        }
        t.rows.push_back(std::move(a));
    }
    return t;
}

Record serialize_trial_balance(const TrialBalance& t) {
    Record rows = Record::array();
    for (const auto& a : t.rows) {
        // balance_cents keeps the sign, while balance is the magnitude paired with its side.
        rows.push_back(Record{{"account_id", a.id},
                              {"code", a.code},
                              {"name", a.name},
                              {"account_type", a.type},
                              {"is_active", a.active},
                              {"balance_cents", a.net},
                              {"balance", base::cents_to_money(magnitude(a.net))},
                              {"side", side_of(a.net)}});
    }
    Record r;
    r["as_of"] = t.as_of;
    r["rows"] = std::move(rows);
    r["total_debits_cents"] = t.total_debits;
    r["total_credits_cents"] = t.total_credits;
    // Debits and credits are both held as positive totals, so equal totals mean the nets sum to
    // zero.
    r["balanced"] = t.total_debits == t.total_credits;
    return r;
}

// ---- account ledger ------------------------------------------------------------

struct LedgerRow {
    std::int64_t txn_id = 0;
    std::string date, description, reference, memo;
    std::int64_t amount = 0, running = 0;
};

struct AccountLedger {
    std::int64_t id = 0;
    std::string code, name, type;
    std::string from, to;
    // Opening is the sum of all postings before `from`; closing is opening plus every row.
    std::int64_t opening = 0, closing = 0;
    std::vector<LedgerRow> rows;
};

AccountLedger build_account_ledger(store::Conn& conn, std::int64_t account_id, const OptionalDate& date_from,
                                   const OptionalDate& date_to) {
    // A non-positive id is rejected before any query runs.
    if (account_id <= 0) throw base::ValidationError("Please select an account.");
    AccountLedger l;
    l.from = date_or(date_from, DEFAULT_DATE_FROM);
    l.to = date_or(date_to, base::today());

    // One snapshot for the account, the opening balance and the rows (inside
    // a caller's transaction that one already gives it).
    std::optional<SQLite::Transaction> read;
    // Inside a caller's transaction, opening a second one here would fail, so only a standalone
    // call opens its own deferred read.
    if (!store::in_transaction(conn)) read.emplace(conn, SQLite::TransactionBehavior::DEFERRED);
    SQLite::Statement account(conn, "SELECT id, code, name, account_type FROM accounts WHERE id = ?");
    account.bind(1, account_id);
    // When `read` is released without a commit, SQLiteCpp rolls it back; this code only reads, so
    // nothing is lost.
    if (!account.executeStep()) throw base::ValidationError(fmt::format("Account {} not found.", account_id));
    l.id = account.getColumn(0).getInt64();
    l.code = account.getColumn(1).getString();
    l.name = account.getColumn(2).getString();
    l.type = account.getColumn(3).getString();

    // Every posting strictly before `from` goes into the opening, however old it is.
    SQLite::Statement opening(conn,
                              "SELECT COALESCE(SUM(p.amount_cents), 0) FROM postings p "
                              "JOIN transactions t ON t.id = p.transaction_id "
                              "WHERE p.account_id = ?1 AND t.txn_date < ?2");
    opening.bind(1, account_id);
    opening.bind(2, l.from);
    opening.executeStep();
    l.opening = opening.getColumn(0).getInt64();

    // Ordering by date, then transaction id, then posting id fixes the order in which the running
    // balance accumulates.
    SQLite::Statement rows(conn,
                           "SELECT t.id, t.txn_date, t.description, t.reference_id, p.amount_cents, p.memo "
                           "FROM postings p JOIN transactions t ON t.id = p.transaction_id "
                           "WHERE p.account_id = ?1 AND t.txn_date >= ?2 AND t.txn_date <= ?3 "
                           "ORDER BY t.txn_date, t.id, p.id");
    rows.bind(1, account_id);
    rows.bind(2, l.from);
    rows.bind(3, l.to);
    // Example: opening 1000 and rows of +500 and -2000 give running balances of 1500 and -500, so
    // closing is -500, shown as 5.00 on the credit side.
    std::int64_t running = l.opening;
    while (rows.executeStep()) {
        LedgerRow row;
        row.txn_id = rows.getColumn(0).getInt64();
        row.date = base::text_of(store::column_value(rows.getColumn(1)));
        row.description = base::text_of(store::column_value(rows.getColumn(2)));
        row.reference = base::text_of(store::column_value(rows.getColumn(3)));
        row.amount = rows.getColumn(4).getInt64();
        row.memo = base::text_of(store::column_value(rows.getColumn(5)));
        running += row.amount;
        row.running = running;
        l.rows.push_back(std::move(row));
    }
    // With no rows in the period, closing equals opening.
    l.closing = running;
    return l;
}

// Every balance is written as signed cents, as a magnitude and as a debit or credit side.
Record serialize_account_ledger(const AccountLedger& l) {
    Record rows = Record::array();
    for (const auto& row : l.rows) {
        rows.push_back(Record{{"txn_id", row.txn_id},
                              {"date", row.date},
                              {"description", row.description},
                              {"reference", row.reference},
                              {"amount_cents", row.amount},
                              {"amount", base::cents_to_money(magnitude(row.amount))},
                              {"side", side_of(row.amount)},
                              {"running_balance_cents", row.running},
                              {"running_balance", base::cents_to_money(magnitude(row.running))},
                              {"running_side", side_of(row.running)},
                              {"memo", row.memo}});
    }
    Record r;
    r["account"] = Record{{"id", l.id}, {"code", l.code}, {"name", l.name}, {"type", l.type}};
    r["date_from"] = l.from;
    r["date_to"] = l.to;
    r["opening_balance_cents"] = l.opening;
    r["opening_balance"] = base::cents_to_money(magnitude(l.opening));
    r["opening_side"] = side_of(l.opening);
    r["closing_balance_cents"] = l.closing;
    r["closing_balance"] = base::cents_to_money(magnitude(l.closing));
    r["closing_side"] = side_of(l.closing);
    r["rows"] = std::move(rows);
    return r;
}

// Writes a row with no fields, used as a blank separator line.
void empty_row(base::CsvWriter& csv) { csv.row(std::span<const std::string>()); }

}  // namespace

// Net, debit and credit sums per account over [lower, upper], from stored month totals for the
// whole months and from raw postings for the partial days; only accounts with rows in either
// source get an entry.
SumsByAccount period_sums(store::Conn& conn, const std::string& lower, const std::string& upper,
                          std::span<const std::int64_t> ids) {
    SumsByAccount out;
    // A lower bound after the upper bound gives an empty map without running any query.
    if (!lower.empty() && lower > upper) return out;
    const MonthSplit split = split_by_month(lower, upper);
    std::string in;
    // One "?" per id, for example "?,?,?" for three ids; the list is placed in both branches of
    // the query.
    for (std::size_t i = 0; i < ids.size(); ++i) in += i ? ",?" : "?";
    // In the postings branch, d sums the positive amounts and c the negative ones, so n = d + c;
    // the month branch adds debit_cents and credit_cents together to form n. The outer GROUP BY
    // adds both branches for each account. SQLite keeps the left side of a CROSS JOIN as the outer
    // loop, so the date filter is applied to transactions first.
    SQLite::Statement q(
        conn, fmt::format("SELECT account_id, SUM(n), SUM(d), SUM(c) FROM ("
                          "SELECT account_id, SUM(debit_cents + credit_cents) AS n, SUM(debit_cents) AS d, "
                          "SUM(credit_cents) AS c FROM ledger_month_totals WHERE month >= ? AND month <= ?{0} "
                          "GROUP BY account_id "
                          "UNION ALL "
                          "SELECT p.account_id AS account_id, SUM(p.amount_cents), SUM(MAX(p.amount_cents, 0)), "
                          "SUM(MIN(p.amount_cents, 0)) FROM transactions t CROSS JOIN postings p "
                          "ON p.transaction_id = t.id WHERE ((t.txn_date >= ? AND t.txn_date <= ?) "
                          "OR (t.txn_date >= ? AND t.txn_date <= ?)){1} GROUP BY p.account_id"
                          ") GROUP BY account_id",
                          in.empty() ? "" : " AND account_id IN (" + in + ")",
                          in.empty() ? "" : " AND p.account_id IN (" + in + ")"));
    // The binding order must follow the placeholders in the text: the month bounds, the ids of the
    // first IN list, the head and tail dates, then the ids again.
    int i = 1;
    q.bind(i++, split.first_month);
    q.bind(i++, split.last_month);
    for (auto id : ids) q.bind(i++, id);
    for (const auto* d : {&split.head_from, &split.head_to, &split.tail_from, &split.tail_to}) q.bind(i++, *d);
    for (auto id : ids) q.bind(i++, id);
    // One entry per account in the result, holding its net, debit and credit sums.
    while (q.executeStep())
        out[q.getColumn(0).getInt64()] = {q.getColumn(1).getInt64(), q.getColumn(2).getInt64(),
                                          q.getColumn(3).getInt64()};
    return out;
}

// ---- profit and loss -----------------------------------------------------------

Record report_pnl(store::Conn& conn, const OptionalDate& date_from, const OptionalDate& date_to) {
    return serialize_pnl(build_pnl(conn, date_from, date_to));
}

std::string report_pnl_csv(store::Conn& conn, const OptionalDate& date_from, const OptionalDate& date_to) {
    // The same Pnl as the JSON route, laid out as Section, Account and Amount columns.
    const Pnl p = build_pnl(conn, date_from, date_to);
    base::CsvWriter csv;
    csv.row({fmt::format("Pellix {} Profit & Loss", EM_DASH)});
    csv.row({fmt::format("Period: {} to {}", p.from, p.to)});
    empty_row(csv);
    csv.row({"Section", "Account", "Amount"});
    csv.row({"INCOME", "", ""});
    // Group heading lines (indent 0) get no prefix; their member accounts get two spaces.
    for (const auto& l : p.income) csv.row({"", (l.indent == 1 ? "  " : "") + l.name, base::money_text(l.cents)});
    csv.row({"Total Income", "", base::money_text(p.total_income)});
    empty_row(csv);
    csv.row({"COST OF GOODS SOLD", "", ""});
    for (const auto& l : p.cogs) csv.row({"", "  " + l.name, base::money_text(l.cents)});
    csv.row({"Total COGS", "", base::money_text(p.total_cogs)});
    csv.row({"Gross Profit", "", base::money_text(p.gross_profit)});
    empty_row(csv);
    csv.row({"OPERATING EXPENSES", "", ""});
    for (const auto& l : p.opex) csv.row({"", "  " + l.name, base::money_text(l.cents)});
    csv.row({"Total Operating Expenses", "", base::money_text(p.total_opex)});
    empty_row(csv);
    csv.row({"NET INCOME", "", base::money_text(p.net_income)});
    return csv.take();
}

std::string report_pnl_pdf(store::Conn& conn, const OptionalDate& date_from, const OptionalDate& date_to) {
    const Pnl p = build_pnl(conn, date_from, date_to);
    // The writer puts the title and a blank line before these lines, so the page opens with the
    // period.
    std::vector<std::string> lines = {fmt::format("Period: {} to {}", p.from, p.to),
                                      fmt::format("Generated: {}", base::today()), "", "INCOME"};
    for (const auto& l : p.income) lines.push_back(pdf_amount_line(l.name, l.cents));
    lines.push_back(pdf_total_line("Total Income", p.total_income));
    lines.emplace_back();
    lines.emplace_back("COST OF GOODS SOLD");
    for (const auto& l : p.cogs) lines.push_back(pdf_amount_line(l.name, l.cents));
    lines.push_back(pdf_total_line("Total COGS", p.total_cogs));
    lines.push_back(pdf_total_line("Gross Profit", p.gross_profit));
    lines.emplace_back();
    lines.emplace_back("OPERATING EXPENSES");
    for (const auto& l : p.opex) lines.push_back(pdf_amount_line(l.name, l.cents));
    lines.push_back(pdf_total_line("Total Operating Expenses", p.total_opex));
    lines.emplace_back();
    lines.push_back(pdf_total_line("NET INCOME", p.net_income));
    // A plain hyphen in the title, because the PDF writer would print the CSV title's dash as "?".
    return _pdf_lines_to_bytes("Pellix - Profit & Loss", lines);
}

// ---- balance sheet -------------------------------------------------------------

Record report_balance_sheet(store::Conn& conn, const OptionalDate& as_of) {
    return serialize_balance_sheet(build_balance_sheet(conn, as_of));
}

std::string report_balance_sheet_csv(store::Conn& conn, const OptionalDate& as_of) {
    const BalanceSheet b = build_balance_sheet(conn, as_of);
    base::CsvWriter csv;
    csv.row({fmt::format("Pellix {} Balance Sheet", EM_DASH)});
    csv.row({fmt::format("As of: {}", b.as_of)});
    empty_row(csv);
    csv.row({"Section", "Account", "Amount"});
    // Each section writes a heading, its lines, its total and a blank row, in the order set by
    // balance_sections.
    for (const auto& section : balance_sections(b)) {
        csv.row({section.heading, "", ""});
        for (const auto& l : *section.lines) csv.row({"", "  " + l.name, base::money_text(l.cents)});
        csv.row({section.total_label, "", base::money_text(section.total)});
        empty_row(csv);
    }
    csv.row({"Total Liabilities + Equity", "", base::money_text(b.total_liabilities_and_equity)});
    // The out-of-balance amount is written without its sign; the JSON imbalance_cents keeps the
    // sign.
    csv.row(
        {"", "",
         b.imbalance == 0 ? std::string("BALANCED") : "OUT OF BALANCE by " + base::money_text(magnitude(b.imbalance))});
    return csv.take();
}

std::string report_balance_sheet_pdf(store::Conn& conn, const OptionalDate& as_of) {
    const BalanceSheet b = build_balance_sheet(conn, as_of);
    std::vector<std::string> lines = {fmt::format("As of: {}", b.as_of), fmt::format("Generated: {}", base::today()),
                                      ""};
    for (const auto& section : balance_sections(b)) {
        lines.emplace_back(section.heading);
        for (const auto& l : *section.lines) lines.push_back(pdf_amount_line(l.name, l.cents));
        lines.push_back(pdf_total_line(section.total_label, section.total));
        lines.emplace_back();
    }
    // Follows the three sections because it combines two of them.
    lines.push_back("Total Liabilities + Equity: " + pdf_money(b.total_liabilities_and_equity));
    lines.push_back(b.imbalance == 0 ? std::string("BALANCED")
                                     : "OUT OF BALANCE by " + pdf_money(magnitude(b.imbalance)));
    return _pdf_lines_to_bytes("Pellix - Balance Sheet", lines);
}

// ---- trial balance -------------------------------------------------------------

Record report_trial_balance(store::Conn& conn, const OptionalDate& as_of) {
    return serialize_trial_balance(build_trial_balance(conn, as_of));
}

std::string report_trial_balance_csv(store::Conn& conn, const OptionalDate& as_of) {
    const TrialBalance t = build_trial_balance(conn, as_of);
    base::CsvWriter csv;
    // Unlike the other statements, this CSV has no title or date rows and starts with the column
    // headers.
    csv.row({"Account Code", "Account Name", "Type", "Active", "Debit", "Credit"});
    for (const auto& a : t.rows) {
        csv.row({a.code, a.name, a.type, a.active ? "Yes" : "No", a.net >= 0 ? base::money_text(a.net) : "",
                 a.net < 0 ? base::money_text(-a.net) : ""});
    }
    empty_row(csv);
    csv.row({"", "TOTALS", "", "", base::money_text(t.total_debits), base::money_text(t.total_credits)});
    csv.row({"", "BALANCED", "", "", t.total_debits == t.total_credits ? "YES" : "NO", ""});
    return csv.take();
}

std::string report_trial_balance_pdf(store::Conn& conn, const OptionalDate& as_of) {
    const TrialBalance t = build_trial_balance(conn, as_of);
    // The header widths match the row layout below: code 6, name 38, type 10 and two money columns
    // of 10, each separated by one space, 78 columns in all.
    std::vector<std::string> lines = {fmt::format("As of: {}", t.as_of), fmt::format("Generated: {}", base::today()),
                                      "",
                                      "Code   Account                                  Type       Debit        Credit"};
    for (const auto& a : t.rows) {
        // Only the name is cut, to 38 characters; a longer code or type, or an amount over 10
        // characters, shifts the columns after it.
        lines.push_back(pad_right(a.code, 6) + " " + pad_right(first_chars(a.name, 38), 38) + " " +
                        pad_right(a.type, 10) + " " + pad_left(a.net >= 0 ? pdf_money(a.net) : "", 10) + " " +
                        pad_left(a.net < 0 ? pdf_money(-a.net) : "", 10));
    }
    lines.emplace_back();
    lines.push_back("TOTAL DEBITS:  " + pdf_money(t.total_debits));
    lines.push_back("TOTAL CREDITS: " + pdf_money(t.total_credits));
    // Equal debit and credit totals are required for BALANCED.
    lines.emplace_back(t.total_debits == t.total_credits ? "BALANCED" : "OUT OF BALANCE");
    return _pdf_lines_to_bytes("Pellix - Trial Balance", lines);
}

// ---- account ledger ------------------------------------------------------------

Record report_account_ledger(store::Conn& conn, std::int64_t account_id, const OptionalDate& date_from,
                             const OptionalDate& date_to) {
    return serialize_account_ledger(build_account_ledger(conn, account_id, date_from, date_to));
}

std::string report_account_ledger_csv(store::Conn& conn, std::int64_t account_id, const OptionalDate& date_from,
                                      const OptionalDate& date_to) {
    const AccountLedger l = build_account_ledger(conn, account_id, date_from, date_to);
    base::CsvWriter csv;
    csv.row({fmt::format("Account Ledger: {} {} {}", l.code, EM_DASH, l.name)});
    csv.row({fmt::format("Period: {} to {}", l.from, l.to)});
    // The opening balance is shown as a magnitude followed by its side in parentheses.
    csv.row({fmt::format("Opening Balance: {} ({})", base::money_text(magnitude(l.opening)), side_of(l.opening))});
    empty_row(csv);
    csv.row({"Txn ID", "Date", "Description", "Reference", "Debit", "Credit", "Running Balance", "Side", "Memo"});
    for (const auto& row : l.rows) {
        // Each amount lands in the Debit or the Credit column by its sign; the running balance is
        // a magnitude with its side.
        csv.row({std::to_string(row.txn_id), row.date, row.description, row.reference,
                 row.amount >= 0 ? base::money_text(row.amount) : "",
                 row.amount < 0 ? base::money_text(-row.amount) : "", base::money_text(magnitude(row.running)),
                 side_of(row.running), row.memo});
    }
    empty_row(csv);
    csv.row({"", "", "", "Closing Balance", "", "", base::money_text(magnitude(l.closing)), side_of(l.closing), ""});
    return csv.take();
}

// ---- posting export ------------------------------------------------------------

std::string _report_transactions_csv(store::Conn& conn, std::string_view date_from, std::string_view date_to) {
    // One row per posting in [date_from, date_to], with both bounds compared as text and no
    // defaults for empty bounds, ordered like the account ledger.
    SQLite::Statement q(conn,
                        "SELECT t.id, t.txn_date, t.description, t.reference_id, t.source_module, t.source_id, "
                        "a.code, a.name, a.account_type, p.amount_cents, p.memo "
                        "FROM transactions t JOIN postings p ON p.transaction_id = t.id "
                        "JOIN accounts a ON a.id = p.account_id "
                        "WHERE t.txn_date >= ?1 AND t.txn_date <= ?2 ORDER BY t.txn_date, t.id, p.id");
    q.bind(1, std::string(date_from));
    q.bind(2, std::string(date_to));
    base::CsvWriter csv;
    csv.row({"Txn ID", "Date", "Description", "Reference", "Source Module", "Source ID", "Account Code", "Account Name",
             "Account Type", "Amount", "Memo"});
    const auto text = [&q](int column) { return base::text_of(store::column_value(q.getColumn(column))); };
    while (q.executeStep()) {
        const Record source_id = store::column_value(q.getColumn(5));
        // A null source id or a numeric 0 leaves the Source ID cell blank.
        const bool no_source = source_id.is_null() || (source_id.is_number() && source_id.get<double>() == 0);
        // The amount goes through money_text as integer cents; every other cell is the column's
        // text.
        csv.row({text(0), text(1), text(2), text(3), text(4), no_source ? std::string() : text(5), text(6), text(7),
                 text(8), base::money_text(q.getColumn(9).getInt64()), text(10)});
    }
    return csv.take();
}

}  // namespace pellix::reports
