/*
 * Holds the process clock and converts ISO dates. now_iso returns the text set by set_fixed_clock
 * when there is one, otherwise the local time, and today and date_only build on it. day_number and
 * date_of_day_number map dates to and from days since 1970-01-01 through std::chrono.
 */
#include "base/dates.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <mutex>

namespace pellix::base {

namespace {

// Guards fixed_clock across threads; now_iso and set_fixed_clock both lock it.
std::mutex clock_mutex;
std::optional<std::string> fixed_clock;

}  // namespace

std::string now_iso() {
    {
        std::lock_guard lock(clock_mutex);
        // A fixed text is returned as set, unchecked, so today takes whatever its first ten
        // characters are.
        if (fixed_clock) return *fixed_clock;
    }
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
    return buf;
}

std::string today() { return now_iso().substr(0, 10); }

void set_fixed_clock(std::optional<std::string> local_iso) {
    std::lock_guard lock(clock_mutex);
    fixed_clock = std::move(local_iso);
}

std::string date_only(std::string_view value) {
    if (value.empty()) return today();
    return std::string(value.substr(0, 10));
}

bool is_iso_date(std::string_view v) {
    // Shape first: exactly ten characters, dashes at index 4 and 7 and digits elsewhere, so the
    // stoi calls below only ever see digits.
    if (v.size() != 10 || v[4] != '-' || v[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (v[i] < '0' || v[i] > '9') return false;
    int y = std::stoi(std::string(v.substr(0, 4)));
    unsigned m = static_cast<unsigned>(std::stoi(std::string(v.substr(5, 2))));
    unsigned d = static_cast<unsigned>(std::stoi(std::string(v.substr(8, 2))));
    // ok() rejects impossible days such as 2023-02-30 or month 13.
    return std::chrono::year_month_day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}}.ok();
}

std::optional<std::int64_t> day_number(std::string_view iso_date) {
    if (!is_iso_date(iso_date)) return std::nullopt;
    const int y = std::stoi(std::string(iso_date.substr(0, 4)));
    const auto m = static_cast<unsigned>(std::stoi(std::string(iso_date.substr(5, 2))));
    const auto d = static_cast<unsigned>(std::stoi(std::string(iso_date.substr(8, 2))));
    const std::chrono::sys_days days{std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}};
    // 1970-01-01 gives 0 and 1970-01-02 gives 1; earlier dates are negative.
    return days.time_since_epoch().count();
}

std::string date_of_day_number(std::int64_t day) {
    const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{day}}};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()));
}

}  // namespace pellix::base
