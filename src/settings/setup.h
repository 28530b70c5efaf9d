#pragma once
// First-run setup: the redirect to the wizard, its page, and saving what the
// wizard posts (business profile, derived module switches, the profile's
// chart, the state's filing deadlines and the first tax facts).

#include <optional>
#include <string>
#include <string_view>

#include "base/record.h"
#include "store/db.h"
#include "store/profile.h"

namespace pellix::settings {

// "/setup" while setup is incomplete and `path` is not exempt (health,
// shutdown, the setup page and endpoint, static files), else nullopt.
std::optional<std::string> setup_redirect(const std::string& path);

// The wizard's answers, each as trimmed text; an answer not given is empty.
struct SetupAnswers {
    std::string user_profile = {};
    std::string business_name = {};
    std::string owner_name = {};
    std::string business_type = {};
    std::string entity_type = {};
    std::string ein = {};
    std::string creative_type = {};
    std::string creator_profile_type = {};
    std::string fiscal_year_start = {};
    std::string contractor_trade = {};
    std::string license_number = {};
    std::string default_labor_rate = {};
    std::string business_state = {};
    std::string state = {};
    std::string tax_home_state = {};
    std::string default_tax_state = {};
    std::string state_tax_rate = {};
    std::string local_tax_rate = {};
    std::string sales_tax_rate = {};
    std::string collect_sales_tax = {};
    std::string collect_use_tax = {};
    std::string bank_name = {};
    std::string bank_type = {};
    std::string processors = {};
    std::string features = {};  // names separated by commas
    std::string stripe_api_key = {};
    std::string anthropic_api_key = {};
};

// The settings key of each answer, in the order they are saved.
struct SetupKey {
    std::string_view key;
    std::string SetupAnswers::*answer;
};
inline constexpr SetupKey SETUP_KEYS[] = {
    {"user_profile", &SetupAnswers::user_profile},
    {"business_name", &SetupAnswers::business_name},
    {"owner_name", &SetupAnswers::owner_name},
    {"business_type", &SetupAnswers::business_type},
    {"entity_type", &SetupAnswers::entity_type},
    {"ein", &SetupAnswers::ein},
    {"creative_type", &SetupAnswers::creative_type},
    {"creator_profile_type", &SetupAnswers::creator_profile_type},
    {"fiscal_year_start", &SetupAnswers::fiscal_year_start},
    {"contractor_trade", &SetupAnswers::contractor_trade},
    {"license_number", &SetupAnswers::license_number},
    {"default_labor_rate", &SetupAnswers::default_labor_rate},
    {"business_state", &SetupAnswers::business_state},
    {"state", &SetupAnswers::state},
    {"tax_home_state", &SetupAnswers::tax_home_state},
    {"default_tax_state", &SetupAnswers::default_tax_state},
    {"state_tax_rate", &SetupAnswers::state_tax_rate},
    {"local_tax_rate", &SetupAnswers::local_tax_rate},
    {"sales_tax_rate", &SetupAnswers::sales_tax_rate},
    {"collect_sales_tax", &SetupAnswers::collect_sales_tax},
    {"collect_use_tax", &SetupAnswers::collect_use_tax},
    {"bank_name", &SetupAnswers::bank_name},
    {"bank_type", &SetupAnswers::bank_type},
    {"processors", &SetupAnswers::processors},
    {"features", &SetupAnswers::features},
    {"stripe_api_key", &SetupAnswers::stripe_api_key},
    {"anthropic_api_key", &SetupAnswers::anthropic_api_key},
};

// The profile a wizard answer chooses: Business when empty, the one named
// otherwise (any case), with the legacy "personal" taken as Contractor;
// nullopt when the text names no profile.
std::optional<store::Profile> setup_profile(std::string_view text);

enum class BankType { Checking, Savings, Both };
// "checking", "savings", "both".
std::string_view text_of(BankType bank_type);

// Validates the answers and saves them in one write: business profile,
// derived module switches, the profile's chart and the state's filing
// deadlines, then setup_complete. When there is no compliance profile yet,
// one is written from the answers (entity type, state, business and owner
// name; a business type that names no entity type as "other"). Returns {"ok": true, "message"}. A bad
// answer, or a master key that cannot be loaded to protect a credential,
// throws ValidationError shaped {"ok": false, "error"}; a failure while saving
// throws an Internal failure "Database error: {text}" of that shape, and
// nothing is saved. `conn` has no write open.
Record save_setup(store::Conn& conn, const SetupAnswers& answers);

// A typed percentage ("6.25", "6.25%", "7 percent") as a number; nullopt
// when empty or not a number.
std::optional<double> _parse_rate_value(std::string_view text);
// A rate clamped to 0..20 and rounded to 4 places: "6.0", "6.25"; the default
// when there is none.
std::string _normalize_rate_value(std::optional<double> value, std::string_view default_value = "0.0");

}  // namespace pellix::settings
