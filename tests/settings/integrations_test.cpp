// The integrations registry on a real database: provider definitions,
// normalisers, masking, saving and reading back without secrets, the public
// configuration merge, deletion and the encryption of plain-text secrets at
// start.

#include "settings/integrations.h"

#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "base/crypto.h"
#include "base/dates.h"
#include "base/errors.h"
#include "store/db.h"
#include "store/row.h"
#include "support/temp_data.h"

namespace pellix::settings {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::validation_error_of;

class Integrations : public testing::InitializedDb {
protected:
    // The stored columns of one provider's row ("" when there is none).
    std::string column(const std::string& provider, const std::string& name) {
        auto conn = store::get_conn();
        SQLite::Statement q(conn, "SELECT " + name + " FROM integration_connections WHERE provider = ?");
        q.bind(1, provider);
        return q.executeStep() ? q.getColumn(0).getString() : "";
    }
    std::int64_t rows() {
        auto conn = store::get_conn();
        ensure_settings_schema(conn);
        return conn.execAndGet("SELECT COUNT(*) FROM integration_connections").getInt64();
    }
    size_t snapshots() {
        size_t n = 0;
        if (!fs::exists(dir() / "backups")) return 0;
        for (const auto& e : fs::directory_iterator(dir() / "backups")) n += e.path().extension() == ".db";
        return n;
    }
    // Saves a Stripe row with two secrets.
    Record save_stripe() {
        return save({.provider = "stripe",
                     .enabled = true,
                     .public_config = Record{{"account_id", "acct_1"}},
                     .secret_config = {{"api_key", "sk_live_abcdefghij1234"}, {"webhook_secret", "whsec_0987654321"}},
                     .notes = NullableText("main account")});
    }
    Record save(const IntegrationUpdate& update) {
        auto conn = store::get_conn();
        return upsert_integration(conn, update);
    }
    std::optional<Record> get(std::string_view provider, bool include_secrets = false) {
        auto conn = store::get_conn();
        return get_integration(conn, provider, include_secrets);
    }
    std::optional<std::string> secret(std::string_view provider, std::string_view key,
                                      std::optional<std::string> default_value = std::nullopt) {
        auto conn = store::get_conn();
        return get_integration_secret(conn, provider, key, default_value);
    }
    Record list(std::string_view category = {}) {
        auto conn = store::get_conn();
        return list_integrations(conn, category);
    }
    Record remove(std::string_view provider) {
        auto conn = store::get_conn();
        return delete_integration(conn, provider);
    }
};

TEST_F(Integrations, CategoriesAndProviderDefinitions) {
    Record categories = list_integration_categories();
    ASSERT_EQ(categories.size(), 13u);
    EXPECT_EQ(categories[0], (Record{{"category", "banking"}, {"label", "Banking and bank aggregators"}}));
    EXPECT_EQ(categories[4]["label"], "Fulfillment, shipping, and print-on-demand");
    EXPECT_EQ(categories[12], (Record{{"category", "other"}, {"label", "Other / custom integration"}}));

    Record providers = list_provider_definitions();
    ASSERT_EQ(providers.size(), 51u);
    EXPECT_EQ(providers.front()["provider"], "plaid");
    EXPECT_EQ(providers.back()["provider"], "other");
    std::vector<std::string> keys;
    for (const auto& [key, value] : providers[0].items()) keys.push_back(key);
    EXPECT_THAT(keys, ::testing::ElementsAre("provider", "display_name", "category", "category_label", "auth_type",
                                             "secret_fields", "public_fields", "connect_state", "setup_url",
                                             "setup_hint", "token_style", "can_sync", "can_test"));

    struct Case {
        std::string provider, display_name, category, auth_type;
        Record secret_fields, public_fields;
        std::string connect_state;
    };
    const Case cases[] = {
        {"plaid", "Plaid", "banking", "api_key", {"client_id", "secret"}, {"environment"}, "available"},
        {"stripe", "Stripe", "payments", "api_key", {"api_key", "webhook_secret"}, {"account_id"}, "available"},
        {"zelle", "Zelle", "payments", "manual", Record::array(), {"email_or_phone", "bank_name"}, "manual"},
        {"shop_pay", "Shop Pay", "payments", "shopify", {"access_token"}, {"shop_domain"}, "coming_soon"},
        {"amazon_seller",
         "Amazon Seller",
         "marketplace",
         "oauth_or_token",
         {"client_secret", "refresh_token", "lwa_secret"},
         {"seller_id", "marketplace_id", "client_id"},
         "coming_soon"},
        {"easypost", "EasyPost", "fulfillment", "api_key", {"api_key"}, Record::array(), "coming_soon"},
        {"stamps_com", "Stamps.com", "fulfillment", "api_key", {"api_key", "password"}, {"username"}, "coming_soon"},
        {"beehiiv", "beehiiv", "marketing", "api_key", {"api_key"}, {"publication_id"}, "coming_soon"},
        {"kickstarter",
         "Kickstarter",
         "creative_platform",
         "manual_or_export",
         {"access_token"},
         {"creator_id", "project_url"},
         "manual"},
        {"bandcamp", "Bandcamp", "music", "manual_or_api", {"api_key"}, {"artist_url"}, "manual"},
        {"anthropic", "Anthropic", "ai", "api_key", {"api_key"}, Record::array(), "available"},
        {"dropbox",
         "Dropbox",
         "storage",
         "oauth_or_token",
         {"app_secret", "access_token", "refresh_token"},
         {"app_key", "folder_path"},
         "coming_soon"},
        {"other", "Other", "other", "custom", Record::array(), Record::array(), "coming_soon"},
    };
    for (const auto& c : cases) {
        auto it = std::find_if(providers.begin(), providers.end(),
                               [&](const Record& p) { return p["provider"] == c.provider; });
        ASSERT_NE(it, providers.end()) << c.provider;
        const Record& p = *it;
        EXPECT_EQ(p["display_name"], c.display_name) << c.provider;
        EXPECT_EQ(p["category"], c.category) << c.provider;
        EXPECT_EQ(p["category_label"], integration_category_label(c.category)) << c.provider;
        EXPECT_EQ(p["auth_type"], c.auth_type) << c.provider;
        EXPECT_EQ(p["secret_fields"], c.secret_fields) << c.provider;
        EXPECT_EQ(p["public_fields"], c.public_fields) << c.provider;
        EXPECT_EQ(p["connect_state"], c.connect_state) << c.provider;
        EXPECT_EQ(p["can_sync"], c.provider == "stripe") << c.provider;
        EXPECT_EQ(p["can_test"], c.provider == "stripe") << c.provider;
        const bool guided = c.provider == "plaid" || c.provider == "stripe" || c.provider == "anthropic";
        EXPECT_EQ(p["setup_url"].is_string(), guided) << c.provider;
        EXPECT_EQ(p["setup_hint"].is_string(), guided) << c.provider;
    }
    EXPECT_EQ(providers[0]["setup_hint"], "Connect your bank securely through Plaid — no API key to copy.");
    EXPECT_EQ(providers[0]["token_style"], "connect_flow");
    EXPECT_EQ(find_provider_definition("anthropic") != nullptr, true);
    EXPECT_EQ(provider_guide("anthropic")->setup_hint,
              "In the Anthropic Console, open API Keys → Create Key, then paste it here.");
    EXPECT_EQ(provider_guide("stripe")->setup_hint,
              "In Stripe, create a restricted key with read access and paste it here.");
    EXPECT_EQ(provider_guide("stripe")->token_style, "user_api_key");
    EXPECT_EQ(provider_guide("openai"), nullptr);
}

TEST_F(Integrations, CategoryLabels) {
    const std::pair<std::string, std::string> labels[] = {
        {"banking", "Banking and bank aggregators"},
        {"ai", "AI providers"},
        {"my_custom_shop", "My Custom Shop"},
        {"LOCAL_stuff", "Local Stuff"},
    };
    for (const auto& [category, label] : labels) EXPECT_EQ(integration_category_label(category), label) << category;
}

TEST_F(Integrations, ProviderAndStatusNormalisation) {
    const std::pair<std::string, std::string> providers[] = {
        {"Stripe", "stripe"},
        {" Cash App ", "cash_app"},
        {"shop-pay", "shop_pay"},
        {"AMAZON SELLER", "amazon_seller"},
        {"", "other"},
        {"   ", "other"},
        {"unknown_thing", "other"},
        {"stripe connect", "other"},
        {"42", "other"},
    };
    for (const auto& [input, expected] : providers) EXPECT_EQ(normalize_provider(input), expected) << input;

    const std::string message =
        "status must be one of: configured, disabled, enabled, error, needs_attention, not_configured";
    const std::pair<std::string, std::optional<IntegrationStatus>> statuses[] = {
        {"", IntegrationStatus::NotConfigured},
        {"  ", IntegrationStatus::NotConfigured},
        {" Needs Attention ", IntegrationStatus::NeedsAttention},
        {"needs-attention", IntegrationStatus::NeedsAttention},
        {"ENABLED", IntegrationStatus::Enabled},
        {"configured", IntegrationStatus::Configured},
        {"disabled", IntegrationStatus::Disabled},
        {"error", IntegrationStatus::Error},
        // must fail
        {"bogus", std::nullopt},
        {"configured!", std::nullopt},
        {"True", std::nullopt},
    };
    for (const auto& [input, expected] : statuses) {
        if (!expected)
            EXPECT_EQ(validation_error_of([&] { normalize_status(input); }), message) << input;
        else
            EXPECT_EQ(normalize_status(input), *expected) << input;
    }
    // Each status reads back from its own text form.
    for (auto s : {IntegrationStatus::Configured, IntegrationStatus::Disabled, IntegrationStatus::Enabled,
                   IntegrationStatus::Error, IntegrationStatus::NeedsAttention, IntegrationStatus::NotConfigured})
        EXPECT_EQ(normalize_status(text_of(s)), s) << text_of(s);
}

TEST_F(Integrations, SavedAndReadBackWithoutSecrets) {
    Record saved =
        save({.provider = "STRIPE",
              .enabled = true,
              .public_config = Record{{"account_id", "acct_1"}},
              .secret_config = {{"webhook_secret", "whsec_0987654321"}, {"api_key", "sk_live_abcdefghij1234"}},
              .display_name = "  My Stripe  ",
              .notes = NullableText("main account")});
    EXPECT_EQ(saved["provider"], "stripe");
    EXPECT_EQ(saved["display_name"], "My Stripe");
    EXPECT_EQ(saved["category"], "payments");
    EXPECT_EQ(saved["category_label"], "Payment processors");
    EXPECT_EQ(saved["auth_type"], "api_key");
    EXPECT_EQ(saved["enabled"], true);
    EXPECT_EQ(saved["status"], "configured") << "enabled without a status";
    EXPECT_EQ(saved["public_config"], (Record{{"account_id", "acct_1"}}));
    EXPECT_EQ(saved["secret_fields"], (Record{"api_key", "webhook_secret"}));
    EXPECT_EQ(saved["secrets"]["api_key"], (Record{{"configured", true}, {"masked_value", "****1234"}}));
    EXPECT_EQ(saved["secrets"]["webhook_secret"]["masked_value"], "****4321");
    EXPECT_EQ(saved["notes"], "main account");
    EXPECT_FALSE(saved.contains("secret_config"));
    EXPECT_THAT(saved.dump(), Not(HasSubstr("sk_live_abcdefghij1234")));
    EXPECT_EQ(snapshots(), 1u) << "a snapshot is taken before the write";

    // Stored form: compact sorted public JSON, one envelope for the secrets.
    EXPECT_EQ(column("stripe", "public_config_json"), R"({"account_id":"acct_1"})");
    const std::string envelope = column("stripe", "secret_config_json");
    ASSERT_TRUE(base::is_encrypted(envelope));
    EXPECT_EQ(base::decrypt(envelope), R"({"api_key":"sk_live_abcdefghij1234","webhook_secret":"whsec_0987654321"})");

    auto read = get("Stripe");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, saved);
    auto with_secrets = get("stripe", true);
    EXPECT_EQ((*with_secrets)["secret_config"]["api_key"], "sk_live_abcdefghij1234");

