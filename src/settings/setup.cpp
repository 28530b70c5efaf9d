#include "settings/setup.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "base/crypto.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/text.h"
#include "compliance/compliance.h"
#include "store/charts.h"
#include "store/db.h"

namespace pellix::settings {

namespace {

constexpr std::string_view SETUP_KEYS[] = {
    "user_profile",      "business_name",
    "owner_name",        "business_type",
    "entity_type",       "ein",
    "creative_type",     "creator_profile_type",
    "fiscal_year_start", "contractor_trade",
    "license_number",    "default_labor_rate",
    "business_state",    "state",
    "tax_home_state",    "default_tax_state",
    "state_tax_rate",    "local_tax_rate",
    "sales_tax_rate",    "collect_sales_tax",
    "collect_use_tax",   "bank_name",
    "bank_type",         "processors",
    "features",          "stripe_api_key",
    "anthropic_api_key",
};

constexpr std::string_view RATE_KEYS[] = {"state_tax_rate", "local_tax_rate", "sales_tax_rate"};
constexpr std::string_view SECRET_SETUP_KEYS[] = {"stripe_api_key", "anthropic_api_key"};
constexpr std::string_view STATE_KEYS[] = {"business_state", "state", "tax_home_state", "default_tax_state"};
constexpr std::string_view CREATIVE_TYPES[] = {"", "maker", "reseller", "pod", "service", "other"};
constexpr std::string_view BANK_TYPES[] = {"checking", "savings", "both"};
constexpr std::string_view FEATURES[] = {
    "bom",       "receipts",  "campaigns",     "deadlines",          "inventory",
    "materials", "shipments", "subscriptions", "personal_budgeting", "spending_categories"};

struct Required {
    const char* key;
    const char* label;
};

template <typename List>
bool contains(const List& list, std::string_view value) {
    return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

[[noreturn]] void refuse(const std::string& message) { throw base::ValidationError(message, base::Shape::OkFalse); }

// A member as trimmed text; missing, null, false, 0 and "" are all empty.
std::string _clean(const Record& payload, std::string_view key) {
    auto it = payload.find(std::string(key));
    if (it == payload.end()) return {};
    const Record& v = *it;
    if (v.is_null()) return {};
    if (v.is_boolean()) return v.get<bool>() ? "True" : "";
    if (v.is_number()) return v.get<double>() == 0 ? "" : base::trim(v.dump());
    if (v.is_string()) return base::trim(v.get<std::string>());
    return v.dump();
}

std::string profile_of(const Record& payload) {
    std::string p = base::lower(_clean(payload, "user_profile"));
    if (p.empty()) p = "business";
    return p == "personal" ? "contractor" : p;
}

std::vector<Required> required_for(const std::string& profile) {
    if (profile == "business")
        return {{"business_name", "Business name"},
                {"business_state", "State"},
                {"sales_tax_rate", "Sales tax rate"},
                {"bank_name", "Bank name"}};
    if (profile == "contractor")
        return {{"business_name", "Business name"}, {"business_state", "State"}, {"bank_name", "Bank name"}};
    return {{"owner_name", "Your name"}, {"business_state", "State"}, {"bank_name", "Bank name"}};
}

std::set<std::string> feature_set(const Record& payload) {
    std::set<std::string> out;
    std::string text = _clean(payload, "features");
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string piece =
            base::trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!piece.empty()) out.insert(piece);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

const char* rate_label(std::string_view key) {
    if (key == "state_tax_rate") return "State tax rate";
    if (key == "local_tax_rate") return "Local tax rate";
    return "Sales tax rate";
}

std::vector<std::pair<std::string, std::string>> _derive_flags(const std::string& profile,
                                                               const std::set<std::string>& f) {
    const bool contractor = profile == "contractor";
    auto on = [](bool b) { return std::string(b ? "1" : "0"); };
    auto has = [&](const char* name) { return f.count(name) > 0; };
    return {
        {"enable_campaigns", on(has("campaigns"))},
        {"enable_inventory", on(!contractor && has("inventory"))},
        {"enable_bom", on(has("bom"))},
        {"enable_materials", on(contractor || has("materials") || has("bom"))},
        {"enable_receipts", on(contractor || has("receipts"))},
        {"enable_deadlines", on(has("deadlines"))},
        {"enable_shipments", on(!contractor && has("shipments"))},
        {"enable_personal_budgeting", "0"},
        {"enable_spending_categories", "0"},
        {"enable_subscription_tracking", on(has("subscriptions"))},
        {"enable_jobs", on(contractor)},
    };
}

void save(Record payload) {
    store::initialize_db();
    auto conn = store::get_conn();
    store::Write tx(conn);

    const std::string profile = profile_of(payload);
    payload["user_profile"] = profile;
    auto mirror = [&](const char* a, const char* b) {
        if (!_clean(payload, a).empty() && _clean(payload, b).empty()) payload[b] = _clean(payload, a);
        if (!_clean(payload, b).empty() && _clean(payload, a).empty()) payload[a] = _clean(payload, b);
    };
    mirror("entity_type", "business_type");
    mirror("creator_profile_type", "creative_type");
    std::string state;
    for (auto key : STATE_KEYS) {
        if (state.empty()) state = _clean(payload, key);
    }
    state = base::trim(state);
    for (char& c : state) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (auto key : STATE_KEYS) payload[std::string(key)] = state;

    for (auto key : SETUP_KEYS) {
        std::string text = _clean(payload, key);
        if (contains(RATE_KEYS, key)) text = _normalize_rate_value(_parse_rate_value(text));
        if (text.empty()) continue;
        if (contains(SECRET_SETUP_KEYS, key)) text = base::encrypt(text);
        store::set_setting(conn, key, text);
    }
    const auto flags = _derive_flags(profile, feature_set(payload));
    for (const auto& [key, value] : flags) store::set_setting(conn, key, value);
    if (profile == "landlord" && _clean(payload, "business_name").empty())
        store::set_setting(conn, "business_name", _clean(payload, "owner_name") + " Rentals");
    store::set_setting(conn, "sales_tax_rate",
                       _normalize_rate_value(_parse_rate_value(_clean(payload, "sales_tax_rate"))));
    std::string bank_type = _clean(payload, "bank_type");
    if (bank_type.empty()) bank_type = "checking";
    bank_type[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(bank_type[0])));
    store::set_setting(conn, "bank_account_label", _clean(payload, "bank_name") + " " + bank_type);

    const bool deadlines = std::find(flags.begin(), flags.end(),
                                     std::pair<std::string, std::string>{"enable_deadlines", "1"}) != flags.end();
    if (profile == "contractor" || profile == "landlord") {
        try {
            // A chart seeding problem must not stop setup; the savepoint keeps
            // a half-seeded chart out of the transaction.
            conn.exec("SAVEPOINT chart");
            if (profile == "contractor")
                store::seed_contractor_accounts(conn);
            else
                store::seed_landlord_accounts(conn);
            conn.exec("RELEASE chart");
        } catch (const std::exception&) {
            conn.exec("ROLLBACK TO chart");
            conn.exec("RELEASE chart");
        }
    }
    if (profile != "landlord" && deadlines) {
        compliance::seed_deadlines_for_state(conn, state);
    }
    store::set_setting(conn, "setup_complete", "1");
    tx.commit();
}

}  // namespace

std::optional<double> _parse_rate_value(std::string_view text) {
    std::string t = base::lower(text);
    for (std::string_view word : {"percentage", "percent"}) {
        for (size_t pos = t.find(word); pos != std::string::npos; pos = t.find(word)) t.erase(pos, word.size());
    }
    std::erase_if(t, [](char c) { return c == '%' || c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
    if (t.empty()) return std::nullopt;
    if (t.find_first_not_of("0123456789+-.eE") != std::string::npos) return std::nullopt;
    size_t used = 0;
    double v = 0;
    try {
        v = std::stod(t, &used);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (used != t.size() || !std::isfinite(v)) return std::nullopt;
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

void _validate_payload(const Record& payload) {
    const std::string profile = profile_of(payload);
    if (profile != "business" && profile != "contractor" && profile != "landlord")
        refuse("Choose business, contractor, or landlord mode.");
    for (const auto& r : required_for(profile)) {
        // The state may come under any of its four keys; saving copies the
        // first one given into all four.
        bool given = !_clean(payload, r.key).empty();
        if (std::string_view(r.key) == "business_state")
            for (auto key : STATE_KEYS) given = given || !_clean(payload, key).empty();
        if (!given) refuse(fmt::format("{} is required.", r.label));
    }
    if (profile == "business") {
        if (_clean(payload, "business_type").empty()) refuse("Business type is required.");
        if (!contains(CREATIVE_TYPES, _clean(payload, "creative_type")))
            refuse("Choose a valid creative/business type.");
    }
    std::string bank_type = _clean(payload, "bank_type");
    if (bank_type.empty()) bank_type = "checking";
    if (!contains(BANK_TYPES, bank_type)) refuse("Choose a valid bank account type.");
    for (auto key : RATE_KEYS) {
        std::string text = _clean(payload, key);
        const bool required = profile == "business" && key == "sales_tax_rate";
        if (text.empty()) {
            if (required) refuse(fmt::format("{} is required.", rate_label(key)));
            continue;
        }
        auto v = _parse_rate_value(text);
        if (!v) refuse(fmt::format("{} must be a number. You can type 6.25 or 6.25%.", rate_label(key)));
        if (*v < 0 || *v > 20) refuse(fmt::format("{} must be between 0 and 20 percent.", rate_label(key)));
    }
    if (payload.contains("features") && !payload["features"].is_null() && !payload["features"].is_string() &&
        !(payload["features"].is_boolean() && !payload["features"].get<bool>()))
        refuse("features must be text.");
    std::vector<std::string> unknown;
    for (const auto& f : feature_set(payload))
        if (!contains(FEATURES, f)) unknown.push_back(f);
    if (!unknown.empty()) {
        std::string list;
        for (const auto& u : unknown) list += (list.empty() ? "" : ", ") + u;
        refuse("Unknown feature selected: " + list);
    }
}

std::optional<std::string> setup_redirect(const std::string& path) {
    if (path == "/api/health" || path == "/api/shutdown") return std::nullopt;
    if (path.rfind("/setup", 0) == 0 || path.rfind("/api/setup", 0) == 0 || path.rfind("/static/", 0) == 0)
        return std::nullopt;
    if (!store::is_setup_complete()) return "/setup";
    return std::nullopt;
}

Record save_setup(const Record& payload) {
    _validate_payload(payload);
    try {
        save(payload);
    } catch (const base::ValidationError& e) {
        // The master key could not be loaded to protect a credential.
        refuse(e.what());
    } catch (const std::exception& e) {
        // Nothing was saved; the wizard shows the failure in its own shape.
        throw base::Failure(base::FailureKind::Internal, fmt::format("Database error: {}", e.what()),
                            base::Shape::OkFalse);
    }
    return Record{{"ok", true}, {"message", "Setup complete. Redirecting..."}};
}

}  // namespace pellix::settings
