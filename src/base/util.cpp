/*
 * Shared helpers for the rest of the program: ASCII text basics, a process clock that tests can
 * freeze, date checks, money kept as integer cents, whole-number and choice parsing of Record
 * input, a vendor key built from Unicode letters and digits, and a CSV writer. Money text goes
 * through parse_decimal into an exact digit string, and scaled_round turns that string into cents,
 * so the text is never turned into binary floating point before rounding. Most input helpers
 * reject bad input by throwing base::ValidationError with a message naming the field. The clock
 * override is one global guarded by clock_mutex, and today and date_only read through it.
 */
#include "base/util.h"

#include <fmt/format.h>
#include <locale.h>
#include <wctype.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>

#include "base/errors.h"

namespace pellix::base {

namespace {

// Only these six ASCII blanks count as blank for trim.
bool is_blank_char(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// When fixed_clock is set, it replaces the system clock in now_iso and therefore in today and
// date_only. clock_mutex guards every read and write of it.
std::mutex clock_mutex;
std::optional<std::string> fixed_clock;

// Exact decimal value of a numeric text: digits without the point, and the
// power of ten to apply. Accepts an optional sign, digits with at most one
// point, and an optional exponent.
struct Decimal {
    // The value is ±digits × 10^exponent: "-012.50" gives negative, "1250" and exponent -2.
    bool negative = false;
    std::string digits;  // without leading zeros; empty means 0
    int exponent = 0;
};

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
            // Leading zeros are skipped, but after the point they still count in frac_digits, so
            // "0.05" gives digits "5" and exponent -2.
            if (!(d.digits.empty() && c == '0')) d.digits.push_back(c);
            if (seen_point) ++frac_digits;
        } else if (c == '.' && !seen_point) {
            seen_point = true;
        } else {
            // A second point or any other character ends the mantissa; unless an exponent follows,
            // the check after the loop then fails the parse, as with "1.2.3".
            break;
        }
    }
    // An empty text, a lone sign or point, or an exponent with no mantissa such as "e5" has no
    // digit and fails.
    if (!any_digit) return std::nullopt;
    int exp = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) exp_negative = t[i++] == '-';
        // An "e" with no digits after it, as in "1e" or "1e+", fails.
        if (i >= t.size()) return std::nullopt;
        for (; i < t.size(); ++i) {
            if (t[i] < '0' || t[i] > '9') return std::nullopt;
            // Exponent digits stop accumulating once exp reaches 100000, which keeps exp inside
            // the int range.
            if (exp < 100000) exp = exp * 10 + (t[i] - '0');
        }
        if (exp_negative) exp = -exp;
    }
    if (i != t.size()) return std::nullopt;
    // Each fraction digit lowers the power of ten by one: "1.5e2" gives digits "15" and exponent
    // 2-1 = 1, so the value is 150.
    d.exponent = exp - frac_digits;
    return d;
}

// Value x 10^shift rounded to a whole number; nullopt when it has more than
// `max_digits` digits.
std::optional<std::int64_t> scaled_round(const Decimal& d, int shift, Rounding rounding, size_t max_digits) {
    // Zero in any spelling ("0", "-0.00", "0e9") returns 0 with no sign.
    if (d.digits.empty()) return 0;
    int exp = d.exponent + shift;
    std::string digits = d.digits;
    bool round_up = false;
    if (exp >= 0) {
        // Appending exp zeros must not give more than max_digits digits: "1e16" with shift 2 would
        // need 19 digits and fails at 18.
        if (digits.size() + static_cast<size_t>(exp) > max_digits) return std::nullopt;
        digits.append(static_cast<size_t>(exp), '0');
    } else {
        size_t drop = static_cast<size_t>(-exp);
        if (drop > digits.size()) {
            digits.clear();  // below half of the last place
        } else {
            std::string_view dropped = std::string_view(digits).substr(digits.size() - drop);
            // In HalfUp mode, or when the first dropped digit is not 5, that digit alone decides:
            // for cents, "0.004" stays 0 and "0.006" becomes 1.
            if (rounding == Rounding::HalfUp || dropped[0] != '5') {
                round_up = dropped[0] >= '5';
            } else {
                // In HalfEven mode, a 5 followed by any nonzero digit is above half and rounds up.
                // An exact half rounds up only when the kept last digit is odd, and a missing
                // digit counts as 0. So "0.015" gives 2 cents, "0.025" gives 2 and "0.005" gives
                // 0.
                bool exact_half = dropped.find_first_not_of('0', 1) == std::string_view::npos;
                int last = drop == digits.size() ? 0 : digits[digits.size() - drop - 1] - '0';
                round_up = !exact_half || last % 2 == 1;
            }
            digits.resize(digits.size() - drop);
        }
        // With 18 kept digits the magnitude is below 10^18, so adding the rounding step still fits
        // in int64.
        if (digits.size() > max_digits) return std::nullopt;
    }
    std::int64_t value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    if (round_up) ++value;
    // The sign is applied to the rounded magnitude, so HalfUp rounds halves away from zero:
    // "-0.005" gives -1 cent.
    return d.negative ? -value : value;
}

