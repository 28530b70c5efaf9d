/*
 * Suggests ledger categories for queued import rows, posts rows to the ledger, remembers which
 * account the owner picked for a vendor, and finds likely transfers among pending rows. A
 * Suggester reads the profile, the active income and expense accounts, the keyword tables and the
 * vendor memory once, in its constructor; memory, keyword and suggest then use only that cached
 * state. post_import_row checks a row, then inside one write transaction re-checks it through
 * post_pending_row, writes the two postings, marks the row posted and records the vendor rule
 * before committing. accept_suggested_imports plans every row with one Suggester before writing,
 * then posts each planned row under a savepoint of its own. detect_transfer_pairs only reads.
 */
#include "imports/categorise.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>

#include "base/dates.h"
#include "base/errors.h"
#include "base/text.h"
#include "imports/importer.h"
#include "ledger/accounting.h"
#include "store/backups.h"
#include "store/profile.h"
#include "store/row.h"

namespace pellix::imports {

using store::Conn;

namespace {

// A label that must equal an account's cleaned name, ignoring case, plus substrings searched for
// in the lower-cased description. Terms have to be lower-case to ever match.
struct KeywordRule {
    std::string_view label;
    std::vector<std::string_view> terms;
};

// Contractor money-out rules, built once on first call. keyword() takes the first rule in this
// order with a term in the text, so order decides ties: "abc plumbing co" contains "plumbing" and
// goes to "Job Materials & Parts".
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
    return rules;
}

// Contractor money-in rules: one label, so any positive amount whose description contains one of
// these terms goes to it when its account exists.
const std::vector<KeywordRule>& contractor_income_rules() {
    static const std::vector<KeywordRule> rules = {
        {"Services & Commissions",
         {"payment", "invoice", "client", "customer", "zelle", "venmo", "cash app", "cashapp", "check deposit",
          "deposit", "stripe payout", "square payout", "job"}},
    };
    return rules;
}

// Personal money-out rules. Order matters: "bus stop cafe" hits "cafe" in "Dining Out" before
// "bus" in "Transportation" is tried.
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

// Personal money-in rules, tried top to bottom like the others.
const std::vector<KeywordRule>& personal_income_rules() {
    static const std::vector<KeywordRule> rules = {
        {"Paycheck", {"payroll", "paycheck", "salary", "direct deposit", "adp", "gusto"}},
        {"Reimbursements", {"refund", "reimbursement", "venmo", "zelle", "cash app", "cashapp"}},
        {"Freelance / Side Work", {"freelance", "invoice payment", "stripe payout", "square payout", "client payment"}},
    };
    return rules;
}

// The failure shape shared by every public entry point here: {"ok": false, "error": message}.
Record failure(std::string message) { return Record{{"ok", false}, {"error", std::move(message)}}; }

// Id of the active account whose name matches exactly; nullopt when there is none or it is
// inactive.
std::optional<std::int64_t> active_account_by_name(Conn& conn, std::string_view name) {
    SQLite::Statement q(conn, "SELECT id FROM accounts WHERE name = ? AND is_active = 1");
    q.bind(1, std::string(name));
    if (!q.executeStep()) return std::nullopt;
    return q.getColumn(0).getInt64();
}

// Reverse lookup by id. It both confirms that a category account exists and is active and gives
// its name for the label.
std::optional<std::string> active_account_name(Conn& conn, std::int64_t id) {
    SQLite::Statement q(conn, "SELECT name FROM accounts WHERE id = ? AND is_active = 1");
    q.bind(1, static_cast<std::int64_t>(id));
    if (!q.executeStep()) return std::nullopt;
    return q.getColumn(0).getString();
}

// The whole queue row as a Record keyed by column name; nullopt for an unknown id.
std::optional<Record> read_import_row(Conn& conn, std::int64_t import_id) {
    SQLite::Statement q(conn, "SELECT * FROM imported_raw_data WHERE id = ?");
    q.bind(1, static_cast<std::int64_t>(import_id));
    if (!q.executeStep()) return std::nullopt;
    return store::row_record(q);
}

// 0 when the column is missing or not an integer, such as NULL. A zero amount makes keyword()
// return null.
std::int64_t row_cents(const Record& row) {
    return row.contains("amount_cents") && row["amount_cents"].is_number_integer()
               ? row["amount_cents"].get<std::int64_t>()
               : 0;
}

// An empty string when the column is absent, so status checks against "pending" simply fail.
std::string row_text(const Record& row, const char* key) {
    return row.contains(key) ? base::text_of(row[key]) : std::string();
}

// The description a queued row shows, from its stored payload.
std::string derived_description(const Record& row) {
    // A missing or non-string payload leaves this empty object, which is still passed on to
    // _row_description.
    Record payload = Record::object();
    if (row.contains("raw_json_payload") && row["raw_json_payload"].is_string())
        payload = Record::parse(row["raw_json_payload"].get<std::string>(), nullptr, false);
    return imports::_row_description(payload);
}

// One message for both the first check and the re-check inside the transaction, so callers see the
// same text either way.
constexpr std::string_view NOT_PENDING = "Import row not found or already processed.";

// Inside the caller's open transaction: checks again that the row is
// pending, writes its ledger entry and marks it posted. Returns the stored
// row and the new transaction's id. Throws ValidationError on any refusal.
std::pair<Record, std::int64_t> post_pending_row(Conn& conn, std::int64_t import_id, std::int64_t bank_id,
                                                 std::int64_t category_id, const std::string& description,
                                                 const std::string& memo) {
    // The second read, inside the transaction, refuses a row that was posted or removed after the
    // caller's first check; without it the same row could get two ledger entries.
    auto row = read_import_row(conn, import_id);
    if (!row || row_text(*row, "status") != "pending") throw base::ValidationError(std::string(NOT_PENDING));
    // The bank leg takes the signed amount and the category leg its negation, so they sum to zero:
    // -4599 gives bank -4599 and category +4599.
    const std::int64_t cents = row_cents(*row);
    // The import id goes in twice, as text in reference_id and as an integer in source_id, linking
    // the entry back to its queue row.
    const std::int64_t txn_id = ledger::create_transaction_with_postings(
        conn, {.txn_date = row_text(*row, "external_date"),
               .description = description,
               .reference_id = std::to_string(import_id),
               .source_module = "reconcile",
               .source_id = import_id,
               .postings = {{bank_id, cents, memo}, {category_id, -cents, memo}}});
    // Marking it posted takes the row out of the pending queue, which every read here filters on.
    SQLite::Statement u(conn,
                        "UPDATE imported_raw_data SET status = 'posted', linked_transaction_id = ?, processed_at = ? "
                        "WHERE id = ?");
    u.bind(1, txn_id);
    u.bind(2, base::now_iso());
    u.bind(3, static_cast<std::int64_t>(import_id));
    u.exec();
    // The returned row is the copy read before the update, so its status still reads "pending";
    // callers use only its source and payload.
    return {std::move(*row), txn_id};
}

// The default account of bulk posting: the first active asset account among
// the personal checking account, other personal accounts, business checking,
// cash, then by code.
std::optional<std::string> default_bank_account(Conn& conn) {
    // SQLite's substr is 1-based, so substr(name, 1, 9) is the 9-character "Personal:" prefix.
    // Code then id make the pick repeatable: with only "Assets:Cash" and "Assets:Bank:Checking"
    // active, the checking account (rank 2) wins.
    SQLite::Statement q(conn,
                        "SELECT name FROM accounts WHERE is_active = 1 AND account_type = 'asset' ORDER BY "
                        "CASE WHEN name = 'Personal:Checking' THEN 0 WHEN substr(name, 1, 9) = 'Personal:' THEN 1 "
                        "WHEN name = 'Assets:Bank:Checking' THEN 2 WHEN name = 'Assets:Cash' THEN 3 ELSE 4 END, "
                        "code, id LIMIT 1");
    if (!q.executeStep()) return std::nullopt;
    return q.getColumn(0).getString();
}

}  // namespace

