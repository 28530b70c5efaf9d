#pragma once
// Money in integer cents: reading amounts, rounding, and their text forms.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/decimal.h"
#include "base/record.h"

namespace pellix::base {

// Decimal amount (JSON number or numeric text) to cents, rounding half away
// from zero to two places. Throws ValidationError naming the text when it is
// not a number. Empty text or null is 0.
std::int64_t money_to_cents(const Record& value);
std::int64_t money_to_cents(std::string_view text);
// Cents of a decimal text (optional sign, digits with at most one point, an
// optional exponent; surrounding blanks ignored), an exact half cent rounded
// away from zero or to the even cent. nullopt when the text is not such a
// number or the cents have more than `max_digits` digits.
std::optional<std::int64_t> decimal_text_to_cents(std::string_view text, Rounding rounding, size_t max_digits = 18);
// Cents as a two-place money number (12.5 for 1250).
double cents_to_money(std::int64_t cents);
// Nearest whole number, an exact half going to the even neighbour.
std::int64_t round_half_even(double value);

// `value` rounded to `places` decimal places, halves away from zero: for
// quantities and dollar figures stored as real numbers.
double round_places(double value, int places);
// The shortest decimal text of an amount with at least one digit after the
// point: 1250 -> "12.5", 10000 -> "100.0", -5 -> "-0.05". Used for CSV cells.
std::string money_text(std::int64_t cents);

}  // namespace pellix::base