// Numbers reach the cents parser as the Record's own dumped text.
std::string json_number_text(const Record& value) { return value.dump(); }

// The code point of the UTF-8 sequence at `at` and its length in `len`;
// nullopt (len 1) for a byte that does not start a valid sequence.
std::optional<char32_t> decode_utf8(std::string_view s, size_t at, size_t& len) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = byte(at);
    len = 1;
    if (b < 0x80) return b;
    // The count of leading one bits in the lead byte gives the sequence length; a continuation
    // byte or an F8..FF byte gives 0 and fails.
    size_t n = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || at + n > s.size()) return std::nullopt;
    // The mask keeps 7-n payload bits of the lead byte: 5, 4 or 3.
    char32_t cp = b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        if ((byte(at + k) & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (byte(at + k) & 0x3F);
    }
    static constexpr char32_t min_for_length[] = {0, 0, 0x80, 0x800, 0x10000};
    // Overlong forms, values past 0x10FFFF and surrogates are rejected, and len then stays 1.
    if (cp < min_for_length[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    len = n;
    return cp;
}

// cp is not range-checked and must be at most 0x10FFFF. Each branch writes the shortest form: é
// (0xE9) becomes the two bytes C3 A9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Unicode character classes from the C.UTF-8 locale, used through the _l
// functions so that the process locale is never touched. Without that locale
// every non-ASCII character counts as a letter and keeps its case.
locale_t unicode_ctype() {
    // The static is initialised once per process, so later calls return the same handle, or null
    // if newlocale failed.
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

bool is_unicode_alnum(char32_t cp) {
    locale_t loc = unicode_ctype();
    return loc == static_cast<locale_t>(nullptr) || iswalnum_l(static_cast<wint_t>(cp), loc) != 0;
}

char32_t unicode_lower(char32_t cp) {
    locale_t loc = unicode_ctype();
    if (loc == static_cast<locale_t>(nullptr)) return cp;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
}

}  // namespace

// ---- text ------------------------------------------------------------------

std::string trim(std::string_view value) {
    size_t b = 0, e = value.size();
    while (b < e && is_blank_char(value[b])) ++b;
    while (e > b && is_blank_char(value[e - 1])) --e;
    return std::string(value.substr(b, e - b));
}

std::string lower(std::string_view value) {
    std::string out(value);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string text_of(const Record& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    return value.dump();
}

bool is_blank(const Record& value) {
    if (value.is_null()) return true;
    if (value.is_string()) return trim(value.get<std::string>()).empty();
    return false;
}

// ---- clock and dates -------------------------------------------------------

std::string now_iso() {
    {
        // The lock covers only the read of the override; the real clock is read without it.
        std::lock_guard lock(clock_mutex);
        // A fixed value is returned as given and is not checked, so today takes its first ten
        // characters whatever they are.
        if (fixed_clock) return *fixed_clock;
    }
    std::time_t t = std::time(nullptr);
    std::tm local{};
    // localtime_r applies the process time zone and writes into local rather than shared storage.
    localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
    // The formatted text is always 19 characters, well inside buf.
    return buf;
}

// substr keeps the whole text when it is shorter than ten characters.
std::string today() { return now_iso().substr(0, 10); }

void set_fixed_clock(std::optional<std::string> local_iso) {
    std::lock_guard lock(clock_mutex);
    fixed_clock = std::move(local_iso);
}

std::string date_only(std::string_view value) {
    // Only an empty text means today; a blank text such as " " is cut as it is.
    if (value.empty()) return today();
    // No check is made: a date-time keeps its date part, and text shorter than ten characters
    // comes back whole.
    return std::string(value.substr(0, 10));
}

bool is_iso_date(std::string_view v) {
    // The length and hyphen checks run first, so the loop and stoi only see the eight digit
    // positions and stoi cannot throw.
    if (v.size() != 10 || v[4] != '-' || v[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (v[i] < '0' || v[i] > '9') return false;
    int y = std::stoi(std::string(v.substr(0, 4)));
    unsigned m = static_cast<unsigned>(std::stoi(std::string(v.substr(5, 2))));
    unsigned d = static_cast<unsigned>(std::stoi(std::string(v.substr(8, 2))));
    // ok() rejects month 00 or 13, day 00, and a day past the end of its month; February 29 passes
    // only in a leap year.
    return std::chrono::year_month_day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}}.ok();
}

// ---- money -----------------------------------------------------------------

std::int64_t money_to_cents(std::string_view text) {
    // Blank text gives 0 before parsing, so "" and "  " never throw.
    if (trim(text).empty()) return 0;
    auto d = parse_decimal(text);
    if (!d) throw base::ValidationError(fmt::format("'{}' is not a valid amount.", text));
    // Rounds half up to two places with at most 18 digits: "1.005" gives 101, "-2.345" gives -235,
    // and amounts of 10^16 or more fail.
    auto cents = scaled_round(*d, 2, Rounding::HalfUp, 18);
    if (!cents) throw base::ValidationError(fmt::format("Amount is too large: {}", text));
    return *cents;
}

// Unlike money_to_cents, blank text gives nullopt here, because parse_decimal finds no digit.
std::optional<std::int64_t> decimal_text_to_cents(std::string_view text, Rounding rounding, size_t max_digits) {
    auto d = parse_decimal(text);
    if (!d) return std::nullopt;
    return scaled_round(*d, 2, rounding, max_digits);
}

std::int64_t money_to_cents(const Record& value) {
    // An integer goes through its text too: 12 becomes "12" and then 1200. Booleans, arrays and
    // objects reach the final throw.
    if (value.is_null()) return 0;
    if (value.is_number_integer()) {
        return money_to_cents(std::string_view(json_number_text(value)));
    }
    if (value.is_number_float()) {
        double v = value.get<double>();
        // NaN and infinities are rejected before their text could reach the parser.
        if (!std::isfinite(v)) throw base::ValidationError("Amount must be a finite number.");
        // The shortest text that reads back as the same double, as people wrote it.
        return money_to_cents(std::string_view(json_number_text(value)));
    }
    if (value.is_string()) return money_to_cents(std::string_view(value.get_ref<const std::string&>()));
    throw base::ValidationError(fmt::format("'{}' is not a valid amount.", value.dump()));
}

// The value is read back from money_text, so 1250 gives the double nearest 12.5.
double cents_to_money(std::int64_t cents) {
    // Two places are exact in the decimal text; reading it back gives the
    // nearest double, which JSON then prints as people expect (12.5, 0.1).
    return std::strtod(money_text(cents).c_str(), nullptr);
}

// std::nearbyint rounds in the current floating-point mode, which by default is to nearest with
// ties to even: 2.5 gives 2 and 3.5 gives 4.
std::int64_t round_half_even(double value) { return static_cast<std::int64_t>(std::nearbyint(value)); }

std::string money_text(std::int64_t cents) {
    bool negative = cents < 0;
    // Negating as -(cents+1)+1 in unsigned arithmetic avoids overflow for the most negative int64.
    std::uint64_t abs = negative ? static_cast<std::uint64_t>(-(cents + 1)) + 1 : static_cast<std::uint64_t>(cents);
    std::uint64_t whole = abs / 100, frac = abs % 100;
    std::string out = negative ? "-" : "";
    out += std::to_string(whole);
    out += '.';
    out += static_cast<char>('0' + frac / 10);
    // The tenths digit is always written and the hundredths digit only when it is nonzero: 1205
    // gives "12.05" and 1230 gives "12.3".
    if (frac % 10 != 0) out += static_cast<char>('0' + frac % 10);
    return out;
}

std::optional<std::int64_t> parse_whole_number(std::string_view text) {
    std::string t = trim(text);
    if (t.empty()) return std::nullopt;
    size_t i = 0;
    bool negative = false;
    if (t[0] == '+' || t[0] == '-') {
        negative = t[0] == '-';
        i = 1;
    }
    // A lone sign fails here. At most 18 digits may follow the sign, leading zeros included, so v
    // cannot overflow int64.
    if (i >= t.size() || t.size() - i > 18) return std::nullopt;
    std::int64_t v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
        v = v * 10 + (t[i] - '0');
    }
    return negative ? -v : v;
}

// Booleans count as 1 and 0. NaN, infinities, arrays, objects and text such as "1.5" all reach the
// throw.
std::int64_t whole_number(const Record& value, std::string_view field_name, std::int64_t empty_value) {
    if (value.is_null()) return empty_value;
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        double v = value.get<double>();
        // A float is cut toward zero (-2.7 gives -2) only when it is finite and below 9e18 in
        // size; anything else falls through to the throw.
        if (std::isfinite(v) && std::fabs(v) < 9e18) return static_cast<std::int64_t>(std::trunc(v));
    } else if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        if (trim(s).empty()) return empty_value;
        if (auto v = parse_whole_number(s)) return *v;
    }
    throw base::ValidationError(fmt::format("{} must be a whole number.", field_name));
}

