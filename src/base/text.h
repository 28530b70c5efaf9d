#pragma once
// Text: blanks, case, the text form of JSON values, and UTF-8.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/record.h"

namespace pellix::base {

// `value` without leading and trailing blanks (space, tab, CR, LF, FF, VT).
std::string trim(std::string_view value);
// The trimmed text, or nullopt when there is none or it is blank.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text);
// ASCII lower-case copy.
std::string lower(std::string_view value);
// The text form of a JSON value: strings as they are, numbers as JSON writes
// them, null as the empty text, booleans as "True"/"False".
std::string text_of(const Record& value);
// True for null, an empty string, or a string of blanks.
bool is_blank(const Record& value);

// The code point of the UTF-8 sequence at `at` and its length in `len`;
// nullopt (len 1) for a byte that does not start a valid sequence.
std::optional<char32_t> decode_utf8(std::string_view s, size_t at, size_t& len);
// The number of characters of UTF-8 text (bytes that do not continue one).
size_t utf8_length(std::string_view s);
// The first `max_chars` characters of UTF-8 text, never cutting one in two.
std::string utf8_prefix(std::string_view s, size_t max_chars);

// The vendor key of a bank description, which the rows of one vendor share:
// lower-cased; every run of characters other than ASCII letters, digits,
// "&" and blank becomes a blank; the card-network words "pos", "debit",
// "card", "purchase", "payment", "online", "mobile", "visa", "mastercard",
// "ach", "web", "id", "ref", "auth" and every number of two or more digits
// dropped as whole words; blanks collapsed, trimmed, cut to 80 characters.
std::string normalize_vendor_key(std::string_view value);

// A typed choice in the form it is compared in: trimmed, lower-cased, blanks
// and hyphens turned into underscores ("Needs Attention" -> "needs_attention").
std::string fold_choice(std::string_view value);

// ASCII upper-case copy (state codes); other bytes stay as they are.
std::string upper(std::string_view value);

}  // namespace pellix::base
