/*
 * Tests the shared helpers in base: money parsing and printing in integer cents, whole-number and
 * date parsing, a fixed clock, text normalisers, the CSV writer and the JSON nesting guard. Most
 * tests are tables of input, expected value and expected error. Inputs written as JSON text go
 * through json() into a Record, so one case can give a number, a string or null.
 * validation_error_of runs a lambda and returns the validation message, empty when nothing was
 * thrown, so the cases that expect NO_ERROR then also compare the value.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/csv_writer.h"
#include "base/dates.h"
#include "base/errors.h"
#include "base/input.h"
#include "base/money.h"
#include "base/record.h"
#include "base/text.h"
#include "support/temp_data.h"

namespace pellix::base {
namespace {

// Compared by value with the std::string that validation_error_of returns. An empty message means
// the call threw no validation error.
constexpr const char* NO_ERROR = "";
using testing::validation_error_of;

// Each case string is JSON, so R"("12")" gives the string 12 and "12" gives the number 12. The
// helpers under test treat the two differently in several places.
Record json(const char* text) { return Record::parse(text); }

// Inputs are JSON texts, so a case can give a number, a text or null.
TEST(UtilMoney, MoneyToCentsRoundsHalfAwayFromZero) {
    struct Case {
        const char* input;
        std::int64_t cents;
        const char* error;
    };
    // Rounding follows the decimal text. 12.345 rounds up to 1235 cents, -0.005 rounds away from
    // zero to -1 cent, and 0.0005, a twentieth of a cent, gives 0. Empty text, blank text and null
    // count as zero. Grouping commas, currency signs, NaN and infinity are refused. The last
    // passing case is the largest amount accepted; one more digit before the point is refused as
    // too large, and 1e30 is reported in its printed number form.
    static const Case cases[] = {
        {R"("12.345")", 1235, NO_ERROR},
        {"12.345", 1235, NO_ERROR},
        {R"("12.344")", 1234, NO_ERROR},
        {R"("-0.005")", -1, NO_ERROR},
        {"-0.005", -1, NO_ERROR},
        {R"("-0.004")", 0, NO_ERROR},
        {R"("0.995")", 100, NO_ERROR},
        {"1.005", 101, NO_ERROR},  // the double nearest 1.005 lies below it; the text people wrote counts
        {"2.675", 268, NO_ERROR},
        {R"("1e2")", 10000, NO_ERROR},
        {R"("1E-2")", 1, NO_ERROR},
        {"1e2", 10000, NO_ERROR},
        {R"("  7.5 ")", 750, NO_ERROR},
        {R"("+3")", 300, NO_ERROR},
        {R"(".5")", 50, NO_ERROR},
        {R"("0.0005")", 0, NO_ERROR},
        {"12", 1200, NO_ERROR},
        {"-40", -4000, NO_ERROR},
        {R"("")", 0, NO_ERROR},
        {R"("   ")", 0, NO_ERROR},
        {"null", 0, NO_ERROR},
        {R"("9999999999999999.99")", 999999999999999999, NO_ERROR},
        // must fail
        {R"("abc")", 0, "'abc' is not a valid amount."},
        {R"("1,000")", 0, "'1,000' is not a valid amount."},
        {R"("$5")", 0, "'$5' is not a valid amount."},
        {R"("1.2.3")", 0, "'1.2.3' is not a valid amount."},
        {R"("--1")", 0, "'--1' is not a valid amount."},
        {R"("1e")", 0, "'1e' is not a valid amount."},
        {R"("nan")", 0, "'nan' is not a valid amount."},
        {R"("inf")", 0, "'inf' is not a valid amount."},
        {R"("1 2")", 0, "'1 2' is not a valid amount."},
        {R"(".")", 0, "'.' is not a valid amount."},
        {"true", 0, "'true' is not a valid amount."},
        {"[1]", 0, "'[1]' is not a valid amount."},
        {R"("99999999999999999.99")", 0, "Amount is too large: 99999999999999999.99"},
        {"1e30", 0, "Amount is too large: 1e+30"},
    };
    for (const Case& c : cases) {
        std::int64_t got = 0;
        // got is assigned only when money_to_cents returns, so it is compared only in the cases
        // that expect no error.
        const std::string error = validation_error_of([&] { got = money_to_cents(json(c.input)); });
        EXPECT_EQ(error, c.error) << c.input;
        if (error == NO_ERROR) {
            EXPECT_EQ(got, c.cents) << c.input;
        }
    }
}

// cents_to_money gives the number JSON prints as people write money.
TEST(UtilMoney, CentsToMoneyAndMoneyText) {
    struct Case {
        std::int64_t input;
        const char* json_number;
        const char* text;
    };
    // cents_to_money gives a double that JSON prints with at least one decimal, so 10000 cents
    // dumps as 100.0. money_text prints the same text for ordinary amounts. At the int64 limits
    // the double loses digits (9.223372036854776e+16), while money_text still prints every cent
    // exactly.
    static const Case cases[] = {
        {1250, "12.5", "12.5"},
        {10000, "100.0", "100.0"},
        {-5, "-0.05", "-0.05"},
        {0, "0.0", "0.0"},
        {1, "0.01", "0.01"},
        {10, "0.1", "0.1"},
        {99, "0.99", "0.99"},
        {-100, "-1.0", "-1.0"},
        {123456789, "1234567.89", "1234567.89"},
        {std::numeric_limits<std::int64_t>::max(), "9.223372036854776e+16", "92233720368547758.07"},
        {std::numeric_limits<std::int64_t>::min(), "-9.223372036854776e+16", "-92233720368547758.08"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Record(cents_to_money(c.input)).dump(), c.json_number) << c.input;
        EXPECT_EQ(money_text(c.input), c.text) << c.input;
    }
}

TEST(UtilMoney, RoundHalfEven) {
    struct Case {
        double input;
        std::int64_t expected;
    };
    // Exact halves go to the even neighbour: 1012.5 to 1012, 1013.5 to 1014, and -2.5 to -2.
    // Values just off the half, such as 2.5001 and -2.5001, round to the nearest whole number. The
    // product 10.125 * 100 is expected to land on 1012 like 1012.5.
    static const Case cases[] = {
        {1012.5, 1012}, {1013.5, 1014},   {10.125 * 100, 1012}, {0.5, 0},    {1.5, 2},      {2.5, 2},       {-2.5, -2},
        {-3.5, -4},     {-1012.5, -1012}, {2.4999, 2},          {2.5001, 3}, {-2.5001, -3}, {1234.0, 1234}, {0.0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(round_half_even(c.input), c.expected) << c.input;
}

// whole_number truncates JSON numbers toward zero (3.9 to 3, -3.9 to -3). A string, though, must
// be an integer, so "12.5", "1e3" and a lone sign fail. Values out of range, such as a
// twenty-digit string or 1e300, also fail, as do arrays and objects. The field name, qty here,
// appears in the message.
TEST(UtilNumbers, WholeNumber) {
    struct Case {
        const char* input;
        std::int64_t expected;
        const char* error;
    };
    // empty_value is 7 throughout, so an empty input is told apart from 0.
    static const Case cases[] = {
        {"5", 5, NO_ERROR},
        {"-5", -5, NO_ERROR},
        {R"("12")", 12, NO_ERROR},
        {R"(" -3 ")", -3, NO_ERROR},
        {R"("+4")", 4, NO_ERROR},
        {"3.9", 3, NO_ERROR},
        {"-3.9", -3, NO_ERROR},
        {"null", 7, NO_ERROR},
        {R"("")", 7, NO_ERROR},
        {R"("  ")", 7, NO_ERROR},
        {"0", 0, NO_ERROR},
        // must fail
        {R"("12.5")", 0, "qty must be a whole number."},
        {R"("abc")", 0, "qty must be a whole number."},
        {R"("1e3")", 0, "qty must be a whole number."},
        {R"("+")", 0, "qty must be a whole number."},
        {R"("99999999999999999999")", 0, "qty must be a whole number."},
        {"1e300", 0, "qty must be a whole number."},
        {"[1]", 0, "qty must be a whole number."},
        {R"({"a": 1})", 0, "qty must be a whole number."},
    };
    for (const Case& c : cases) {
        std::int64_t got = 0;
        // The second argument names the field in the error text; the third is the value returned
        // for null or blank input.
        const std::string error = validation_error_of([&] { got = whole_number(json(c.input), "qty", 7); });
        EXPECT_EQ(error, c.error) << c.input;
        if (error == NO_ERROR) {
            EXPECT_EQ(got, c.expected) << c.input;
        }
    }
}

TEST(UtilNumbers, ParseWholeNumber) {
    struct Case {
        const char* input;
        std::optional<std::int64_t> expected;
    };
    // Unlike whole_number, parse_whole_number takes raw text and returns nullopt instead of
    // throwing. It trims blanks and allows a sign and leading zeros ("007" gives 7). It refuses a
    // decimal point even in 4.0, as well as exponents, hex, a sign separated from its digits,
    // trailing letters and values past the int64 range.
    static const Case cases[] = {
        {"42", 42},
        {" -7 ", -7},
        {"+5", 5},
        {"007", 7},
        {"0", 0},
        {"999999999999999999", 999999999999999999},
        // must fail
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"4.0", std::nullopt},
        {"1e3", std::nullopt},
        {"- 5", std::nullopt},
        {"12a", std::nullopt},
        {"-", std::nullopt},
        {"0x10", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_whole_number(c.input), c.expected) << '"' << c.input << '"';
}

// Pins the clock so today() and now_iso() give repeatable values. TearDown resets it to nullopt so
// the fixed time does not carry into other tests.
class UtilDates : public ::testing::Test {
protected:
    void SetUp() override { set_fixed_clock("2031-07-08T09:10:11"); }
    void TearDown() override { set_fixed_clock(std::nullopt); }
};

TEST_F(UtilDates, DateOnly) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // The cases show that date_only keeps the first ten characters of a longer text, returns
    // today's date for empty input, and returns shorter text unchanged without checking it.
    static const Case cases[] = {
        {"2024-03-05T10:11:12", "2024-03-05"},
        {"2024-03-05", "2024-03-05"},
        {"2024-03-05 23:59", "2024-03-05"},
        {"", "2031-07-08"},
        {"2024-3-5", "2024-3-5"},  // short text is kept whole; no other check
    };
    for (const Case& c : cases) EXPECT_EQ(date_only(c.input), c.expected) << '"' << c.input << '"';
    EXPECT_EQ(today(), "2031-07-08");
    EXPECT_EQ(now_iso(), "2031-07-08T09:10:11");
}

TEST(UtilDateCheck, IsIsoDate) {
    struct Case {
        const char* input;
        bool expected;
    };
    // Only an exact YYYY-MM-DD that names a real calendar day passes. Leap years follow the
    // Gregorian rule: 2000 has a February 29 and 1900 does not. Single-digit fields, other
    // separators, a time part, leading blanks and letters are all refused.
    static const Case cases[] = {
        {"2024-02-29", true},
        {"2000-02-29", true},
        {"2024-12-31", true},
        {"2024-01-01", true},
        // must fail
        {"2023-02-29", false},
        {"1900-02-29", false},
        {"2024-04-31", false},
        {"2024-13-01", false},
        {"2024-00-10", false},
        {"2024-01-00", false},
        {"2024-1-01", false},
        {"2024-01-1", false},
        {"2024/01/01", false},
        {"2024-01-01T00:00:00", false},
        {" 2024-01-01", false},
        {"2024-01-0a", false},
        {"abcd-ef-gh", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_iso_date(c.input), c.expected) << '"' << c.input << '"';
}

TEST(UtilDateCheck, DayNumbers) {
    struct Case {
        const char* date;
        std::optional<std::int64_t> day;  // nullopt: not a date
    };
    // Days count from 1970-01-01 as day 0, with negative numbers before it. 2024-02-29 is 19782
    // and 2024-03-01 is 19783, so the leap day is counted. Each valid date is also converted back
    // by date_of_day_number and must give the same text.
    static const Case cases[] = {
        {"1970-01-01", 0},
        {"1970-01-02", 1},
        {"1969-12-31", -1},
        {"2000-02-29", 11016},
        {"2024-03-01", 19783},
        {"2024-02-29", 19782},  // the day before, across a leap day
        {"0001-01-01", -719162},
        {"9999-12-31", 2932896},
        // must fail
        {"2023-02-29", std::nullopt},
        {"2024-3-1", std::nullopt},
        {"2024-03-01T10:00:00", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(day_number(c.date), c.day) << c.date;
        if (c.day) {
            EXPECT_EQ(date_of_day_number(*c.day), c.date) << *c.day;
        }
    }
    // Every day of a leap year and the next round-trips, one apart.
    std::int64_t first = *day_number("2024-01-01");
    // 731 days cover all of leap year 2024 (366) and 2025 (365). Offset 365 is therefore the last
    // day of 2024 and offset 366 the first day of 2025.
    for (std::int64_t d = first; d < first + 731; ++d) EXPECT_EQ(day_number(date_of_day_number(d)), d) << d;
    EXPECT_EQ(date_of_day_number(first + 365), "2024-12-31");
    EXPECT_EQ(date_of_day_number(first + 366), "2025-01-01");
}

TEST(UtilNormalisers, Boolish) {
    struct Case {
        const char* input;
        int expected;
    };
    // Only JSON true, the number 1 and the exact strings "1", "true", "True", "on" and "yes" give
    // 1. Other numbers, other spellings or casings, padded text, null and arrays give 0.
    static const Case cases[] = {
        {"true", 1},     {"1", 1},        {R"("1")", 1},  {R"("true")", 1},  {R"("True")", 1},
        {R"("on")", 1},  {R"("yes")", 1}, {"false", 0},   {"0", 0},          {"2", 0},
        {"null", 0},     {R"("")", 0},    {R"("0")", 0},  {R"("false")", 0}, {R"("TRUE")", 0},
        {R"("Yes")", 0}, {R"("y")", 0},   {R"(" 1")", 0}, {"[1]", 0},        {R"("off")", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(boolish(json(c.input)), c.expected) << c.input;
}

TEST(UtilNormalisers, NormalizeVendorKey) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // Keys are lowercase ASCII words. Every other character acts as a separator. Listed noise
    // words, matched only as whole words, and numbers of two or more digits are dropped, and runs
    // of separators collapse to one blank. The result is cut at 80 characters with no trailing
    // blank: 79 c's plus " d" is 81 characters, the cut leaves a final blank, and that blank is
    // trimmed to give 79 c's.
    const Case cases[] = {
        {"POS DEBIT CARD PURCHASE 1234 STARBUCKS #5678", "starbucks"},
        {"AT&T Mobile Payment", "at&t"},
        {"Home Depot #0456 Atlanta", "home depot atlanta"},
        {"ACH WEB ID 99 Gusto Payroll REF 12345", "gusto payroll"},
        {"7-Eleven 3", "7 eleven 3"},  // a single digit stays
        {"Visa*Adobe.com/bill", "adobe com bill"},
        {"Online Transfer to SAV ...1234", "transfer to sav"},
        {"identity idle", "identity idle"},  // noise words only as whole words
        {"AMAZON.COM*Mktp US", "amazon com mktp us"},
        {"  --Shell  Oil #123-- ", "shell oil"},
        {"Joe's Pizza", "joe s pizza"},
        {"Joe\u2019s Pizza", "joe s pizza"},  // typographic apostrophe
        {"ACME \u2014 Store", "acme store"},  // em dash
        {"snake_case_name", "snake case name"},
        {"Tab\there", "tab here"},
        // Only ASCII letters make words: stored keys stay comparable.
        {"Caf\u00e9 Ol\u00e9", "caf ol"},
        {"Caf\u00e9\u00a0Bleu", "caf bleu"},
        {"\u041c\u0418\u0420 42", ""},
        {"", ""},
        {"   ", ""},
        {"!!!", ""},
        {"1234 5678", ""},
        {std::string(130, 'A'), std::string(80, 'a')},
        {"  " + std::string(85, 'b'), std::string(80, 'b')},
        {std::string(79, 'c') + " d", std::string(79, 'c')},  // no blank left at the cut
    };
    for (const Case& c : cases) EXPECT_EQ(normalize_vendor_key(c.input), c.expected) << c.input;
}

TEST(UtilText, UpperTouchesOnlyAsciiLetters) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // Only the bytes a to z change, so the bytes of multi-byte UTF-8 characters stay as they are.
    // The characters next to the letter ranges (@, [, ` and {) are boundary checks.
    const Case cases[] = {
        {"ca", "CA"},
        {" tx ", " TX "},
        {"Ny-2_z", "NY-2_Z"},
        {"AZaz@[`{", "AZAZ@[`{"},
        {"", ""},
        {"caf\u00e9 \u00df", "CAF\u00e9 \u00df"},  // other bytes stay, so UTF-8 stays whole
    };
    for (const Case& c : cases) EXPECT_EQ(upper(c.input), c.expected) << c.input;
}

TEST(UtilNormalisers, NormalizeChoice) {
    struct Case {
        const char* input;
        const char* expected;
        const char* error;
    };
    // The cases show that the text is trimmed, lowercased and has blanks and hyphens turned into
    // underscores before it is matched against the allowed list. Empty text, blank text and null
    // take the default, which comes back lowercased ("Monthly" gives "monthly"). A non-string such
    // as 5, and text that still holds other characters, are refused with the allowed list in the
    // message.
    static const Case cases[] = {
        {R"("weekly")", "weekly", NO_ERROR},
        {R"("  Weekly ")", "weekly", NO_ERROR},
        {R"("Bi-Weekly")", "bi_weekly", NO_ERROR},
        {R"("per month")", "per_month", NO_ERROR},
        {R"("")", "monthly", NO_ERROR},
        {R"("   ")", "monthly", NO_ERROR},
        {"null", "monthly", NO_ERROR},
        // must fail
        {R"("yearly")", nullptr, "frequency must be one of: weekly, monthly, bi_weekly, per_month"},
        {R"("bi weekly!")", nullptr, "frequency must be one of: weekly, monthly, bi_weekly, per_month"},
        {"5", nullptr, "frequency must be one of: weekly, monthly, bi_weekly, per_month"},
    };
    for (const Case& c : cases) {
        std::string got;
        const std::string error = validation_error_of([&] {
            got = _normalize_choice(json(c.input), {"weekly", "monthly", "bi_weekly", "per_month"}, "Monthly",
                                    "frequency");
        });
        EXPECT_EQ(error, c.error) << c.input;
        // expected is null for the refused cases, where got stays empty.
        if (c.expected) {
            EXPECT_EQ(got, c.expected) << c.input;
        }
    }
}

TEST_F(UtilDates, OptionalTextAndDate) {
    struct Case {
        const char* input;
        std::optional<std::string> text;
        std::optional<std::string> date;
    };
    // Both helpers trim, and both map empty text, blank text and null to nullopt. _optional_date
    // also cuts a date-time down to its date, but passes other text, such as the number 12,
    // through without checking it.
    static const Case cases[] = {
        {R"(" hello ")", "hello", "hello"},
        {R"("2024-05-06T07:08:09")", "2024-05-06T07:08:09", "2024-05-06"},
        {R"("2024-05-06")", "2024-05-06", "2024-05-06"},
        {R"(" 2024-05-06 ")", "2024-05-06", "2024-05-06"},
        {"12", "12", "12"},
        {R"("")", std::nullopt, std::nullopt},
        {R"("   ")", std::nullopt, std::nullopt},
        {"null", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_optional_text(json(c.input)), c.text) << c.input;
        EXPECT_EQ(_optional_date(json(c.input)), c.date) << c.input;
    }
}

TEST(UtilNormalisers, MoneyField) {
    struct Case {
        const char* payload;
        const char* existing;  // nullptr: no existing record
        std::int64_t expected;
        const char* error;
    };
    // The cents key wins over the decimal key when both are sent, and either one wins over the
    // existing record. With neither key sent, the existing record's cents are kept, or 0 if it has
    // none. An empty decimal string counts as 0 instead of falling back. A negative result is
    // refused even when it comes from the existing record. 2.505 rounds half away from zero to
    // 251.
    static const Case cases[] = {
        {R"({"price_cents": 250})", nullptr, 250, NO_ERROR},
        {R"({"price_cents": "250"})", nullptr, 250, NO_ERROR},
        {R"({"price": "2.505"})", nullptr, 251, NO_ERROR},
        {R"({"price": 2.5})", nullptr, 250, NO_ERROR},
        {R"({"price": 2.5, "price_cents": 100})", R"({"price_cents": 75})", 100, NO_ERROR},
        {R"({"price": 2.5})", R"({"price_cents": 75})", 250, NO_ERROR},
        {R"({"price": ""})", R"({"price_cents": 75})", 0, NO_ERROR},
        {R"({})", R"({"price_cents": 75})", 75, NO_ERROR},
        {R"({"other": 1})", nullptr, 0, NO_ERROR},
        {R"({})", R"({"name": "x"})", 0, NO_ERROR},
        // must fail
        {R"({"price_cents": -1})", nullptr, 0, "price cannot be negative."},
        {R"({"price": "-0.01"})", nullptr, 0, "price cannot be negative."},
        {R"({})", R"({"price_cents": -5})", 0, "price cannot be negative."},
        {R"({"price_cents": "12.5"})", nullptr, 0, "price_cents must be a whole number."},
        {R"({"price": "abc"})", nullptr, 0, "'abc' is not a valid amount."},
    };
    for (const Case& c : cases) {
        const Record payload = json(c.payload);
        // existing is left empty when the case has no stored record, and the helper then receives
        // nullptr.
        const std::optional<Record> existing = c.existing ? std::optional<Record>(json(c.existing)) : std::nullopt;
        std::int64_t got = -1;
        const std::string error = validation_error_of(
            [&] { got = _money_field(payload, "price_cents", "price", existing ? &*existing : nullptr); });
        EXPECT_EQ(error, c.error) << c.payload << " / " << (c.existing ? c.existing : "none");
        if (error == NO_ERROR) {
            EXPECT_EQ(got, c.expected) << c.payload << " / " << (c.existing ? c.existing : "none");
        }
    }
}

TEST(UtilNormalisers, RequireNonnegativeInt) {
    struct Case {
        const char* input;
        std::int64_t expected;
        const char* error;
    };
    // Accepts a whole number given as a JSON number or a string, including 3.0 as a number, and
    // treats empty text and null as 0. Fractional values fail the whole-number check. -2.0 passes
    // that check and then fails the sign check, which shows the two messages come from separate
    // checks.
    static const Case cases[] = {
        {"5", 5, NO_ERROR},
        {R"("5")", 5, NO_ERROR},
        {R"(" 7 ")", 7, NO_ERROR},
        {"3.0", 3, NO_ERROR},
        {"0", 0, NO_ERROR},
        {R"("")", 0, NO_ERROR},
        {"null", 0, NO_ERROR},
        // must fail
        {R"("2.5")", 0, "quantity must be a whole number."},
        {"2.5", 0, "quantity must be a whole number."},
        {R"("abc")", 0, "quantity must be a whole number."},
        {"[]", 0, "quantity must be a whole number."},
        {"-1", 0, "quantity cannot be negative."},
        {R"("-3")", 0, "quantity cannot be negative."},
        {"-2.0", 0, "quantity cannot be negative."},
    };
    for (const Case& c : cases) {
        std::int64_t got = -1;
        const std::string error =
            validation_error_of([&] { got = _require_nonnegative_int(json(c.input), "quantity"); });
        EXPECT_EQ(error, c.error) << c.input;
        if (error == NO_ERROR) {
            EXPECT_EQ(got, c.expected) << c.input;
        }
    }
}

TEST(UtilNormalisers, RequireNonnegativeFloat) {
    struct Case {
        const char* input;
        double expected;
        const char* error;
    };
    // Strings are parsed as decimal numbers with exponents, so " 1e2 " gives 100. NaN, infinity, a
    // value that overflows such as 1e999, hex and arrays are refused as invalid numbers. Negative
    // values, given as a number or a string, get the negative message.
    static const Case cases[] = {
        {"2.5", 2.5, NO_ERROR},
        {R"("2.5")", 2.5, NO_ERROR},
        {R"(" 1e2 ")", 100.0, NO_ERROR},
        {"0", 0.0, NO_ERROR},
        {R"("")", 0.0, NO_ERROR},
        {"null", 0.0, NO_ERROR},
        // must fail
        {R"("abc")", 0, "rate must be a valid number."},
        {R"("nan")", 0, "rate must be a valid number."},
        {R"("inf")", 0, "rate must be a valid number."},
        {R"("1e999")", 0, "rate must be a valid number."},
        {R"("0x10")", 0, "rate must be a valid number."},
        {"[1]", 0, "rate must be a valid number."},
        {"-0.5", 0, "rate cannot be negative."},
        {R"("-1")", 0, "rate cannot be negative."},
    };
    for (const Case& c : cases) {
        double got = -1;
        const std::string error = validation_error_of([&] { got = _require_nonnegative_float(json(c.input), "rate"); });
        EXPECT_EQ(error, c.error) << c.input;
        if (error == NO_ERROR) {
            EXPECT_EQ(got, c.expected) << c.input;
        }
    }
}

TEST(UtilCsv, QuotesOnlyWhenNeededAndEndsLinesWithCrLf) {
    struct Case {
        std::vector<std::string> fields;
        const char* line;
    };
    // A field is quoted only when it holds a comma, a double quote, CR or LF, and quotes inside it
    // are doubled. Blanks, semicolons, tabs and single quotes are left bare. Every row ends with
    // CRLF, so a row with one empty field writes only CRLF.
    static const Case cases[] = {
        {{"a", "b", "c"}, "a,b,c\r\n"},
        {{"x,y", "z"}, "\"x,y\",z\r\n"},
        {{"say \"hi\""}, "\"say \"\"hi\"\"\"\r\n"},
        {{"line1\nline2"}, "\"line1\nline2\"\r\n"},
        {{"cr\rhere"}, "\"cr\rhere\"\r\n"},
        {{"crlf\r\n"}, "\"crlf\r\n\"\r\n"},
        {{" padded ", "semi;colon", "tab\there", "'single'"}, " padded ,semi;colon,tab\there,'single'\r\n"},
        {{"", ""}, ",\r\n"},
        {{""}, "\r\n"},
        {{"caf\u00e9", "12.5"}, "caf\u00e9,12.5\r\n"},
    };
    std::string all;
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& f : c.fields) joined += "[" + f + "]";
        CsvWriter one;
        // A fresh writer per case isolates each row's output, so each expected line can be
        // compared exactly before all of them are joined for the multi-row check below.
        one.row(std::span<const std::string>(c.fields));
        EXPECT_EQ(one.str(), c.line) << joined;
        all += c.line;
    }

    // Rows follow one another; the file starts with its first field, not a BOM.
    CsvWriter many;
    for (const Case& c : cases) many.row(std::span<const std::string>(c.fields));
    EXPECT_EQ(many.str(), all);
    CsvWriter listed;
    // row also takes a braced list, and money_text supplies the amount text. take() is expected to
    // return the same accumulated rows that str() shows.
    listed.row({"Date", "Amount"});
    listed.row({"2024-01-02", money_text(1250)});
    EXPECT_EQ(listed.take(), "Date,Amount\r\n2024-01-02,12.5\r\n");
}

TEST(UtilNormalisers, FoldChoice) {
    // fold_choice trims, lowercases ASCII letters and turns each inner blank or hyphen into one
    // underscore. Tabs and newlines at the ends are trimmed like blanks.
    const std::pair<std::string, std::string> cases[] = {
        {"  Needs Attention ", "needs_attention"},
        {"Shop-Pay", "shop_pay"},
        {"a  b--c", "a__b__c"},  // each blank and hyphen, not runs
        {"\tCash App\n", "cash_app"},
        {"already_folded", "already_folded"},
        {"", ""},
        {"   ", ""},
        {"Caf\u00c9 Bleu", "caf\u00c9_bleu"},  // ASCII case only
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(fold_choice(input), expected) << "'" << input << "'";
}

TEST(UtilJson, NestingIsMeasuredOutsideStrings) {
    struct Case {
        const char* text;
        int limit;
        bool deeper;
    };
    // The cases show that nests_deeper_than counts opening brackets and braces outside JSON
    // strings, follows backslash escapes to find where a string ends, and reports whether the
    // depth ever goes past the limit. For example, [[[1]]] reaches depth 3 against a limit of 2,
    // while "]]]][[" only reaches 2.
    const Case cases[] = {
        {"[[1]]", 2, false},
        {"[[[1]]]", 2, true},
        {R"({"a":{"b":[]}})", 3, false},
        {R"({"a":{"b":[{}]}})", 3, true},
        {R"(["[[[[", "{{{{"])", 1, false},  // brackets inside strings do not count
        {R"(["\"[[[[", 1])", 1, false},     // nor after an escaped quote
        {R"(["\\", [[1]]])", 2, true},      // an escaped backslash ends its string
        {"]]]][[", 2, false},               // stray closers do not lower the count below zero
    };
    for (const auto& c : cases) EXPECT_EQ(nests_deeper_than(c.text, c.limit), c.deeper) << c.text;
    // parse_json marks 65 levels of nesting as discarded but accepts 64. Malformed text such as a
    // lone opening brace is reported as discarded in the same way.
    EXPECT_TRUE(parse_json(std::string(65, '[') + std::string(65, ']')).is_discarded());
    EXPECT_EQ(parse_json(std::string(64, '[') + std::string(64, ']')).is_array(), true);
    EXPECT_TRUE(parse_json("{").is_discarded());
}

}  // namespace
}  // namespace pellix::base