// Anything other than "high" or "low", including "medium", "" or a misspelling, ranks 2, so an
// unknown min_confidence behaves like "medium".
int _confidence_rank(std::string_view confidence) {
    if (confidence == "high") return 3;
    if (confidence == "low") return 1;
    return 2;
}

// Each prefix is removed wherever it occurs, not only at the start, and the search resumes at the
// erase point. "Expenses:Groceries" becomes "Groceries"; "Assets:Bank:Checking" becomes
// "Bank:Checking".
std::string _clean_account_label(std::string_view account_name) {
    std::string s(account_name);
    for (std::string_view prefix : {"Expenses:", "Income:", "Assets:", "Liabilities:", "COGS:", "Personal:"}) {
        for (size_t pos = s.find(prefix); pos != std::string::npos; pos = s.find(prefix, pos))
            s.erase(pos, prefix.size());
    }
    return base::trim(s);
}

// ---- suggestions -------------------------------------------------------------

Suggester::Suggester(Conn& conn) {
    // Any profile other than personal or contractor leaves enabled_ false and skips every query
    // below, so every suggestion method returns null.
    const store::Profile profile = store::stored_profile(conn);
    personal_ = profile == store::Profile::Personal;
    enabled_ = personal_ || profile == store::Profile::Contractor;
    if (!enabled_) return;

    // Ordered by id, so when two accounts share a cleaned lower-case name, find_account returns
    // the lower id.
    SQLite::Statement accounts(conn,
                               "SELECT id, name, account_type FROM accounts WHERE is_active = 1 AND account_type IN "
                               "('income', 'expense') ORDER BY id");
    while (accounts.executeStep()) {
        // The stored name is lower-cased after cleaning, so "Expenses:Groceries" matches the rule
        // label "Groceries" once that is lower-cased too.
        auto entry = std::make_pair(base::lower(_clean_account_label(accounts.getColumn(1).getString())),
                                    accounts.getColumn(0).getInt64());
        (accounts.getColumn(2).getString() == "income" ? income_accounts_ : expense_accounts_).push_back(entry);
    }
    // Each rule gets its account id now, so keyword() does no lookups. A label with no matching
    // account keeps nullopt and is skipped there. The views point into the static tables or string
    // literals, so they stay valid.
    auto resolve = [this](const KeywordRule& rule, std::string_view type) {
        return ResolvedRule{rule.label, rule.terms, find_account(rule.label, type)};
    };
    for (const auto& rule : personal_ ? personal_keyword_rules() : contractor_keyword_rules())
        out_rules_.push_back(resolve(rule, "expense"));
    for (const auto& rule : personal_ ? personal_income_rules() : contractor_income_rules())
        in_rules_.push_back(resolve(rule, "income"));
    // Fallbacks have no terms and serve only when no keyword rule matched; if their label names no
    // account they stay unresolved and keyword() returns null.
    out_fallback_ = resolve({personal_ ? "Uncategorized Personal" : "Uncategorized", {}}, "expense");
    in_fallback_ = resolve({personal_ ? "Other Personal Income" : "Other Income", {}}, "income");

    // The join drops rules whose expense_account_id has no account row.
    SQLite::Statement rules(conn,
                            "SELECT r.id, r.source, r.vendor_key, r.usage_count, r.last_used_at, a.id, a.name "
                            "FROM vendor_memory_rules r JOIN accounts a ON a.id = r.expense_account_id "
                            "WHERE r.is_active = 1");
    while (rules.executeStep()) {
        // Rules are grouped by vendor key. Column order: source 1, usage 3, last use 4, rule id 0,
        // account id 5, account name 6.
        rules_by_key_[rules.getColumn(2).getString()].push_back(
            Rule{rules.getColumn(1).getString(), rules.getColumn(3).getInt64(), rules.getColumn(4).getString(),
                 rules.getColumn(0).getInt64(), rules.getColumn(5).getInt64(), rules.getColumn(6).getString()});
    }
}

