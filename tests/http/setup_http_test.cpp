// First-run setup through the real server: validation, what is saved, the
// chart and deadlines it seeds, and the redirect before and after.

#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/crypto.h"
#include "settings/setup.h"
#include "store/db.h"
#include "support/db_checks.h"
#include "support/live_server.h"

namespace pellix::testing {
namespace {

class Setup : public LiveServer {
protected:
    void SetUp() override {
        LiveServer::SetUp();
        auto options = default_options();
        options.setup_redirect = settings::setup_redirect;
        restart(options);
    }
    static Record business() {
        return Record{{"user_profile", "business"}, {"business_name", "Fern & Moss"}, {"business_type", "maker"},
                      {"creative_type", "maker"},   {"business_state", "OR"},         {"sales_tax_rate", "6.25%"},
                      {"bank_name", "Chase"}};
    }
    std::optional<std::string> setting(const std::string& key) {
        auto conn = store::get_conn();
        return store::get_setting(conn, key);
    }
    std::string raw_setting(const std::string& key) {
        auto conn = store::get_conn();
        SQLite::Statement q(conn, "SELECT value FROM settings WHERE key = ?");
        q.bind(1, key);
        return q.executeStep() ? q.getColumn(0).getString() : "<absent>";
    }
    std::int64_t count(const std::string& sql) {
        auto conn = store::get_conn();
        return conn.execAndGet(sql).getInt64();
    }
};

TEST_F(Setup, InvalidPayloadsAreRefusedAndSaveNothing) {
    auto with = [](Record base, const std::string& key, Record value) {
        if (value.is_null())
            base.erase(key);
        else
            base[key] = value;
        return base;
    };
    Record contractor = {{"user_profile", "contractor"}, {"business_name", "Bolt Electric"}, {"bank_name", "Chase"}};
    Record landlord = {{"user_profile", "landlord"}, {"business_state", "TX"}, {"bank_name", "Chase"}};
    struct Case {
        Record payload;
        std::string error;
    };
    const Case cases[] = {
        {with(business(), "user_profile", "shop"), "Choose business, contractor, or landlord mode."},
        {with(business(), "business_name", "  "), "Business name is required."},
        {with(business(), "business_state", nullptr), "State is required."},
        {with(business(), "sales_tax_rate", 0), "Sales tax rate is required."},
        {with(business(), "bank_name", false), "Bank name is required."},
        {contractor, "State is required."},
        {with(contractor, "user_profile", "personal"), "State is required."},
        {landlord, "Your name is required."},
        {with(business(), "business_type", ""), "Business type is required."},
        {with(business(), "creative_type", "Maker"), "Choose a valid creative/business type."},
        {with(business(), "bank_type", "brokerage"), "Choose a valid bank account type."},
        {with(business(), "sales_tax_rate", "25"), "Sales tax rate must be between 0 and 20 percent."},
        {with(business(), "sales_tax_rate", "abc"), "Sales tax rate must be a number. You can type 6.25 or 6.25%."},
        {with(business(), "state_tax_rate", "-1"), "State tax rate must be between 0 and 20 percent."},
        {with(business(), "local_tax_rate", "1.2.3"), "Local tax rate must be a number. You can type 6.25 or 6.25%."},
        {with(business(), "features", "inventory, wands, Bom"), "Unknown feature selected: Bom, wands"},
        {with(business(), "features", true), "features must be text."},
        // The first failure in the fixed order is the one answered.
        {with(with(business(), "bank_type", "brokerage"), "sales_tax_rate", "abc"),
         "Choose a valid bank account type."},
        {with(with(business(), "business_type", ""), "bank_name", ""), "Bank name is required."},
        {with(business(), "features", Record::array({"bom"})), "features must be text."},
        {with(business(), "features", 0), "features must be text."},
        {with(business(), "features", Record{{"bom", true}}), "features must be text."},
    };
    for (const auto& c : cases) {
        auto a = post_json("/api/setup", c.payload);
        EXPECT_EQ(a.status, 400) << c.payload.dump();
        EXPECT_EQ(a.json(), (Record{{"ok", false}, {"error", c.error}})) << c.payload.dump();
    }
    auto bad = post("/api/setup", "{\"user_profile\": ");
    EXPECT_EQ(bad.json(), (Record{{"ok", false}, {"error", "Invalid JSON payload."}}));
    EXPECT_EQ(post("/api/setup", "[]").status, 400);
    EXPECT_FALSE(store::is_setup_complete());
    EXPECT_EQ(raw_setting("business_name"), "<absent>");
}

TEST_F(Setup, KeyLoadingFailureIsARefusalAndSavesNothing) {
    setenv("PELLIX_SECRET_KEY", "bad", 1);
    base::forget_cached_key();
    Record p = business();
    p["stripe_api_key"] = "sk_live_1234567890";
    auto a = post_json("/api/setup", p);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.json(), (Record{{"ok", false}, {"error", "PELLIX_SECRET_KEY is not valid base64."}}));
    EXPECT_FALSE(store::is_setup_complete());
    EXPECT_EQ(raw_setting("business_name"), "<absent>");
    EXPECT_EQ(raw_setting("stripe_api_key"), "<absent>");
}

TEST_F(Setup, RedirectBeforeSetupAndNotAfter) {
    struct Case {
        std::string path;
        int status;
    };
    const Case before[] = {{"/", 302},       {"/api/orders", 302},     {"/api/accounts", 302},
                           {"/mobile", 302}, {"/static/app.css", 200}, {"/api/health", 200},
                           {"/setup", 200}};
    for (const auto& c : before) {
        auto a = get(c.path);
        EXPECT_EQ(a.status, c.status) << c.path;
        if (c.status == 302) {
            EXPECT_EQ(a.header("Location"), "/setup") << c.path;
        }
    }
    EXPECT_EQ(post_json("/api/journal", Record::object()).status, 302);

    auto done = post_json("/api/setup", business());
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_EQ(done.json(), (Record{{"ok", true}, {"message", "Setup complete. Redirecting..."}}));
    EXPECT_EQ(get("/").status, 200);
    EXPECT_EQ(get("/api/accounts").status, 200);
    EXPECT_EQ(get("/setup").status, 200);
}

TEST_F(Setup, BusinessProfileIsSaved) {
    Record p = business();
    p.erase("business_state");
    p["state"] = "or";
    p["features"] = "inventory, bom,deadlines";
    p["entity_type"] = "llc";
    p["stripe_api_key"] = "sk_live_1234567890";
    p["ignored_member"] = "x";
    // Answers of other JSON types are read as text; false and 0 are not given.
    p["ein"] = " 12-3456789 ";
    p["default_labor_rate"] = 85.5;
    p["collect_sales_tax"] = true;
    p["collect_use_tax"] = false;
    p["fiscal_year_start"] = 0;
    p["license_number"] = nullptr;
    p["processors"] = Record::array({"stripe"});
    ASSERT_EQ(post_json("/api/setup", p).status, 200);

    struct Expect {
        const char* key;
        const char* value;
    };
    const Expect expected[] = {
        {"user_profile", "business"},
        {"sales_tax_rate", "6.25"},
        {"state_tax_rate", "0.0"},
        {"local_tax_rate", "0.0"},
        {"business_state", "OR"},
        {"state", "OR"},
        {"tax_home_state", "OR"},
        {"default_tax_state", "OR"},
        {"enable_inventory", "1"},
        {"enable_bom", "1"},
        {"enable_materials", "1"},
        {"enable_receipts", "0"},
        {"enable_shipments", "0"},
        {"enable_deadlines", "1"},
        {"enable_jobs", "0"},
        {"enable_personal_budgeting", "0"},
        {"bank_account_label", "Chase Checking"},
        {"setup_complete", "1"},
        {"business_type", "maker"},
        {"entity_type", "llc"},
        {"creator_profile_type", "maker"},
        {"stripe_api_key", "sk_live_1234567890"},
        {"ein", "12-3456789"},
        {"default_labor_rate", "85.5"},
        {"collect_sales_tax", "True"},
        {"processors", R"(["stripe"])"},
    };
    for (const auto& e : expected) EXPECT_EQ(setting(e.key), e.value) << e.key;
    for (const char* key : {"ignored_member", "collect_use_tax", "fiscal_year_start", "license_number"})
        EXPECT_EQ(raw_setting(key), "<absent>") << key;
    EXPECT_EQ(snapshot_count(), 0u) << "setup takes no snapshot";
    EXPECT_EQ(raw_setting("stripe_api_key").rfind("PXSEC1:", 0), 0u) << "credentials are stored encrypted";
    EXPECT_GT(count("SELECT COUNT(*) FROM compliance_deadlines"), 0);

    // Posting again overwrites what the new object carries.
    p["sales_tax_rate"] = "7";
    ASSERT_EQ(post_json("/api/setup", p).status, 200);
    EXPECT_EQ(setting("sales_tax_rate"), "7.0");
}

TEST_F(Setup, ContractorAndLandlordProfiles) {
    Record contractor = {{"user_profile", "personal"}, {"business_name", "Bolt Electric"},
                         {"business_state", "wa"},     {"bank_name", "Chase"},
                         {"bank_type", "both"},        {"features", "inventory,shipments"}};
    ASSERT_EQ(post_json("/api/setup", contractor).status, 200);
    EXPECT_EQ(setting("user_profile"), "contractor");
    EXPECT_EQ(setting("enable_inventory"), "0");
    EXPECT_EQ(setting("enable_shipments"), "0");
    EXPECT_EQ(setting("enable_receipts"), "1");
    EXPECT_EQ(setting("enable_jobs"), "1");
    EXPECT_EQ(setting("bank_account_label"), "Chase Both");
    EXPECT_EQ(count("SELECT COUNT(*) FROM accounts WHERE name = 'Income:Materials & Parts Billed'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM compliance_deadlines"), 0) << "deadlines were not chosen";

    Record landlord = {{"user_profile", "landlord"},
                       {"owner_name", "Rosa Diaz"},
                       {"business_state", "TX"},
                       {"bank_name", "Ally"},
                       {"features", "deadlines"}};
    ASSERT_EQ(post_json("/api/setup", landlord).status, 200);
    EXPECT_EQ(setting("business_name"), "Rosa Diaz Rentals");
    EXPECT_EQ(count("SELECT COUNT(*) FROM accounts WHERE name = 'Income:Rental Income'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM compliance_deadlines"), 0) << "landlords get no seeded deadlines";
}

TEST(SetupRates, ParseAndFormat) {
    struct Case {
        const char* text;
        std::optional<double> parsed;
        const char* stored;
    };
    const Case cases[] = {
        {"6.25%", 6.25, "6.25"},
        {"7", 7, "7.0"},
        {"7 percent", 7, "7.0"},
        {"1,5", 15, "15.0"},
        {"8.875 Percentage", 8.875, "8.875"},
        {"0.123456", 0.123456, "0.1235"},
        {"25", 25, "20.0"},
        {"-0", -0.0, "0.0"},
        {"", std::nullopt, "0.0"},
        {"%", std::nullopt, "0.0"},
        {"abc", std::nullopt, "0.0"},
        {"0x10", std::nullopt, "0.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settings::_parse_rate_value(c.text), c.parsed) << c.text;
        EXPECT_EQ(settings::_normalize_rate_value(settings::_parse_rate_value(c.text)), c.stored) << c.text;
    }
}

}  // namespace
}  // namespace pellix::testing