    EXPECT_EQ(secret("stripe", "api_key"), "sk_live_abcdefghij1234");
    EXPECT_EQ(secret("stripe", "missing_field", "fallback"), "fallback");
    EXPECT_EQ(secret("anthropic", "api_key", "fallback"), "fallback") << "no row";
    EXPECT_EQ(secret("anthropic", "api_key"), std::nullopt);
    EXPECT_EQ(get("plaid"), std::nullopt);
}

TEST_F(Integrations, LaterSavesMergeWithTheStoredRow) {
    save_stripe();
    const std::string envelope = column("stripe", "secret_config_json");

    // The form sends the masked values back: the stored secrets stay.
    Record masked = save({.provider = "stripe",
                          .enabled = true,
                          .secret_config = {{"api_key", "sk_liv****1234"}, {"webhook_secret", ""}}});
    EXPECT_EQ(base::decrypt(column("stripe", "secret_config_json")), base::decrypt(envelope))
        << "nothing new: the same secrets";
    EXPECT_EQ(masked["secrets"]["api_key"]["masked_value"], "****1234");

    // Only public_config: secrets and enabled kept, member merged, status reset.
    Record merged = save({.provider = "stripe", .public_config = Record{{"statement_name", "SHOP"}}});
    EXPECT_EQ(merged["public_config"], (Record{{"account_id", "acct_1"}, {"statement_name", "SHOP"}}));
    EXPECT_EQ(merged["enabled"], true);
    EXPECT_EQ(merged["status"], "not_configured");
    EXPECT_EQ(merged["notes"], "main account") << "absent members keep their stored value";
    EXPECT_EQ(secret("stripe", "webhook_secret"), "whsec_0987654321");

    // One secret replaced, the other kept; notes cleared by an explicit null.
    Record replaced = save({.provider = "stripe",
                            .status = IntegrationStatus::NeedsAttention,
                            .enabled = false,
                            .secret_config = {{"api_key", "sk_live_new_key_5678"}, {"webhook_secret", ""}},
                            .notes = NullableText()});
    EXPECT_EQ(replaced["secrets"]["api_key"]["masked_value"], "****5678");
    EXPECT_EQ(secret("stripe", "webhook_secret"), "whsec_0987654321");
    EXPECT_EQ(replaced["notes"], nullptr);
    EXPECT_EQ(replaced["status"], "needs_attention");
    EXPECT_EQ(replaced["enabled"], false);

    // Blank names fall back to the stored ones; nullable columns keep theirs.
    Record renamed = save({.provider = "stripe",
                           .display_name = "Shop Stripe",
                           .last_tested_at = NullableText("2026-01-02T03:04:05"),
                           .last_error = NullableText("timeout")});
    EXPECT_EQ(renamed["display_name"], "Shop Stripe");
    Record kept = save({.provider = "stripe", .display_name = "", .category = "  "});
    EXPECT_EQ(kept["display_name"], "Shop Stripe");
    EXPECT_EQ(kept["category"], "payments");
    EXPECT_EQ(kept["last_tested_at"], "2026-01-02T03:04:05");
    EXPECT_EQ(kept["last_error"], "timeout");
    EXPECT_EQ(secret("stripe", "api_key"), "sk_live_new_key_5678");
    EXPECT_EQ(rows(), 1);
}