// A linear scan with exact equality after lower-casing the label; the type picks which list is
// searched.
std::optional<std::int64_t> Suggester::find_account(std::string_view label, std::string_view account_type) const {
    const std::string want = base::lower(label);
    for (const auto& [name, id] : account_type == "income" ? income_accounts_ : expense_accounts_)
        if (name == want) return id;
    return std::nullopt;
}

Record Suggester::memory(std::string_view source, std::string_view description) const {
    if (!enabled_) return nullptr;
    // An empty key, from a description with nothing usable, means no lookup and a null result.
    const std::string key = base::normalize_vendor_key(description);
    if (key.empty()) return nullptr;
    auto it = rules_by_key_.find(key);
    if (it == rules_by_key_.end()) return nullptr;
    // An empty source becomes "*", the same mapping _remember_vendor_rule uses when storing, so
    // rules saved for sourceless rows are found.
    const std::string want = source.empty() ? "*" : std::string(source);
    const Rule* best = nullptr;
    // Ranking: exact source beats "*", then higher usage, then the later last_used_at by string
    // comparison, then the lower id. With want "csv", a "csv" rule used twice beats a "*" rule
    // used nine times.
    auto before = [&want](const Rule& a, const Rule& b) {
        bool a_exact = a.source == want, b_exact = b.source == want;
        if (a_exact != b_exact) return a_exact;
        if (a.usage_count != b.usage_count) return a.usage_count > b.usage_count;
        if (a.last_used_at != b.last_used_at) return a.last_used_at > b.last_used_at;
        return a.id < b.id;
    };
    for (const Rule& rule : it->second) {
        // Rules stored for a different concrete source never apply.
        if (rule.source != want && rule.source != "*") continue;
        if (!best || before(rule, *best)) best = &rule;
    }
    if (!best) return nullptr;
    Record out;
    out["id"] = best->account_id;
    out["label"] = _clean_account_label(best->account_name);
    out["reason"] = "remembered";
    out["confidence"] = "high";
    out["vendor_key"] = key;
    return out;
}

