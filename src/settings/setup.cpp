#include "settings/setup.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

#include "base/crypto.h"
#include "base/errors.h"
#include "base/text.h"
#include "compliance/compliance.h"
#include "settings/settings.h"
#include "store/charts.h"

namespace pellix::settings {

namespace {

using Answer = std::string SetupAnswers::*;

constexpr std::string_view CREATIVE_TYPES[] = {"", "maker", "reseller", "pod", "service", "other"};
constexpr BankType BANK_TYPES[] = {BankType::Checking, BankType::Savings, BankType::Both};
constexpr std::string_view FEATURES[] = {
    "bom",       "receipts",  "campaigns",     "deadlines",          "inventory",
    "materials", "shipments", "subscriptions", "personal_budgeting", "spending_categories"};

// The four keys of the owner's state; the first one answered fills them all.
constexpr Answer STATE_ANSWERS[] = {&SetupAnswers::business_state, &SetupAnswers::state, &SetupAnswers::tax_home_state,
                                    &SetupAnswers::default_tax_state};

struct Labelled {
    Answer answer;
    const char* label;
};
// Checked in this order.
constexpr Labelled RATES[] = {{&SetupAnswers::state_tax_rate, "State tax rate"},
                              {&SetupAnswers::local_tax_rate, "Local tax rate"},
                              {&SetupAnswers::sales_tax_rate, "Sales tax rate"}};

template <typename List, typename Value>
bool contains(const List& list, const Value& value) {
    return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

bool is_rate(Answer answer) {
    return std::any_of(std::begin(RATES), std::end(RATES), [&](const Labelled& r) { return r.answer == answer; });
}

[[noreturn]] void refuse(const std::string& message) { throw base::ValidationError(message, base::Shape::OkFalse); }

std::vector<Labelled> required_for(store::Profile profile) {
    switch (profile) {
        case store::Profile::Business:
            return {{&SetupAnswers::business_name, "Business name"},
                    {&SetupAnswers::business_state, "State"},
                    {&SetupAnswers::sales_tax_rate, "Sales tax rate"},
                    {&SetupAnswers::bank_name, "Bank name"}};
        case store::Profile::Contractor:
        case store::Profile::Personal:
            return {{&SetupAnswers::business_name, "Business name"},
                    {&SetupAnswers::business_state, "State"},
                    {&SetupAnswers::bank_name, "Bank name"}};
        case store::Profile::Landlord:
            return {{&SetupAnswers::owner_name, "Your name"},
                    {&SetupAnswers::business_state, "State"},
                    {&SetupAnswers::bank_name, "Bank name"}};
    }
    return {};
}

// The feature names: split at commas, trimmed, empties dropped, sorted.
std::set<std::string> feature_set(std::string_view text) {
    std::set<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        std::string piece = base::trim(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (!piece.empty()) out.insert(std::move(piece));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

// What validation learns from the answers.
struct Choices {
    store::Profile profile = store::Profile::Business;
    BankType bank_type = BankType::Checking;
    std::set<std::string> features = {};
};

// Refuses the first invalid answer, in a fixed order; the comparisons are
// exact (no case folding) except for the profile.
Choices validate(const SetupAnswers& a) {
    const auto profile = setup_profile(a.user_profile);
    if (!profile) refuse("Choose business, contractor, or landlord mode.");
    for (const auto& r : required_for(*profile)) {
        bool given = !(a.*r.answer).empty();
        // The state may come under any of its four keys; saving copies the
        // first one given into all four.
        if (r.answer == &SetupAnswers::business_state)
            for (Answer key : STATE_ANSWERS) given = given || !(a.*key).empty();
        if (!given) refuse(required_refusal(r.label));
    }
    if (*profile == store::Profile::Business) {
        if (a.business_type.empty()) refuse("Business type is required.");
        if (!contains(CREATIVE_TYPES, a.creative_type)) refuse("Choose a valid creative/business type.");
    }
    BankType bank_type = BankType::Checking;
    if (!a.bank_type.empty()) {
        auto it = std::find_if(std::begin(BANK_TYPES), std::end(BANK_TYPES),
                               [&](BankType t) { return text_of(t) == a.bank_type; });
        if (it == std::end(BANK_TYPES)) refuse("Choose a valid bank account type.");
        bank_type = *it;
    }
    for (const auto& r : RATES) {
        const std::string& text = a.*r.answer;
        if (text.empty()) {
            if (*profile == store::Profile::Business && r.answer == &SetupAnswers::sales_tax_rate)
                refuse(required_refusal(r.label));
            continue;
        }
        if (auto refusal = rate_refusal(r.label, text)) refuse(*refusal);
    }
    std::set<std::string> features = feature_set(a.features);
    std::string unknown;
    for (const auto& f : features)
        if (!contains(FEATURES, f)) unknown += (unknown.empty() ? "" : ", ") + f;
    if (!unknown.empty()) refuse("Unknown feature selected: " + unknown);
    return {.profile = *profile, .bank_type = bank_type, .features = std::move(features)};
}

std::vector<std::pair<std::string_view, bool>> _derive_flags(store::Profile profile,
                                                             const std::set<std::string>& features) {
    const bool contractor = profile == store::Profile::Contractor;
    auto has = [&](const char* name) { return features.count(name) > 0; };
    return {
        {"enable_campaigns", has("campaigns")},
        {"enable_inventory", !contractor && has("inventory")},
        {"enable_bom", has("bom")},
        {"enable_materials", contractor || has("materials") || has("bom")},
        {"enable_receipts", contractor || has("receipts")},
        {"enable_deadlines", has("deadlines")},
        {"enable_shipments", !contractor && has("shipments")},
        {"enable_personal_budgeting", false},
        {"enable_spending_categories", false},
        {"enable_subscription_tracking", has("subscriptions")},
        {"enable_jobs", contractor},
    };
}

// Each of the pair takes the other's answer when it has none.
void mirror(std::string& a, std::string& b) {
    if (a.empty())
        a = b;
    else if (b.empty())
        b = a;
}

// The envelope of a credential answer; a master key that cannot be loaded is
// the owner's to fix, answered in the wizard's shape.
std::string envelope_of(std::string_view plain) {
    try {
        return base::encrypt(plain);
    } catch (const base::ValidationError& e) {
        refuse(e.what());
    }
}

// The wizard's business type is free text to the service; one that names no
// entity type is kept in the tax facts as "other" for the owner to settle.
compliance::EntityType entity_type_answer(std::string_view text) {
    try {
        return compliance::entity_type_of(text);
    } catch (const base::ValidationError&) {
        return compliance::EntityType::Other;
    }
}

// The owner's tax facts as the wizard learnt them, so the deadlines screen
// does not start empty. The state is the one the four state answers share.
compliance::ProfileFields tax_facts(const SetupAnswers& a, const std::string& business_name) {
    auto optional = [](const std::string& text) { return text.empty() ? std::nullopt : std::optional(text); };
    return {.entity_type = entity_type_answer(a.entity_type),
            .business_name = optional(business_name),
            .owner_name = optional(a.owner_name),
            .tax_home_state = optional(a.business_state),
            .filing_state = optional(a.business_state)};
}

void write_setup(store::Conn& conn, const SetupAnswers& a, const Choices& choices) {
    // No snapshot: on a first run the database holds only what start-up
    // seeded, and a later run rewrites the wizard's own keys and adds to the
    // chart and deadlines without removing anything.
    store::Write write(conn);
    for (const auto& k : SETUP_KEYS) {
        std::string text = a.*k.answer;
        if (is_rate(k.answer)) text = _normalize_rate_value(_parse_rate_value(text));
        if (text.empty()) continue;
        store::set_setting(conn, k.key, text);
    }
    const auto flags = _derive_flags(choices.profile, choices.features);
    for (const auto& [key, on] : flags) store::set_setting(conn, key, on ? "1" : "0");
    std::string business_name = a.business_name;
    if (choices.profile == store::Profile::Landlord && business_name.empty()) {
        business_name = a.owner_name + " Rentals";
        store::set_setting(conn, "business_name", business_name);
    }
    store::set_setting(conn, "sales_tax_rate", _normalize_rate_value(_parse_rate_value(a.sales_tax_rate)));
    std::string bank_label(text_of(choices.bank_type));
    bank_label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(bank_label[0])));
    store::set_setting(conn, "bank_account_label", a.bank_name + " " + bank_label);

    if (choices.profile == store::Profile::Contractor || choices.profile == store::Profile::Landlord) {
        try {
            // A savepoint: a chart seeded half-way is rolled back on its own.
            store::Write chart(conn);
            if (choices.profile == store::Profile::Contractor)
                store::seed_contractor_accounts(conn);
            else
                store::seed_landlord_accounts(conn);
            chart.commit();
        } catch (const std::exception&) {
            // A chart that cannot be seeded does not stop setup: the profile's
            // accounts are added again at the next start. But when SQLite
            // has ended the whole transaction (a full disk, an I/O error),
            // what setup wrote so far is gone and it must not go on writing
            // outside a transaction.
            if (!store::in_transaction(conn)) throw;
        }
    }
    const bool deadlines = std::any_of(flags.begin(), flags.end(),
                                       [](const auto& f) { return f.first == "enable_deadlines" && f.second; });
    if (choices.profile != store::Profile::Landlord && deadlines)
        compliance::seed_deadlines_for_state(conn, a.business_state);
    // Only the first setup fills them: a later run keeps what the owner edited.
    compliance::seed_profile(conn, tax_facts(a, business_name));
    store::set_setting(conn, "setup_complete", "1");
    write.commit();
}

}  // namespace

std::optional<store::Profile> setup_profile(std::string_view text) {
    if (base::trim(text).empty()) return store::Profile::Business;
    const auto profile = store::profile_named(text);
    // The wizard offers three profiles; the legacy "personal" is a contractor.
    if (profile == store::Profile::Personal) return store::Profile::Contractor;
    return profile;
}

std::string_view text_of(BankType bank_type) {
    switch (bank_type) {
        case BankType::Checking:
            return "checking";
        case BankType::Savings:
            return "savings";
        case BankType::Both:
            return "both";
    }
    return "checking";
}

std::optional<double> _parse_rate_value(std::string_view text) {
    std::string t = base::lower(text);
    for (std::string_view word : {"percentage", "percent"}) {
        for (size_t pos = t.find(word); pos != std::string::npos; pos = t.find(word)) t.erase(pos, word.size());
    }
    std::erase_if(t, [](char c) { return c == '%' || c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
    // Decimal text only: strtod would also read hexadecimal, "inf" and "nan".
    if (t.empty() || t.find_first_not_of("0123456789+-.eE") != std::string::npos) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // The whole text must be the number; too large or too small is no number.
    if (end != t.c_str() + t.size() || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::string _normalize_rate_value(std::optional<double> value, std::string_view default_value) {
    if (!value) return std::string(default_value);
    double v = std::clamp(*value, 0.0, 20.0);
    if (v == 0) v = 0;  // "-0" is written as "0.0"
    std::string text = fmt::format("{:.4f}", v);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text += '0';
    return text;
}

std::optional<std::string> setup_redirect(const std::string& path) {
    if (path == "/api/health" || path == "/api/shutdown") return std::nullopt;
    if (path.rfind("/setup", 0) == 0 || path.rfind("/api/setup", 0) == 0 || path.rfind("/static/", 0) == 0)
        return std::nullopt;
    if (!store::is_setup_complete()) return "/setup";
    return std::nullopt;
}

Record save_setup(store::Conn& conn, const SetupAnswers& answers) {
    const Choices choices = validate(answers);
    SetupAnswers a = answers;
    a.user_profile = store::text_of(choices.profile);
    mirror(a.business_type, a.entity_type);
    mirror(a.creative_type, a.creator_profile_type);
    std::string state;
    for (Answer key : STATE_ANSWERS)
        if (state.empty()) state = a.*key;
    state = base::upper(state);
    for (Answer key : STATE_ANSWERS) a.*key = state;
    // Credentials are stored as envelopes, made before anything is written.
    for (Answer key : {&SetupAnswers::stripe_api_key, &SetupAnswers::anthropic_api_key})
        if (!(a.*key).empty()) a.*key = envelope_of(a.*key);

    try {
        store::initialize_db();
        write_setup(conn, a, choices);
    } catch (const std::exception& e) {
        // The wizard shows a failure while saving in its own shape. The write
        // was rolled back, so nothing of this setup stays; the server logs it
        // like any other 500.
        throw base::Failure(base::FailureKind::Internal, fmt::format("Database error: {}", e.what()),
                            base::Shape::OkFalse);
    }
    return Record{{"ok", true}, {"message", "Setup complete. Redirecting..."}};
}

}  // namespace pellix::settings
