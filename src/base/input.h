#pragma once
// Reading the members of JSON input: whole numbers, switches, choices,
// optional texts and dates, money fields. Each refusal is a ValidationError
// naming the field.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/record.h"

namespace pellix::base {

// A whole number from a JSON number (fractions cut toward zero) or from text
// that is an integer. Null or empty gives `empty_value`. Throws
// ValidationError "{field_name} must be a whole number." otherwise.
std::int64_t whole_number(const Record& value, std::string_view field_name, std::int64_t empty_value = 0);
// Strict parse of a whole number written in text (optional sign, digits,
// surrounding blanks allowed); nullopt when it is anything else.
std::optional<std::int64_t> parse_whole_number(std::string_view text);

// 1 for true, 1, "1", "true", "True", "on", "yes"; 0 for anything else.
int boolish(const Record& value);

// The value (or `default_value` when empty) trimmed, lower-cased, blanks and
// hyphens turned into underscores; throws ValidationError
// "{field_name} must be one of: a, b, c" when not among `valid`.
std::string _normalize_choice(const Record& value, std::span<const std::string_view> valid,
                              std::string_view default_value, std::string_view field_name);
std::string _normalize_choice(const Record& value, std::initializer_list<std::string_view> valid,
                              std::string_view default_value, std::string_view field_name);

// Trimmed text, or nullopt when empty.
std::optional<std::string> _optional_text(const Record& value);
// nullopt when empty, else date_only of the value.
std::optional<std::string> _optional_date(const Record& value);

// Cents from payload[cents_key] when present, else money_to_cents of
// payload[money_key], else existing[cents_key], else 0. Throws
// ValidationError "{money_key} cannot be negative." below zero.
std::int64_t _money_field(const Record& payload, std::string_view cents_key, std::string_view money_key,
                          const Record* existing = nullptr);

// A whole number, empty meaning 0; "{field} must be a whole number." /
// "{field} cannot be negative.".
std::int64_t _require_nonnegative_int(const Record& value, std::string_view field_name);
// A number, empty meaning 0; "{field} must be a valid number." /
// "{field} cannot be negative.".
double _require_nonnegative_float(const Record& value, std::string_view field_name);

}  // namespace pellix::base