Record Suggester::keyword(std::string_view description, std::int64_t amount_cents) const {
    // A zero amount gives no direction, so there is no rule list to choose and the result is null.
    if (!enabled_ || amount_cents == 0) return nullptr;
    const std::string text = base::lower(description);
    // Positive amounts use the income rules and negative ones the expense rules.
    const bool money_in = amount_cents > 0;
    auto suggestion = [](const ResolvedRule& rule, const char* reason, const char* confidence) {
        Record out;
        // Only ever called for rules whose account_id is set, which the checks below ensure.
        out["id"] = *rule.account_id;
        out["label"] = rule.label;
        out["reason"] = reason;
        out["confidence"] = confidence;
        return out;
    };
    // The first rule in table order that has an account and a term found in the text wins with
    // "medium"; later rules are not consulted.
    for (const ResolvedRule& rule : money_in ? in_rules_ : out_rules_) {
        if (!rule.account_id) continue;
        for (auto term : rule.terms)
            if (text.find(term) != std::string::npos) return suggestion(rule, "keyword", "medium");
    }
    const ResolvedRule& fallback = money_in ? in_fallback_ : out_fallback_;
    // The fallback always comes with "low", so it falls below the default "medium" threshold of
    // bulk posting.
    if (fallback.account_id) return suggestion(fallback, "fallback", "low");
    return nullptr;
}

Record Suggester::suggest(std::string_view source, std::string_view description, std::int64_t amount_cents) const {
    if (!enabled_) return nullptr;
    // memory() ignores the amount, so a remembered vendor is suggested even for a zero-amount row,
    // where keyword() would give null.
    Record remembered = memory(source, description);
    if (!remembered.is_null()) return remembered;
    return keyword(description, amount_cents);
}

// Each call builds a fresh Suggester, re-reading the profile, accounts and all vendor rules. The
// bool is ignored.
Record _suggest_category(Conn& conn, const Record& row, std::string_view description, bool) {
    return Suggester(conn).suggest(row_text(row, "source"), description, row_cents(row));
}

Record _memory_suggestion(Conn& conn, std::string_view source, std::string_view description) {
    return Suggester(conn).memory(source, description);
}

Record _keyword_suggestion(Conn& conn, std::string_view description, std::int64_t amount_cents) {
    return Suggester(conn).keyword(description, amount_cents);
}

