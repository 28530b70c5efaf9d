#pragma once
// The cells of a bank file: amounts and dates as banks and platforms write
// them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellix::imports {

// Signed cents of an amount cell: "$", "£", "€", thousands commas and blanks
// ignored; parentheses and the word "DR" make it negative, the word "CR"
// positive (CR wins); half a cent rounds to the even cent. 0 when the rest
// is not a decimal number or beyond 10^15 cents.
std::int64_t _parse_amount_cents(std::string_view text);

// The ISO date of a date cell in one of the bank formats, tried in order:
// year-month-day, month/day/year (four or two digits), day/month/year,
// month-day-year, "March 7, 2024", "Mar 7, 2024", "7 Mar 2024",
// "07-Mar-2024", "20240307". nullopt when none fits the whole trimmed text
// or the date is not a real one.
std::optional<std::string> _parse_date(std::string_view text);

}  // namespace pellix::imports
