#pragma once
// Exact reading of decimal text, shared by money and the input readers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellix::base {

// Exact decimal value of a numeric text: digits without the point, and the
// power of ten to apply. Accepts an optional sign, digits with at most one
// point, and an optional exponent.
struct Decimal {
    bool negative = false;
    std::string digits;  // without leading zeros; empty means 0
    int exponent = 0;
};
std::optional<Decimal> parse_decimal(std::string_view text);

enum class Rounding { HalfUp, HalfEven };

// Value x 10^shift rounded to a whole number; nullopt when it has more than
// `max_digits` digits.
std::optional<std::int64_t> scaled_round(const Decimal& d, int shift, Rounding rounding, size_t max_digits);

}  // namespace pellix::base