void _remember_vendor_rule(Conn& conn, std::string_view source, std::string_view description,
                           std::optional<std::int64_t> account_id) {
    const std::string key = base::normalize_vendor_key(description);
    // Does nothing for an empty key or a missing or non-positive id. The account itself is not
    // checked here.
    if (key.empty() || !account_id || *account_id <= 0) return;
    const std::string now = base::now_iso();
    // An upsert on (source, vendor_key). A repeat choice replaces the account and label, adds one
    // to usage_count and refreshes both timestamps, while created_at keeps its first value. ?5
    // fills all three time columns on insert.
    SQLite::Statement q(conn,
                        "INSERT INTO vendor_memory_rules (source, vendor_key, vendor_label, expense_account_id, "
                        "usage_count, created_at, updated_at, last_used_at, is_active) "
                        "VALUES (?1, ?2, ?3, ?4, 1, ?5, ?5, ?5, 1) "
                        "ON CONFLICT (source, vendor_key) DO UPDATE SET vendor_label = excluded.vendor_label, "
                        "expense_account_id = excluded.expense_account_id, usage_count = usage_count + 1, "
                        "updated_at = excluded.updated_at, last_used_at = excluded.last_used_at, is_active = 1");
    q.bind(1, source.empty() ? std::string("*") : std::string(source));
    q.bind(2, key);
    // The label is the description, or the key when the description is empty, capped by
    // utf8_prefix at 120.
    q.bind(3, base::utf8_prefix(description.empty() ? std::string_view(key) : description, 120));
    q.bind(4, static_cast<std::int64_t>(*account_id));
    q.bind(5, now);
    q.exec();
}

// ---- posting -------------------------------------------------------------------

Record post_import_row(std::int64_t import_id, std::string_view bank_account_name, std::int64_t category_account_id,
                       std::string_view description, const std::optional<std::string>& memo, bool backup) {
    // Any exception, a ValidationError from the re-check or a database error alike, is turned into
    // a failure record.
    try {
        auto conn = store::get_conn();
        auto row = read_import_row(conn, import_id);
        // This first check comes before the snapshot and the transaction, so a refused row
        // triggers no backup; post_pending_row repeats it under the write.
        if (!row || row_text(*row, "status") != "pending") return failure(std::string(NOT_PENDING));
        auto bank_id = active_account_by_name(conn, bank_account_name);
        if (!bank_id) return failure(fmt::format("Bank account not found: {}", bank_account_name));
        auto category_name = active_account_name(conn, category_account_id);
        if (!category_name) return failure(fmt::format("Category account not found: {}", category_account_id));
        const std::string text(description);
        // A blank or whitespace-only memo falls back to the description: "  " trims to "", so the
        // memo becomes the description.
        const std::string given_memo = memo ? base::trim(*memo) : std::string();
        const std::string memo_text = given_memo.empty() ? text : given_memo;

        // Posting and vendor memory share this one write; an exception before commit() jumps to
        // the catch without committing.
        store::Write tx(conn, backup ? store::Snapshot::Take : store::Snapshot::Skip);
        auto [stored, txn_id] = post_pending_row(conn, import_id, *bank_id, category_account_id, text, memo_text);
        // The owner's choice is remembered under the vendor text that the
        // next rows of this vendor show, so their suggestion finds it.
        std::string vendor = derived_description(stored);
        _remember_vendor_rule(conn, row_text(stored, "source"), vendor.empty() ? text : vendor, category_account_id);
        tx.commit();

        // Runs after commit, so it serialises the transaction as stored.
        Record out;
        out["ok"] = true;
        out["transaction"] = ledger::serialize_transaction(conn, txn_id);
        out["user_profile"] = "business";
        out["category_label"] = ledger::_display_account_name(*category_name);
        out["is_transfer"] = false;
        return out;
    } catch (const std::exception& e) {
        return failure(e.what());
    }
}

