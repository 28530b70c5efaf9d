// The settings screen and the integrations registry through the real server:
// answers, refusals, route order, and no stored secret in any answer.

#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/crypto.h"
#include "settings/integrations.h"
#include "store/db.h"
#include "support/db_checks.h"
#include "support/live_server.h"

namespace pellix::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string STRIPE_KEY = "sk_live_http_plain_4242424242";
const std::string WEBHOOK_SECRET = "whsec_http_plain_secret_77";
const std::string SETTING_SECRET = "sk-ant-http-plain-setting-99";

class SettingsHttp : public LiveServer {
protected:
    void TearDown() override {
        // Every answer of the test, whatever it asked for, hides the secrets.
        for (const auto& body : bodies_) {
            for (const auto& secret : {STRIPE_KEY, WEBHOOK_SECRET, SETTING_SECRET})
                EXPECT_THAT(body, Not(HasSubstr(secret)));
        }
        LiveServer::TearDown();
    }
    Answer get_(const std::string& target) { return keep(get(target)); }
    Answer post_(const std::string& target, const std::string& body) { return keep(post(target, body)); }
    Answer post_json_(const std::string& target, const Record& body) { return keep(post_json(target, body)); }
    Answer keep(Answer a) {
        bodies_.push_back(a.body);
        return a;
    }
    std::string raw_setting(const std::string& key) {
        auto conn = store::get_conn();
        SQLite::Statement q(conn, "SELECT value FROM settings WHERE key = ?");
        q.bind(1, key);
        return q.executeStep() ? q.getColumn(0).getString() : "(absent)";
    }
    Record stripe_body() {
        return Record{{"enabled", true},
                      {"public_config", Record{{"account_id", "acct_9"}}},
                      {"secret_config", Record{{"api_key", STRIPE_KEY}, {"webhook_secret", WEBHOOK_SECRET}}}};
    }

private:
    std::vector<std::string> bodies_;
};

TEST_F(SettingsHttp, SettingsPayloadOnItsThreePaths) {
    ASSERT_EQ(post_json_("/api/settings", Record{{"anthropic_api_key", SETTING_SECRET}}).status, 200);
    ASSERT_EQ(post_json_("/api/integrations/stripe", stripe_body()).status, 200);
    Record first;
    for (const char* path : {"/api/settings", "/api/setup/settings", "/api/profile", "/api/settings/"}) {
        auto a = get_(path);
        ASSERT_EQ(a.status, 200) << path;
        Record body = a.json();
        EXPECT_EQ(body["ok"], true) << path;
        EXPECT_EQ(body["public_settings"]["secrets"]["anthropic_api_key"]["configured"], true) << path;
        EXPECT_EQ(body["integrations"][0]["secrets"]["api_key"]["masked_value"], "****4242") << path;
        EXPECT_EQ(body["provider_definitions"].size(), 51u) << path;
        if (first.is_null()) first = body;
        EXPECT_EQ(body, first) << path;
    }
    // The index page's boot script carries the public settings only.
    auto index = get_("/");
    EXPECT_EQ(index.status, 200);
}

TEST_F(SettingsHttp, SavingSettings) {
    Record payload = Record::object();
    payload["business_name"] = "Kiln & Co";
    payload["sales_tax_rate"] = "7.5%";
    payload["stripe_api_key"] = "sk_liv****4242";
    payload["anthropic_api_key"] = SETTING_SECRET;
    payload["setup_complete"] = "0";
    payload["user_profile"] = "Landlord";
    auto a = post_json_("/api/settings", payload);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json(), (Record{{"ok", true},
                                {"saved", {"business_name", "sales_tax_rate", "anthropic_api_key", "user_profile"}},
                                {"skipped", {"stripe_api_key", "setup_complete"}}}));
    EXPECT_EQ(raw_setting("sales_tax_rate"), "7.5");
    EXPECT_EQ(raw_setting("user_profile"), "landlord");
    EXPECT_TRUE(base::is_encrypted(raw_setting("anthropic_api_key")));
    EXPECT_EQ(get_("/api/settings").json()["profile"]["user_profile"], "landlord");

    struct Case {
        const char* what;
        std::string body;
        std::string error;
    };
    const Case cases[] = {
        {"array", R"([{"business_name":"X"}])", "Expected settings payload to be a dict."},
        {"number", "5", "Expected settings payload to be a dict."},
        {"text", R"("business_name")", "Expected settings payload to be a dict."},
        {"null", "null", "Expected settings payload to be a dict."},
        {"blank key after a good one", R"({"business_name":"Changed","  ":"x"})", "Setting key is required."},
        {"empty key", R"({"":"x","business_name":"Changed"})", "Setting key is required."},
    };
    for (const auto& c : cases) {
        auto bad = post_("/api/settings", c.body);
        EXPECT_EQ(bad.status, 400) << c.what;
        EXPECT_EQ(bad.json()["error"], c.error) << c.what;
    }
    auto malformed = post_("/api/settings", "{not json");
    EXPECT_EQ(malformed.status, 400);
    EXPECT_THAT(malformed.json()["error"].get<std::string>(), HasSubstr("Invalid JSON"));
    EXPECT_EQ(raw_setting("business_name"), "Kiln & Co") << "refused saves change nothing";
    EXPECT_EQ(post_("/api/settings", "").json(),
              (Record{{"ok", true}, {"saved", Record::array()}, {"skipped", Record::array()}}));
}

