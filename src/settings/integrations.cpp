#include "settings/integrations.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <algorithm>

#include "base/crypto.h"
#include "base/dates.h"
#include "base/errors.h"
#include "base/input.h"
#include "base/text.h"
#include "settings/secrets.h"
#include "settings/settings.h"
#include "store/backups.h"
#include "store/row.h"

namespace pellix::settings {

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

const std::vector<ProviderDefinition> PROVIDER_DEFINITIONS = {
    {"plaid", "Plaid", "banking", "api_key", {"client_id", "secret"}, {"environment"}},
    {"teller",
     "Teller",
     "banking",
     "oauth_or_token",
     {"access_token", "certificate_private_key"},
     {"environment", "application_id"}},
    {"finicity", "Finicity", "banking", "api_key", {"partner_secret", "app_key"}, {"partner_id"}},
    {"mx", "MX", "banking", "api_key", {"client_secret", "api_key"}, {"client_id"}},
    {"yodlee", "Yodlee", "banking", "api_key", {"secret", "api_key"}, {"client_id", "environment"}},
    {"stripe", "Stripe", "payments", "api_key", {"api_key", "webhook_secret"}, {"account_id"}},
    {"square",
     "Square",
     "payments",
     "oauth_or_token",
     {"access_token", "application_secret", "webhook_signature_key"},
     {"application_id", "location_id"}},
    {"paypal", "PayPal", "payments", "oauth_or_token", {"client_secret", "webhook_id"}, {"client_id", "merchant_id"}},
    {"venmo", "Venmo", "payments", "manual_or_token", {"access_token"}, {"profile_id", "handle"}},
    {"cash_app", "Cash App", "payments", "manual_or_token", {"access_token"}, {"cashtag"}},
    {"zelle", "Zelle", "payments", "manual", {}, {"email_or_phone", "bank_name"}},
    {"shop_pay", "Shop Pay", "payments", "shopify", {"access_token"}, {"shop_domain"}},
    {"shopify",
     "Shopify",
     "commerce",
     "oauth_or_token",
     {"access_token", "api_secret", "webhook_secret"},
     {"shop_domain", "account_id"}},
    {"woocommerce", "WooCommerce", "commerce", "api_key", {"consumer_secret"}, {"store_url", "consumer_key"}},
    {"big_cartel", "Big Cartel", "commerce", "manual_or_token", {"access_token"}, {"store_url"}},
    {"squarespace", "Squarespace", "commerce", "api_key", {"api_key"}, {"site_id", "store_url"}},
    {"wix",
     "Wix",
     "commerce",
     "oauth_or_token",
     {"api_key", "access_token", "refresh_token"},
     {"site_id", "account_id"}},
    {"etsy", "Etsy", "marketplace", "oauth_or_token", {"access_token", "refresh_token"}, {"shop_id"}},
    {"ebay",
     "eBay",
     "marketplace",
     "oauth_or_token",
     {"access_token", "refresh_token", "client_secret"},
     {"client_id", "seller_id"}},
    {"amazon_seller",
     "Amazon Seller",
     "marketplace",
     "oauth_or_token",
     {"client_secret", "refresh_token", "lwa_secret"},
     {"seller_id", "marketplace_id", "client_id"}},
    {"printful", "Printful", "fulfillment", "api_key", {"api_key"}, {"store_id"}},
    {"printify", "Printify", "fulfillment", "api_key", {"api_key"}, {"shop_id"}},
    {"gelato", "Gelato", "fulfillment", "api_key", {"api_key"}, {"store_id"}},
    {"gooten", "Gooten", "fulfillment", "api_key", {"api_key"}, {"partner_id"}},
    {"shipstation", "ShipStation", "fulfillment", "api_key", {"api_key", "api_secret"}, {"account_id"}},
    {"pirate_ship", "Pirate Ship", "fulfillment", "api_key_or_manual", {"api_key"}, {"account_email"}},
    {"easypost", "EasyPost", "fulfillment", "api_key", {"api_key"}, {}},
    {"stamps_com", "Stamps.com", "fulfillment", "api_key", {"api_key", "password"}, {"username"}},
    {"google_analytics",
     "Google Analytics",
     "analytics",
     "api_secret",
     {"api_secret"},
     {"measurement_id", "property_id"}},
    {"meta_pixel", "Meta Pixel", "analytics", "token", {"access_token"}, {"pixel_id"}},
    {"tiktok_pixel", "TikTok Pixel", "analytics", "token", {"access_token"}, {"pixel_id", "advertiser_id"}},
    {"mailchimp", "Mailchimp", "marketing", "api_key", {"api_key"}, {"audience_id", "server_prefix"}},
    {"convertkit", "ConvertKit", "marketing", "api_key", {"api_key", "api_secret"}, {}},
    {"klaviyo", "Klaviyo", "marketing", "api_key", {"api_key"}, {"list_id"}},
    {"beehiiv", "beehiiv", "marketing", "api_key", {"api_key"}, {"publication_id"}},
    {"patreon",
     "Patreon",
     "creative_platform",
     "oauth_or_token",
     {"access_token", "refresh_token", "client_secret"},
     {"campaign_id", "client_id"}},
    {"kickstarter",
     "Kickstarter",
     "creative_platform",
     "manual_or_export",
     {"access_token"},
     {"creator_id", "project_url"}},
    {"indiegogo",
     "Indiegogo",
     "creative_platform",
     "manual_or_export",
     {"access_token"},
     {"campaign_id", "campaign_url"}},
    {"backerkit", "BackerKit", "creative_platform", "api_key", {"api_key"}, {"project_id"}},
    {"bandcamp", "Bandcamp", "music", "manual_or_api", {"api_key"}, {"artist_url"}},
    {"anthropic", "Anthropic", "ai", "api_key", {"api_key"}, {}},
    {"openai", "OpenAI", "ai", "api_key", {"api_key"}, {"organization_id", "project_id"}},
    {"google_gemini", "Google Gemini", "ai", "api_key", {"api_key"}, {"project_id"}},
    {"mistral", "Mistral", "ai", "api_key", {"api_key"}, {}},
    {"quickbooks",
     "QuickBooks",
     "accounting",
     "oauth_or_export",
     {"client_secret", "access_token", "refresh_token"},
     {"client_id", "company_id", "realm_id"}},
    {"xero",
     "Xero",
     "accounting",
     "oauth_or_export",
     {"client_secret", "access_token", "refresh_token"},
     {"client_id", "tenant_id"}},
    {"freshbooks",
     "FreshBooks",
     "accounting",
     "oauth_or_export",
     {"client_secret", "access_token", "refresh_token"},
     {"client_id", "account_id"}},
    {"google_drive",
     "Google Drive",
     "storage",
     "oauth_or_token",
     {"client_secret", "access_token", "refresh_token"},
     {"client_id", "folder_id"}},
    {"dropbox",
     "Dropbox",
     "storage",
     "oauth_or_token",
     {"app_secret", "access_token", "refresh_token"},
     {"app_key", "folder_path"}},
    {"onedrive",
     "OneDrive",
     "storage",
     "oauth_or_token",
     {"client_secret", "access_token", "refresh_token"},
     {"client_id", "folder_id"}},
    {"other", "Other", "other", "custom", {}, {}},
};

namespace {

constexpr std::string_view AVAILABLE_PROVIDERS[] = {"plaid", "stripe", "anthropic"};
constexpr std::string_view MANUAL_PROVIDERS[] = {"venmo", "zelle", "bandcamp", "cash_app", "indiegogo", "kickstarter"};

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

constexpr const char* COLUMNS =
    "id, provider, display_name, category, auth_type, enabled, status, public_config_json, secret_config_json, "
    "notes, last_tested_at, last_error, created_at, updated_at";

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

bool contains(std::span<const std::string_view> list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

Record member(const Record& object, const char* key) {
    return object.is_object() && object.contains(key) ? object[key] : Record();
}

// Trimmed, lower-cased, blanks and hyphens as underscores.
std::string fold_key(const Record& value, std::string_view empty_value) {
    std::string v = base::is_blank(value) ? std::string(empty_value) : base::text_of(value);
    v = base::lower(base::trim(v));
    for (char& c : v)
        if (c == ' ' || c == '-') c = '_';
    return v;
}

// Keys sorted at every level, no blanks after "," and ":".
std::string compact_sorted(const Record& value) { return nlohmann::json::parse(value.dump()).dump(); }

// A JSON object, or nullopt when the text is not one.
std::optional<Record> parse_object(std::string_view text) {
    Record parsed = Record::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

// A payload member that may be an object or the JSON text of one; anything
// else counts as empty.
Record config_object(const Record& value) {
    if (value.is_object()) return value;
    if (value.is_string()) return parse_object(value.get<std::string>()).value_or(Record::object());
    return Record::object();
}

std::string stored_text(const Record& value) { return value.is_string() ? value.get<std::string>() : ""; }

// The secret fields, or nullopt when stored secrets exist but cannot be read.
std::optional<Record> load_secrets(std::string_view stored) {
    if (base::trim(stored).empty()) return Record::object();
    if (base::is_encrypted(stored)) {
        auto plain = base::try_decrypt(stored);
        if (!plain) return std::nullopt;
        return parse_object(*plain);
    }
    return parse_object(stored);
}

std::optional<Record> read_row(store::Conn& conn, std::string_view provider) {
    SQLite::Statement q(conn, fmt::format("SELECT {} FROM integration_connections WHERE provider = ?", COLUMNS));
    q.bind(1, std::string(provider));
    if (!q.executeStep()) return std::nullopt;
    return store::row_record(q);
}

void bind_value(SQLite::Statement& q, int index, const Record& value) {
    if (value.is_null())
        q.bind(index);
    else
        q.bind(index, base::text_of(value));
}

bool schema_complete(store::Conn& conn) {
    SQLite::Statement q(conn,
                        "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('integration_connections', "
                        "'idx_integration_connections_provider', 'idx_integration_connections_status', "
                        "'idx_integration_connections_category')");
    return q.executeStep() && q.getColumn(0).getInt() == 4;
}

}  // namespace

const ProviderDefinition* find_provider_definition(std::string_view provider) {
    for (const auto& d : PROVIDER_DEFINITIONS)
        if (d.provider == provider) return &d;
    return nullptr;
}

const ProviderDefinition& provider_definition_or_other(std::string_view provider) {
    if (const auto* d = find_provider_definition(provider)) return *d;
    return PROVIDER_DEFINITIONS.back();
}

std::string_view provider_connect_state(std::string_view provider) {
    if (contains(AVAILABLE_PROVIDERS, provider)) return "available";
    if (contains(MANUAL_PROVIDERS, provider)) return "manual";
    return "coming_soon";
}

const ProviderGuide* provider_guide(std::string_view provider) {
    for (const auto& g : GUIDES)
        if (g.provider == provider) return &g.guide;
    return nullptr;
}

std::string integration_category_label(std::string_view category) {
    for (const auto& c : INTEGRATION_CATEGORIES)
        if (c.category == category) return std::string(c.label);
    std::string label(category);
    std::replace(label.begin(), label.end(), '_', ' ');
    bool word_start = true;
    for (char& c : label) {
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

std::string normalize_provider(const Record& value) {
    std::string key = fold_key(value, "other");
    return find_provider_definition(key) ? key : "other";
}

std::string normalize_status(const Record& value) {
    return base::_normalize_choice(value, INTEGRATION_STATUSES, "not_configured", "status");
}

Record list_integration_categories() {
    Record out = Record::array();
    for (const auto& c : INTEGRATION_CATEGORIES) out.push_back(Record{{"category", c.category}, {"label", c.label}});
    return out;
}

Record list_provider_definitions() {
    Record out = Record::array();
    for (const auto& d : PROVIDER_DEFINITIONS) {
        const ProviderGuide* guide = provider_guide(d.provider);
        auto guide_text = [&](std::string_view ProviderGuide::*field) {
            return guide ? Record(guide->*field) : Record();
        };
        Record secret_fields = Record::array(), public_fields = Record::array();
        for (auto f : d.secret_fields) secret_fields.push_back(f);
        for (auto f : d.public_fields) public_fields.push_back(f);
        const bool live = d.provider == "stripe";
        out.push_back(Record{{"provider", d.provider},
                             {"display_name", d.display_name},
                             {"category", d.category},
                             {"category_label", integration_category_label(d.category)},
                             {"auth_type", d.auth_type},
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

Record _secret_loads(std::string_view stored) { return load_secrets(stored).value_or(Record::object()); }

Record serialize_integration(const Record& row, bool include_secrets) {
    const std::string provider = stored_text(member(row, "provider"));
    const ProviderDefinition& def = provider_definition_or_other(provider);
    std::string category = stored_text(member(row, "category"));
    if (category.empty()) category = def.category;
    const Record enabled = member(row, "enabled");
    const Record secrets = _secret_loads(stored_text(member(row, "secret_config_json")));

    Record secret_fields = Record::array(), public_fields = Record::array();
    for (auto f : def.secret_fields) secret_fields.push_back(f);
    for (auto f : def.public_fields) public_fields.push_back(f);
    Record shown = Record::object();
    for (const auto& [key, value] : secrets.items()) shown[key] = secret_indicator(base::text_of(value));

    Record out{
        {"id", member(row, "id")},
        {"provider", member(row, "provider")},
        {"display_name", member(row, "display_name")},
        {"category", category},
        {"category_label", integration_category_label(category)},
        {"auth_type", member(row, "auth_type")},
        {"enabled", enabled.is_number() ? enabled.get<double>() != 0 : base::boolish(enabled) == 1},
        {"status", member(row, "status")},
        {"public_config", parse_object(stored_text(member(row, "public_config_json"))).value_or(Record::object())},
        {"secret_fields", secret_fields},
        {"public_fields", public_fields},
        {"secrets", shown},
        {"notes", member(row, "notes")},
        {"last_tested_at", member(row, "last_tested_at")},
        {"last_error", member(row, "last_error")},
        {"created_at", member(row, "created_at")},
        {"updated_at", member(row, "updated_at")}};
    if (include_secrets) out["secret_config"] = secrets;
    return out;
}

void ensure_settings_schema(store::Conn& conn) {
    if (!schema_complete(conn)) conn.exec(SCHEMA_SQL);
    migrate_integration_secrets(conn);
    migrate_settings_secrets(conn);
}

int migrate_integration_secrets(store::Conn& conn) {
    return encrypt_plain_secrets(conn,
                                 "SELECT provider, secret_config_json FROM integration_connections "
                                 "WHERE substr(secret_config_json, 1, 7) <> 'PXSEC1:' "
                                 "AND secret_config_json NOT IN ('', '{}')",
                                 "UPDATE integration_connections SET secret_config_json = ?1 "
                                 "WHERE provider = ?2 AND secret_config_json = ?3",
                                 [](std::string_view, std::string_view plain) -> std::optional<std::string> {
                                     auto secrets = parse_object(plain);
                                     if (!secrets || secrets->empty()) return std::nullopt;
                                     return base::encrypt(compact_sorted(*secrets));
                                 });
}

Record list_integrations(std::string_view category) {
    auto conn = store::get_conn();
    const std::string wanted = base::lower(base::trim(category));
    std::vector<Record> records;
    SQLite::Statement q(conn, fmt::format("SELECT {} FROM integration_connections ORDER BY id", COLUMNS));
    while (q.executeStep()) {
        Record record = serialize_integration(store::row_record(q));
        if (!wanted.empty() && base::lower(base::trim(stored_text(record["category"]))) != wanted) continue;
        records.push_back(std::move(record));
    }
    std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
        auto key = [](const Record& r) {
            return std::pair(base::lower(stored_text(r["category"])), base::lower(stored_text(r["display_name"])));
        };
        return key(a) < key(b);
    });
    Record out = Record::array();
    for (auto& r : records) out.push_back(std::move(r));
    return out;
}

std::optional<Record> get_integration(const Record& provider, bool include_secrets) {
    const std::string key = normalize_provider(provider);
    auto conn = store::get_conn();
    auto row = read_row(conn, key);
    if (!row) return std::nullopt;
    return serialize_integration(*row, include_secrets);
}

std::optional<std::string> get_integration_secret(const Record& provider, std::string_view key,
                                                  std::optional<std::string> default_value) {
    auto record = get_integration(provider, true);
    if (!record) return default_value;
    const Record& secrets = (*record)["secret_config"];
    auto it = secrets.find(std::string(key));
    if (it == secrets.end()) return default_value;
    return base::text_of(*it);
}

Record upsert_integration(const Record& provider_in, const Record& payload) {
    if (!payload.is_object()) throw base::ValidationError("Integration payload must be a JSON object.");
    const std::string provider =
        normalize_provider(base::is_blank(provider_in) ? member(payload, "provider") : provider_in);
    const ProviderDefinition& def = provider_definition_or_other(provider);
    const std::string status = payload.contains("status")
                                   ? normalize_status(payload["status"])
                                   : (base::boolish(member(payload, "enabled")) ? "configured" : "not_configured");
    const Record public_in = config_object(member(payload, "public_config"));
    const Record secret_in = config_object(member(payload, "secret_config"));

    auto conn = store::get_conn();
    store::Write tx(conn, store::Snapshot::Take);
    const std::optional<Record> existing = read_row(conn, provider);
    auto existing_member = [&](const char* key) { return existing ? member(*existing, key) : Record(); };

    Record public_config = parse_object(stored_text(existing_member("public_config_json"))).value_or(Record::object());
    for (const auto& [key, value] : public_in.items()) public_config[key] = value;

    const std::string stored_secrets = stored_text(existing_member("secret_config_json"));
    const std::optional<Record> loaded = load_secrets(stored_secrets);
    Record secrets = loaded.value_or(Record::object());
    bool secrets_changed = false;
    for (const auto& [key, value] : secret_in.items()) {
        if (value.is_null()) continue;
        std::string text = base::text_of(value);
        if (keeps_stored_secret(text)) continue;
        secrets[key] = text;
        secrets_changed = true;
    }
    std::string secret_json;
    if (!loaded && !secrets_changed) {
        // Secrets that cannot be read now (another master key, a wrong pass
        // phrase) are kept as stored rather than wiped by an unrelated save.
        secret_json = stored_secrets;
    } else {
        secret_json = secrets.empty() ? "{}" : base::encrypt(compact_sorted(secrets));
    }

    auto pick = [&](const char* key, std::string_view fallback) {
        std::string v = base::trim(base::text_of(member(payload, key)));
        if (v.empty()) v = base::trim(base::text_of(existing_member(key)));
        if (v.empty()) v = std::string(fallback);
        return v;
    };
    const std::string display_name = pick("display_name", def.display_name);
    const std::string category = pick("category", def.category);
    const std::string auth_type = pick("auth_type", def.auth_type);
    const int enabled = payload.contains("enabled") ? base::boolish(payload["enabled"])
                        : existing                  ? base::boolish(existing_member("enabled"))
                                                    : 0;
    auto kept = [&](const char* key) { return payload.contains(key) ? payload[key] : existing_member(key); };
    const std::string now = base::now_iso();

    SQLite::Statement write(conn, existing ? "UPDATE integration_connections SET display_name = ?, category = ?, "
                                             "auth_type = ?, enabled = ?, status = ?, public_config_json = ?, "
                                             "secret_config_json = ?, notes = ?, last_tested_at = ?, "
                                             "last_error = ?, updated_at = ? WHERE provider = ?"
                                           : "INSERT INTO integration_connections (display_name, category, "
                                             "auth_type, enabled, status, public_config_json, secret_config_json, "
                                             "notes, last_tested_at, last_error, updated_at, provider, created_at) "
                                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    write.bind(1, display_name);
    write.bind(2, category);
    write.bind(3, auth_type);
    write.bind(4, enabled);
    write.bind(5, status);
    write.bind(6, compact_sorted(public_config));
    write.bind(7, secret_json);
    bind_value(write, 8, kept("notes"));
    bind_value(write, 9, kept("last_tested_at"));
    bind_value(write, 10, kept("last_error"));
    write.bind(11, now);
    write.bind(12, provider);
    if (!existing) write.bind(13, now);
    write.exec();

    Record record = serialize_integration(*read_row(conn, provider));
    tx.commit();
    return record;
}

Record delete_integration(const Record& provider_in) {
    const std::string provider = normalize_provider(provider_in);
    auto conn = store::get_conn();
    store::Write tx(conn, store::Snapshot::Take);
    auto row = read_row(conn, provider);
    if (!row) throw base::ValidationError(fmt::format("Integration {} not found.", provider));
    SQLite::Statement del(conn, "DELETE FROM integration_connections WHERE provider = ?");
    del.bind(1, provider);
    del.exec();
    tx.commit();
    return Record{
        {"ok", true}, {"deleted", true}, {"provider", provider}, {"display_name", member(*row, "display_name")}};
}

std::optional<Record> merge_integration_public_config(const Record& provider_in, const Record& public_config) {
    const std::string provider = normalize_provider(provider_in);
    const Record members = config_object(public_config);
    auto conn = store::get_conn();
    store::Write tx(conn);
    auto row = read_row(conn, provider);
    if (!row) return std::nullopt;
    Record merged = parse_object(stored_text(member(*row, "public_config_json"))).value_or(Record::object());
    for (const auto& [key, value] : members.items()) merged[key] = value;
    SQLite::Statement update(conn,
                             "UPDATE integration_connections SET public_config_json = ?, updated_at = ? "
                             "WHERE provider = ?");
    update.bind(1, compact_sorted(merged));
    update.bind(2, base::now_iso());
    update.bind(3, provider);
    update.exec();
    Record record = serialize_integration(*read_row(conn, provider));
    tx.commit();
    return record;
}

}  // namespace pellix::settings
