/*
 * Tests the cell readers that turn bank-file text into cents and ISO dates. _parse_amount_cents
 * returns 0 for anything it cannot read, while _read_amount_cents returns nothing in that case and
 * also takes the file's decimal mark. _parse_date returns a YYYY-MM-DD string or nothing. Each
 * test is a table of inputs checked in one loop, with the input printed on failure.
 */
#include "imports/cells.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace pellix::imports {
namespace {

TEST(ImportCells, AmountCells) {
    struct Case {
        const char* input;
        std::int64_t cents;
    };
    // Half a cent rounds to the even cent: "0.125" is 12.5 cents, giving 12; "0.135" is 13.5,
    // giving 14; "1.015" is 101.5, giving 102; "-0.005" is -0.5, giving 0. "0.0051" is 0.51 cents,
    // which rounds to 1. Parentheses and DR make a value negative, and a separate CR word makes it
    // positive even over "-" or parentheses.
    static const Case cases[] = {
        {"$1,234.56", 123456},
        {"(45.00)", -4500},
        {"45.00 DR", -4500},
        {"-45.00 CR", 4500},
        {"45.00 cr", 4500},
        {"(45.00) CR", 4500},  // CR wins over parentheses
        {"45.00CR", 0},        // not the whole word: not a number
        {"-12.5", -1250},
        {"+7", 700},
        {" 1 234.00 ", 123400},  // blanks are dropped
        {"£12.34", 1234},
        {"€ 5", 500},
        {"1\xC2\xA0"
         "234.00",
         123400},       // no-break space
        {"0.125", 12},  // half a cent to the even cent
        {"0.135", 14},
        {"1.015", 102},
        {"-0.005", 0},
        {"0.0051", 1},
        {"1e2", 10000},
        {".5", 50},
        {"5.", 500},
        {"", 0},
        {"   ", 0},
        {"abc", 0},
        {"12abc", 0},
        {"1.2.3", 0},
        {"()", 0},
        {"$", 0},
        {"-", 0},
        {"1e400", 0},  // beyond any real amount
        {"99999999999999999999", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(_parse_amount_cents(c.input), c.cents) << c.input;
}

TEST(ImportCells, AmountCellsWithDecimalCommas) {
    struct Case {
        const char* input;
        std::optional<std::int64_t> cents;  // nullopt: no amount
    };
    // With a comma mark, a point followed by exactly three digits is a thousands group ("1.234"
    // gives 123400), while "12.50" with no comma still reads the point as decimal. "0,015" is 1.5
    // cents, giving 2.
    static const Case cases[] = {
        {"1.234,56", 123456},
        {"-12,50", -1250},
        {"\xE2\x82\xAC 1.234.567,8", 123456780},
        {"(12,50)", -1250},
        {"12,50 DR", -1250},
        {"0,005", 0},  // half a cent to the even cent
        {"0,015", 2},
        {"12", 1200},
        {"1.234", 123400},  // a whole thousands group
        {"12.345.678", 1234567800},
        {"12.50", 1250},  // no comma: a decimal point
        {"0.125", 12},
        {"1,2,3", std::nullopt},
        {"1.2.3", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(_read_amount_cents(c.input, DecimalMark::Comma), c.cents) << c.input;
    // Files with decimal points read a comma as a thousands separator.
    EXPECT_EQ(_read_amount_cents("1,234", DecimalMark::Point), 123400);
    // The same text "abc" gives nothing here but 0 from _parse_amount_cents, which is how the two
    // readers differ.
    EXPECT_EQ(_read_amount_cents("abc"), std::nullopt);
    EXPECT_EQ(_parse_amount_cents("abc"), 0);
}

TEST(ImportCells, DateCells) {
    struct Case {
        const char* input;
        const char* iso;  // nullptr: unparseable
    };
    // Slash and dash dates are tried month first, and day first only when that fails: 25 cannot be
    // a month, so 25/12 is read as December 25. Two-digit years 69 and up become 19xx, and 68 and
    // below become 20xx.
    static const Case cases[] = {
        {"2024-03-07", "2024-03-07"},
        {"2024-3-7", "2024-03-07"},
        {" 2024-03-07 ", "2024-03-07"},
        {"03/04/2024", "2024-03-04"},  // month first
        {"3/7/2024", "2024-03-07"},
        {"03/07/24", "2024-03-07"},
        {"03/07/69", "1969-03-07"},
        {"03/07/68", "2068-03-07"},
        {"25/12/2024", "2024-12-25"},  // only when month/day fails
        {"03-07-2024", "2024-03-07"},
        {"03-07-24", "2024-03-07"},
        {"March 7, 2024", "2024-03-07"},
        {"march 07, 2024", "2024-03-07"},
        {"Mar 7, 2024", "2024-03-07"},
        {"7 Mar 2024", "2024-03-07"},
        {"07-Mar-2024", "2024-03-07"},
        {"07-MAR-2024", "2024-03-07"},
        {"20240307", "2024-03-07"},
        {"2024-02-29", "2024-02-29"},
        {"2023-02-29", nullptr},
        {"2024-03-04 10:15", nullptr},  // a time of day
        {"2024-03-04T10:15:00", nullptr},
        {"Thu, 7 Mar 2024", nullptr},  // a weekday
        {"13/13/2024", nullptr},
        {"00/10/2024", nullptr},
        {"Sept 7, 2024", nullptr},
        {"March 7 2024", nullptr},
        {"2024/03/07", nullptr},
        {"202403", nullptr},
        {"2024030", nullptr},
        {"", nullptr},
        {"yesterday", nullptr},
    };
    for (const auto& c : cases) {
        auto got = _parse_date(c.input);
        if (c.iso) {
            EXPECT_EQ(got.value_or("<none>"), c.iso) << c.input;
        } else {
            // Prints whatever date was returned when none was expected.
            EXPECT_FALSE(got.has_value()) << c.input << " gave " << got.value_or("");
        }
    }
}

}  // namespace
}  // namespace pellix::imports
