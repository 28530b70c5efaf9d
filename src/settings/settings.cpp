/*
 * Builds the settings screen's view of the settings table and saves what the screen sends back.
 * Reads go through public_settings_map, which drops protected keys, listed secret keys and any
 * value base::is_encrypted accepts. get_public_settings adds masked secret indicators, key groups
 * and module switches, and settings_payload wraps that with integrations, danger-zone data and the
 * passphrase state. update_settings checks every entry before it opens one snapshotted write, then
 * normalises values and encrypts non-empty secrets. migrate_settings_secrets gives
 * encrypt_plain_secrets the SQL and per-row rule that turn plain-text secret values into
 * envelopes.
 */
#include "settings/settings.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "base/crypto.h"
#include "base/errors.h"
#include "base/text.h"
#include "settings/integrations.h"
#include "settings/secrets.h"
#include "settings/setup.h"

namespace pellix::settings {

// Membership is a linear scan in is_secret_key, so the order here does not matter. The bound must
// equal the one in the extern declaration in settings.h. A key listed here never appears in public
// settings and is stored only encrypted.
const std::string_view SECRET_SETTING_KEYS[53] = {
    "amazon_seller_secret",
    "anthropic_api_key",
    "backerkit_api_key",
    "bandcamp_api_key",
    "beehiiv_api_key",
    "big_cartel_access_token",
    "cash_app_access_token",
    "convertkit_api_key",
    "easypost_api_key",
    "ebay_access_token",
    "ebay_refresh_token",
    "etsy_access_token",
    "finicity_partner_secret",
    "freshbooks_client_secret",
    "gelato_api_key",
    "google_analytics_api_secret",
    "google_gemini_api_key",
    "gooten_api_key",
    "indiegogo_access_token",
    "kickstarter_access_token",
    "klaviyo_api_key",
    "mailchimp_api_key",
    "meta_pixel_access_token",
    "mistral_api_key",
    "mx_client_secret",
    "openai_api_key",
    "patreon_access_token",
    "paypal_client_secret",
    "pirate_ship_api_key",
    "plaid_client_id",
    "plaid_secret",
    "printful_api_key",
    "printify_api_key",
    "quickbooks_client_secret",
    "shipstation_api_key",
    "shipstation_api_secret",
    "shop_pay_token",
    "shopify_access_token",
    "shopify_api_secret",
    "square_access_token",
    "squarespace_api_key",
    "stamps_com_api_key",
    "stripe_api_key",
    "stripe_secret_key",
    "stripe_webhook_secret",
    "teller_access_token",
    "tiktok_pixel_access_token",
    "venmo_access_token",
    "wix_api_key",
    "woocommerce_consumer_secret",
    "xero_client_secret",
    "yodlee_secret",
    "zelle_token",
};

namespace {

// Exact, case-sensitive linear search, shared by the protected-key and module-key checks.
bool contains(std::span<const std::string_view> list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Copies only keys that have a stored row; a missing key is absent, not defaulted. For example, no
// "ein" row means no "ein" in business_profile. Since `settings` is already filtered, a secret or
// protected key never reaches a group.
Record group_of(const Record& settings, std::span<const std::string_view> keys) {
    Record out = Record::object();
    for (auto key : keys) {
        auto it = settings.find(std::string(key));
        if (it != settings.end()) out[std::string(key)] = *it;
    }
    return out;
}

bool is_rate_key(std::string_view key) {
    return std::any_of(RATE_FIELDS.begin(), RATE_FIELDS.end(), [&](const RateField& f) { return f.key == key; });
}

// Only filesystem_error is caught; any other exception from base::passphrase_active reaches
// settings_payload's caller.
bool passphrase_is_active() {
    try {
        return base::passphrase_active();
    } catch (const std::filesystem::filesystem_error&) {
        // A data folder that cannot be looked into shows the key as not
        // protected rather than failing the whole settings screen.
        return false;
    }
}

}  // namespace

// The key is compared as given, with no trimming or case folding, so update_settings trims before
// asking.
bool is_secret_key(std::string_view key) {
    return std::find(std::begin(SECRET_SETTING_KEYS), std::end(SECRET_SETTING_KEYS), key) !=
           std::end(SECRET_SETTING_KEYS);
}

bool is_protected_key(std::string_view key) { return contains(PROTECTED_SETTING_KEYS, key); }

Record public_settings_map(store::Conn& conn) {
    Record out = Record::object();
    SQLite::Statement q(conn, "SELECT key, value FROM settings ORDER BY key");
    while (q.executeStep()) {
        std::string key = q.getColumn(0).getString();
        std::string value = q.getColumn(1).getString();
        // An envelope under any key is a secret, whatever its name.
        if (is_protected_key(key) || is_secret_key(key) || base::is_encrypted(value)) continue;
        out[key] = value;
    }
    return out;
}

// For example, nullopt becomes Business, Personal becomes Business, and Landlord stays Landlord.
// So _settings_meta never reports Personal.
store::Profile settings_profile(std::optional<store::Profile> profile) {
    if (!profile || *profile == store::Profile::Personal) return store::Profile::Business;
    return *profile;
}

// Text that does not parse stays nullopt and takes the "0.0" default. "7.5%" parses to 7.5 and is
// written "7.5". "25" is clamped by _normalize_rate_value to "20.0".
std::string _normalize_rate(std::string_view text) {
    std::optional<double> rate = _parse_rate_value(text);
    // A negative rate (and a negative zero) is written as 0.
    if (rate && *rate <= 0) rate = 0.0;
    return _normalize_rate_value(rate, "0.0");
}

std::string required_refusal(std::string_view label) { return fmt::format("{} is required.", label); }

// The number check comes first, then inclusive bounds: "0" and "20" pass, and "20.01" is refused.
// "6.25%" parses to 6.25 and passes.
std::optional<std::string> rate_refusal(std::string_view label, std::string_view text) {
    const std::optional<double> rate = _parse_rate_value(text);
    if (!rate) return fmt::format("{} must be a number. You can type 6.25 or 6.25%.", label);
    if (*rate < 0 || *rate > 20) return fmt::format("{} must be between 0 and 20 percent.", label);
    return std::nullopt;
}

// Only rate keys with non-blank text and an empty business_name are refused; every other key
// passes. Keys are compared exactly, so the caller passes the trimmed key.
std::optional<std::string> setting_refusal(std::string_view key, const SettingValue& value) {
    for (const auto& field : RATE_FIELDS) {
        // An empty rate is no rate: it is saved as 0, as the wizard saves an
        // optional rate left empty.
        if (field.key == key && !base::trim(value.text).empty()) return rate_refusal(field.label, value.text);
    }
    if (key == "business_name" && base::trim(value.text).empty()) return required_refusal("Business name");
    return std::nullopt;
}

// The checks run in this order, and the first match decides. A folded creative type outside the
// four choices becomes "other", while an empty one stays empty. Module switches use value.on and
// ignore the text.
std::string _normalize_setting_value(std::string_view key, const SettingValue& value) {
    if (key == "user_profile") return std::string(store::text_of(settings_profile(store::profile_named(value.text))));
    if (key == "creative_type" || key == "creator_profile_type") {
        std::string type = base::fold_choice(value.text);
        if (type.empty()) return type;
        return type == "maker" || type == "reseller" || type == "pod" || type == "service" ? type : "other";
    }
    if (contains(MODULE_SETTING_KEYS, key)) return value.on ? "1" : "0";
    if (is_rate_key(key)) return _normalize_rate(value.text);
    if (key == "ein") return base::trim(value.text);
    return value.text;
}

// is_personal is fixed at false, matching settings_profile, which never yields Personal.
Record _settings_meta(store::Conn& conn) {
    return Record{{"user_profile", store::text_of(settings_profile(store::stored_profile(conn)))},
                  {"is_personal", false},
                  {"labels", Record{{"app_mode", "Business / creative side hustle"},
                                    {"business_name", "Business name"},
                                    {"income", "Revenue"},
                                    {"expenses", "Expenses"},
                                    {"net", "Net Income"},
                                    {"reports", "Reports"},
                                    {"accounting", "Accounting"}}}};
}

// The table is read a second time, because public_settings_map has already dropped the secret
// keys. `secrets` holds only secret keys that have a row. Every module key is present in
// `modules`, as "0" when it has no row.
Record get_public_settings(store::Conn& conn) {
    Record settings = public_settings_map(conn);
    Record secrets = Record::object();
    SQLite::Statement q(conn, "SELECT key, value FROM settings ORDER BY key");
    while (q.executeStep()) {
        std::string key = q.getColumn(0).getString();
        if (!is_secret_key(key)) continue;
        // The stored text is masked as it is: for an envelope, the envelope.
        secrets[key] = secret_indicator(q.getColumn(1).getString());
    }
    Record modules = Record::object();
    for (auto key : MODULE_SETTING_KEYS) {
        auto it = settings.find(std::string(key));
        modules[std::string(key)] = it != settings.end() ? *it : Record("0");
    }
    return Record{{"ok", true},
                  {"settings", settings},
                  {"secrets", secrets},
                  {"business_profile", group_of(settings, BUSINESS_PROFILE_KEYS)},
                  {"preferences", group_of(settings, APP_PREFERENCE_KEYS)},
                  {"modules", modules},
                  {"profile", _settings_meta(conn)},
                  {"tax_settings", group_of(settings, TAX_SETTING_KEYS)}};
}

// The copied groups come from the same get_public_settings call, so they agree with
// public_settings. danger_confirmations is keyed by action; actions without a phrase are not in
// it.
Record settings_payload(store::Conn& conn) {
    Record pub = get_public_settings(conn);
    Record danger_actions = Record::array();
    for (auto action : DANGER_ACTIONS) danger_actions.push_back(action);
    Record confirmations = Record::object();
    for (const auto& c : DANGER_CONFIRMATIONS) confirmations[std::string(c.action)] = c.phrase;
    return Record{{"ok", true},
                  {"public_settings", pub},
                  {"settings", pub["settings"]},
                  {"profile", pub["profile"]},
                  {"modules", pub["modules"]},
                  {"tax_settings", pub["tax_settings"]},
                  {"integrations", list_integrations(conn)},
                  {"integration_categories", list_integration_categories()},
                  {"provider_definitions", list_provider_definitions()},
                  {"danger_actions", danger_actions},
                  {"danger_confirmations", confirmations},
                  {"encryption", Record{{"passphrase_active", passphrase_is_active()}}}};
}

Record update_settings(store::Conn& conn, const std::vector<SettingEntry>& entries) {
    // Every entry is checked before anything is written: a refused value
    // keeps what is stored and takes no snapshot.
    for (const auto& entry : entries) {
        const std::string key = base::trim(entry.key);
        if (key.empty()) throw base::ValidationError("Setting key is required.");
        if (auto refusal = setting_refusal(key, entry.value)) throw base::ValidationError(*refusal);
    }
    // The snapshot and write open only after every entry has passed. The single commit below is
    // the only one, so an exception from encryption or set_setting leaves this write uncommitted.
    store::Write write(conn, store::Snapshot::Take);
    Record saved = Record::array(), skipped = Record::array();
    // Entries are applied in the order sent, so a key sent twice keeps its last value, and each
    // occurrence is listed in saved or skipped.
    for (const auto& entry : entries) {
        const std::string key = base::trim(entry.key);
        const bool secret = is_secret_key(key);
        // Protected keys are never written here, even when sent. A secret whose text is empty or
        // contains "****" keeps the stored envelope. Both kinds are reported in skipped.
        if (is_protected_key(key) || (secret && keeps_stored_secret(entry.value.text))) {
            skipped.push_back(key);
            continue;
        }
        std::string stored = _normalize_setting_value(key, entry.value);
        if (secret && !stored.empty()) stored = base::encrypt(stored);
        store::set_setting(conn, key, stored);
        saved.push_back(key);
    }
    write.commit();
    return Record{{"ok", true}, {"saved", saved}, {"skipped", skipped}};
}

int migrate_settings_secrets(store::Conn& conn) {
    // The SELECT skips empty values and values that already start with the 7-character envelope
    // prefix. The lambda leaves non-secret keys unchanged. The UPDATE matches the selected text as
    // well as the key, so a row rewritten in between is left alone.
    return encrypt_plain_secrets(
        conn, "SELECT key, value FROM settings WHERE value <> '' AND substr(value, 1, 7) <> 'PXSEC1:'",
        "UPDATE settings SET value = ?1 WHERE key = ?2 AND value = ?3",
        [](std::string_view key, std::string_view plain) -> std::optional<std::string> {
            if (!is_secret_key(key)) return std::nullopt;
            return base::encrypt(plain);
        });
}

}  // namespace pellix::settings