TEST_F(Integrations, ProviderFromPayloadAndUnknownProviders) {
    Record a = save({.provider = "Pirate-Ship"});
    EXPECT_EQ(a["provider"], "pirate_ship");
    EXPECT_EQ(a["status"], "not_configured");
    EXPECT_EQ(a["enabled"], false);
    EXPECT_EQ(a["secrets"], Record::object());
    EXPECT_EQ(a["public_fields"], (Record{"account_email"}));

    // A provider without a definition is stored and read as "other".
    Record other = save({.provider = "My Own Shop", .category = " my_custom ", .auth_type = "token"});
    EXPECT_EQ(other["provider"], "other");
    EXPECT_EQ(other["display_name"], "Other");
    EXPECT_EQ(other["category"], "my_custom");
    EXPECT_EQ(other["category_label"], "My Custom");
    EXPECT_EQ(other["auth_type"], "token");
    EXPECT_EQ((*get("no-such-provider"))["provider"], "other");
    EXPECT_EQ(get("shopify"), std::nullopt);
    // Without a sent auth type, the definition's.
    EXPECT_EQ(save({.provider = "shop_pay"})["auth_type"], "shopify");

    // A row left under an unknown key by an older version shows other's fields.
    {
        auto conn = store::get_conn();
        conn.exec(
            "INSERT INTO integration_connections (provider, display_name, category, created_at, updated_at) "
            "VALUES ('legacy_tool', 'Legacy', NULL, '2025-01-01T00:00:00', '2025-01-01T00:00:00')");
    }
    Record all = list();
    auto legacy = std::find_if(all.begin(), all.end(), [](const Record& r) { return r["provider"] == "legacy_tool"; });
    ASSERT_NE(legacy, all.end());
    EXPECT_EQ((*legacy)["category"], "other");
    EXPECT_EQ((*legacy)["secret_fields"], Record::array());
    EXPECT_EQ((*legacy)["public_config"], Record::object());
}

