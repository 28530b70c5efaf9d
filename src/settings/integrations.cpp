/*
 * Keeps static tables of integration categories and provider definitions, and stores at most one
 * connection row per provider in an SQLite table whose secret fields are kept encrypted. Reads go
 * through read_row and serialize_integration, which joins a row with its provider definition,
 * fills a blank category from it and shows each secret only as secret_indicator's form unless raw
 * secrets are asked for. Each write (upsert, delete, public-config merge) runs inside a
 * store::Write, rereads the row and serializes it before committing. Provider text is folded and
 * any unknown name becomes "other", so every lookup lands on a definition. ensure_settings_schema
 * creates the table and indexes when any is missing, then encrypts plain-text secrets left in
 * stored rows.
 */
#include "settings/integrations.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "base/crypto.h"
#include "base/dates.h"
#include "base/errors.h"
#include "base/input.h"
#include "base/text.h"
#include "settings/secrets.h"
#include "settings/settings.h"
#include "store/row.h"

namespace pellix::settings {

// Category keys with their labels, in the order list_integration_categories returns them;
// integration_category_label checks this table before building a label from the key.
const std::array<IntegrationCategory, 13> INTEGRATION_CATEGORIES = {{
    {"banking", "Banking and bank aggregators"},
    {"payments", "Payment processors"},
    {"commerce", "Ecommerce stores"},
    {"marketplace", "Marketplaces"},
    {"fulfillment", "Fulfillment, shipping, and print-on-demand"},
    {"analytics", "Analytics and pixels"},
    {"marketing", "Email, CRM, and marketing"},
    {"creative_platform", "Creative funding and creator platforms"},
    {"music", "Music platforms"},
    {"ai", "AI providers"},
    {"accounting", "Accounting and export platforms"},
    {"storage", "Cloud storage and files"},
    {"other", "Other / custom integration"},
}};

// Each entry gives the provider key, display name, category key, auth type, the fields kept as
// secrets and the fields kept in public config. The "other" entry must stay last:
// provider_definition_or_other returns back() as its fallback, and normalize_provider maps every
// unknown name to "other".
const std::vector<ProviderDefinition> PROVIDER_DEFINITIONS = {
    {"plaid", "Plaid", "banking", AuthType::ApiKey, {"client_id", "secret"}, {"environment"}},
    {"teller",
     "Teller",
     "banking",
     AuthType::OauthOrToken,
     {"access_token", "certificate_private_key"},
     {"environment", "application_id"}},
    {"finicity", "Finicity", "banking", AuthType::ApiKey, {"partner_secret", "app_key"}, {"partner_id"}},
    {"mx", "MX", "banking", AuthType::ApiKey, {"client_secret", "api_key"}, {"client_id"}},
    {"yodlee", "Yodlee", "banking", AuthType::ApiKey, {"secret", "api_key"}, {"client_id", "environment"}},
    {"stripe", "Stripe", "payments", AuthType::ApiKey, {"api_key", "webhook_secret"}, {"account_id"}},
    {"square",
     "Square",
     "payments",
     AuthType::OauthOrToken,
     {"access_token", "application_secret", "webhook_signature_key"},
     {"application_id", "location_id"}},
    {"paypal",
     "PayPal",
     "payments",
     AuthType::OauthOrToken,
     {"client_secret", "webhook_id"},
     {"client_id", "merchant_id"}},
    {"venmo", "Venmo", "payments", AuthType::ManualOrToken, {"access_token"}, {"profile_id", "handle"}},
    {"cash_app", "Cash App", "payments", AuthType::ManualOrToken, {"access_token"}, {"cashtag"}},
    {"zelle", "Zelle", "payments", AuthType::Manual, {}, {"email_or_phone", "bank_name"}},
    {"shop_pay", "Shop Pay", "payments", AuthType::Shopify, {"access_token"}, {"shop_domain"}},
    {"shopify",
     "Shopify",
     "commerce",
     AuthType::OauthOrToken,
     {"access_token", "api_secret", "webhook_secret"},
     {"shop_domain", "account_id"}},
    {"woocommerce", "WooCommerce", "commerce", AuthType::ApiKey, {"consumer_secret"}, {"store_url", "consumer_key"}},
    {"big_cartel", "Big Cartel", "commerce", AuthType::ManualOrToken, {"access_token"}, {"store_url"}},
    {"squarespace", "Squarespace", "commerce", AuthType::ApiKey, {"api_key"}, {"site_id", "store_url"}},
    {"wix",
     "Wix",
     "commerce",
     AuthType::OauthOrToken,
     {"api_key", "access_token", "refresh_token"},
     {"site_id", "account_id"}},
    {"etsy", "Etsy", "marketplace", AuthType::OauthOrToken, {"access_token", "refresh_token"}, {"shop_id"}},
    {"ebay",
     "eBay",
     "marketplace",
     AuthType::OauthOrToken,
     {"access_token", "refresh_token", "client_secret"},
     {"client_id", "seller_id"}},
    {"amazon_seller",
     "Amazon Seller",
     "marketplace",
     AuthType::OauthOrToken,
     {"client_secret", "refresh_token", "lwa_secret"},
     {"seller_id", "marketplace_id", "client_id"}},
    {"printful", "Printful", "fulfillment", AuthType::ApiKey, {"api_key"}, {"store_id"}},
    {"printify", "Printify", "fulfillment", AuthType::ApiKey, {"api_key"}, {"shop_id"}},
    {"gelato", "Gelato", "fulfillment", AuthType::ApiKey, {"api_key"}, {"store_id"}},
    {"gooten", "Gooten", "fulfillment", AuthType::ApiKey, {"api_key"}, {"partner_id"}},
    {"shipstation", "ShipStation", "fulfillment", AuthType::ApiKey, {"api_key", "api_secret"}, {"account_id"}},
    {"pirate_ship", "Pirate Ship", "fulfillment", AuthType::ApiKeyOrManual, {"api_key"}, {"account_email"}},
    {"easypost", "EasyPost", "fulfillment", AuthType::ApiKey, {"api_key"}, {}},
    {"stamps_com", "Stamps.com", "fulfillment", AuthType::ApiKey, {"api_key", "password"}, {"username"}},
    {"google_analytics",
     "Google Analytics",
     "analytics",
     AuthType::ApiSecret,
     {"api_secret"},
     {"measurement_id", "property_id"}},
    {"meta_pixel", "Meta Pixel", "analytics", AuthType::Token, {"access_token"}, {"pixel_id"}},
    {"tiktok_pixel", "TikTok Pixel", "analytics", AuthType::Token, {"access_token"}, {"pixel_id", "advertiser_id"}},
    {"mailchimp", "Mailchimp", "marketing", AuthType::ApiKey, {"api_key"}, {"audience_id", "server_prefix"}},
    {"convertkit", "ConvertKit", "marketing", AuthType::ApiKey, {"api_key", "api_secret"}, {}},
    {"klaviyo", "Klaviyo", "marketing", AuthType::ApiKey, {"api_key"}, {"list_id"}},
    {"beehiiv", "beehiiv", "marketing", AuthType::ApiKey, {"api_key"}, {"publication_id"}},
    {"patreon",
     "Patreon",
     "creative_platform",
     AuthType::OauthOrToken,
     {"access_token", "refresh_token", "client_secret"},
     {"campaign_id", "client_id"}},
    {"kickstarter",
     "Kickstarter",
     "creative_platform",
     AuthType::ManualOrExport,
     {"access_token"},
     {"creator_id", "project_url"}},
    {"indiegogo",
     "Indiegogo",
     "creative_platform",
     AuthType::ManualOrExport,
     {"access_token"},
     {"campaign_id", "campaign_url"}},
    {"backerkit", "BackerKit", "creative_platform", AuthType::ApiKey, {"api_key"}, {"project_id"}},
    {"bandcamp", "Bandcamp", "music", AuthType::ManualOrApi, {"api_key"}, {"artist_url"}},
    {"anthropic", "Anthropic", "ai", AuthType::ApiKey, {"api_key"}, {}},
    {"openai", "OpenAI", "ai", AuthType::ApiKey, {"api_key"}, {"organization_id", "project_id"}},
    {"google_gemini", "Google Gemini", "ai", AuthType::ApiKey, {"api_key"}, {"project_id"}},
    {"mistral", "Mistral", "ai", AuthType::ApiKey, {"api_key"}, {}},
    {"quickbooks",
     "QuickBooks",
     "accounting",
     AuthType::OauthOrExport,
     {"client_secret", "access_token", "refresh_token"},
     {"client_id", "company_id", "realm_id"}},
    {"xero",
     "Xero",
     "accounting",
     AuthType::OauthOrExport,
     {"client_secret", "access_token", "refresh_token"},
     {"client_id", "tenant_id"}},
    {"freshbooks",
     "FreshBooks",
     "accounting",
     AuthType::OauthOrExport,
     {"client_secret", "access_token", "refresh_token"},
     {"client_id", "account_id"}},
    {"google_drive",
     "Google Drive",
     "storage",
     AuthType::OauthOrToken,
     {"client_secret", "access_token", "refresh_token"},
     {"client_id", "folder_id"}},
    {"dropbox",
     "Dropbox",
     "storage",
     AuthType::OauthOrToken,
     {"app_secret", "access_token", "refresh_token"},
     {"app_key", "folder_path"}},
    {"onedrive",
     "OneDrive",
     "storage",
     AuthType::OauthOrToken,
     {"client_secret", "access_token", "refresh_token"},
     {"client_id", "folder_id"}},
    {"other", "Other", "other", AuthType::Custom, {}, {}},
};

namespace {

// provider_connect_state checks this list before MANUAL_PROVIDERS, so a key placed in both reports
// "available".
constexpr std::string_view AVAILABLE_PROVIDERS[] = {"plaid", "stripe", "anthropic"};
// Providers listed here and not in AVAILABLE_PROVIDERS report "manual"; every other key, "other"
// included, reports "coming_soon".
constexpr std::string_view MANUAL_PROVIDERS[] = {"venmo", "zelle", "bandcamp", "cash_app", "indiegogo", "kickstarter"};

// Pairs a provider key with its setup guide; a provider with no entry gets null setup_url,
// setup_hint and token_style in list_provider_definitions.
struct GuideEntry {
    std::string_view provider;
    ProviderGuide guide;
};
constexpr GuideEntry GUIDES[] = {
    {"anthropic",
     {"https://console.anthropic.com/settings/keys",
      "In the Anthropic Console, open API Keys → Create Key, then paste it here.", "user_api_key"}},
    {"stripe",
     {"https://dashboard.stripe.com/apikeys", "In Stripe, create a restricted key with read access and paste it here.",
      "user_api_key"}},
    {"plaid", {"https://plaid.com/", "Connect your bank securely through Plaid — no API key to copy.", "connect_flow"}},
};

// Shared by read_row and list_integrations so both hand store::row_record the same names;
// serialize_integration reads each of these with at(), so dropping one from the list makes
// serialization throw.
constexpr const char* COLUMNS =
    "id, provider, display_name, category, auth_type, enabled, status, public_config_json, secret_config_json, "
    "notes, last_tested_at, last_error, created_at, updated_at";

// Every statement uses IF NOT EXISTS, so running the whole script again only adds what is missing.
// provider is UNIQUE, which lets upsert, delete and merge address a connection by provider alone;
// both config columns start as "{}".
constexpr const char* SCHEMA_SQL = R"sql(
CREATE TABLE IF NOT EXISTS integration_connections (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    provider TEXT NOT NULL UNIQUE,
    display_name TEXT NOT NULL,
    category TEXT,
    auth_type TEXT,
    enabled INTEGER NOT NULL DEFAULT 0,
    status TEXT NOT NULL DEFAULT 'not_configured',
    public_config_json TEXT NOT NULL DEFAULT '{}',
    secret_config_json TEXT NOT NULL DEFAULT '{}',
    notes TEXT,
    last_tested_at TEXT,
    last_error TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_integration_connections_provider ON integration_connections(provider);
CREATE INDEX IF NOT EXISTS idx_integration_connections_status ON integration_connections(status);
CREATE INDEX IF NOT EXISTS idx_integration_connections_category ON integration_connections(category);
)sql";

// Linear search, which is enough for the short provider lists above.
bool contains(std::span<const std::string_view> list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The order normalize_status tries the statuses in and lists them in its error message.
constexpr IntegrationStatus ALL_STATUSES[] = {
    IntegrationStatus::Configured, IntegrationStatus::Disabled,       IntegrationStatus::Enabled,
    IntegrationStatus::Error,      IntegrationStatus::NeedsAttention, IntegrationStatus::NotConfigured,
};

// Keys sorted at every level, no blanks after "," and ":".
std::string compact_sorted(const Record& value) { return nlohmann::json::parse(value.dump()).dump(); }

// A JSON object, or nullopt when the text is not one.
std::optional<Record> parse_object(std::string_view text) {
    // A text that fails to parse and one that parses to an array or a scalar both give nullopt, so
    // callers fall back to an empty object with value_or.
    Record parsed = base::parse_json(text);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

// The secret fields, or nullopt when stored secrets exist but cannot be read.
std::optional<Record> load_secrets(std::string_view stored) {
    // Blank or whitespace-only text means no secrets were ever stored, which is an empty object
    // and not a failure.
    if (base::trim(stored).empty()) return Record::object();
    if (base::is_encrypted(stored)) {
        auto plain = base::try_decrypt(stored);
        // A failed decryption gives nullopt instead of an empty object, so upsert_integration can
        // tell secrets it cannot read from no secrets at all.
        if (!plain) return std::nullopt;
        return parse_object(*plain);
    }
    // Unencrypted text, as left in rows the migration has not reached, is parsed as it stands.
    return parse_object(stored);
}

std::optional<Record> read_row(store::Conn& conn, std::string_view provider) {
    // provider is UNIQUE, so only the first row matters; the caller passes an already normalized
    // key.
    SQLite::Statement q(conn, fmt::format("SELECT {} FROM integration_connections WHERE provider = ?", COLUMNS));
    q.bind(1, std::string(provider));
    if (!q.executeStep()) return std::nullopt;
    return store::row_record(q);
}

bool schema_complete(store::Conn& conn) {
    // Counts the table and the three indexes by name. Only when all four exist does the count
    // reach 4 and the schema script get skipped; if one index was dropped the count is 3, the
    // script runs and its IF NOT EXISTS clauses recreate just that index.
    SQLite::Statement q(conn,
                        "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('integration_connections', "
                        "'idx_integration_connections_provider', 'idx_integration_connections_status', "
                        "'idx_integration_connections_category')");
    return q.executeStep() && q.getColumn(0).getInt() == 4;
}

}  // namespace

// These are the texts written to the status column and matched by normalize_status; the return
// after the switch covers a value outside the six enumerators.
std::string_view text_of(IntegrationStatus status) {
    switch (status) {
        case IntegrationStatus::Configured:
            return "configured";
        case IntegrationStatus::Disabled:
            return "disabled";
        case IntegrationStatus::Enabled:
            return "enabled";
        case IntegrationStatus::Error:
            return "error";
        case IntegrationStatus::NeedsAttention:
            return "needs_attention";
        case IntegrationStatus::NotConfigured:
            return "not_configured";
    }
    return "not_configured";
}

// The fallback "custom" is also the auth type of the "other" definition.
std::string_view text_of(AuthType auth_type) {
    switch (auth_type) {
        case AuthType::ApiKey:
            return "api_key";
        case AuthType::ApiKeyOrManual:
            return "api_key_or_manual";
        case AuthType::ApiSecret:
            return "api_secret";
        case AuthType::Custom:
            return "custom";
        case AuthType::Manual:
            return "manual";
        case AuthType::ManualOrApi:
            return "manual_or_api";
        case AuthType::ManualOrExport:
            return "manual_or_export";
        case AuthType::ManualOrToken:
            return "manual_or_token";
        case AuthType::OauthOrExport:
            return "oauth_or_export";
        case AuthType::OauthOrToken:
            return "oauth_or_token";
        case AuthType::Shopify:
            return "shopify";
        case AuthType::Token:
            return "token";
    }
    return "custom";
}

// Exact, case-sensitive match on the key; callers holding user text fold it first through
// normalize_provider.
const ProviderDefinition* find_provider_definition(std::string_view provider) {
    for (const auto& d : PROVIDER_DEFINITIONS)
        if (d.provider == provider) return &d;
    return nullptr;
}

// Never null, because the last definition is always the "other" entry.
const ProviderDefinition& provider_definition_or_other(std::string_view provider) {
    if (const auto* d = find_provider_definition(provider)) return *d;
    return PROVIDER_DEFINITIONS.back();
}

std::string_view provider_connect_state(std::string_view provider) {
    if (contains(AVAILABLE_PROVIDERS, provider)) return "available";
    if (contains(MANUAL_PROVIDERS, provider)) return "manual";
    return "coming_soon";
}

// The pointer refers into the static GUIDES table and stays valid for the program's lifetime.
const ProviderGuide* provider_guide(std::string_view provider) {
    for (const auto& g : GUIDES)
        if (g.provider == provider) return &g.guide;
    return nullptr;
}

// A known key returns its table label. Any other key has underscores turned into spaces, the first
// letter of each word raised and the rest lowered, touching only ASCII letters: "print_SHOP"
// becomes "print SHOP", then "Print Shop".
std::string integration_category_label(std::string_view category) {
    for (const auto& c : INTEGRATION_CATEGORIES)
        if (c.category == category) return std::string(c.label);
    std::string label(category);
    std::replace(label.begin(), label.end(), '_', ' ');
    bool word_start = true;
    for (char& c : label) {
        // A space only marks the next letter as a word start, so runs of spaces are kept as they
        // are.
        if (c == ' ') {
            word_start = true;
            continue;
        }
        if (word_start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!word_start && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        word_start = false;
    }
    return label;
}

// Keeps the folded text only when it is a definition key; every other name becomes "other", so all
// unrecognized providers share the single "other" row that the UNIQUE provider column allows.
std::string normalize_provider(std::string_view text) {
    std::string key = base::fold_choice(text);
    return find_provider_definition(key) ? key : "other";
}

// Blank text means not_configured; other text is folded and matched against the status texts, and
// a miss throws ValidationError naming all six choices.
IntegrationStatus normalize_status(std::string_view text) {
    const std::string name = base::trim(text).empty() ? "not_configured" : base::fold_choice(text);
    for (IntegrationStatus status : ALL_STATUSES)
        if (text_of(status) == name) return status;
    std::string choices;
    for (IntegrationStatus status : ALL_STATUSES)
        choices += (choices.empty() ? "" : ", ") + std::string(text_of(status));
    throw base::ValidationError(fmt::format("status must be one of: {}", choices));
}

Record list_integration_categories() {
    Record out = Record::array();
    for (const auto& c : INTEGRATION_CATEGORIES) out.push_back(Record{{"category", c.category}, {"label", c.label}});
    return out;
}

// One entry per definition in table order, with the guide fields (null when no guide), the connect
// state and the category label joined in.
Record list_provider_definitions() {
    Record out = Record::array();
    for (const auto& d : PROVIDER_DEFINITIONS) {
        const ProviderGuide* guide = provider_guide(d.provider);
        // The pointer to member lets the three guide fields share one null check on guide.
        auto guide_text = [&](std::string_view ProviderGuide::*field) {
            return guide ? Record(guide->*field) : Record();
        };
        Record secret_fields = Record::array(), public_fields = Record::array();
        for (auto f : d.secret_fields) secret_fields.push_back(f);
        for (auto f : d.public_fields) public_fields.push_back(f);
        // can_sync and can_test are true for only one provider key, compared by name here; every
        // other provider reports false for both.
        const bool live = d.provider == "stripe";
        out.push_back(Record{{"provider", d.provider},
                             {"display_name", d.display_name},
                             {"category", d.category},
                             {"category_label", integration_category_label(d.category)},
                             {"auth_type", text_of(d.auth_type)},
                             {"secret_fields", secret_fields},
                             {"public_fields", public_fields},
                             {"connect_state", provider_connect_state(d.provider)},
                             {"setup_url", guide_text(&ProviderGuide::setup_url)},
                             {"setup_hint", guide_text(&ProviderGuide::setup_hint)},
                             {"token_style", guide_text(&ProviderGuide::token_style)},
                             {"can_sync", live},
                             {"can_test", live}});
    }
    return out;
}

// Secrets that cannot be read count as none, so serialization shows no secret keys instead of
// failing.
Record _secret_loads(std::string_view stored) { return load_secrets(stored).value_or(Record::object()); }

// row must carry every name in COLUMNS, since each is read with at(), which throws on a missing
// key.
Record serialize_integration(const Record& row, bool include_secrets) {
    const ProviderDefinition& def = provider_definition_or_other(base::text_of(row.at("provider")));
    std::string category = base::text_of(row.at("category"));
    // An empty stored category takes the definition's, which is also what list_integrations
    // filters and sorts on.
    if (category.empty()) category = def.category;
    const Record& enabled = row.at("enabled");
    const Record secrets = _secret_loads(base::text_of(row.at("secret_config_json")));

    Record secret_fields = Record::array(), public_fields = Record::array();
    for (auto f : def.secret_fields) secret_fields.push_back(f);
    for (auto f : def.public_fields) public_fields.push_back(f);
    Record shown = Record::object();
    // Only the indicator for each stored key is exposed; the raw values appear only under
    // secret_config below.
    for (const auto& [key, value] : secrets.items()) shown[key] = secret_indicator(base::text_of(value));

    Record out{{"id", row.at("id")},
               {"provider", row.at("provider")},
               {"display_name", row.at("display_name")},
               {"category", category},
               {"category_label", integration_category_label(category)},
               {"auth_type", row.at("auth_type")},
               {"enabled", enabled.is_number() ? enabled.get<double>() != 0 : base::boolish(enabled) == 1},
               {"status", row.at("status")},
               {"public_config", parse_object(base::text_of(row.at("public_config_json"))).value_or(Record::object())},
               {"secret_fields", secret_fields},
               {"public_fields", public_fields},
               {"secrets", shown},
               {"notes", row.at("notes")},
               {"last_tested_at", row.at("last_tested_at")},
               {"last_error", row.at("last_error")},
               {"created_at", row.at("created_at")},
               {"updated_at", row.at("updated_at")}};
    // get_integration_secret depends on this field, which is present only when include_secrets is
    // true.
    if (include_secrets) out["secret_config"] = secrets;
    return out;
}

void ensure_settings_schema(store::Conn& conn) {
    // The schema script runs only when part of it is missing, but both secret migrations run on
    // every call.
    if (!schema_complete(conn)) conn.exec(SCHEMA_SQL);
    migrate_integration_secrets(conn);
    migrate_settings_secrets(conn);
}

int migrate_integration_secrets(store::Conn& conn) {
    // Picks rows whose secret text neither starts with the encrypted prefix nor is empty or "{}",
    // so rows already encrypted are not selected again. The update also requires the old text
    // (?3), so a row changed since it was read is left as it is.
    return encrypt_plain_secrets(conn,
                                 "SELECT provider, secret_config_json FROM integration_connections "
                                 "WHERE substr(secret_config_json, 1, 7) <> 'PXSEC1:' "
                                 "AND secret_config_json NOT IN ('', '{}')",
                                 "UPDATE integration_connections SET secret_config_json = ?1 "
                                 "WHERE provider = ?2 AND secret_config_json = ?3",
                                 [](std::string_view, std::string_view plain) -> std::optional<std::string> {
                                     // Text that is not a JSON object, or an empty object, yields
                                     // no value; otherwise the compact key-sorted form is
                                     // encrypted, the same form upsert_integration writes.
                                     auto secrets = parse_object(plain);
                                     if (!secrets || secrets->empty()) return std::nullopt;
                                     return base::encrypt(compact_sorted(*secrets));
                                 });
}

Record list_integrations(store::Conn& conn, std::string_view category) {
    // The filter is trimmed and lowercased; blank text returns every connection.
    const std::string wanted = base::lower(base::trim(category));
    std::vector<Record> records;
    SQLite::Statement q(conn, fmt::format("SELECT {} FROM integration_connections ORDER BY id", COLUMNS));
    while (q.executeStep()) {
        // The filter compares the serialized category, so a row with an empty category column
        // matches its definition's category.
        Record record = serialize_integration(store::row_record(q));
        if (!wanted.empty() && base::lower(base::trim(base::text_of(record["category"]))) != wanted) continue;
        records.push_back(std::move(record));
    }
    // Sorted by lowercased category, then lowercased display name; stable_sort keeps the id order
    // from the query for exact ties.
    std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
        auto key = [](const Record& r) {
            return std::pair(base::lower(base::text_of(r["category"])), base::lower(base::text_of(r["display_name"])));
        };
        return key(a) < key(b);
    });
    Record out = Record::array();
    for (auto& r : records) out.push_back(std::move(r));
    return out;
}

std::optional<Record> get_integration(store::Conn& conn, std::string_view provider, bool include_secrets) {
    // The provider is normalized first, so an unknown name reads the "other" row.
    auto row = read_row(conn, normalize_provider(provider));
    if (!row) return std::nullopt;
    return serialize_integration(*row, include_secrets);
}

// Falls back to default_value when no row exists or the key is absent, which includes secrets that
// cannot be decrypted since they serialize as an empty object; a present value is converted with
// base::text_of.
std::optional<std::string> get_integration_secret(store::Conn& conn, std::string_view provider, std::string_view key,
                                                  std::optional<std::string> default_value) {
    auto record = get_integration(conn, provider, true);
    if (!record) return default_value;
    const Record& secrets = (*record)["secret_config"];
    auto it = secrets.find(std::string(key));
    if (it == secrets.end()) return default_value;
    return base::text_of(*it);
}

// Without a sent status, the status comes only from the sent enabled flag: true gives configured,
// false or absent gives not_configured, whatever the stored status was.
Record upsert_integration(store::Conn& conn, const IntegrationUpdate& update) {
    const std::string provider = normalize_provider(update.provider);
    const ProviderDefinition& def = provider_definition_or_other(provider);
    const IntegrationStatus status = update.status.value_or(
        update.enabled.value_or(false) ? IntegrationStatus::Configured : IntegrationStatus::NotConfigured);

    // The snapshot and the read happen inside the write, so the row checked for existence is the
    // one the update changes.
    store::Write write(conn, store::Snapshot::Take);
    const std::optional<Record> existing = read_row(conn, provider);
    // Without a stored row each column reads as null, which makes pick fall back to the definition
    // and kept to null.
    auto stored = [&](const char* column) { return existing ? existing->at(column) : Record(); };

    Record public_config = parse_object(base::text_of(stored("public_config_json"))).value_or(Record::object());
    // A shallow merge: sent keys overwrite stored ones and unsent keys stay, so no key can be
    // removed through this path.
    for (const auto& [key, value] : update.public_config.items()) public_config[key] = value;

    const std::string stored_secrets = base::text_of(stored("secret_config_json"));
    const std::optional<Record> loaded = load_secrets(stored_secrets);
    Record secrets = loaded.value_or(Record::object());
    bool secrets_changed = false;
    // Values for which keeps_stored_secret holds are skipped, leaving the stored secret;
    // secrets_changed is set only when a value is actually written.
    for (const auto& [key, value] : update.secret_config) {
        if (keeps_stored_secret(value)) continue;
        secrets[key] = value;
        secrets_changed = true;
    }
    std::string secret_json;
    if (!loaded && !secrets_changed) {
        // Secrets that cannot be read now (another master key, a wrong pass
        // phrase) are kept as stored rather than wiped by an unrelated save.
        secret_json = stored_secrets;
    } else {
        // Readable or not, once a new secret is sent the set is rewritten; if the old ones could
        // not be read, only the newly sent keys survive. An empty set is stored as plain "{}",
        // matching the column default and the text the migration skips.
        secret_json = secrets.empty() ? "{}" : base::encrypt(compact_sorted(secrets));
    }

    // The sent text, else the stored one, else the definition's; trimmed.
    auto pick = [&](const std::optional<std::string>& sent, const char* column, std::string_view fallback) {
        std::string v = base::trim(sent.value_or(""));
        if (v.empty()) v = base::trim(base::text_of(stored(column)));
        if (v.empty()) v = std::string(fallback);
        return v;
    };
    const std::string display_name = pick(update.display_name, "display_name", def.display_name);
    const std::string category = pick(update.category, "category", def.category);
    const std::string auth_type = pick(update.auth_type, "auth_type", text_of(def.auth_type));
    // The sent flag wins; otherwise the stored flag, and a new row starts disabled.
    const bool enabled = update.enabled ? *update.enabled : existing && base::boolish(stored("enabled")) == 1;
    // A nullable column: the sent value (null clears it), else the stored one.
    auto kept = [&](const std::optional<NullableText>& sent, const char* column) -> NullableText {
        if (sent) return *sent;
        const Record value = stored(column);
        return value.is_null() ? NullableText() : NullableText(base::text_of(value));
    };
    const std::string now = base::now_iso();

    // Both statements take the same first twelve parameters in the same order, so one set of binds
    // serves either; only the insert has a thirteenth, created_at.
    SQLite::Statement q(conn, existing ? "UPDATE integration_connections SET display_name = ?, category = ?, "
                                         "auth_type = ?, enabled = ?, status = ?, public_config_json = ?, "
                                         "secret_config_json = ?, notes = ?, last_tested_at = ?, "
                                         "last_error = ?, updated_at = ? WHERE provider = ?"
                                       : "INSERT INTO integration_connections (display_name, category, "
                                         "auth_type, enabled, status, public_config_json, secret_config_json, "
                                         "notes, last_tested_at, last_error, updated_at, provider, created_at) "
                                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    q.bind(1, display_name);
    q.bind(2, category);
    q.bind(3, auth_type);
    q.bind(4, enabled ? 1 : 0);
    q.bind(5, std::string(text_of(status)));
    q.bind(6, compact_sorted(public_config));
    q.bind(7, secret_json);
    store::bind_value(q, 8, kept(update.notes, "notes"));
    store::bind_value(q, 9, kept(update.last_tested_at, "last_tested_at"));
    store::bind_value(q, 10, kept(update.last_error, "last_error"));
    q.bind(11, now);
    q.bind(12, provider);
    // created_at is set only when the row is first inserted; updates keep the original value.
    if (!existing) q.bind(13, now);
    q.exec();

    // Rereading before commit returns what was actually stored, id and defaults included; the row
    // was just written inside this transaction, so the dereference finds it.
    Record record = serialize_integration(*read_row(conn, provider));
    write.commit();
    return record;
}

// Throws ValidationError when no row exists; the write is then never committed and nothing is
// deleted.
Record delete_integration(store::Conn& conn, std::string_view provider_text) {
    const std::string provider = normalize_provider(provider_text);
    store::Write write(conn, store::Snapshot::Take);
    auto row = read_row(conn, provider);
    if (!row) throw base::ValidationError(fmt::format("Integration {} not found.", provider));
    SQLite::Statement del(conn, "DELETE FROM integration_connections WHERE provider = ?");
    del.bind(1, provider);
    del.exec();
    write.commit();
    // display_name comes from the row read before the delete, since the row is gone by now.
    return Record{{"ok", true}, {"deleted", true}, {"provider", provider}, {"display_name", row->at("display_name")}};
}

// Unlike upsert and delete, this write is opened without taking a snapshot. It returns nullopt,
// writing nothing, when the provider has no row; sent keys overwrite stored ones shallowly, and
// secrets and every other column except updated_at stay as they are.
std::optional<Record> merge_integration_public_config(store::Conn& conn, std::string_view provider_text,
                                                      const Record& public_config) {
    const std::string provider = normalize_provider(provider_text);
    store::Write write(conn);
    auto row = read_row(conn, provider);
    if (!row) return std::nullopt;
    Record merged = parse_object(base::text_of(row->at("public_config_json"))).value_or(Record::object());
    for (const auto& [key, value] : public_config.items()) merged[key] = value;
    SQLite::Statement update(conn,
                             "UPDATE integration_connections SET public_config_json = ?, updated_at = ? "
                             "WHERE provider = ?");
    update.bind(1, compact_sorted(merged));
    update.bind(2, base::now_iso());
    update.bind(3, provider);
    update.exec();
    Record record = serialize_integration(*read_row(conn, provider));
    write.commit();
    return record;
}

}  // namespace pellix::settings
