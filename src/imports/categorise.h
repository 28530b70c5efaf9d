#pragma once
// Categorisation and posting of the import queue: category suggestions from
// remembered vendors and keyword rules, posting one queued row (or, for the
// contractor profile, every confidently suggested row) to the ledger, the
// vendor memory, and the read-only scan for transfers between the owner's
// own accounts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/record.h"
#include "store/db.h"

namespace pellix::imports {

// Confidence ranks of suggestions; an unknown name ranks as "medium".
int _confidence_rank(std::string_view confidence);

// The account name without its family prefixes ("Expenses:", "Income:",
// "Assets:", "Liabilities:", "COGS:", "Personal:"), trimmed.
std::string _clean_account_label(std::string_view account_name);

// Category suggestions for many rows from one read of the profile, the
// active income and expense accounts and the vendor rules.
class Suggester {
public:
    explicit Suggester(store::Conn& conn);

    // True for the profiles that get suggestions (contractor and the legacy
    // personal profile).
    bool enabled() const { return enabled_; }
    bool is_personal() const { return personal_; }

    // The suggestion record {id, label, reason, confidence[, vendor_key]} of
    // a row: a remembered vendor first, else a keyword rule or the fallback;
    // null when there is none or the profile gets no suggestions.
    Record suggest(std::string_view source, std::string_view description, std::int64_t amount_cents) const;
    // The remembered vendor's account: exact-source rules before "*" rules,
    // then the most used, then the most recently used. Null when none.
    Record memory(std::string_view source, std::string_view description) const;
    // The first keyword rule of the profile whose term occurs in the
    // description and whose label names an active account of the row's
    // kind, else the fallback; null for a zero amount or when nothing fits.
    Record keyword(std::string_view description, std::int64_t amount_cents) const;

private:
    struct Rule {
        std::string source;
        std::int64_t usage_count;
        std::string last_used_at;
        std::int64_t id;
        std::int64_t account_id;
        std::string account_name;
    };
    struct ResolvedRule {
        std::string_view label;
        std::vector<std::string_view> terms;
        std::optional<std::int64_t> account_id;
    };
    std::optional<std::int64_t> find_account(std::string_view label, std::string_view account_type) const;

    bool enabled_ = false;
    bool personal_ = false;
    std::vector<std::pair<std::string, std::int64_t>> income_accounts_;   // lower-cased clean name, id
    std::vector<std::pair<std::string, std::int64_t>> expense_accounts_;  // lower-cased clean name, id
    std::vector<ResolvedRule> out_rules_, in_rules_;
    ResolvedRule out_fallback_, in_fallback_;
    std::unordered_map<std::string, std::vector<Rule>> rules_by_key_;
};

// One suggestion for a queued row (a Suggester of its own). `row` needs
// `source` and `amount_cents`; `description` is the row's derived
// description. `is_personal` is accepted for the callers' convenience; the
// profile is read from the settings.
Record _suggest_category(store::Conn& conn, const Record& row, std::string_view description, bool is_personal);
Record _memory_suggestion(store::Conn& conn, std::string_view source, std::string_view description);
Record _keyword_suggestion(store::Conn& conn, std::string_view description, std::int64_t amount_cents);

// Records (or reinforces) that vendor `description` from `source` ("*" when
// empty) belongs to `account_id`, inside the caller's open transaction. Does
// nothing when the vendor key is empty or there is no account.
void _remember_vendor_rule(store::Conn& conn, std::string_view source, std::string_view description,
                           std::optional<std::int64_t> account_id);

// Posts pending row `import_id` as two postings between the active account
// named `bank_account_name` (the row's signed amount) and the active account
// `category_account_id` (its negation), with source module "reconcile",
// then marks the row posted and remembers its vendor for the category. With
// `backup`, a snapshot is taken first. Returns {"ok": true, "transaction",
// "user_profile", "category_label", "is_transfer"} or {"ok": false,
// "error"}; a refusal writes nothing.
Record post_import_row(std::int64_t import_id, std::string_view bank_account_name, std::int64_t category_account_id,
                       std::string_view description, const std::optional<std::string>& memo = std::nullopt,
                       bool backup = true);

// Posts every pending row whose suggestion reaches `min_confidence`, newest
// first, against `bank_account_name` (or the first bank or cash account),
// after one snapshot and in one write transaction; a row that fails is
// skipped and the others still post. Returns {"ok": true, "posted",
// "skipped", "errors", "bank_account"} or {"ok": false, "error"} when the
// profile gets no suggestions or there is no account to post against.
Record accept_suggested_imports(const std::optional<std::string>& bank_account_name = std::nullopt,
                                std::string_view min_confidence = "medium");

// Pairs of pending rows of opposite equal amounts at most `max_day_gap` days
// apart, likely transfers between the owner's accounts: {"ok": true,
// "count", "pairs"}, cross-account pairs first, then by day gap. Reads only.
Record detect_transfer_pairs(std::int64_t max_day_gap = 3, std::int64_t limit = 200);

}  // namespace pellix::imports