TEST_F(Integrations, ListingByCategoryAndOrder) {
    for (const char* provider : {"teller", "plaid", "stripe", "anthropic"}) save({.provider = provider});
    save({.provider = "mx", .display_name = "aardvark bank"});

    auto providers_of = [](const Record& list) {
        std::vector<std::string> out;
        for (const auto& r : list) out.push_back(r["provider"]);
        return out;
    };
    EXPECT_THAT(providers_of(list()), ::testing::ElementsAre("anthropic", "mx", "plaid", "teller", "stripe"))
        << "category, then display name, without regard to case";
    const std::string filters[] = {"banking", "BANKING ", " Banking"};
    for (const auto& f : filters)
        EXPECT_THAT(providers_of(list(f)), ::testing::ElementsAre("mx", "plaid", "teller")) << f;
    EXPECT_TRUE(list("music").empty());
}

TEST_F(Integrations, KeyFailuresAndMissingRowsWriteNothing) {
    save_stripe();
    const std::string before = column("stripe", "updated_at") + column("stripe", "secret_config_json");
    setenv("PELLIX_SECRET_KEY", "bad", 1);
    base::forget_cached_key();
    ::testing::internal::CaptureStderr();  // the stored secrets cannot be read either
    EXPECT_EQ(validation_error_of([this] {
                  save({.provider = "stripe",
                        .secret_config = {{"api_key", "sk_live_other_99999"}},
                        .notes = NullableText("changed")});
              }),
              "PELLIX_SECRET_KEY is not valid base64.");
    EXPECT_EQ(validation_error_of([this] {
                  save({.provider = "anthropic", .secret_config = {{"api_key", "sk-ant-123456789"}}});
              }),
              "PELLIX_SECRET_KEY is not valid base64.");
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), Not(HasSubstr("sk_live")));
    EXPECT_EQ(column("stripe", "notes"), "main account");
    EXPECT_EQ(column("stripe", "updated_at") + column("stripe", "secret_config_json"), before);
    EXPECT_EQ(rows(), 1);

    EXPECT_EQ(validation_error_of([this] { remove("plaid"); }), "Integration plaid not found.");
    EXPECT_EQ(validation_error_of([this] { remove("Not A Provider"); }), "Integration other not found.");
    EXPECT_EQ(rows(), 1);
}

