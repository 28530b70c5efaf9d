/*
 * Turns queued rows into category suggestions from data a Suggester reads once: vendor memory
 * rules grouped by normalized vendor key, the profile's keyword tables bound to active accounts by
 * lower-cased clean name, and one fallback account for each direction. The constructor uses the
 * stored profile and the suggest_categories setting to decide whether suggestions are on and
 * whether only memory counts. suggest tries memory first, then keyword. Posting code grows the
 * memory through _remember_vendor_rule inside its own write, and offer_suggestions_after_post then
 * reads that same table to see whether the vendor's count has just reached two.
 */
#include "imports/suggestions.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "base/dates.h"
#include "base/errors.h"
#include "base/text.h"
#include "store/profile.h"

namespace pellix::imports {

using store::Conn;

namespace {

// The label is only useful when it equals an account's clean name, case aside. The terms are
// lower-case substrings searched in the lower-cased description, and the order of rules and of
// terms decides which rule wins.
struct KeywordRule {
    std::string_view label;
    std::vector<std::string_view> terms;
};

// keyword takes the first rule in this order that has a matching term. So a description like "tool
// rental supply" lands in Job Materials & Parts through "supply", even though "tool rental" also
// matches. The trailing space in "bp " means it matches only where a space follows, not at the
// very end of the description.
const std::vector<KeywordRule>& contractor_keyword_rules() {
    static const std::vector<KeywordRule> rules = {
        {"Job Materials & Parts",
         {"home depot", "lowes", "lowe's", "menards", "ferguson", "ace hardware", "hardware", "supply", "supplies",
          "plumbing", "electrical supply", "sherwin", "grainger", "fastenal", "build", "lumber"}},
        {"Vehicle & Fuel",
         {"gas", "fuel", "shell", "wawa", "sunoco", "exxon", "bp ", "chevron", "speedway", "auto parts", "napa",
          "advance auto", "o'reilly", "oil change", "tire"}},
        {"Equipment & Tool Rental",
         {"rental", "united rentals", "sunbelt", "home depot rental", "tool rental", "equipment rental"}},
        {"Permits & Inspection Fees", {"permit", "inspection", "city of", "county", "municipal", "licensing"}},
        {"Subcontractor Labor", {"subcontractor", "sub labor", "contractor pay", "1099"}},
        {"Software & Web",
         {"quickbooks", "jobber", "housecall", "servicetitan", "adobe", "google", "microsoft", "subscription",
          "software"}},
        {"Dues & Subscriptions", {"membership", "dues", "association", "angie", "thumbtack", "yelp"}},
        {"Insurance", {"insurance", "liability", "workers comp", "workers compensation"}},
        {"Meals & Entertainment",
         {"restaurant", "coffee", "cafe", "doordash", "grubhub", "pizza", "starbucks", "dunkin", "mcdonald"}},
        {"Office Supplies", {"staples", "office depot", "office max", "office supply"}},
        {"Bank Fees", {"overdraft", "atm fee", "monthly fee", "service fee", "finance charge", "interest charge"}},
        {"Shop Supplies", {"shop supply", "shop supplies", "consumable"}},
    };
    // The table is built once, on the first call, and the Suggester keeps string_views into it.
    return rules;
}

// The only contractor income rule. Terms such as "deposit" and "payment" make it match most
// money-in lines.
const std::vector<KeywordRule>& contractor_income_rules() {
    static const std::vector<KeywordRule> rules = {
        {"Services & Commissions",
         {"payment", "invoice", "client", "customer", "zelle", "venmo", "cash app", "cashapp", "check deposit",
          "deposit", "stripe payout", "square payout", "job"}},
    };
    return rules;
}

// Matching is by plain substring, so short terms such as "bar", "gas" or "bus" hit wherever those
// letters occur in the description, including inside longer words.
const std::vector<KeywordRule>& personal_keyword_rules() {
    static const std::vector<KeywordRule> rules = {
        {"Subscriptions",
         {"netflix", "spotify", "hulu", "apple.com/bill", "apple bill", "google", "adobe", "patreon", "substack",
          "prime", "membership", "subscription"}},
        {"Groceries",
         {"grocery", "groceries", "supermarket", "aldi", "trader joe", "whole foods", "wegmans", "giant", "safeway",
          "kroger", "market"}},
        {"Dining Out",
         {"restaurant", "coffee", "cafe", "doordash", "uber eats", "ubereats", "grubhub", "pizza", "bar", "starbucks",
          "dunkin"}},
        {"Transportation",
         {"uber", "lyft", "shell", "wawa", "gas", "fuel", "parking", "transit", "train", "bus", "septa", "toll"}},
        {"Utilities", {"electric", "water", "utility", "utilities", "power", "peco", "pge", "coned", "trash"}},
        {"Internet / Phone",
         {"verizon", "at&t", "att ", "tmobile", "t-mobile", "xfinity", "comcast", "spectrum", "internet",
          "mobile phone"}},
        {"Rent / Mortgage", {"rent", "mortgage", "landlord", "apartment"}},
        {"Medical / Health", {"cvs", "walgreens", "pharmacy", "doctor", "medical", "health", "dentist", "hospital"}},
        {"Shopping", {"amazon", "target", "walmart", "ebay", "etsy", "store", "shop"}},
        {"Bank Fees", {"overdraft", "atm fee", "monthly fee", "service fee", "finance charge", "interest charge"}},
    };
    return rules;
}

// Person-to-person app payments in money in go to Reimbursements, not to side work.
const std::vector<KeywordRule>& personal_income_rules() {
    static const std::vector<KeywordRule> rules = {
        {"Paycheck", {"payroll", "paycheck", "salary", "direct deposit", "adp", "gusto"}},
        {"Reimbursements", {"refund", "reimbursement", "venmo", "zelle", "cash app", "cashapp"}},
        {"Freelance / Side Work", {"freelance", "invoice payment", "stripe payout", "square payout", "client payment"}},
    };
    return rules;
}

}  // namespace

// The switch covers every enumerator. The trailing return only serves a value cast into the enum
// from outside its range.
std::string_view text_of(Confidence confidence) {
    switch (confidence) {
        case Confidence::Low:
            return "low";
        case Confidence::Medium:
            return "medium";
        case Confidence::High:
            return "high";
    }
    return "medium";
}

// The comparison is case-sensitive, so "High" and "LOW" both give Medium.
Confidence confidence_named(std::string_view text) {
    if (text == "high") return Confidence::High;
    if (text == "low") return Confidence::Low;
    return Confidence::Medium;
}

std::string_view text_of(SuggestionReason reason) {
    switch (reason) {
        case SuggestionReason::Remembered:
            return "remembered";
        case SuggestionReason::Keyword:
            return "keyword";
        case SuggestionReason::Fallback:
            return "fallback";
    }
    return "keyword";
}

// Each prefix is removed wherever it occurs, not only at the start. For example,
// "Personal:Expenses:Groceries" loses "Expenses:" to become "Personal:Groceries", then loses
// "Personal:" to become "Groceries". Searching again from the same position after an erase also
// catches repeated prefixes.
std::string _clean_account_label(std::string_view account_name) {
    std::string s(account_name);
    for (std::string_view prefix : {"Expenses:", "Income:", "Assets:", "Liabilities:", "COGS:", "Personal:"}) {
        for (size_t pos = s.find(prefix); pos != std::string::npos; pos = s.find(prefix, pos))
            s.erase(pos, prefix.size());
    }
    return base::trim(s);
}

// A count of 1 gives "time" and any other count gives "times". For example, uses 3 with label Fuel
// gives "posted 3 times to Fuel".
std::string suggestion_detail(const Suggestion& suggestion) {
    if (suggestion.reason != SuggestionReason::Remembered) return "";
    return fmt::format("posted {} {} to {}", suggestion.uses, suggestion.uses == 1 ? "time" : "times",
                       suggestion.label);
}

std::string_view text_of(SuggestMode mode) { return mode == SuggestMode::Always ? "always" : "auto"; }

// An absent setting reads as "", which gives Auto. The comparison is exact; set_suggest_mode
// stores only lower-case text.
SuggestMode suggest_mode(Conn& conn) {
    return store::get_setting(conn, SUGGEST_CATEGORIES).value_or("") == "always" ? SuggestMode::Always
                                                                                 : SuggestMode::Auto;
}

namespace {

// Only these two profiles get their behaviour changed by the setting. Contractor and personal get
// suggestions either way.
bool mode_switchable(Conn& conn) {
    const store::Profile profile = store::stored_profile(conn);
    return profile == store::Profile::Business || profile == store::Profile::Landlord;
}

}  // namespace

Record suggest_mode_record(Conn& conn) {
    return Record{{"ok", true}, {"mode", text_of(suggest_mode(conn))}, {"switchable", mode_switchable(conn)}};
}

// The input is trimmed and lower-cased first, so " Always " is accepted. The record returned is
// read again after the commit.
Record set_suggest_mode(Conn& conn, std::string_view text) {
    const std::string mode = base::lower(base::trim(text));
    if (mode != "auto" && mode != "always") throw base::ValidationError("Choose auto or always.");
    store::Write write(conn, store::Snapshot::Take);
    store::set_setting(conn, SUGGEST_CATEGORIES, mode);
    write.commit();
    return suggest_mode_record(conn);
}

bool offer_suggestions_after_post(Conn& conn, std::string_view source, std::string_view description) {
    // The offer is only made while the profile is switchable and still in Auto mode.
    if (!mode_switchable(conn) || suggest_mode(conn) == SuggestMode::Always) return false;
    const std::string key = base::normalize_vendor_key(description);
    if (key.empty()) return false;
    // The source is bound as "*" when empty, matching how _remember_vendor_rule stores it. The
    // rule's active flag is not checked here.
    SQLite::Statement q(conn, "SELECT usage_count FROM vendor_memory_rules WHERE source = ? AND vendor_key = ?");
    q.bind(1, source.empty() ? std::string("*") : std::string(source));
    q.bind(2, key);
    // Only a count of exactly 2 answers true. The offer therefore comes once, at the vendor's
    // second post, and later posts with counts of 3 or more stay silent.
    return q.executeStep() && q.getColumn(0).getInt64() == 2;
}

// Contractor and personal profiles get keyword and fallback suggestions. Every other profile is
// memory only and is enabled only when the mode is Always. A disabled Suggester returns before
// loading anything, and memory and keyword both check enabled_ before using the empty tables.
Suggester::Suggester(Conn& conn) {
    const store::Profile profile = store::stored_profile(conn);
    personal_ = profile == store::Profile::Personal;
    const bool by_profile = personal_ || profile == store::Profile::Contractor;
    memory_only_ = !by_profile;
    enabled_ = by_profile || suggest_mode(conn) == SuggestMode::Always;
    if (!enabled_) return;

    // Rows come back ordered by id, so when two accounts share a clean name, find_account returns
    // the lower id.
    SQLite::Statement accounts(conn,
                               "SELECT id, name, account_type FROM accounts WHERE is_active = 1 AND account_type IN "
                               "('income', 'expense') ORDER BY id");
    while (accounts.executeStep()) {
        auto entry = std::make_pair(base::lower(_clean_account_label(accounts.getColumn(1).getString())),
                                    accounts.getColumn(0).getInt64());
        (accounts.getColumn(2).getString() == "income" ? income_accounts_ : expense_accounts_).push_back(entry);
    }
    // The rule's label is bound to an account of the given type by exact match on the lower-cased
    // clean name. With no match, account_id stays empty and keyword skips the rule.
    auto resolve = [this](const KeywordRule& rule, std::string_view type) {
        return ResolvedRule{rule.label, rule.terms, find_account(rule.label, type)};
    };
    // Memory-only profiles still resolve these tables, but keyword returns before it reads them.
    for (const auto& rule : personal_ ? personal_keyword_rules() : contractor_keyword_rules())
        out_rules_.push_back(resolve(rule, "expense"));
    for (const auto& rule : personal_ ? personal_income_rules() : contractor_income_rules())
        in_rules_.push_back(resolve(rule, "income"));
    // The fallback labels are string literals, so the string_view stored in ResolvedRule stays
    // valid.
    out_fallback_ = resolve({personal_ ? "Uncategorized Personal" : "Uncategorized", {}}, "expense");
    in_fallback_ = resolve({personal_ ? "Other Personal Income" : "Other Income", {}}, "income");

    // A rule whose account was deleted drops out with the join.
    SQLite::Statement rules(conn,
                            "SELECT r.id, r.source, r.vendor_key, r.usage_count, r.last_used_at, a.id, a.name "
                            "FROM vendor_memory_rules r JOIN accounts a ON a.id = r.expense_account_id "
                            "WHERE r.is_active = 1");
    // Rules are grouped by vendor key. One key may hold rules for several sources, including "*".
    while (rules.executeStep()) {
        rules_by_key_[rules.getColumn(2).getString()].push_back(
            Rule{rules.getColumn(1).getString(), rules.getColumn(3).getInt64(), rules.getColumn(4).getString(),
                 rules.getColumn(0).getInt64(), rules.getColumn(5).getInt64(),
                 _clean_account_label(rules.getColumn(6).getString())});
    }
}

// A linear scan over the accounts of the given type. Any type other than "income" searches the
// expense accounts.
std::optional<std::int64_t> Suggester::find_account(std::string_view label, std::string_view account_type) const {
    const std::string want = base::lower(label);
    for (const auto& [name, id] : account_type == "income" ? income_accounts_ : expense_accounts_)
        if (name == want) return id;
    return std::nullopt;
}

// Candidates are the rules whose source is the row's own or "*". The comparator puts the exact
// source first, then the higher usage_count, then the later last_used_at (compared as text), then
// the lower id. For example, with want "bank", a "bank" rule used 2 times beats a "*" rule used 9
// times.
std::optional<Suggestion> Suggester::memory(std::string_view source, std::string_view description) const {
    if (!enabled_) return std::nullopt;
    std::string key = base::normalize_vendor_key(description);
    if (key.empty()) return std::nullopt;
    auto it = rules_by_key_.find(key);
    if (it == rules_by_key_.end()) return std::nullopt;
    const std::string want = source.empty() ? "*" : std::string(source);
    const Rule* best = nullptr;
    auto before = [&want](const Rule& a, const Rule& b) {
        bool a_exact = a.source == want, b_exact = b.source == want;
        if (a_exact != b_exact) return a_exact;
        if (a.usage_count != b.usage_count) return a.usage_count > b.usage_count;
        if (a.last_used_at != b.last_used_at) return a.last_used_at > b.last_used_at;
        return a.id < b.id;
    };
    for (const Rule& rule : it->second) {
        // When the row has no source, want is "*", and only "*" rules qualify, all of them
        // counting as exact.
        if (rule.source != want && rule.source != "*") continue;
        if (!best || before(rule, *best)) best = &rule;
    }
    if (!best) return std::nullopt;
    return Suggestion{.account_id = best->account_id,
                      .label = best->label,
                      .reason = SuggestionReason::Remembered,
                      .confidence = Confidence::High,
                      .vendor_key = std::move(key),
                      .uses = best->usage_count};
}

// The sign of the amount picks the table: positive uses the income rules and fallback, negative
// the expense ones. A zero amount gets nothing, not even the fallback.
std::optional<Suggestion> Suggester::keyword(std::string_view description, std::int64_t amount_cents) const {
    if (!enabled_ || memory_only_ || amount_cents == 0) return std::nullopt;
    const std::string text = base::lower(description);
    const bool money_in = amount_cents > 0;
    for (const ResolvedRule& rule : money_in ? in_rules_ : out_rules_) {
        // A rule whose label matched no active account is passed over, even when its terms match.
        if (!rule.account_id) continue;
        for (auto term : rule.terms) {
            if (text.find(term) != std::string::npos)
                return Suggestion{.account_id = *rule.account_id,
                                  .label = std::string(rule.label),
                                  .reason = SuggestionReason::Keyword,
                                  .confidence = Confidence::Medium};
        }
    }
    // The fallback is used only when no rule matched. Without an account of that name the result
    // is nullopt.
    const ResolvedRule& fallback = money_in ? in_fallback_ : out_fallback_;
    if (!fallback.account_id) return std::nullopt;
    return Suggestion{.account_id = *fallback.account_id,
                      .label = std::string(fallback.label),
                      .reason = SuggestionReason::Fallback,
                      .confidence = Confidence::Low};
}

std::optional<Suggestion> Suggester::suggest(std::string_view source, std::string_view description,
                                             std::int64_t amount_cents) const {
    // Memory comes first even for contractor and personal profiles, so a remembered vendor
    // overrides any keyword hit.
    if (!enabled_) return std::nullopt;
    if (auto remembered = memory(source, description)) return remembered;
    return keyword(description, amount_cents);
}

void _remember_vendor_rule(Conn& conn, std::string_view source, std::string_view description,
                           std::optional<std::int64_t> account_id) {
    const std::string key = base::normalize_vendor_key(description);
    // Ids of zero or less are ignored in the same way as a missing account.
    if (key.empty() || !account_id || *account_id <= 0) return;
    const std::string now = base::now_iso();
    // The upsert depends on a uniqueness constraint on (source, vendor_key). Parameter ?5 fills
    // all three timestamps of a new rule.
    SQLite::Statement q(conn,
                        "INSERT INTO vendor_memory_rules (source, vendor_key, vendor_label, expense_account_id, "
                        "usage_count, created_at, updated_at, last_used_at, is_active) "
                        "VALUES (?1, ?2, ?3, ?4, 1, ?5, ?5, ?5, 1) "
                        "ON CONFLICT (source, vendor_key) DO UPDATE SET vendor_label = excluded.vendor_label, "
                        "expense_account_id = excluded.expense_account_id, usage_count = usage_count + 1, "
                        "updated_at = excluded.updated_at, last_used_at = excluded.last_used_at, is_active = 1");
    q.bind(1, source.empty() ? std::string("*") : std::string(source));
    q.bind(2, key);
    // The label is the description cut by base::utf8_prefix at 120, or the key itself when the
    // description is empty.
    q.bind(3, base::utf8_prefix(description.empty() ? std::string_view(key) : description, 120));
    q.bind(4, static_cast<std::int64_t>(*account_id));
    q.bind(5, now);
    q.exec();
}

}  // namespace pellix::imports
