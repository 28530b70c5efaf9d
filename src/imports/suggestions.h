#pragma once
// Category suggestions for queued rows: a remembered vendor first (the
// vendor memory the owner's posts build), else the keyword rules of the
// profile, else its fallback account. Only the contractor profile and the
// legacy personal profile get suggestions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/record.h"
#include "store/db.h"

namespace pellix::imports {

// How sure a suggestion is; a later value is surer.
enum class Confidence { Low, Medium, High };
std::string_view text_of(Confidence confidence);
// "high", "medium" or "low"; any other text is Medium.
Confidence confidence_named(std::string_view text);

enum class SuggestionReason { Remembered, Keyword, Fallback };
std::string_view text_of(SuggestionReason reason);

struct Suggestion {
    std::int64_t account_id = 0;
    std::string label = {};  // the account's clean name, or the keyword rule's label
    SuggestionReason reason = SuggestionReason::Keyword;
    Confidence confidence = Confidence::Medium;
    std::optional<std::string> vendor_key = {};  // remembered suggestions only
    std::int64_t uses = 0;                       // remembered: how often the vendor went there
    bool operator==(const Suggestion&) const = default;
};

// Why a suggestion is made, in the owner's words ("posted 3 times to Product
// Sales"); empty for keyword and fallback suggestions.
std::string suggestion_detail(const Suggestion& suggestion);

// The setting that lets the profiles without suggestions (a product seller,
// a landlord) have remembered-vendor ones: "auto" (also when the setting is
// absent: contractor and personal rows get suggestions, the others none) or
// "always".
inline constexpr std::string_view SUGGEST_CATEGORIES = "suggest_categories";
enum class SuggestMode { Auto, Always };
std::string_view text_of(SuggestMode mode);
// The stored mode; anything but "always" is Auto.
SuggestMode suggest_mode(store::Conn& conn);
// Stores the mode named `text` ("auto" or "always", else a ValidationError)
// with its snapshot; answers {ok, mode, switchable}.
Record set_suggest_mode(store::Conn& conn, std::string_view text);
// {ok, mode, switchable}: switchable when the profile is one the setting
// changes (business or landlord).
Record suggest_mode_record(store::Conn& conn);
// Whether to offer the setting after a post: a business or landlord without
// suggestions has just posted the vendor of `description` from `source` for
// the second time (read after the post's own _remember_vendor_rule).
bool offer_suggestions_after_post(store::Conn& conn, std::string_view source, std::string_view description);

// The account name without its family prefixes ("Expenses:", "Income:",
// "Assets:", "Liabilities:", "COGS:", "Personal:"), trimmed.
std::string _clean_account_label(std::string_view account_name);

// Suggestions for many rows from one read of the profile, the active income
// and expense accounts and the vendor rules.
class Suggester {
public:
    explicit Suggester(store::Conn& conn);

    // True for the profiles that get suggestions: contractor and personal,
    // and business and landlord when the setting says "always".
    bool enabled() const { return enabled_; }

    // A remembered vendor first, else a keyword rule or the fallback; nullopt
    // when there is none or the profile gets no suggestions. Business and
    // landlord rows get remembered vendors only: for a seller a marketplace
    // payout may be income or a transfer, so no keyword guesses.
    std::optional<Suggestion> suggest(std::string_view source, std::string_view description,
                                      std::int64_t amount_cents) const;
    // The remembered vendor's account (high confidence): among the active
    // rules of the description's vendor key for `source` ("*" when empty) or
    // for any source ("*"), the source's own first, then the most used, then
    // the most recently used. The account's active flag is not checked.
    std::optional<Suggestion> memory(std::string_view source, std::string_view description) const;
    // The first keyword rule of the profile whose term occurs in the
    // lower-cased description and whose label names an active account of
    // the row's kind (income for money in, expense for money out), medium
    // confidence; else the fallback account, low confidence. nullopt for a
    // zero amount or when nothing fits.
    std::optional<Suggestion> keyword(std::string_view description, std::int64_t amount_cents) const;

private:
    struct Rule {
        std::string source;
        std::int64_t usage_count;
        std::string last_used_at;
        std::int64_t id;
        std::int64_t account_id;
        std::string label;  // the account's clean name
    };
    struct ResolvedRule {
        std::string_view label;
        std::vector<std::string_view> terms;
        std::optional<std::int64_t> account_id;
    };
    std::optional<std::int64_t> find_account(std::string_view label, std::string_view account_type) const;

    bool enabled_ = false;
    bool personal_ = false;
    bool memory_only_ = false;
    std::vector<std::pair<std::string, std::int64_t>> income_accounts_;   // lower-cased clean name, id
    std::vector<std::pair<std::string, std::int64_t>> expense_accounts_;  // lower-cased clean name, id
    std::vector<ResolvedRule> out_rules_, in_rules_;
    ResolvedRule out_fallback_, in_fallback_;
    std::unordered_map<std::string, std::vector<Rule>> rules_by_key_;
};

// Records (or reinforces) that the vendor of `description` from `source`
// ("*" when empty) belongs to `account_id`, inside the caller's open write:
// a new rule starts at usage 1; an existing one gets the new label and
// account, one more use and is active again. Does nothing when the vendor
// key (base::normalize_vendor_key) is empty or there is no account.
void _remember_vendor_rule(store::Conn& conn, std::string_view source, std::string_view description,
                           std::optional<std::int64_t> account_id);

}  // namespace pellix::imports