TEST_F(Integrations, UnreadableSecretsAreKeptByUnrelatedSaves) {
    save_stripe();
    const std::string envelope = column("stripe", "secret_config_json");
    // Another master key: the stored envelope can no longer be read.
    setenv("PELLIX_SECRET_KEY", base::base64_encode(std::string(32, 'z')).c_str(), 1);
    base::forget_cached_key();
    ::testing::internal::CaptureStderr();
    Record shown = *get("stripe");
    Record saved = save({.provider = "stripe", .notes = NullableText("renamed")});
    const auto stored_secret = secret("stripe", "api_key", "none");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("[pellix] secret decrypt failed: "));
    EXPECT_THAT(err, Not(HasSubstr("sk_live")));
    EXPECT_EQ(shown["secrets"], Record::object()) << "a lost key shows no secrets rather than failing";
    EXPECT_EQ(saved["notes"], "renamed");
    EXPECT_EQ(column("stripe", "secret_config_json"), envelope);
    EXPECT_EQ(stored_secret, "none");
}

TEST_F(Integrations, PublicConfigMergeLeavesEverythingElse) {
    base::set_fixed_clock("2026-03-01T10:00:00");
    save_stripe();
    save({.provider = "stripe",
          .status = IntegrationStatus::Error,
          .enabled = true,
          .last_error = NullableText("timeout")});
    const std::string envelope = column("stripe", "secret_config_json");
    base::set_fixed_clock("2026-03-02T11:30:00");
    auto conn = store::get_conn();
    auto merged = merge_integration_public_config(conn, "stripe", Record{{"last_synced_unix", "1767225600"}});
    ASSERT_TRUE(merged);
    EXPECT_EQ((*merged)["public_config"], (Record{{"account_id", "acct_1"}, {"last_synced_unix", "1767225600"}}));
    EXPECT_EQ((*merged)["status"], "error");
    EXPECT_EQ((*merged)["enabled"], true);
    EXPECT_EQ((*merged)["last_error"], "timeout");
    EXPECT_EQ((*merged)["updated_at"], "2026-03-02T11:30:00");
    EXPECT_EQ((*merged)["created_at"], "2026-03-01T10:00:00");
    EXPECT_EQ(column("stripe", "secret_config_json"), envelope);
    EXPECT_EQ(merge_integration_public_config(conn, "plaid", Record{{"x", "1"}}), std::nullopt);
    EXPECT_EQ(rows(), 1);
}

