/*
 * Converts amounts between JSON values, decimal text and integer cents. Text goes through
 * parse_decimal and scaled_round, so "1.005" becomes 101 exactly; JSON numbers are first printed
 * back to text, and money_text and cents_to_money give the two-place forms for output.
 */
#include "base/money.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#include "base/errors.h"
#include "base/text.h"

namespace pellix::base {

namespace {

std::string json_number_text(const Record& value) { return value.dump(); }

}  // namespace

std::int64_t money_to_cents(std::string_view text) {
    // Blank text is zero before any parsing, so "" and "  " never raise.
    if (trim(text).empty()) return 0;
    auto d = parse_decimal(text);
    if (!d) throw base::ValidationError(fmt::format("'{}' is not a valid amount.", text));
    // Half up to cents with at most 18 digits, so the result fits int64.
    auto cents = scaled_round(*d, 2, Rounding::HalfUp, 18);
    if (!cents) throw base::ValidationError(fmt::format("Amount is too large: {}", text));
    return *cents;
}

std::optional<std::int64_t> decimal_text_to_cents(std::string_view text, Rounding rounding, size_t max_digits) {
    auto d = parse_decimal(text);
    if (!d) return std::nullopt;
    return scaled_round(*d, 2, rounding, max_digits);
}

std::int64_t money_to_cents(const Record& value) {
    if (value.is_null()) return 0;
    if (value.is_number_integer()) {
        return money_to_cents(std::string_view(json_number_text(value)));
    }
    if (value.is_number_float()) {
        double v = value.get<double>();
        // NaN and infinity are refused before printing.
        if (!std::isfinite(v)) throw base::ValidationError("Amount must be a finite number.");
        // The shortest text that reads back as the same double, as people wrote it.
        return money_to_cents(std::string_view(json_number_text(value)));
    }
    if (value.is_string()) return money_to_cents(std::string_view(value.get_ref<const std::string&>()));
    throw base::ValidationError(fmt::format("'{}' is not a valid amount.", value.dump()));
}

double cents_to_money(std::int64_t cents) {
    // Two places are exact in the decimal text; reading it back gives the
    // nearest double, which JSON then prints as people expect (12.5, 0.1).
    return std::strtod(money_text(cents).c_str(), nullptr);
}

// std::nearbyint follows the current rounding mode; under the default mode it sends 2.5 to 2 and
// 3.5 to 4.
std::int64_t round_half_even(double value) { return static_cast<std::int64_t>(std::nearbyint(value)); }

std::string money_text(std::int64_t cents) {
    bool negative = cents < 0;
    // Negating cents+1 and adding one back keeps the most negative int64 from overflowing.
    std::uint64_t abs = negative ? static_cast<std::uint64_t>(-(cents + 1)) + 1 : static_cast<std::uint64_t>(cents);
    std::uint64_t whole = abs / 100, frac = abs % 100;
    std::string out = negative ? "-" : "";
    out += std::to_string(whole);
    out += '.';
    out += static_cast<char>('0' + frac / 10);
    // The second fraction digit is left out only when zero: frac 50 gives ".5", frac 5 gives
    // ".05".
    if (frac % 10 != 0) out += static_cast<char>('0' + frac % 10);
    return out;
}

double round_places(double value, int places) {
    const double scale = std::pow(10.0, places);
    // std::round takes halves away from zero: round_places(1.25, 1) scales to 12.5, rounds to 13
    // and gives 1.3.
    return std::round(value * scale) / scale;
}

}  // namespace pellix::base
