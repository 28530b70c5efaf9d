/*
 * Turns the text of single CSV cells into values: amount cells into signed cents and date cells
 * into ISO dates. _read_amount_cents trims the cell and takes out the CR and DR words and any
 * wrapping parentheses as sign marks. It then drops currency signs, blanks and the thousands
 * separators of the file's DecimalMark, and hands the rest to base::decimal_text_to_cents before
 * applying the sign. _parse_date tries DATE_FORMATS in order through match_date, whose small
 * pattern language must use up the whole cell, and keeps the first result that base::is_iso_date
 * accepts.
 */
#include "imports/cells.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <regex>

#include "base/dates.h"
#include "base/money.h"
#include "base/text.h"

namespace pellix::imports {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// ---- amounts -----------------------------------------------------------------

bool is_word_byte(unsigned char c) {
    // Letters, digits, underscore and every byte of 0x80 or above count as word bytes, so a CR or
    // DR touching a multi-byte character is not a whole word and stays.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

// Removes every whole-word occurrence of `word` (ASCII, any case); true when
// there was one.
bool remove_word(std::string& text, std::string_view word) {
    bool found = false;
    std::string lowered = base::lower(text);
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        // `word` must be lower case, since it is compared with the lowered copy. For "100.00 CR"
        // the CR goes and "100.00 " is left; the CR inside "ACCR" or "CREDIT" stays, as a word
        // byte touches it.
        if (lowered.compare(i, word.size(), word) == 0 &&
            (i == 0 || !is_word_byte(static_cast<unsigned char>(text[i - 1]))) &&
            (i + word.size() >= text.size() || !is_word_byte(static_cast<unsigned char>(text[i + word.size()])))) {
            found = true;
            i += word.size();
            continue;
        }
        out += text[i++];
    }
    text = std::move(out);
    return found;
}

// Rewrites a number written with a decimal comma ("1.234,56", "-12,50") to
// the decimal point; false when it holds more than one comma. Without a
// comma, dots that group whole thousands ("1.234", "12.345.678") are
// thousands separators and any other dot is the decimal point, as some of
// these files write it.
bool decimal_comma_to_point(std::string& number) {
    // Example: "1.234,56" has one comma, so its dots are dropped and the comma becomes the point,
    // giving "1234.56"; "1,2,3" has two and is refused.
    const auto commas = std::count(number.begin(), number.end(), ',');
    if (commas > 1) return false;
    if (commas == 1) {
        std::erase(number, '.');
        std::replace(number.begin(), number.end(), ',', '.');
        return true;
    }
    // A first group of one to three digits not starting with 0, then whole groups of three:
    // "12.345.678" loses its dots, while "12.50", "0.500" and "1.2345" keep theirs as the decimal
    // point.
    static const std::regex thousands(R"([+-]?[1-9][0-9]{0,2}(\.[0-9]{3})+)");
    if (std::regex_match(number, thousands)) std::erase(number, '.');
    return true;
}

// ---- dates -----------------------------------------------------------------

constexpr std::array<std::string_view, 12> MONTH_NAMES = {"january",   "february", "march",    "april",
                                                          "may",       "june",     "july",     "august",
                                                          "september", "october",  "november", "december"};

// Reads `pattern` against the whole of `text`. Pattern letters: Y four-digit
// year, y two-digit year, m and d one or two digits, M and D exactly two
// digits, B full month name, b three-letter month name; a blank matches one
// or more blanks; anything else matches itself.
std::optional<std::string> match_date(std::string_view pattern, std::string_view text) {
    int year = 0, month = 0, day = 0;
    size_t i = 0;
    // Reads digits greedily up to `max` and fails when fewer than `min` were found, so "m" takes
    // "12" from "12/05" but only "3" from "3/05".
    auto digits = [&](size_t min, size_t max) -> std::optional<int> {
        size_t start = i;
        while (i < text.size() && i - start < max && is_digit(text[i])) ++i;
        if (i - start < min) return std::nullopt;
        int value = 0;
        for (size_t k = start; k < i; ++k) value = value * 10 + (text[k] - '0');
        return value;
    };
    for (char p : pattern) {
        switch (p) {
            case 'Y': {
                auto v = digits(4, 4);
                if (!v) return std::nullopt;
                year = *v;
                break;
            }
            case 'y': {
                auto v = digits(2, 2);
                if (!v) return std::nullopt;
                // Two-digit years pivot at 68: "24" gives 2024, "69" gives 1969.
                year = *v <= 68 ? 2000 + *v : 1900 + *v;
                break;
            }
            case 'm':
            case 'M': {
                auto v = digits(p == 'm' ? 1 : 2, 2);
                if (!v) return std::nullopt;
                month = *v;
                break;
            }
            case 'd':
            case 'D': {
                auto v = digits(p == 'd' ? 1 : 2, 2);
                if (!v) return std::nullopt;
                day = *v;
                break;
            }
            case 'B':
            case 'b': {
                size_t start = i;
                // The whole run of ASCII letters is the month word, so "Sept" matches neither
                // "september" nor "sep" and the pattern fails.
                while (i < text.size() && ((text[i] >= 'a' && text[i] <= 'z') || (text[i] >= 'A' && text[i] <= 'Z')))
                    ++i;
                std::string word = base::lower(text.substr(start, i - start));
                month = 0;
                for (size_t k = 0; k < MONTH_NAMES.size(); ++k) {
                    std::string_view name = p == 'B' ? MONTH_NAMES[k] : MONTH_NAMES[k].substr(0, 3);
                    if (word == name) month = static_cast<int>(k) + 1;
                }
                if (month == 0) return std::nullopt;
                break;
            }
            case ' ': {
                size_t start = i;
                while (i < text.size() && is_blank(text[i])) ++i;
                if (i == start) return std::nullopt;
                break;
            }
            default:
                if (i >= text.size() || text[i] != p) return std::nullopt;
                ++i;
        }
    }
    // Leftover text rejects the pattern. Month and day ranges are not checked while reading; the
    // formatted text goes to base::is_iso_date instead.
    if (i != text.size() || year < 1) return std::nullopt;
    std::string iso = fmt::format("{:04}-{:02}-{:02}", year, month, day);
    if (!base::is_iso_date(iso)) return std::nullopt;
    return iso;
}

// Order settles ambiguous cells: "03/07/2024" fits m/d/Y first and reads as 2024-03-07, and only a
// cell that cannot be month-first, such as "25/12/2024", reaches d/m/Y.
constexpr std::array<std::string_view, 11> DATE_FORMATS = {
    "Y-m-d", "m/d/Y", "m/d/y", "d/m/Y", "m-d-Y", "m-d-y", "B d, Y", "b d, Y", "d b Y", "d-b-Y", "YMD",
};

}  // namespace