// ---- input normalisers -----------------------------------------------------

int boolish(const Record& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    // Any number equal to 1.0 gives 1, so 1 and 1.0 count as true and 2 does not.
    if (value.is_number()) return value.get<double>() == 1.0 ? 1 : 0;
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        // Matching is exact and case-sensitive, with no trimming: "TRUE" and " yes" give 0.
        return (s == "1" || s == "true" || s == "True" || s == "on" || s == "yes") ? 1 : 0;
    }
    return 0;
}

// For example, "Café—Bar" gives "café bar": C is lowered, é is kept as a letter, and the dash
// becomes one blank.
std::string normalize_vendor_key(std::string_view value) {
    // Letters and digits of any script count, so "Café" keeps its é while a
    // typographic apostrophe or a no-break space separates words as ASCII
    // punctuation does; non-ASCII letters are lower-cased as well.
    std::string spaced;
    bool in_gap = false;
    size_t i = 0;
    while (i < value.size()) {
        size_t len = 1;
        // Each step consumes a whole UTF-8 sequence, or one byte when the sequence is invalid.
        std::optional<char32_t> cp = decode_utf8(value, i, len);
        bool keep;
        if (!cp) {
            keep = true;  // a stray byte is kept as it is rather than lost
            spaced.append(value.substr(i, len));
        } else if (*cp < 0x80) {
            char c = static_cast<char>(*cp);
            keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            if (keep) spaced += static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
        } else {
            keep = is_unicode_alnum(*cp);
            if (keep) append_utf8(spaced, unicode_lower(*cp));
        }
        if (keep) {
            in_gap = false;
        } else if (!in_gap) {
            // Only the first non-kept character of a run writes a blank, so "a -- b" gives "a b".
            spaced += ' ';
            in_gap = true;
        }
        i += len;
    }
    // A run of separators at either end leaves one blank there, which trim removes.
    std::string t = trim(spaced);
    // Cut at 120 characters, not bytes.
    size_t chars = 0, at = 0;
    for (; at < t.size(); ++at) {
        if ((static_cast<unsigned char>(t[at]) & 0xC0) != 0x80) {
            // The loop stops at the lead byte of character 121, so the last kept character keeps
            // its continuation bytes.
            if (chars == 120) break;
            ++chars;
        }
    }
    t.resize(at);
    return t;
}

