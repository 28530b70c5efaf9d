// First-run setup's operation on a real database: the profile rule, a
// failure while saving, and the tax facts it starts.

#include "settings/setup.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "base/errors.h"
#include "store/db.h"
#include "support/temp_data.h"

namespace pellix::settings {
namespace {

// setup_profile is expected to trim the text and ignore case. Blank text falls back to Business,
// both spellings of "personal" map to Contractor, and any text outside the known profiles gives no
// profile rather than a default.
TEST(SetupProfile, PersonalIsAContractor) {
    using store::Profile;
    // Each pair is the raw text and the profile it must give; nullopt means setup_profile has to
    // refuse that text.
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
    // The text is printed in quotes on failure so that the blank and padded cases can be told
    // apart in the output.
    for (const auto& [text, profile] : cases) EXPECT_EQ(setup_profile(text), profile) << "'" << text << "'";
}

// Runs against a database that initialize_db has already prepared, so the default settings rows
// exist before each test. The readers below query the tables directly rather than going through
// the settings functions under test.
class SetupSave : public testing::InitializedDb {
protected:
    // A complete contractor answer set. The state is given in lower case on purpose: the later
    // checks expect it stored as "WA", so save_setup upper-cases it.
    static SetupAnswers contractor() {
        return {.user_profile = "contractor",
                .business_name = "Bolt Electric",
                .business_state = "wa",
                .bank_name = "Chase",
                .features = "deadlines",
                .stripe_api_key = "sk_live_1234567890"};
    }
    // Returns "(absent)" when the key has no row, which keeps a missing setting distinct from one
    // stored as an empty string.
    std::string raw(const std::string& key) {
        auto conn = store::get_conn();
        SQLite::Statement q(conn, "SELECT value FROM settings WHERE key = ?");
        q.bind(1, key);
        return q.executeStep() ? q.getColumn(0).getString() : "(absent)";
    }
    // Runs a single-value query on a fresh connection and returns its first column as an integer.
    std::int64_t count(const std::string& sql) {
        auto conn = store::get_conn();
        return conn.execAndGet(sql).getInt64();
    }
};

// The failure is raised by the insert of the setup_complete row, yet every other answer, the tax
// profile, the deadlines and the contractor chart must vanish too. So save_setup has to make all
// of its writes in one transaction and roll that transaction back as a whole.
TEST_F(SetupSave, AFailureWhileSavingKeepsNothing) {
    {
        // The inner block releases the connection that creates the trigger before save_setup runs
        // on its own connection.
        auto conn = store::get_conn();
        // The BEFORE INSERT trigger aborts only the insert whose key is setup_complete, and SQLite
        // reports the RAISE text as the error message. Inserts of every other key still go through
        // until the abort unwinds them.
        conn.exec(
            "CREATE TRIGGER refuse_setup BEFORE INSERT ON settings WHEN NEW.key = 'setup_complete' "
            "BEGIN SELECT RAISE(ABORT, 'the disk is full'); END");
    }
    auto conn = store::get_conn();
    try {
        save_setup(conn, contractor());
        FAIL() << "setup went through";
    } catch (const base::Failure& e) {
        // save_setup wraps the SQLite error in a base::Failure of kind Internal. Its body carries
        // ok=false and the driver message behind a "Database error: " prefix.
        EXPECT_EQ(e.kind(), base::FailureKind::Internal);
        EXPECT_EQ(e.body(), (Record{{"ok", false}, {"error", "Database error: the disk is full"}}));
    }
    // Checks that the failed save did not leave the connection inside an open transaction.
    EXPECT_FALSE(store::in_transaction(conn));
    EXPECT_EQ(raw("business_name"), "(absent)");
    EXPECT_EQ(raw("stripe_api_key"), "(absent)");
    // The profile still holds the initial "business" default rather than "contractor", so the
    // profile change was undone along with the rest.
    EXPECT_EQ(raw("user_profile"), "business");
    EXPECT_EQ(raw("enable_jobs"), "(absent)");
    EXPECT_EQ(count("SELECT COUNT(*) FROM compliance_deadlines"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM compliance_profiles"), 0);
    // This account belongs to the contractor chart, which the profile hook seeds; its absence
    // shows that the seeding was rolled back with the setting.
    EXPECT_EQ(count("SELECT COUNT(*) FROM accounts WHERE name = 'Income:Materials & Parts Billed'"), 0);
    EXPECT_FALSE(store::is_setup_complete());

    // Once the trigger is dropped, the same answers saved on the same connection succeed, so the
    // failed attempt left nothing behind that blocks a retry.
    conn.exec("DROP TRIGGER refuse_setup");
    EXPECT_EQ(save_setup(conn, contractor())["ok"], true);
    EXPECT_EQ(raw("business_state"), "WA");
    EXPECT_GT(count("SELECT COUNT(*) FROM compliance_deadlines"), 0);
    // Exactly one tax profile is created, with the state upper-cased from the "wa" answer.
    EXPECT_EQ(count("SELECT COUNT(*) FROM compliance_profiles WHERE tax_home_state = 'WA'"), 1);
    EXPECT_TRUE(store::is_setup_complete());
}

// The tax facts start from the answers: entity type and state, the business
// and owner names.
TEST_F(SetupSave, SeedsTheTaxFactsFromTheAnswers) {
    // One row per scenario: the answers given, and the values expected in the single
    // compliance_profiles row that setup then holds.
    struct Case {
        const char* what;
        SetupAnswers answers;
        const char* entity_type;
        const char* business_name;  // null: none stored
        // Expected owner name; nullptr means the column must be NULL.
        const char* owner_name;
        const char* state;
    };
    // Traces of the rules: a known business_type such as single_member_llc is kept as is.
    // "Multi-Member LLC" given as entity_type becomes multi_member_llc. With no type at all the
    // entity is sole_proprietor, and a type outside the list becomes "other". A landlord with no
    // business name gets the owner's name followed by " Rentals". The state may come under either
    // business_state or state and is upper-cased.
    const Case cases[] = {
        {"business, entity from the business type",
         {.user_profile = "business",
          .business_name = "Juniper Ceramics",
          .owner_name = "June Park",
          .business_type = "single_member_llc",
          .business_state = "wa",
          .sales_tax_rate = "0",
          .bank_name = "First Harbor"},
         "single_member_llc",
         "Juniper Ceramics",
         "June Park",
         "WA"},
        {"contractor, entity sent as entity_type, state under another key",
         {.user_profile = "contractor",
          .business_name = "Bolt Electric",
          .entity_type = "Multi-Member LLC",
          .state = "tx",
          .bank_name = "Chase"},
         "multi_member_llc",
         "Bolt Electric",
         nullptr,
         "TX"},
        {"landlord without business type or name",
         {.user_profile = "landlord", .owner_name = "Ruth Adler", .business_state = "OR", .bank_name = "Cascade"},
         "sole_proprietor",
         "Ruth Adler Rentals",
         "Ruth Adler",
         "OR"},
        {"a business type outside the entity types",
         {.user_profile = "business",
          .business_name = "Odd Shop",
          .business_type = "partnership",
          .business_state = "NY",
          .sales_tax_rate = "8.875",
          .bank_name = "Empire"},
         "other",
         "Odd Shop",
         nullptr,
         "NY"},
    };
    // Each case first empties compliance_profiles, because setup leaves an existing profile alone
    // (see KeepsTaxFactsThatExist) and would otherwise skip seeding after the first case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            auto conn = store::get_conn();
            conn.exec("DELETE FROM compliance_profiles");
            EXPECT_EQ(save_setup(conn, c.answers)["ok"], true);
        }
        auto conn = store::get_conn();
        // ASSERT stops the case here, so the row is never read when the count is wrong.
        ASSERT_EQ(count("SELECT COUNT(*) FROM compliance_profiles"), 1);
        SQLite::Statement q(conn,
                            "SELECT entity_type, business_name, owner_name, tax_home_state, filing_state, is_active "
                            "FROM compliance_profiles");
        ASSERT_TRUE(q.executeStep());
        // Maps SQL NULL to "(null)", so a nullptr expectation can be compared as text.
        auto text = [&](int column) {
            return q.getColumn(column).isNull() ? "(null)" : q.getColumn(column).getString();
        };
        EXPECT_EQ(text(0), c.entity_type);
        EXPECT_EQ(text(1), c.business_name ? c.business_name : "(null)");
        EXPECT_EQ(text(2), c.owner_name ? c.owner_name : "(null)");
        // Both tax_home_state and filing_state are expected to carry the same upper-cased state.
        EXPECT_EQ(text(3), c.state);
        EXPECT_EQ(text(4), c.state);
        // A profile started by setup is active.
        EXPECT_EQ(q.getColumn(5).getInt(), 1);
    }
}

// Setup may be posted again: the tax facts the owner already has stay as they
// are, and no second profile appears.
TEST_F(SetupSave, KeepsTaxFactsThatExist) {
    {
        // The existing profile is inactive and differs from the answers in entity, name and state.
        // Setup must still keep it as it is, so any existing row is enough to stop the seeding.
        auto conn = store::get_conn();
        conn.exec(
            "INSERT INTO compliance_profiles (entity_type, business_name, tax_home_state, is_active, created_at, "
            "updated_at) VALUES ('other', 'Kept', 'CA', 0, '2026-01-01T00:00:00', '2026-01-01T00:00:00')");
        EXPECT_EQ(save_setup(conn, contractor())["ok"], true);
    }
    // Still a single row: no second profile was added next to the kept one.
    EXPECT_EQ(count("SELECT COUNT(*) FROM compliance_profiles"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM compliance_profiles WHERE business_name = 'Kept' AND "
                    "tax_home_state = 'CA' AND entity_type = 'other'"),
              1);
}

}  // namespace
}  // namespace pellix::settings
