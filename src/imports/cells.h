#pragma once
// The cells of a bank file: amounts and dates as banks and platforms write
// them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellix::imports {

// How a file writes the decimal point of its amounts: "1,234.56" (Point) or
// "1.234,56" (Comma, the way of files separated by semicolons).
enum class DecimalMark { Point, Comma };

// Signed cents of an amount cell: "$", "£", "€" and blanks ignored, and the
// thousands separators of `mark` (commas for Point; for Comma, the dots,
// and the one comma is the decimal point, while a cell without a comma reads
// "1.234" as thousands and "12.50" as a decimal point); parentheses and the
// word "DR" make it negative, the word "CR" positive (CR wins); half a cent
// rounds to the even cent. nullopt when the cell is empty, the rest is not a
// decimal number or it is beyond 10^15 cents.
std::optional<std::int64_t> _read_amount_cents(std::string_view text, DecimalMark mark = DecimalMark::Point);

// _read_amount_cents, with 0 for a cell that holds no amount.
std::int64_t _parse_amount_cents(std::string_view text, DecimalMark mark = DecimalMark::Point);

// The ISO date of a date cell in one of the bank formats, tried in order:
// year-month-day, month/day/year (four or two digits), day/month/year,
// month-day-year, "March 7, 2024", "Mar 7, 2024", "7 Mar 2024",
// "07-Mar-2024", "20240307". nullopt when none fits the whole trimmed text
// or the date is not a real one.
std::optional<std::string> _parse_date(std::string_view text);

}  // namespace pellix::imports