std::string _normalize_choice(const Record& value, std::span<const std::string_view> valid,
                              std::string_view default_value, std::string_view field_name) {
    // A blank value takes default_value, which is then folded and checked like any input, so a
    // default missing from valid also throws. Non-strings use text_of, so true becomes "True" and
    // folds to "true".
    std::string v = is_blank(value) ? std::string(default_value) : text_of(value);
    v = lower(trim(v));
    for (char& c : v)
        if (c == ' ' || c == '-') c = '_';
    // Comparison happens after folding: " In Progress" matches "in_progress".
    for (auto choice : valid)
        if (v == choice) return v;
    std::string list;
    // The error lists every choice in the order given, separated by ", ".
    for (auto choice : valid) {
        if (!list.empty()) list += ", ";
        list += choice;
    }
    throw base::ValidationError(fmt::format("{} must be one of: {}", field_name, list));
}

std::string _normalize_choice(const Record& value, std::initializer_list<std::string_view> valid,
                              std::string_view default_value, std::string_view field_name) {
    // The span views the list's own array, which lives for the whole call.
    return _normalize_choice(value, std::span<const std::string_view>(valid.begin(), valid.size()), default_value,
                             field_name);
}

std::optional<std::string> _optional_text(const Record& value) {
    // Numbers and booleans come back as text: 5 gives "5" and false gives "False".
    std::string t = trim(text_of(value));
    if (t.empty()) return std::nullopt;
    return t;
}

