// First-run setup's operation on a real database: the profile rule and a
// failure while saving.

#include "settings/setup.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "base/errors.h"
#include "store/db.h"
#include "support/temp_data.h"

namespace pellix::settings {
namespace {

TEST(SetupProfile, PersonalIsAContractor) {
    using store::Profile;
    const std::pair<std::string, std::optional<Profile>> cases[] = {
        {"", Profile::Business},
        {"   ", Profile::Business},
        {"business", Profile::Business},
        {" Contractor ", Profile::Contractor},
        {"LANDLORD", Profile::Landlord},
        {"personal", Profile::Contractor},  // the settings screen shows it as business instead
        {"Personal", Profile::Contractor},
        // must fail
        {"shop", std::nullopt},
        {"land-lord", std::nullopt},
        {"True", std::nullopt},
    };
    for (const auto& [text, profile] : cases) EXPECT_EQ(setup_profile(text), profile) << "'" << text << "'";
}

class SetupSave : public testing::InitializedDb {
protected:
    static SetupAnswers contractor() {
        return {.user_profile = "contractor",
                .business_name = "Bolt Electric",
                .business_state = "wa",
                .bank_name = "Chase",
                .features = "deadlines",
                .stripe_api_key = "sk_live_1234567890"};
    }
    std::string raw(const std::string& key) {
        auto conn = store::get_conn();
        SQLite::Statement q(conn, "SELECT value FROM settings WHERE key = ?");
        q.bind(1, key);
        return q.executeStep() ? q.getColumn(0).getString() : "(absent)";
    }
    std::int64_t count(const std::string& sql) {
        auto conn = store::get_conn();
        return conn.execAndGet(sql).getInt64();
    }
};

TEST_F(SetupSave, AFailureWhileSavingKeepsNothing) {
    {
        auto conn = store::get_conn();
        conn.exec(
            "CREATE TRIGGER refuse_setup BEFORE INSERT ON settings WHEN NEW.key = 'setup_complete' "
            "BEGIN SELECT RAISE(ABORT, 'the disk is full'); END");
    }
    auto conn = store::get_conn();
    try {
        save_setup(conn, contractor());
        FAIL() << "setup went through";
    } catch (const base::Failure& e) {
        EXPECT_EQ(e.kind(), base::FailureKind::Internal);
        EXPECT_EQ(e.body(), (Record{{"ok", false}, {"error", "Database error: the disk is full"}}));
    }
    EXPECT_FALSE(store::in_transaction(conn));
    EXPECT_EQ(raw("business_name"), "(absent)");
    EXPECT_EQ(raw("stripe_api_key"), "(absent)");
    EXPECT_EQ(raw("user_profile"), "business");
    EXPECT_EQ(raw("enable_jobs"), "(absent)");
    EXPECT_EQ(count("SELECT COUNT(*) FROM compliance_deadlines"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM accounts WHERE name = 'Income:Materials & Parts Billed'"), 0);
    EXPECT_FALSE(store::is_setup_complete());

    conn.exec("DROP TRIGGER refuse_setup");
    EXPECT_EQ(save_setup(conn, contractor())["ok"], true);
    EXPECT_EQ(raw("business_state"), "WA");
    EXPECT_GT(count("SELECT COUNT(*) FROM compliance_deadlines"), 0);
    EXPECT_TRUE(store::is_setup_complete());
}

}  // namespace
}  // namespace pellix::settings
