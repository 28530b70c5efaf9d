#pragma once
// The settings screen: the key groups of the settings store, the public view
// of the settings (secrets only as masked indicators), the screen's payload
// and saving what it sends (values normalised, secret keys encrypted).

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"
#include "store/db.h"
#include "store/profile.h"

namespace pellix::settings {

// Credentials: stored only as envelopes and never returned in plain text.
extern const std::string_view SECRET_SETTING_KEYS[53];
// Written only by setup; never returned by the settings endpoints.
inline constexpr std::string_view PROTECTED_SETTING_KEYS[] = {"setup_complete"};

inline constexpr std::array<std::string_view, 24> BUSINESS_PROFILE_KEYS = {"address_line1",
                                                                           "address_line2",
                                                                           "business_email",
                                                                           "business_name",
                                                                           "business_phone",
                                                                           "business_state",
                                                                           "business_type",
                                                                           "city",
                                                                           "country",
                                                                           "creative_type",
                                                                           "creator_profile_type",
                                                                           "dba_name",
                                                                           "default_currency",
                                                                           "ein",
                                                                           "ein_last_four",
                                                                           "entity_type",
                                                                           "legal_name",
                                                                           "owner_name",
                                                                           "state",
                                                                           "tax_home_state",
                                                                           "timezone",
                                                                           "user_profile",
                                                                           "website",
                                                                           "zip"};
inline constexpr std::array<std::string_view, 18> APP_PREFERENCE_KEYS = {"default_backup_enabled",
                                                                         "default_payment_method",
                                                                         "default_sales_channel",
                                                                         "default_tax_state",
                                                                         "enable_bom",
                                                                         "enable_campaigns",
                                                                         "enable_deadlines",
                                                                         "enable_inventory",
                                                                         "enable_materials",
                                                                         "enable_personal_budgeting",
                                                                         "enable_receipts",
                                                                         "enable_shipments",
                                                                         "enable_spending_categories",
                                                                         "enable_subscription_tracking",
                                                                         "local_tax_rate",
                                                                         "sales_tax_rate",
                                                                         "show_advanced_accounting",
                                                                         "state_tax_rate"};
// The preference keys that switch a module on ("1") or off ("0").
inline constexpr std::array<std::string_view, 10> MODULE_SETTING_KEYS = {"enable_bom",
                                                                         "enable_campaigns",
                                                                         "enable_deadlines",
                                                                         "enable_inventory",
                                                                         "enable_materials",
                                                                         "enable_personal_budgeting",
                                                                         "enable_receipts",
                                                                         "enable_shipments",
                                                                         "enable_spending_categories",
                                                                         "enable_subscription_tracking"};
inline constexpr std::array<std::string_view, 5> TAX_SETTING_KEYS = {
    "default_tax_state", "local_tax_rate", "sales_tax_rate", "state_tax_rate", "tax_home_state"};
// The three keys holding percentages as text ("6.25" is 6.25 %), with the
// owner's name of each as the wizard and the settings screen label it, in
// the order the wizard checks them.
struct RateField {
    std::string_view key;
    std::string_view label;
};
inline constexpr std::array<RateField, 3> RATE_FIELDS = {
    {{"state_tax_rate", "State tax rate"}, {"local_tax_rate", "Local tax rate"}, {"sales_tax_rate", "Sales tax rate"}}};

// The danger-zone actions (sorted) and the phrase the owner types before the
// front end calls the matching endpoint; the other actions need none.
inline constexpr std::array<std::string_view, 5> DANGER_ACTIONS = {
    "create_backup", "delete_imported_rows", "export_data", "factory_reset", "reset_setup_wizard"};
struct DangerConfirmation {
    std::string_view action;
    std::string_view phrase;
};
inline constexpr std::array<DangerConfirmation, 3> DANGER_CONFIRMATIONS = {{
    {"factory_reset", "RESET PELLIX"},
    {"delete_imported_rows", "DELETE IMPORTS"},
    {"reset_setup_wizard", "RESET SETUP"},
}};

bool is_secret_key(std::string_view key);
bool is_protected_key(std::string_view key);

// Every stored key that is neither secret nor protected, with its stored text.
Record public_settings_map(store::Conn& conn);

// {ok, settings (public_settings_map), secrets ({configured, masked_value}
// for each stored secret key, masked from the stored text), business_profile,
// preferences, tax_settings (the stored keys of each group), modules (every
// module switch, "0" when missing), profile (_settings_meta)}.
Record get_public_settings(store::Conn& conn);

// Everything the settings screen needs: {ok, public_settings, settings,
// profile, modules, tax_settings, integrations, integration_categories,
// provider_definitions, danger_actions, danger_confirmations, encryption:
// {passphrase_active}}. No secret appears in plain text.
Record settings_payload(store::Conn& conn);

// A value sent for a setting.
struct SettingValue {
    // Its text form: null is empty, true and false are "True" and "False",
    // numbers are written in decimal.
    std::string text = {};
    // Whether it turns a switch on (true, 1, "1", "true", "True", "on", "yes").
    bool on = false;
};

// One key of the settings form and its value, in the order sent.
struct SettingEntry {
    std::string key = {};
    SettingValue value = {};
};

// The refusals the wizard and the settings screen share, so the owner reads
// one wording wherever a value is refused: "{label} is required."
std::string required_refusal(std::string_view label);
// "{label} must be a number. You can type 6.25 or 6.25%." when `text` is no
// rate, "{label} must be between 0 and 20 percent." outside 0..20; nullopt
// for a rate that may be saved. `text` is not empty.
std::optional<std::string> rate_refusal(std::string_view label, std::string_view text);

// Why the settings screen may not save `value` under `key` (the trimmed
// key), in the wizard's words: a rate that is not a number or is outside
// 0..20, an empty business name. nullopt when it may be saved.
std::optional<std::string> setting_refusal(std::string_view key, const SettingValue& value);

// Saves the entries in order after a snapshot: {ok, saved, skipped}. Keys are
// trimmed. Protected keys are skipped, and so is a secret key whose value
// keeps_stored_secret (empty or masked); values are normalised and secret
// ones encrypted. Throws ValidationError "Setting key is required." for a
// blank key, the setting_refusal of the first value that may not be saved,
// or the key-loading message when a secret cannot be encrypted; nothing is
// saved then, and a refused key or value takes no snapshot.
Record update_settings(store::Conn& conn, const std::vector<SettingEntry>& entries);

// Replaces every non-empty plain-text value of a secret key by its envelope;
// answers the number changed (0 when the settings cannot be read). Runs inside
// the caller's transaction when one is open.
int migrate_settings_secrets(store::Conn& conn);

// The profile the settings screen stores and shows: Contractor and Landlord
// as they are; Business for the legacy Personal, for none and for anything
// else (the screen offers the three current profiles only).
store::Profile settings_profile(std::optional<store::Profile> profile);

// The stored text for `value` under `key`: the profile (settings_profile of
// the named one) and the creative types folded onto their choices, module
// switches "1"/"0", rates as rate text, the EIN trimmed, anything else its
// text as sent.
std::string _normalize_setting_value(std::string_view key, const SettingValue& value);

// A percentage as rate text: "7.5%" -> "7.5", an empty value -> "0.0". Text
// that is not a number becomes "0.0" and a rate outside 0..20 is clamped;
// update_settings refuses both before they reach here.
std::string _normalize_rate(std::string_view text);

// The profile record: {user_profile (settings_profile of the stored one),
// is_personal (false), labels}.
Record _settings_meta(store::Conn& conn);

}  // namespace pellix::settings