TEST_F(Integrations, DeleteAnswersTheRemovedRow) {
    save_stripe();
    EXPECT_EQ(remove(" Stripe "),
              (Record{{"ok", true}, {"deleted", true}, {"provider", "stripe"}, {"display_name", "Stripe"}}));
    EXPECT_EQ(get("stripe"), std::nullopt);
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(snapshots(), 2u) << "one before the save, one before the delete";
}

TEST_F(Integrations, PlainTextSecretsAreEncryptedAtTheNextStart) {
    {
        auto conn = store::get_conn();
        ensure_settings_schema(conn);
        // Rows as an older version stored them.
        conn.exec(
            "INSERT INTO integration_connections (provider, display_name, category, enabled, status, "
            "public_config_json, secret_config_json, created_at, updated_at) VALUES "
            "('plaid', 'Plaid', 'banking', 1, 'configured', '{\"environment\":\"sandbox\"}', "
            "'{\"client_id\":\"client-1234567890\",\"secret\":\"plaid-secret-abcdef\"}', 't', 't'),"
            "('openai', 'OpenAI', 'ai', 0, 'not_configured', '{}', '{}', 't', 't'),"
            "('mistral', 'Mistral', 'ai', 0, 'not_configured', '{}', 'not json', 't', 't')");
    }
    Record before;
    {
        // The record as read from the plain-text row.
        auto conn = store::get_conn();
        SQLite::Statement q(conn, "SELECT * FROM integration_connections WHERE provider = 'plaid'");
        ASSERT_TRUE(q.executeStep());
        before = serialize_integration(store::row_record(q));
    }
    base::forget_cached_key();  // a new process
    {
        auto conn = store::get_conn();
        store::Write tx(conn);
        ensure_settings_schema(conn);
        tx.commit();
    }
    const std::string envelope = column("plaid", "secret_config_json");
    ASSERT_TRUE(base::is_encrypted(envelope));
    EXPECT_EQ(base::decrypt(envelope), R"({"client_id":"client-1234567890","secret":"plaid-secret-abcdef"})");
    Record after = *get("plaid");
    EXPECT_EQ(after["secrets"], before["secrets"]);
    EXPECT_EQ(after["secrets"]["secret"]["masked_value"], "****cdef");
    EXPECT_EQ(column("openai", "secret_config_json"), "{}");
    EXPECT_EQ(column("mistral", "secret_config_json"), "not json");

    auto conn = store::get_conn();
    EXPECT_EQ(migrate_integration_secrets(conn), 0) << "nothing left to encrypt";
    EXPECT_EQ(column("plaid", "secret_config_json"), envelope);
    auto plaid = get("plaid", true);
    EXPECT_EQ((*plaid)["secret_config"]["client_id"], "client-1234567890");
    EXPECT_EQ((*plaid)["public_config"]["environment"], "sandbox");
}

TEST_F(Integrations, SecretLoadsNeverFails) {
    ::testing::internal::CaptureStderr();
    const std::pair<std::string, Record> cases[] = {
        {"", Record::object()},
        {"{}", Record::object()},
        {R"({"a":"1"})", Record{{"a", "1"}}},
        {"[1]", Record::object()},
        {"not json", Record::object()},
        {"PXSEC1:AAAA", Record::object()},
        {base::encrypt(R"({"k":"v"})"), Record{{"k", "v"}}},
        {base::encrypt("[]"), Record::object()},
    };
    for (const auto& [stored, expected] : cases) EXPECT_EQ(_secret_loads(stored), expected) << stored;
    ::testing::internal::GetCapturedStderr();
}

TEST_F(Integrations, SchemaStepCreatesTableAndIndexes) {
    auto conn = store::get_conn();
    // Start-up ran the step already; take the table away to see it made again.
    conn.exec("DROP TABLE integration_connections");
    ensure_settings_schema(conn);
    ensure_settings_schema(conn);
    EXPECT_EQ(conn.execAndGet("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                              "('idx_integration_connections_provider', 'idx_integration_connections_status', "
                              "'idx_integration_connections_category')")
                  .getInt(),
              3);
    conn.exec("DROP INDEX idx_integration_connections_status");
    ensure_settings_schema(conn);
    EXPECT_EQ(conn.execAndGet("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_integration_connections_status'")
                  .getInt(),
              1);
}

}  // namespace
}  // namespace pellix::settings