Record accept_suggested_imports(const std::optional<std::string>& bank_account_name, std::string_view min_confidence) {
    auto conn = store::get_conn();
    // One Suggester serves the whole batch, built before any write, so every row is judged against
    // the same snapshot of rules.
    const Suggester suggester(conn);
    if (!suggester.enabled()) return failure("Bulk accept is available in contractor mode.");
    const int threshold = _confidence_rank(min_confidence);

    // A blank name selects default_bank_account. The name is only resolved to an id later, before
    // posting.
    std::string bank_name = bank_account_name ? base::trim(*bank_account_name) : std::string();
    if (bank_name.empty()) {
        auto chosen = default_bank_account(conn);
        if (!chosen) return failure("No bank or cash account found to post against.");
        bank_name = *chosen;
    }

    struct Planned {
        std::int64_t id;
        std::int64_t account_id;
        std::string description;
    };
    std::vector<Planned> plan;
    {
        // Newest first. The block ends before the writes, so the statement is finished before the
        // write transaction opens.
        SQLite::Statement q(conn,
                            "SELECT * FROM imported_raw_data WHERE status = 'pending' "
                            "ORDER BY external_date DESC, id DESC");
        while (q.executeStep()) {
            Record row = store::row_record(q);
            std::string description = derived_description(row);
            Record suggestion = suggester.suggest(row_text(row, "source"), description, row_cents(row));
            // Rows with no suggestion, or whose id is not an integer, are left pending.
            if (suggestion.is_null() || !suggestion["id"].is_number_integer()) continue;
            // With "high" (3), keyword (2) and fallback (1) suggestions are skipped and only
            // remembered vendors post; the default "medium" posts remembered and keyword rows but
            // not fallbacks.
            if (_confidence_rank(suggestion["confidence"].get<std::string>()) < threshold) continue;
            // The substitute text only fills the ledger description; the suggestion was already
            // computed from the empty one.
            if (description.empty()) description = "Imported transaction";
            plan.push_back({row["id"].get<std::int64_t>(), suggestion["id"].get<std::int64_t>(), description});
        }
    }

    // skipped counts every failed row, but errors keeps only the first five messages.
    std::int64_t posted = 0, skipped = 0;
    Record errors = Record::array();
    if (!plan.empty()) {
        try {
            // The backup runs only when something will be posted, and its failure stops the call
            // before any write.
            store::backup_db();
        } catch (const std::exception& e) {
            return failure(e.what());
        }
        // Looked up once; if the name matches no active account, every row is skipped with the
        // same message while the call still reports ok.
        const auto bank_id = active_account_by_name(conn, bank_name);
        // One write transaction for the batch; each row is a savepoint of
        // its own, so a refused row leaves nothing and the others go on.
        store::Write tx(conn);
        for (const Planned& p : plan) {
            // Each row gets its own savepoint so its writes can be undone without touching rows
            // already posted.
            conn.exec("SAVEPOINT import_row");
            try {
                auto row = read_import_row(conn, p.id);
                if (!row || row_text(*row, "status") != "pending")
                    throw base::ValidationError(std::string(NOT_PENDING));
                if (!bank_id) throw base::ValidationError(fmt::format("Bank account not found: {}", bank_name));
                if (!active_account_name(conn, p.account_id))
                    throw base::ValidationError(fmt::format("Category account not found: {}", p.account_id));
                post_pending_row(conn, p.id, *bank_id, p.account_id, p.description, p.description);
                conn.exec("RELEASE import_row");
                ++posted;
            } catch (const std::exception& e) {
                // If the error ended the whole transaction there is no savepoint to return to, so
                // the exception propagates and aborts the batch.
                if (!store::in_transaction(conn)) throw;
                // ROLLBACK TO undoes the row's writes but leaves the savepoint open; RELEASE then
                // closes it so the next row's SAVEPOINT does not nest inside it.
                conn.exec("ROLLBACK TO import_row");
                conn.exec("RELEASE import_row");
                ++skipped;
                if (errors.size() < 5) errors.push_back(fmt::format("Row {}: {}", p.id, e.what()));
            }
        }
        // A single commit keeps every released row; skipped rows stay pending.
        tx.commit();
    }
    Record out;
    out["ok"] = true;
    out["posted"] = posted;
    out["skipped"] = skipped;
    out["errors"] = std::move(errors);
    // Reports the account actually used, whether passed in or chosen by default.
    out["bank_account"] = bank_name;
    return out;
}

// ---- transfers -------------------------------------------------------------------

