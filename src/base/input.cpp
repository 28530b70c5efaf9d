/*
 * Turns JSON members into checked values: whole numbers, switches, normalised choices, optional
 * texts and dates, money cents and non-negative numbers. Each reader accepts several JSON types,
 * maps blanks to a default, and throws ValidationError naming the field on anything else;
 * money_to_cents and parse_decimal do the amount and decimal parsing.
 */
#include "base/input.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#include "base/dates.h"
#include "base/decimal.h"
#include "base/errors.h"
#include "base/money.h"
#include "base/text.h"

namespace pellix::base {

std::optional<std::int64_t> parse_whole_number(std::string_view text) {
    std::string t = trim(text);
    if (t.empty()) return std::nullopt;
    size_t i = 0;
    bool negative = false;
    if (t[0] == '+' || t[0] == '-') {
        negative = t[0] == '-';
        i = 1;
    }
    // A lone sign is rejected, and at most 18 digits keeps v*10 below the int64 limit, so 19-digit
    // text returns nullopt rather than overflowing.
    if (i >= t.size() || t.size() - i > 18) return std::nullopt;
    std::int64_t v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
        v = v * 10 + (t[i] - '0');
    }
    return negative ? -v : v;
}

std::int64_t whole_number(const Record& value, std::string_view field_name, std::int64_t empty_value) {
    if (value.is_null()) return empty_value;
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        double v = value.get<double>();
        // Fractions are cut toward zero (-2.7 gives -2); a non-finite or huge float falls through
        // to the throw.
        if (std::isfinite(v) && std::fabs(v) < 9e18) return static_cast<std::int64_t>(std::trunc(v));
    } else if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        // A string must be strictly integral: "12.5" is refused here though the number 12.5 gives
        // 12.
        if (trim(s).empty()) return empty_value;
        if (auto v = parse_whole_number(s)) return *v;
    }
    throw base::ValidationError(fmt::format("{} must be a whole number.", field_name));
}

int boolish(const Record& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    // Only a value equal to 1 counts; 2 or 0.5 gives 0.
    if (value.is_number()) return value.get<double>() == 1.0 ? 1 : 0;
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        return (s == "1" || s == "true" || s == "True" || s == "on" || s == "yes") ? 1 : 0;
    }
    return 0;
}

std::string _normalize_choice(const Record& value, std::span<const std::string_view> valid,
                              std::string_view default_value, std::string_view field_name) {
    // The default goes through the same normalising and must itself be valid; "Bank Transfer"
    // becomes "bank_transfer".
    std::string v = is_blank(value) ? std::string(default_value) : text_of(value);
    v = lower(trim(v));
    for (char& c : v)
        if (c == ' ' || c == '-') c = '_';
    for (auto choice : valid)
        if (v == choice) return v;
    // The message lists the choices in the order given.
    std::string list;
    for (auto choice : valid) {
        if (!list.empty()) list += ", ";
        list += choice;
    }
    throw base::ValidationError(fmt::format("{} must be one of: {}", field_name, list));
}

std::string _normalize_choice(const Record& value, std::initializer_list<std::string_view> valid,
                              std::string_view default_value, std::string_view field_name) {
    return _normalize_choice(value, std::span<const std::string_view>(valid.begin(), valid.size()), default_value,
                             field_name);
}

std::optional<std::string> _optional_text(const Record& value) {
    std::string t = trim(text_of(value));
    if (t.empty()) return std::nullopt;
    return t;
}

std::optional<std::string> _optional_date(const Record& value) {
    std::string t = trim(text_of(value));
    if (t.empty()) return std::nullopt;
    // Only the first ten characters are kept; the text is not checked as a date.
    return date_only(t);
}

std::int64_t _money_field(const Record& payload, std::string_view cents_key, std::string_view money_key,
                          const Record* existing) {
    std::int64_t cents = 0;
    std::string ck(cents_key), mk(money_key);
    // The cents key wins over the money key, and the stored cents of existing are used only when
    // the payload has neither: {"amount": "12.5"} with money_key "amount" gives 1250.
    if (payload.is_object() && payload.contains(ck)) {
        cents = whole_number(payload[ck], cents_key);
    } else if (payload.is_object() && payload.contains(mk)) {
        cents = money_to_cents(payload[mk]);
    } else if (existing && existing->is_object() && existing->contains(ck)) {
        cents = whole_number((*existing)[ck], cents_key);
    }
    // The message names money_key even when the value came from cents_key.
    if (cents < 0) throw base::ValidationError(fmt::format("{} cannot be negative.", money_key));
    return cents;
}

std::int64_t _require_nonnegative_int(const Record& value, std::string_view field_name) {
    std::int64_t v = 0;
    if (is_blank(value)) {
        v = 0;
    } else if (value.is_number_integer()) {
        v = value.get<std::int64_t>();
    } else if (value.is_number_float() && std::trunc(value.get<double>()) == value.get<double>() &&
               std::fabs(value.get<double>()) < 9e18) {
        // Floats count only when whole: 3.0 gives 3 while 3.5 is refused, unlike whole_number,
        // which truncates.
        v = static_cast<std::int64_t>(value.get<double>());
    } else if (value.is_string()) {
        auto parsed = parse_whole_number(value.get_ref<const std::string&>());
        if (!parsed) throw base::ValidationError(fmt::format("{} must be a whole number.", field_name));
        v = *parsed;
    } else {
        throw base::ValidationError(fmt::format("{} must be a whole number.", field_name));
    }
    if (v < 0) throw base::ValidationError(fmt::format("{} cannot be negative.", field_name));
    return v;
}

double _require_nonnegative_float(const Record& value, std::string_view field_name) {
    double v = 0;
    if (is_blank(value)) {
        v = 0;
    } else if (value.is_number()) {
        v = value.get<double>();
    } else if (value.is_string()) {
        // parse_decimal screens the text so that forms strtod would also take, such as "inf" or
        // "0x10", are refused; strtod then does the conversion.
        auto d = parse_decimal(value.get_ref<const std::string&>());
        if (!d) throw base::ValidationError(fmt::format("{} must be a valid number.", field_name));
        v = std::strtod(trim(value.get_ref<const std::string&>()).c_str(), nullptr);
    } else {
        throw base::ValidationError(fmt::format("{} must be a valid number.", field_name));
    }
    // Catches text like "1e400", which parses but converts to infinity.
    if (!std::isfinite(v)) throw base::ValidationError(fmt::format("{} must be a valid number.", field_name));
    if (v < 0) throw base::ValidationError(fmt::format("{} cannot be negative.", field_name));
    return v;
}

}  // namespace pellix::base