TEST_F(SettingsHttp, SettingValuesOfEveryJsonType) {
    struct Case {
        const char* key;
        Record value;
        std::string stored;
    };
    const Case cases[] = {
        {"sales_tax_rate", 20, "20.0"},
        {"state_tax_rate", 6.25, "6.25"},
        {"local_tax_rate", nullptr, "0.0"},
        {"enable_bom", true, "1"},
        {"enable_bom", 1, "1"},
        {"enable_receipts", 1.0, "1"},
        {"enable_bom", "yes", "1"},
        {"enable_bom", "1.0", "0"},
        {"enable_bom", 2, "0"},
        {"enable_bom", nullptr, "0"},
        {"enable_jobs", true, "True"},  // not a module switch of the settings screen
        {"show_advanced_accounting", false, "False"},
        {"backup_retention", 30, "30"},
        {"custom_ratio", 0.5, "0.5"},
        {"default_payment_method", nullptr, ""},
        {"user_profile", nullptr, "business"},
        {"creative_type", nullptr, ""},
        {"ein", 123456789, "123456789"},
    };
    for (const auto& c : cases) {
        auto a = post_json_("/api/settings", Record{{c.key, c.value}});
        ASSERT_EQ(a.status, 200) << c.key << " = " << c.value.dump();
        EXPECT_EQ(a.json()["saved"], (Record{c.key})) << c.key << " = " << c.value.dump();
        EXPECT_EQ(raw_setting(c.key), c.stored) << c.key << " = " << c.value.dump();
    }
    // A secret sent as null keeps the stored one.
    ASSERT_EQ(post_json_("/api/settings", Record{{"anthropic_api_key", SETTING_SECRET}}).status, 200);
    const std::string envelope = raw_setting("anthropic_api_key");
    EXPECT_EQ(post_json_("/api/settings", Record{{"anthropic_api_key", nullptr}}).json()["skipped"],
              (Record{"anthropic_api_key"}));
    EXPECT_EQ(raw_setting("anthropic_api_key"), envelope);
}

TEST_F(SettingsHttp, RefusedValuesKeepTheStoredOnes) {
    ASSERT_EQ(post_json_("/api/settings", Record{{"business_name", "Kiln & Co"}, {"sales_tax_rate", "6.25"}}).status,
              200);
    const size_t snapshots = snapshot_count();
    struct Case {
        Record body;
        std::string error;
    };
    const Case cases[] = {
        {Record{{"sales_tax_rate", 25}}, "Sales tax rate must be between 0 and 20 percent."},
        {Record{{"sales_tax_rate", "seven"}}, "Sales tax rate must be a number. You can type 6.25 or 6.25%."},
        {Record{{"business_name", "Changed"}, {"local_tax_rate", "-2%"}},
         "Local tax rate must be between 0 and 20 percent."},
        {Record{{"sales_tax_rate", "7"}, {"business_name", ""}}, "Business name is required."},
        {Record{{"business_name", nullptr}}, "Business name is required."},
    };
    for (const auto& c : cases) {
        auto a = post_json_("/api/settings", c.body);
        EXPECT_EQ(a.status, 400) << c.body.dump();
        EXPECT_EQ(a.json(), (Record{{"error", c.error}})) << c.body.dump();
        EXPECT_EQ(raw_setting("business_name"), "Kiln & Co") << c.body.dump();
        EXPECT_EQ(raw_setting("sales_tax_rate"), "6.25") << c.body.dump();
        EXPECT_EQ(raw_setting("local_tax_rate"), "0.0") << c.body.dump();
    }
    EXPECT_EQ(snapshot_count(), snapshots) << "a refused save takes no snapshot";
}