Record detect_transfer_pairs(std::int64_t max_day_gap, std::int64_t limit) {
    auto conn = store::get_conn();
    struct Leg {
        Record record;
        std::int64_t cents;
        // Stays empty when the date is missing or not text, and such a leg is never paired.
        std::optional<std::int64_t> day;
        Record source, source_detail;
        bool used = false;
    };
    std::vector<Leg> outs, ins;
    // Zero amounts are excluded and rows come earliest first, so money-out legs are tried in date
    // order and each amount's money-in list is in date order too.
    SQLite::Statement q(conn,
                        "SELECT id, source, source_detail, external_date, amount_cents, notes FROM imported_raw_data "
                        "WHERE status = 'pending' AND amount_cents != 0 ORDER BY external_date, id");
    while (q.executeStep()) {
        Leg leg;
        leg.cents = q.getColumn(4).getInt64();
        leg.source = store::column_value(q.getColumn(1));
        leg.source_detail = store::column_value(q.getColumn(2));
        Record date = store::column_value(q.getColumn(3));
        // Only the first ten characters, the date part of an ISO timestamp, are turned into a day
        // number.
        if (date.is_string()) leg.day = base::day_number(date.get<std::string>().substr(0, 10));
        leg.record["id"] = q.getColumn(0).getInt64();
        leg.record["source"] = leg.source;
        leg.record["source_detail"] = leg.source_detail;
        leg.record["date"] = date;
        leg.record["amount_cents"] = leg.cents;
        leg.record["notes"] = store::column_value(q.getColumn(5));
        (leg.cents < 0 ? outs : ins).push_back(std::move(leg));
    }
    // Money-in legs by amount, in scan order.
    std::map<std::int64_t, std::vector<size_t>> ins_by_amount;
    // Keys are positive cents; a money-out leg of -4599 looks up 4599.
    for (size_t i = 0; i < ins.size(); ++i) ins_by_amount[ins[i].cents].push_back(i);

    struct Pair {
        Record record;
        bool cross;
        std::int64_t gap;
    };
    std::vector<Pair> pairs;
    // A limit below 1 counts as 1.
    const size_t wanted = static_cast<size_t>(std::max<std::int64_t>(limit, 1));
    // Greedy: each money-out leg, earliest first, takes the nearest unused money-in leg, and used
    // flags stop any leg from pairing twice.
    for (Leg& out : outs) {
        if (pairs.size() >= wanted) break;
        if (out.used || !out.day) continue;
        auto candidates = ins_by_amount.find(-out.cents);
        if (candidates == ins_by_amount.end()) continue;
        Leg* best = nullptr;
        std::int64_t best_gap = 0;
        for (size_t index : candidates->second) {
            Leg& in = ins[index];
            if (in.used || !in.day) continue;
            // An absolute gap, so the money-in leg may come before or after the money-out leg.
            std::int64_t gap = std::llabs(*in.day - *out.day);
            if (gap > max_day_gap) continue;
            // Strict less-than keeps the earlier leg on ties: for an out on day 100, ins on days
            // 98 and 102 both have gap 2, and day 98 wins.
            if (!best || gap < best_gap) {
                best = &in;
                best_gap = gap;
            }
        }
        if (!best) continue;
        out.used = best->used = true;
        // Cross-account when source or source_detail differ; two null values compare equal.
        const bool cross = out.source != best->source || out.source_detail != best->source_detail;
        Record pair;
        pair["amount_cents"] = -out.cents;
        pair["day_gap"] = best_gap;
        pair["cross_account"] = cross;
        pair["confidence"] = cross ? "high" : "medium";
        pair["money_out"] = out.record;
        pair["money_in"] = best->record;
        pairs.push_back({std::move(pair), cross, best_gap});
    }
    // The limit was applied during the scan, so the first pairs in scan order are kept and only
    // then reordered. The stable sort puts cross-account pairs first, then smaller gaps, and keeps
    // scan order on ties.
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
        if (a.cross != b.cross) return a.cross;
        return a.gap < b.gap;
    });
    Record list = Record::array();
    for (auto& p : pairs) list.push_back(std::move(p.record));
    Record out;
    out["ok"] = true;
    out["count"] = list.size();
    out["pairs"] = std::move(list);
    return out;
}

}  // namespace pellix::imports