std::optional<std::string> _optional_date(const Record& value) {
    std::string t = trim(text_of(value));
    if (t.empty()) return std::nullopt;
    // t is non-empty, so date_only never falls back to today here; the text is not checked to be a
    // date.
    return date_only(t);
}

std::int64_t _money_field(const Record& payload, std::string_view cents_key, std::string_view money_key,
                          const Record* existing) {
    std::int64_t cents = 0;
    std::string ck(cents_key), mk(money_key);
    // Presence of a key decides, not its value: a cents key holding null gives 0 through
    // whole_number's default rather than falling back to the money key or existing. A payload that
    // is not an object skips straight to existing.
    if (payload.is_object() && payload.contains(ck)) {
        cents = whole_number(payload[ck], cents_key);
    } else if (payload.is_object() && payload.contains(mk)) {
        cents = money_to_cents(payload[mk]);
    } else if (existing && existing->is_object() && existing->contains(ck)) {
        cents = whole_number((*existing)[ck], cents_key);
    }
    // The check covers all three sources and names money_key even when the value came from
    // cents_key.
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
        // Only floats with no fraction pass: 3.0 gives 3, while 3.5 or a value of 9e18 and above
        // falls to the final throw.
        v = static_cast<std::int64_t>(value.get<double>());
    } else if (value.is_string()) {
        auto parsed = parse_whole_number(value.get_ref<const std::string&>());
        if (!parsed) throw base::ValidationError(fmt::format("{} must be a whole number.", field_name));
        v = *parsed;
    } else {
        // Arrays, objects and any other kind of value are rejected.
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
        auto d = parse_decimal(value.get_ref<const std::string&>());
        if (!d) throw base::ValidationError(fmt::format("{} must be a valid number.", field_name));
        // parse_decimal only checks the form, and strtod then reads the same trimmed text. "1e999"
        // passes the form check, becomes infinity and fails at isfinite.
        v = std::strtod(trim(value.get_ref<const std::string&>()).c_str(), nullptr);
    } else {
        throw base::ValidationError(fmt::format("{} must be a valid number.", field_name));
    }
    // This also catches NaN and infinities arriving as JSON numbers.
    if (!std::isfinite(v)) throw base::ValidationError(fmt::format("{} must be a valid number.", field_name));
    if (v < 0) throw base::ValidationError(fmt::format("{} cannot be negative.", field_name));
    return v;
}

// ---- CSV -------------------------------------------------------------------

void CsvWriter::field(std::string_view value, bool first) {
    // first leaves out the comma before the opening field of a row.
    if (!first) out_ += ',';
    // An empty value and one with leading or trailing spaces are written bare, without quotes.
    if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
        out_ += value;
        return;
    }
    out_ += '"';
    for (char c : value) {
        // Each quote is doubled inside the quoted field: a"b is written as "a""b".
        if (c == '"') out_ += '"';
        out_ += c;
    }
    out_ += '"';
}

void CsvWriter::row(std::initializer_list<std::string_view> fields) {
    bool first = true;
    for (auto f : fields) {
        field(f, first);
        first = false;
    }
    // Every row ends in CR LF; an empty field list writes an empty line.
    out_ += "\r\n";
}

void CsvWriter::row(std::span<const std::string> fields) {
    bool first = true;
    for (const auto& f : fields) {
        field(f, first);
        first = false;
    }
    out_ += "\r\n";
}

}  // namespace pellix::base