TEST_F(SettingsHttp, KeyLoadingFailureIsA400) {
    setenv("PELLIX_SECRET_KEY", "bad", 1);
    base::forget_cached_key();
    auto a = post_json_("/api/settings", Record{{"business_name", "Nope"}, {"stripe_api_key", "sk_live_zzzzzzzzzz"}});
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.json()["error"], "PELLIX_SECRET_KEY is not valid base64.");
    EXPECT_EQ(raw_setting("business_name"), "(absent)");
    auto b = post_json_("/api/integrations/stripe", stripe_body());
    EXPECT_EQ(b.status, 400);
    EXPECT_EQ(b.json()["error"], "PELLIX_SECRET_KEY is not valid base64.");
    EXPECT_EQ(get_("/api/integrations/stripe").status, 404);
}

TEST_F(SettingsHttp, IntegrationsRegistry) {
    auto categories = get_("/api/integrations/categories");
    ASSERT_EQ(categories.status, 200);
    EXPECT_EQ(categories.json()["ok"], true);
    EXPECT_EQ(categories.json()["categories"].size(), 13u);
    auto providers = get_("/api/integrations/providers");
    ASSERT_EQ(providers.status, 200);
    EXPECT_EQ(providers.json()["providers"].size(), 51u);
    EXPECT_EQ(get_("/api/integrations").json(), (Record{{"ok", true}, {"integrations", Record::array()}}));

    // Capitals in the body's provider; the record comes back without secrets.
    Record body = stripe_body();
    body["provider"] = "STRIPE";
    auto saved = post_json_("/api/integrations", body);
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(saved.json()["provider"], "stripe");
    EXPECT_EQ(saved.json()["status"], "configured");
    EXPECT_FALSE(saved.json().contains("secret_config"));
    EXPECT_EQ(saved.json()["secrets"]["webhook_secret"]["masked_value"], "****t_77");

    // The path's provider wins over the body's; masked secrets keep the stored ones.
    auto masked =
        post_json_("/api/integrations/Stripe", Record{{"provider", "plaid"},
                                                      {"secret_config", Record{{"api_key", "sk_liv****4242"}}},
                                                      {"public_config", "{\"account_id\":\"acct_10\"}"}});
    ASSERT_EQ(masked.status, 200) << masked.body;
    EXPECT_EQ(masked.json()["provider"], "stripe");
    EXPECT_EQ(masked.json()["status"], "not_configured");
    EXPECT_EQ(masked.json()["enabled"], true);
    EXPECT_EQ(masked.json()["public_config"]["account_id"], "acct_10");
    EXPECT_EQ(masked.json()["secrets"]["api_key"]["masked_value"], "****4242");
    EXPECT_EQ(get_("/api/integrations/plaid").status, 404);

    auto read = get_("/api/integrations/stripe");
    ASSERT_EQ(read.status, 200);
    EXPECT_EQ(read.json(), masked.json());

    // No provider in the body: "other"; an undefined provider reads "other".
    ASSERT_EQ(post_json_("/api/integrations", Record{{"notes", "mine"}}).json()["provider"], "other");
    EXPECT_EQ(get_("/api/integrations/some-tool").json()["notes"], "mine");
    ASSERT_EQ(post_json_("/api/integrations/teller", Record::object()).status, 200);

    auto banking = get_("/api/integrations?category=BANKING%20").json()["integrations"];
    ASSERT_EQ(banking.size(), 1u);
    EXPECT_EQ(banking[0]["provider"], "teller");
    EXPECT_EQ(get_("/api/integrations").json()["integrations"].size(), 3u);

    auto bad_status = post_json_("/api/integrations/stripe", Record{{"status", "live"}, {"notes", "changed"}});
    EXPECT_EQ(bad_status.status, 400);
    EXPECT_EQ(bad_status.json()["error"],
              "status must be one of: configured, disabled, enabled, error, needs_attention, not_configured");
    EXPECT_EQ(get_("/api/integrations/stripe").json()["notes"], nullptr);

    auto not_object = post_("/api/integrations/stripe", "[1]");
    EXPECT_EQ(not_object.status, 400);
    EXPECT_EQ(post_("/api/integrations", "{oops").status, 400);
}

