/*
 * Tests account suggestions for staged rows. Suggester first tries remembered vendor rules, taking
 * the row's own source before rules for any source. It then tries the current profile's keyword
 * rules, then a fallback account chosen by the amount's sign. It returns nothing when no step
 * names an active account. The profile and the suggest-mode setting decide which of these steps
 * run. Label cleaning and confidence naming are checked as plain helpers.
 */
#include "imports/suggestions.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/dates.h"
#include "imports/import_support.h"
#include "support/db_checks.h"
#include "support/temp_data.h"

namespace pellix::imports {
namespace {

using pellix::testing::account_id;

TEST(ImportSuggestions, CleanAccountLabelAndConfidence) {
    // Only the first segment is removed, and only for the prefixes tested here, so
    // "Assets:Bank:Checking" keeps "Bank:Checking" and an Equity name is kept whole.
    EXPECT_EQ(_clean_account_label("Expenses:Vehicle & Fuel"), "Vehicle & Fuel");
    EXPECT_EQ(_clean_account_label("COGS:Job Materials & Parts"), "Job Materials & Parts");
    EXPECT_EQ(_clean_account_label("Personal:Groceries"), "Groceries");
    EXPECT_EQ(_clean_account_label("Assets:Bank:Checking"), "Bank:Checking");
    EXPECT_EQ(_clean_account_label("Equity:Owner Draws"), "Equity:Owner Draws");
    EXPECT_EQ(confidence_named("high"), Confidence::High);
    EXPECT_EQ(confidence_named("medium"), Confidence::Medium);
    EXPECT_EQ(confidence_named("low"), Confidence::Low);
    // An unknown or empty name maps to Medium rather than failing.
    EXPECT_EQ(confidence_named("sure"), Confidence::Medium);
    EXPECT_EQ(confidence_named(""), Confidence::Medium);
    EXPECT_LT(Confidence::Low, Confidence::Medium);
    EXPECT_LT(Confidence::Medium, Confidence::High);
    // text_of and confidence_named must round-trip for each level.
    for (Confidence c : {Confidence::Low, Confidence::Medium, Confidence::High})
        EXPECT_EQ(confidence_named(text_of(c)), c) << text_of(c);
}

class Suggestions : public fixtures::ImportDb {
protected:
    // A new Suggester is built on the fixture's connection for each lookup.
    std::optional<Suggestion> suggest(const std::string& source, const std::string& description, std::int64_t cents) {
        return Suggester(conn()).suggest(source, description, cents);
    }
};

TEST_F(Suggestions, KeywordSuggestionsForContractors) {
    set_profile("contractor");
    struct Case {
        const char* description;
        std::int64_t cents;
        const char* label;  // nullptr: no suggestion
        SuggestionReason reason;
        Confidence confidence;
    };
    using enum SuggestionReason;
    static const Case cases[] = {
        {"SHELL OIL 1234", -4000, "Vehicle & Fuel", Keyword, Confidence::Medium},
        {"Home Depot Rental", -9000, "Job Materials & Parts", Keyword, Confidence::Medium},  // rule order decides
        {"United Rentals", -9000, "Equipment & Tool Rental", Keyword, Confidence::Medium},
        {"Mobile Deposit", 50000, "Services & Commissions", Keyword, Confidence::Medium},
        {"BP", -3000, "Uncategorized", Fallback, Confidence::Low},  // "bp " needs its blank
        {"bp station", -3000, "Vehicle & Fuel", Keyword, Confidence::Medium},
        {"Interest earned", 12, "Other Income", Fallback, Confidence::Low},
        {"Zelle from Sam", 10000, "Services & Commissions", Keyword, Confidence::Medium},
        {"Mystery", -100, "Uncategorized", Fallback, Confidence::Low},
        {"Shell", 0, nullptr, Keyword, Confidence::Medium},
    };
    for (const auto& c : cases) {
        const auto s = suggest("Bank", c.description, c.cents);
        if (!c.label) {
            EXPECT_FALSE(s.has_value()) << c.description;
            continue;
        }
        ASSERT_TRUE(s.has_value()) << c.description;
        EXPECT_EQ(s->label, c.label) << c.description;
        EXPECT_EQ(s->reason, c.reason) << c.description;
        EXPECT_EQ(s->confidence, c.confidence) << c.description;
        EXPECT_FALSE(s->vendor_key.has_value()) << c.description;
    }
    // The label is the cleaned account name, while account_id refers to the full account name.
    EXPECT_EQ(suggest("Bank", "Home Depot", -100)->account_id, account_id("COGS:Job Materials & Parts"));

    // A rule whose account is archived is passed over; the search goes on.
    exec("UPDATE accounts SET is_active = 0 WHERE name = 'COGS:Job Materials & Parts'");
    EXPECT_EQ(suggest("Bank", "Home Depot Rental", -9000)->label, "Equipment & Tool Rental");
    // With the fallback account archived, an unmatched row gets no suggestion at all.
    exec("UPDATE accounts SET is_active = 0 WHERE name = 'Expenses:Uncategorized'");
    EXPECT_FALSE(suggest("Bank", "Mystery", -100).has_value());
}

TEST_F(Suggestions, ProfilesAndTheSettingDecideWhoGetsSuggestions) {
    // "auto": a seller or landlord gets none; "always": remembered vendors
    // only, never a keyword guess or the fallback.
    for (const char* profile : {"business", "landlord"}) {
        set_profile(profile);
        exec("DELETE FROM vendor_memory_rules");
        set_suggest_mode(conn(), "auto");
        EXPECT_FALSE(suggest("Bank", "SHELL OIL", -100).has_value()) << profile;
        // Both texts reduce to the same vendor key, so the second call counts a second use and the
        // detail reads "posted 2 times".
        remember("Bank", "SHELL OIL", account_id("Expenses:Bank Fees"));
        remember("Bank", "SHELL OIL 5678", account_id("Expenses:Bank Fees"));
        EXPECT_FALSE(suggest("Bank", "SHELL OIL", -100).has_value()) << profile;
        EXPECT_FALSE(Suggester(conn()).enabled()) << profile;

        // The capitalised "Always" is accepted.
        set_suggest_mode(conn(), "Always");
        EXPECT_TRUE(Suggester(conn()).enabled()) << profile;
        const auto s = suggest("Bank", "SHELL OIL", -100);
        ASSERT_TRUE(s.has_value()) << profile;
        EXPECT_EQ(s->reason, SuggestionReason::Remembered) << profile;
        EXPECT_EQ(suggestion_detail(*s), "posted 2 times to Bank Fees") << profile;
        EXPECT_FALSE(suggest("Bank", "Home Depot", -100).has_value()) << profile << ": no keyword guess";
        EXPECT_FALSE(suggest("Bank", "Mystery", -100).has_value()) << profile << ": no fallback";
    }
    // The setting changes nothing for the profiles that have suggestions.
    set_suggest_mode(conn(), "auto");
    set_profile("personal");
    // The personal chart is not seeded here; the personal labels name no account.
    EXPECT_FALSE(suggest("Bank", "Netflix", -1599).has_value());
    // The personal profile uses remembered vendors under "auto".
    EXPECT_EQ(suggest("Bank", "SHELL OIL", -100)->reason, SuggestionReason::Remembered);
    set_profile("contractor");
    EXPECT_EQ(suggest("Bank", "Mystery", -100)->reason, SuggestionReason::Fallback);

    EXPECT_EQ(pellix::testing::validation_error_of([&] { set_suggest_mode(conn(), "sometimes"); }),
              "Choose auto or always.");
    // At this point the profile is contractor, for which the mode is reported as auto and cannot
    // be switched.
    EXPECT_EQ(suggest_mode_record(conn()), (Record{{"ok", true}, {"mode", "auto"}, {"switchable", false}}));
}

TEST_F(Suggestions, RememberedVendorsComeFirst) {
    set_profile("contractor");
    const auto fees = account_id("Expenses:Bank Fees");
    const auto fuel = account_id("Expenses:Vehicle & Fuel");
    const auto office = account_id("Expenses:Office Supplies");
    base::set_fixed_clock("2024-01-01T10:00:00");
    remember("Chase", "POS SHELL OIL 1234", fees);
    // The key drops the leading "POS" and the trailing number and is lowercased, so "SHELL OIL
    // #99" matches a rule learned from "POS SHELL OIL 1234".
    EXPECT_EQ(suggest("Chase", "SHELL OIL #99", -100), (Suggestion{.account_id = fees,
                                                                   .label = "Bank Fees",
                                                                   .reason = SuggestionReason::Remembered,
                                                                   .confidence = Confidence::High,
                                                                   .vendor_key = "shell oil",
                                                                   .uses = 1}));
    EXPECT_EQ(suggest("Amex", "SHELL OIL", -100)->reason, SuggestionReason::Keyword)
        << "another source's rule does not apply";

    // An empty source remembers a rule that applies to any source.
    remember("", "Shell Oil", office);  // any source
    EXPECT_EQ(suggest("Amex", "SHELL OIL", -100)->account_id, office);
    EXPECT_EQ(suggest("Chase", "SHELL OIL", -100)->account_id, fees) << "the source's own rule before the general one";
    EXPECT_EQ(suggest("", "SHELL OIL", -100)->account_id, office);

    // Reinforcing: label and account replaced, usage counted, created_at kept.
    base::set_fixed_clock("2024-02-01T10:00:00");
    // The same source and key update the existing rule in place instead of adding one.
    remember("Chase", "SHELL OIL 5678", fuel);
    {
        SQLite::Statement q(conn(),
                            "SELECT vendor_label, expense_account_id, usage_count, created_at, updated_at, "
                            "last_used_at, is_active FROM vendor_memory_rules WHERE source = 'Chase'");
        ASSERT_TRUE(q.executeStep());
        EXPECT_EQ(q.getColumn(0).getString(), "SHELL OIL 5678");
        EXPECT_EQ(q.getColumn(1).getInt64(), fuel);
        EXPECT_EQ(q.getColumn(2).getInt64(), 2);
        EXPECT_EQ(q.getColumn(3).getString(), "2024-01-01T10:00:00");
        EXPECT_EQ(q.getColumn(4).getString(), "2024-02-01T10:00:00");
        EXPECT_EQ(q.getColumn(5).getString(), "2024-02-01T10:00:00");
        EXPECT_FALSE(q.executeStep()) << "one rule per source and key";
    }
    EXPECT_EQ(suggest("Chase", "SHELL OIL", -100)->account_id, fuel);

    // The source's own rule wins even when the general one is used more.
    exec("DELETE FROM vendor_memory_rules");
    // The general '*' rule has 9 uses, the Chase rule 1 and the Amex rule 20, so usage does not
    // decide between sources.
    exec(
        "INSERT INTO vendor_memory_rules (source, vendor_key, vendor_label, expense_account_id, usage_count, "
        "created_at, updated_at, last_used_at) VALUES "
        "('*', 'acme', 'a', " +
        std::to_string(fees) +
        ", 9, 'x', 'x', '2024-05-01'),"
        "('Chase', 'acme', 'a', " +
        std::to_string(fuel) +
        ", 1, 'x', 'x', '2024-01-01'),"
        "('Amex', 'acme', 'a', " +
        std::to_string(office) + ", 20, 'x', 'x', '2024-06-01')");
    EXPECT_EQ(suggest("Chase", "ACME", -1)->account_id, fuel);
    // A source with no rule of its own gets the general rule, never another source's rule.
    EXPECT_EQ(suggest("Visa Card", "ACME", -1)->account_id, fees);

    // A rule that is inactive or whose account is gone drops out.
    exec("UPDATE vendor_memory_rules SET is_active = 0 WHERE vendor_key = 'acme'");
    // With the vendor rule inactive, lookup falls through to the fallback, since no keyword
    // matches.
    EXPECT_EQ(suggest("Chase", "ACME", -1)->reason, SuggestionReason::Fallback);
    exec("UPDATE vendor_memory_rules SET is_active = 1, expense_account_id = NULL WHERE vendor_key = 'acme'");
    EXPECT_EQ(suggest("Chase", "ACME", -1)->reason, SuggestionReason::Fallback);

    remember("Chase", "1234 #", fees);  // no vendor text: nothing is remembered
    // A call with no account remembers nothing.
    remember("Chase", "Somebody", std::nullopt);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM vendor_memory_rules WHERE vendor_key IN ('', 'somebody')"), 0);
}

}  // namespace
}  // namespace pellix::imports