std::optional<std::int64_t> _read_amount_cents(std::string_view raw, DecimalMark mark) {
    std::string t = base::trim(raw);
    if (t.empty()) return std::nullopt;
    // Sign words are taken out wherever they stand, so "12.50 CR" and "CR 12.50" read alike; only
    // then are the blanks they leave trimmed.
    const bool credit = remove_word(t, "cr");
    const bool debit = remove_word(t, "dr");
    if (credit || debit) t = base::trim(t);
    bool parentheses = false;
    if (t.size() >= 2 && t.front() == '(' && t.back() == ')') {
        parentheses = true;
        t = t.substr(1, t.size() - 2);
    }
    std::string number;
    number.reserve(t.size());
    for (size_t i = 0; i < t.size();) {
        std::string_view rest = std::string_view(t).substr(i);
        size_t skip = 0;
        for (std::string_view noise : {"\xC2\xA3", "\xE2\x82\xAC", "\xC2\xA0", "\xE2\x80\x89", "\xE2\x80\xAF"})
            if (rest.starts_with(noise)) skip = noise.size();
        // With Point every comma is a thousands separator, so "1,234.56" becomes "1234.56"; with
        // Comma the comma is kept for decimal_comma_to_point to resolve.
        if (skip == 0 && (t[i] == '$' || (t[i] == ',' && mark == DecimalMark::Point) || is_blank(t[i]))) skip = 1;
        if (skip) {
            i += skip;
            continue;
        }
        number += t[i++];
    }
    if (mark == DecimalMark::Comma && !decimal_comma_to_point(number)) return std::nullopt;
    // Beyond 10^15 cents is no bank amount: the cell counts as unreadable.
    auto cents = base::decimal_text_to_cents(number, base::Rounding::HalfEven, 15);
    if (!cents) return std::nullopt;
    std::int64_t value = *cents;
    // Example "(12.50) CR": the CR is removed, the parentheses give -1250, and the CR step, run
    // last, makes it 1250 again.
    if (parentheses || debit) value = -std::llabs(value);
    if (credit) value = std::llabs(value);
    return value;
}

std::int64_t _parse_amount_cents(std::string_view text, DecimalMark mark) {
    // Empty and unreadable cells both come out as 0, the same as a cell that reads zero.
    return _read_amount_cents(text, mark).value_or(0);
}

std::optional<std::string> _parse_date(std::string_view text) {
    std::string t = base::trim(text);
    if (t.empty()) return std::nullopt;
    for (std::string_view format : DATE_FORMATS) {
        // Eight digits only as a whole: "2024030" is no short form of it.
        if (format == "YMD" && (t.size() != 8 || !std::all_of(t.begin(), t.end(), is_digit))) continue;
        if (auto iso = match_date(format, t)) return iso;
    }
    return std::nullopt;
}

}  // namespace pellix::imports