TEST_F(SettingsHttp, IntegrationBodiesAreDecoded) {
    ASSERT_EQ(post_json_("/api/integrations/stripe", stripe_body()).status, 200);
    struct Step {
        const char* what;
        Record body;
        Record expected;  // members of the answer
    };
    const Step steps[] = {
        {"members that are not objects count as none",
         {{"public_config", "[1,2]"}, {"secret_config", "not json"}, {"enabled", "yes"}},
         {{"public_config", {{"account_id", "acct_9"}}}, {"enabled", true}, {"status", "configured"}}},
        {"objects as JSON text; a null secret keeps the stored one",
         {{"public_config", R"({"statement_name":"SHOP"})"},
          {"secret_config", R"({"api_key":null,"webhook_secret":"whsec_replaced_1234"})"},
          {"status", " Needs Attention "}},
         {{"public_config", {{"account_id", "acct_9"}, {"statement_name", "SHOP"}}},
          {"status", "needs_attention"},
          {"enabled", true}}},
        {"switch words and text forms of nullable members",
         {{"enabled", "no"}, {"notes", 5}, {"last_error", true}, {"status", nullptr}},
         {{"enabled", false}, {"notes", "5"}, {"last_error", "True"}, {"status", "not_configured"}}},
        {"null clears a nullable member; blank names keep theirs",
         {{"notes", nullptr}, {"display_name", "  "}, {"category", nullptr}},
         {{"notes", nullptr}, {"last_error", "True"}, {"display_name", "Stripe"}, {"category", "payments"}}},
    };
    for (const auto& step : steps) {
        auto a = post_json_("/api/integrations/stripe", step.body);
        ASSERT_EQ(a.status, 200) << step.what << ": " << a.body;
        const Record answer = a.json();
        for (const auto& [key, value] : step.expected.items())
            EXPECT_EQ(answer[key], value) << step.what << ": " << key;
    }
    auto conn = store::get_conn();
    auto stored = settings::get_integration(conn, "stripe", true);
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["secret_config"], (Record{{"api_key", STRIPE_KEY}, {"webhook_secret", "whsec_replaced_1234"}}));

    // A provider that is not text is no provider: "other".
    EXPECT_EQ(post_json_("/api/integrations", Record{{"provider", 42}}).json()["provider"], "other");

    // Refused bodies write nothing, not even a snapshot.
    const std::size_t snapshots = snapshot_count();
    struct Refusal {
        const char* what;
        std::string body;
        std::string error;
    };
    const Refusal refusals[] = {
        {"unknown status", R"({"status":"live","notes":"changed"})",
         "status must be one of: configured, disabled, enabled, error, needs_attention, not_configured"},
        {"status that is not text", R"({"status":true})",
         "status must be one of: configured, disabled, enabled, error, needs_attention, not_configured"},
        {"array", "[1]", "Invalid JSON"},
        {"malformed", "{oops", "Invalid JSON"},
    };
    for (const auto& r : refusals) {
        auto a = post_("/api/integrations/stripe", r.body);
        EXPECT_EQ(a.status, 400) << r.what;
        EXPECT_EQ(a.json(), (Record{{"error", r.error}})) << r.what;
    }
    EXPECT_EQ(snapshot_count(), snapshots);
    EXPECT_EQ(get_("/api/integrations/stripe").json()["notes"], nullptr);
}

TEST_F(SettingsHttp, NotFoundAndDelete) {
    auto missing = get_("/api/integrations/Shopify");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json(), (Record{{"error", "Integration Shopify not found"}}));
    auto decoded = get_("/api/integrations/Shop%20Pay");
    EXPECT_EQ(decoded.status, 404);
    EXPECT_EQ(decoded.json()["error"], "Integration Shop Pay not found");

    auto not_there = post_("/api/integrations/delete/Stripe", "");
    EXPECT_EQ(not_there.status, 400);
    EXPECT_EQ(not_there.json()["error"], "Integration stripe not found.");

    ASSERT_EQ(post_json_("/api/integrations/stripe", stripe_body()).status, 200);
    auto deleted = post_("/api/integrations/delete/stripe", "");
    ASSERT_EQ(deleted.status, 200);
    EXPECT_EQ(deleted.json(),
              (Record{{"ok", true}, {"deleted", true}, {"provider", "stripe"}, {"display_name", "Stripe"}}));
    EXPECT_EQ(get_("/api/integrations/stripe").status, 404);
    EXPECT_EQ(get_("/api/integrations").json()["integrations"].size(), 0u) << "delete did not upsert a provider";
}

TEST_F(SettingsHttp, RouteOrder) {
    // The fixed paths are not read as providers, even with a row for "other".
    ASSERT_EQ(post_json_("/api/integrations/other", Record{{"notes", "catch-all"}}).status, 200);
    EXPECT_TRUE(get_("/api/integrations/categories").json().contains("categories"));
    EXPECT_TRUE(get_("/api/integrations/providers").json().contains("providers"));
    EXPECT_TRUE(get_("/api/integrations").json().contains("integrations"));
    EXPECT_EQ(get_("/api/integrations/categories/").json()["ok"], true);
    ASSERT_EQ(post_("/api/integrations/delete/other", "").status, 200);
    EXPECT_EQ(get_("/api/integrations/other").status, 404);
}

}  // namespace
}  // namespace pellix::testing
