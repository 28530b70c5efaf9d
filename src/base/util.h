#pragma once
// Shared helpers used by every module: money in integer cents, rounding, the
// one clock, dates, input normalisers and the CSV writer. Each exists once.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/record.h"

namespace pellix::base {

// ---- text ------------------------------------------------------------------

// `value` without leading and trailing blanks (space, tab, CR, LF, FF, VT).
std::string trim(std::string_view value);
// ASCII lower-case copy.
std::string lower(std::string_view value);
// The text form of a JSON value: strings as they are, numbers as JSON writes
// them, null as the empty text, booleans as "True"/"False".
std::string text_of(const Record& value);
// True for null, an empty string, or a string of blanks.
bool is_blank(const Record& value);

// ---- clock and dates -------------------------------------------------------

// Local date and time to the second, without zone: "YYYY-MM-DDTHH:MM:SS".
std::string now_iso();
// Today's local date, "YYYY-MM-DD".
std::string today();
// Fixes the clock at a local date-time ("YYYY-MM-DDTHH:MM:SS") for tests;
// nullopt returns to the real clock.
void set_fixed_clock(std::optional<std::string> local_iso);

// The first ten characters of a date or date-time text, or today when empty.
std::string date_only(std::string_view value);
// True when `value` is exactly "YYYY-MM-DD" and names a real calendar day.
bool is_iso_date(std::string_view value);

// ---- money -----------------------------------------------------------------

// Decimal amount (JSON number or numeric text) to cents, rounding half away
// from zero to two places. Throws base::ValidationError naming the text when it is
// not a number. Empty text or null is 0.
std::int64_t money_to_cents(const Record& value);
std::int64_t money_to_cents(std::string_view text);
enum class Rounding { HalfUp, HalfEven };
// Cents of a decimal text (optional sign, digits with at most one point, an
// optional exponent; surrounding blanks ignored), an exact half cent rounded
// away from zero or to the even cent. nullopt when the text is not such a
// number or the cents have more than `max_digits` digits.
std::optional<std::int64_t> decimal_text_to_cents(std::string_view text, Rounding rounding, size_t max_digits = 18);
// Cents as a two-place money number (12.5 for 1250).
double cents_to_money(std::int64_t cents);
// Nearest whole number, an exact half going to the even neighbour.
std::int64_t round_half_even(double value);
// The shortest decimal text of an amount with at least one digit after the
// point: 1250 -> "12.5", 10000 -> "100.0", -5 -> "-0.05". Used for CSV cells.
std::string money_text(std::int64_t cents);

// A whole number from a JSON number (fractions cut toward zero) or from text
// that is an integer. Null or empty gives `empty_value`. Throws
// base::ValidationError "{field_name} must be a whole number." otherwise.
std::int64_t whole_number(const Record& value, std::string_view field_name, std::int64_t empty_value = 0);
// Strict parse of a whole number written in text (optional sign, digits,
// surrounding blanks allowed); nullopt when it is anything else.
std::optional<std::int64_t> parse_whole_number(std::string_view text);

// ---- input normalisers -----------------------------------------------------

// 1 for true, 1, "1", "true", "True", "on", "yes"; 0 for anything else.
int boolish(const Record& value);

// Lower-cased text in which every run of characters that are not letters or
// digits becomes one blank, trimmed, cut to 120 characters.
std::string normalize_vendor_key(std::string_view value);

// The value (or `default_value` when empty) trimmed, lower-cased, blanks and
// hyphens turned into underscores; throws base::ValidationError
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
// base::ValidationError "{money_key} cannot be negative." below zero.
std::int64_t _money_field(const Record& payload, std::string_view cents_key, std::string_view money_key,
                          const Record* existing = nullptr);

// A whole number, empty meaning 0; "{field} must be a whole number." /
// "{field} cannot be negative.".
std::int64_t _require_nonnegative_int(const Record& value, std::string_view field_name);
// A number, empty meaning 0; "{field} must be a valid number." /
// "{field} cannot be negative.".
double _require_nonnegative_float(const Record& value, std::string_view field_name);

// ---- CSV -------------------------------------------------------------------

// The one CSV writer of downloads: comma-separated, a field quoted only when
// it holds a comma, a double quote or a line break (quotes doubled), lines
// ended by CR LF, UTF-8 without a byte-order mark. Money cells are written
// with money_text.
class CsvWriter {
public:
    void row(std::initializer_list<std::string_view> fields);
    void row(std::span<const std::string> fields);
    const std::string& str() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void field(std::string_view value, bool first);
    std::string out_;
};

}  // namespace pellix::base
