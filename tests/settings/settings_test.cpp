// The settings screen's operations on a real database: value normalisation,
// saving with protected and secret keys, the public view and the payload, the
// profile hooks and the encryption of plain-text secrets at start.

#include "settings/settings.h"

#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "base/crypto.h"
#include "base/errors.h"
#include "settings/integrations.h"
#include "settings/secrets.h"
#include "store/db.h"
#include "support/db_checks.h"
#include "support/temp_data.h"

namespace pellix::settings {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::validation_error_of;

class Settings : public testing::InitializedDb {
protected:
    // The stored text of a key, "(absent)" when there is no row.
    std::string raw(const std::string& key) {
        auto conn = store::get_conn();
        SQLite::Statement q(conn, "SELECT value FROM settings WHERE key = ?");
        q.bind(1, key);
        return q.executeStep() ? q.getColumn(0).getString() : "(absent)";
    }
    void put_raw(const std::string& key, const std::string& value) {
        auto conn = store::get_conn();
        SQLite::Statement q(conn, "INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)");
        q.bind(1, key);
        q.bind(2, value);
        q.exec();
    }
    // Saves texts as the form sends them (no switch turned on).
    Record save(const std::vector<std::pair<std::string, std::string>>& texts) {
        std::vector<SettingEntry> entries;
        for (const auto& [key, text] : texts) entries.push_back({.key = key, .value = {.text = text}});
        auto conn = store::get_conn();
        return update_settings(conn, entries);
    }
    Record public_view() {
        auto conn = store::get_conn();
        return get_public_settings(conn);
    }
    bool account_exists(const std::string& name) {
        auto conn = store::get_conn();
        SQLite::Statement q(conn, "SELECT 1 FROM accounts WHERE name = ?");
        q.bind(1, name);
        return q.executeStep();
    }
};

TEST_F(Settings, ValueNormalisation) {
    struct Case {
        std::string key;
        SettingValue value;
        std::string stored;
    };
    const Case cases[] = {
        {"sales_tax_rate", {"7.5%"}, "7.5"},
        {"sales_tax_rate", {"25"}, "20.0"},
        {"sales_tax_rate", {"not a number"}, "0.0"},
        {"sales_tax_rate", {""}, "0.0"},
        {"state_tax_rate", {"6"}, "6.0"},
        {"state_tax_rate", {"6.25"}, "6.25"},
        {"local_tax_rate", {" 6.25 Percent "}, "6.25"},
        {"local_tax_rate", {"1.5 percentage"}, "1.5"},
        {"local_tax_rate", {"6.123456"}, "6.1235"},
        {"local_tax_rate", {"1,5"}, "15.0"},
        {"local_tax_rate", {"-3"}, "0.0"},
        {"local_tax_rate", {"-0"}, "0.0"},
        {"local_tax_rate", {"."}, "0.0"},
        {"local_tax_rate", {"-"}, "0.0"},
        {"local_tax_rate", {"%"}, "0.0"},
        {"local_tax_rate", {"20.00001"}, "20.0"},
        {"local_tax_rate", {"1e999"}, "0.0"},
        {"user_profile", {"Landlord"}, "landlord"},
        {"user_profile", {" Contractor "}, "contractor"},
        {"user_profile", {"BUSINESS"}, "business"},
        {"user_profile", {"personal"}, "business"},
        {"user_profile", {"land-lord"}, "business"},
        {"user_profile", {""}, "business"},
        {"creative_type", {"POD"}, "pod"},
        {"creative_type", {"print-on-demand"}, "other"},
        {"creative_type", {""}, ""},
        {"creative_type", {"  "}, ""},
        {"creator_profile_type", {" Reseller"}, "reseller"},
        {"enable_bom", {"True", true}, "1"},
        {"enable_bom", {"yes", true}, "1"},
        {"enable_bom", {"no"}, "0"},
        {"enable_bom", {""}, "0"},
        {"enable_bom", {"1"}, "0"},               // the switch reading decides, not the text
        {"enable_jobs", {"True", true}, "True"},  // not a module switch of the settings screen
        {"ein", {" 12-3456789 "}, "12-3456789"},
        {"business_name", {" Kiln & Co "}, " Kiln & Co "},
        {"backup_retention", {"30"}, "30"},
        {"tax_home_state", {"TX"}, "TX"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_normalize_setting_value(c.key, c.value), c.stored) << c.key << " = '" << c.value.text << "'";
}

TEST_F(Settings, ProfileRule) {
    using store::Profile;
    const std::pair<std::optional<Profile>, Profile> cases[] = {
        {Profile::Business, Profile::Business},
        {Profile::Contractor, Profile::Contractor},
        {Profile::Landlord, Profile::Landlord},
        {Profile::Personal, Profile::Business},  // setup reads it as contractor; this screen does not
        {std::nullopt, Profile::Business},
    };
    for (const auto& [named, shown] : cases)
        EXPECT_EQ(settings_profile(named), shown) << (named ? store::text_of(*named) : "(none)");

    // The profile record follows the same rule for what is stored.
    const std::pair<std::string, std::string> stored[] = {
        {"personal", "business"}, {" Landlord ", "landlord"}, {"shop", "business"}, {"contractor", "contractor"}};
    for (const auto& [text, shown] : stored) {
        put_raw("user_profile", text);
        auto conn = store::get_conn();
        EXPECT_EQ(_settings_meta(conn)["user_profile"], shown) << text;
    }
}

TEST_F(Settings, SavesInOrderWithProtectedAndSecretKeys) {
    {
        auto conn = store::get_conn();
        store::set_setting(conn, "setup_complete", "1");
    }
    Record result = save({{"business_name", "Kiln & Co"},
                          {"stripe_api_key", "sk_liv****1234"},
                          {"setup_complete", "0"},
                          {" sales_tax_rate ", "7.5%"},
                          {"anthropic_api_key", "sk-ant-api03-secretvalue"},
                          {"openai_api_key", ""},
                          {"mistral_api_key", ""},
                          {"tax_home_state", "TX"}});
    EXPECT_EQ(result["ok"], true);
    EXPECT_EQ(result["saved"], (Record{"business_name", "sales_tax_rate", "anthropic_api_key", "tax_home_state"}));
    EXPECT_EQ(result["skipped"], (Record{"stripe_api_key", "setup_complete", "openai_api_key", "mistral_api_key"}));

    EXPECT_EQ(raw("setup_complete"), "1");
    EXPECT_TRUE(store::is_setup_complete());
    size_t snapshots = 0;
    for (const auto& e : fs::directory_iterator(dir() / "backups")) snapshots += e.path().extension() == ".db";
    EXPECT_EQ(snapshots, 1u) << "a snapshot is taken before the write";
    EXPECT_EQ(raw("sales_tax_rate"), "7.5");
    EXPECT_EQ(raw("tax_home_state"), "TX");
    EXPECT_EQ(raw("stripe_api_key"), "(absent)");
    EXPECT_EQ(raw("openai_api_key"), "(absent)");
    const std::string envelope = raw("anthropic_api_key");
    ASSERT_TRUE(base::is_encrypted(envelope));
    auto conn = store::get_conn();
    EXPECT_EQ(store::get_setting(conn, "anthropic_api_key"), "sk-ant-api03-secretvalue");

    Record pub = public_view();
    EXPECT_EQ(pub["secrets"],
              (Record{{"anthropic_api_key", Record{{"configured", true},
                                                   {"masked_value", "****" + envelope.substr(envelope.size() - 4)}}}}));
    EXPECT_FALSE(pub["settings"].contains("anthropic_api_key"));
    EXPECT_FALSE(pub["settings"].contains("setup_complete"));
    EXPECT_THAT(pub.dump(), Not(HasSubstr("secretvalue")));

    // A masked value sent back keeps the stored key; a real one replaces it.
    save({{"anthropic_api_key", "PXSEC1****abcd"}});
    EXPECT_EQ(raw("anthropic_api_key"), envelope);
    save({{"anthropic_api_key", "sk-ant-new"}});
    EXPECT_EQ(store::get_setting(conn, "anthropic_api_key"), "sk-ant-new");
}

TEST_F(Settings, BlankKeyRollsBackEverything) {
    const std::string before_name = raw("business_name");
    const std::string before_rate = raw("sales_tax_rate");
    EXPECT_EQ(validation_error_of([this] {
                  save({{"business_name", "Should Not Stay"},
                        {"stripe_api_key", "sk_live_should_not_stay"},
                        {"user_profile", "landlord"},
                        {"   ", "x"},
                        {"sales_tax_rate", "9"}});
              }),
              "Setting key is required.");
    EXPECT_EQ(raw("business_name"), before_name);
    EXPECT_EQ(raw("stripe_api_key"), "(absent)");
    EXPECT_EQ(raw("user_profile"), "business");
    EXPECT_EQ(raw("sales_tax_rate"), before_rate);
    EXPECT_FALSE(account_exists("Income:Rental Income")) << "the chart seeded by the hook is rolled back too";
}

TEST_F(Settings, RefusesRatesAndNamesTheWizardRefuses) {
    struct Case {
        std::string key;
        std::string text;
        std::string refusal;  // empty: may be saved
    };
    const Case cases[] = {
        {"sales_tax_rate", "abc", "Sales tax rate must be a number. You can type 6.25 or 6.25%."},
        {"sales_tax_rate", "25", "Sales tax rate must be between 0 and 20 percent."},
        {"state_tax_rate", "-1", "State tax rate must be between 0 and 20 percent."},
        {"state_tax_rate", "20.00001", "State tax rate must be between 0 and 20 percent."},
        {"local_tax_rate", "1e999", "Local tax rate must be a number. You can type 6.25 or 6.25%."},
        {"local_tax_rate", ".", "Local tax rate must be a number. You can type 6.25 or 6.25%."},
        {"local_tax_rate", "%", "Local tax rate must be a number. You can type 6.25 or 6.25%."},
        {"local_tax_rate", "0x10", "Local tax rate must be a number. You can type 6.25 or 6.25%."},
        {"business_name", "", "Business name is required."},
        {"business_name", "   ", "Business name is required."},
        {"sales_tax_rate", "20", ""},
        {"sales_tax_rate", "0", ""},
        {"sales_tax_rate", "-0", ""},
        {"sales_tax_rate", "6.25 %", ""},
        {"sales_tax_rate", "", ""},  // no rate: saved as 0, as the wizard saves an optional one
        {"sales_tax_rate", "  ", ""},
        {"business_name", "Kiln & Co", ""},
        {"owner_name", "", ""},
        {"default_payment_method", "not a number", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(setting_refusal(c.key, {.text = c.text}).value_or(""), c.refusal) << c.key << " = '" << c.text << "'";
}

TEST_F(Settings, RefusedValueKeepsEverythingStored) {
    save({{"business_name", "Kiln & Co"}, {"sales_tax_rate", "6.25"}});
    const size_t snapshots = testing::snapshot_count();
    const std::pair<std::vector<std::pair<std::string, std::string>>, std::string> refused[] = {
        {{{"business_name", "Changed"}, {"sales_tax_rate", "25"}}, "Sales tax rate must be between 0 and 20 percent."},
        {{{"sales_tax_rate", "7"}, {"business_name", ""}}, "Business name is required."},
        // The first refusal in the order sent is the one answered.
        {{{"state_tax_rate", "x"}, {"   ", "x"}}, "State tax rate must be a number. You can type 6.25 or 6.25%."},
        {{{"   ", "x"}, {"state_tax_rate", "x"}}, "Setting key is required."},
    };
    for (const auto& [texts, refusal] : refused) {
        EXPECT_EQ(validation_error_of([&, &texts = texts] { save(texts); }), refusal);
        EXPECT_EQ(raw("business_name"), "Kiln & Co") << refusal;
        EXPECT_EQ(raw("sales_tax_rate"), "6.25") << refusal;
        EXPECT_EQ(raw("state_tax_rate"), "0.0") << refusal;
    }
    EXPECT_EQ(testing::snapshot_count(), snapshots) << "a refused save takes no snapshot";
}

TEST_F(Settings, KeyLoadingFailureSavesNothing) {
    setenv("PELLIX_SECRET_KEY", "bad", 1);
    base::forget_cached_key();
    EXPECT_EQ(validation_error_of([this] {
                  save({{"business_name", "Before The Secret"}, {"stripe_api_key", "sk_live_abcdef123456"}});
              }),
              "PELLIX_SECRET_KEY is not valid base64.");
    EXPECT_EQ(raw("business_name"), "(absent)");
    EXPECT_EQ(raw("stripe_api_key"), "(absent)");
    // Without a secret there is nothing to encrypt: the save goes through.
    EXPECT_EQ(save({{"business_name", "Plain"}})["saved"], (Record{"business_name"}));
}

TEST_F(Settings, ProfileHooksSeedCharts) {
    struct Case {
        std::string value;
        std::string stored;
        std::string account;  // seeded by the hook
    };
    const Case cases[] = {
        {"Landlord", "landlord", "Income:Rental Income"},
        {"contractor", "contractor", "Expenses:Subcontractor Labor"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(account_exists(c.account)) << c.value;
        save({{"user_profile", c.value}});
        EXPECT_EQ(raw("user_profile"), c.stored) << c.value;
        EXPECT_TRUE(account_exists(c.account)) << c.value;
        EXPECT_EQ(public_view()["profile"]["user_profile"], c.stored);
    }
    save({{"user_profile", "personal"}});
    EXPECT_EQ(raw("user_profile"), "business");
}

TEST_F(Settings, PublicSettingsGroupsAndProfile) {
    {
        auto conn = store::get_conn();
        conn.exec("DELETE FROM settings WHERE key IN ('enable_bom', 'enable_receipts')");
    }
    put_raw("business_name", "Kiln & Co");
    put_raw("user_profile", " Landlord ");
    put_raw("custom_key", "custom");
    put_raw("shopify_access_token", "");
    put_raw("setup_complete", "1");
    Record pub = public_view();

    auto conn = store::get_conn();
    EXPECT_EQ(pub["settings"], public_settings_map(conn)) << "the map injected into the index page";
    EXPECT_EQ(pub["settings"]["custom_key"], "custom");
    EXPECT_FALSE(pub["settings"].contains("shopify_access_token"));
    EXPECT_EQ(pub["secrets"]["shopify_access_token"], (Record{{"configured", false}, {"masked_value", nullptr}}));

    std::vector<std::string> keys;
    for (const auto& [key, value] : pub.items()) keys.push_back(key);
    EXPECT_THAT(keys, ::testing::ElementsAre("ok", "settings", "secrets", "business_profile", "preferences", "modules",
                                             "profile", "tax_settings"));
    EXPECT_EQ(pub["business_profile"], (Record{{"business_name", "Kiln & Co"}, {"user_profile", " Landlord "}}));
    EXPECT_EQ(pub["tax_settings"],
              (Record{{"local_tax_rate", "0.0"}, {"sales_tax_rate", "0.0"}, {"state_tax_rate", "0.0"}}));
    EXPECT_EQ(pub["preferences"].size(), 11u) << "the seeded preference keys less the two removed";
    ASSERT_EQ(pub["modules"].size(), 10u);
    EXPECT_EQ(pub["modules"]["enable_bom"], "0");
    EXPECT_EQ(pub["modules"]["enable_receipts"], "0");
    EXPECT_EQ(pub["modules"]["enable_inventory"], "1");
    EXPECT_EQ(pub["profile"], (Record{{"user_profile", "landlord"},
                                      {"is_personal", false},
                                      {"labels", Record{{"app_mode", "Business / creative side hustle"},
                                                        {"business_name", "Business name"},
                                                        {"income", "Revenue"},
                                                        {"expenses", "Expenses"},
                                                        {"net", "Net Income"},
                                                        {"reports", "Reports"},
                                                        {"accounting", "Accounting"}}}}));
}

TEST_F(Settings, PayloadForTheScreen) {
    {
        auto conn = store::get_conn();
        upsert_integration(conn, {.provider = "stripe", .secret_config = {{"api_key", "sk_live_payload_secret_1"}}});
    }
    save({{"plaid_secret", "plaid_payload_secret_2"}});
    auto conn = store::get_conn();
    Record payload = settings_payload(conn);
    std::vector<std::string> keys;
    for (const auto& [key, value] : payload.items()) keys.push_back(key);
    EXPECT_THAT(keys, ::testing::ElementsAre("ok", "public_settings", "settings", "profile", "modules", "tax_settings",
                                             "integrations", "integration_categories", "provider_definitions",
                                             "danger_actions", "danger_confirmations", "encryption"));
    EXPECT_EQ(payload["settings"], payload["public_settings"]["settings"]);
    EXPECT_EQ(payload["modules"], payload["public_settings"]["modules"]);
    EXPECT_EQ(payload["integrations"].size(), 1u);
    EXPECT_EQ(payload["integration_categories"].size(), 13u);
    EXPECT_EQ(payload["provider_definitions"].size(), 51u);
    EXPECT_EQ(payload["danger_actions"],
              (Record{"create_backup", "delete_imported_rows", "export_data", "factory_reset", "reset_setup_wizard"}));
    EXPECT_EQ(payload["danger_confirmations"], (Record{{"factory_reset", "RESET PELLIX"},
                                                       {"delete_imported_rows", "DELETE IMPORTS"},
                                                       {"reset_setup_wizard", "RESET SETUP"}}));
    EXPECT_EQ(payload["encryption"], (Record{{"passphrase_active", false}}));
    EXPECT_EQ(payload["public_settings"]["secrets"]["plaid_secret"]["configured"], true);
    const std::string text = payload.dump();
    EXPECT_THAT(text, Not(HasSubstr("sk_live_payload_secret_1")));
    EXPECT_THAT(text, Not(HasSubstr("plaid_payload_secret_2")));

    std::ofstream(dir() / "secret.key.enc", std::ios::binary) << std::string(96, 'x');
    EXPECT_EQ(settings_payload(conn)["encryption"]["passphrase_active"], true);
}

TEST_F(Settings, PlainTextSecretSettingsAreEncryptedAtTheNextStart) {
    put_raw("stripe_api_key", "sk_live_plain_old_value");
    put_raw("zelle_token", "");
    put_raw("business_name", "Plain Business");
    const std::string masked_before = *mask_secret(raw("stripe_api_key"));
    EXPECT_EQ(masked_before, "****alue");
    {
        auto conn = store::get_conn();
        store::Write tx(conn);
        ensure_settings_schema(conn);
        tx.commit();
    }
    const std::string envelope = raw("stripe_api_key");
    ASSERT_TRUE(base::is_encrypted(envelope));
    EXPECT_EQ(raw("zelle_token"), "");
    EXPECT_EQ(raw("business_name"), "Plain Business");
    base::forget_cached_key();
    auto conn = store::get_conn();
    EXPECT_EQ(store::get_setting(conn, "stripe_api_key"), "sk_live_plain_old_value");
    EXPECT_EQ(migrate_settings_secrets(conn), 0);
    EXPECT_EQ(raw("stripe_api_key"), envelope);
}

}  // namespace
}  // namespace pellix::settings
