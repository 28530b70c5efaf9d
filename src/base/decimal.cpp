/*
 * Parses numeric text exactly into a Decimal (sign, significant digits and a power of ten) and
 * rounds one to a whole number after scaling by a power of ten, so amounts are read without binary
 * floating error; parse_decimal feeds scaled_round.
 */
#include "base/decimal.h"

#include "base/text.h"

namespace pellix::base {

std::optional<Decimal> parse_decimal(std::string_view text) {
    std::string t = trim(text);
    Decimal d;
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) d.negative = t[i++] == '-';
    bool any_digit = false;
    bool seen_point = false;
    int frac_digits = 0;
    for (; i < t.size(); ++i) {
        char c = t[i];
        if (c >= '0' && c <= '9') {
            any_digit = true;
            // Leading zeros are dropped but still counted as fraction places: "0.05" gives digits
            // "5" and exponent -2.
            if (!(d.digits.empty() && c == '0')) d.digits.push_back(c);
            if (seen_point) ++frac_digits;
        } else if (c == '.' && !seen_point) {
            seen_point = true;
        } else {
            break;
        }
    }
    if (!any_digit) return std::nullopt;
    int exp = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) exp_negative = t[i++] == '-';
        if (i >= t.size()) return std::nullopt;
        for (; i < t.size(); ++i) {
            if (t[i] < '0' || t[i] > '9') return std::nullopt;
            // Stops growing at 100000 so a long exponent cannot overflow int.
            if (exp < 100000) exp = exp * 10 + (t[i] - '0');
        }
        if (exp_negative) exp = -exp;
    }
    if (i != t.size()) return std::nullopt;
    d.exponent = exp - frac_digits;
    return d;
}

std::optional<std::int64_t> scaled_round(const Decimal& d, int shift, Rounding rounding, size_t max_digits) {
    if (d.digits.empty()) return 0;
    int exp = d.exponent + shift;
    std::string digits = d.digits;
    bool round_up = false;
    if (exp >= 0) {
        if (digits.size() + static_cast<size_t>(exp) > max_digits) return std::nullopt;
        digits.append(static_cast<size_t>(exp), '0');
    } else {
        size_t drop = static_cast<size_t>(-exp);
        if (drop > digits.size()) {
            digits.clear();  // below half of the last place
        } else {
            std::string_view dropped = std::string_view(digits).substr(digits.size() - drop);
            // A first dropped digit other than 5 decides alone, and HalfUp rounds any 5 up;
            // rounding works on the magnitude with the sign applied last, so halves go away from
            // zero.
            if (rounding == Rounding::HalfUp || dropped[0] != '5') {
                round_up = dropped[0] >= '5';
            } else {
                // HalfEven: a 5 followed only by zeros is an exact half and goes to the even
                // neighbour, so "12.345" to cents keeps 1234 where HalfUp gives 1235.
                bool exact_half = dropped.find_first_not_of('0', 1) == std::string_view::npos;
                // When every digit is dropped the kept part is 0, which is even: "0.005" becomes 0
                // under HalfEven.
                int last = drop == digits.size() ? 0 : digits[digits.size() - drop - 1] - '0';
                round_up = !exact_half || last % 2 == 1;
            }
            digits.resize(digits.size() - drop);
        }
        if (digits.size() > max_digits) return std::nullopt;
    }
    std::int64_t value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    if (round_up) ++value;
    return d.negative ? -value : value;
}

}  // namespace pellix::base
