#pragma once
// The one clock of the program (tests can fix it) and calendar dates.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellix::base {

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

// The day number of an ISO date "YYYY-MM-DD": days since 1970-01-01, so
// that the difference of two is the days between them. nullopt when the
// text is not a real calendar date (is_iso_date).
std::optional<std::int64_t> day_number(std::string_view iso_date);
// The ISO date "YYYY-MM-DD" of a day number; the inverse of day_number.
std::string date_of_day_number(std::int64_t day);

}  // namespace pellix::base
