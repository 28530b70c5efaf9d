/*
 * Plain text helpers over std::string_view: ASCII-only trimming and case changes, the text form
 * and blankness of Record values, UTF-8 decoding, and counting and cutting text by character.
 * normalize_vendor_key builds on lower and trim to give the key that matches bank descriptions of
 * one vendor. No function keeps state between calls.
 */
#include "base/text.h"

#include <algorithm>
#include <iterator>

namespace pellix::base {

namespace {

// Only these six ASCII blanks count; a no-break space or any other non-ASCII byte is kept by trim.
bool is_blank_char(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Card-network words a bank prints around the vendor's name.
constexpr std::string_view VENDOR_NOISE_WORDS[] = {"pos",    "debit",  "card", "purchase",   "payment",
                                                   "online", "mobile", "visa", "mastercard", "ach",
                                                   "web",    "id",     "ref",  "auth"};

// Tests only lower-case letters, because normalize_vendor_key lowers its input before any
// character reaches this check.
bool is_vendor_key_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

// The two ends move inward and never cross, so a text made only of blanks gives an empty result.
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

// Arrays and objects also fall through to dump and come back as their JSON text.
std::string text_of(const Record& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    return value.dump();
}

// A number, boolean, array or object is never blank, even when it is zero or false.
bool is_blank(const Record& value) {
    if (value.is_null()) return true;
    if (value.is_string()) return trim(value.get<std::string>()).empty();
    return false;
}

// at must be below s.size(), since the first byte is read before any bounds check.
std::optional<char32_t> decode_utf8(std::string_view s, size_t at, size_t& len) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = byte(at);
    len = 1;
    if (b < 0x80) return b;
    size_t n = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || at + n > s.size()) return std::nullopt;
    // The lead byte keeps 7-n payload bits, which is 5 for two bytes, 4 for three and 3 for four;
    // each continuation byte then adds 6 more.
    char32_t cp = b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        if ((byte(at + k) & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (byte(at + k) & 0x3F);
    }
    // Rejects overlong forms, such as C0 80 spelling code point 0, as well as values past 0x10FFFF
    // and surrogates. len stays 1 in that case, so a caller steps one byte forward.
    static constexpr char32_t min_for_length[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for_length[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    len = n;
    return cp;
}

// Every byte outside 0x80..0xBF starts a character, so each invalid byte counts as one.
size_t utf8_length(std::string_view s) {
    size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

std::string utf8_prefix(std::string_view s, size_t max_chars) {
    size_t chars = 0, at = 0;
    for (; at < s.size(); ++at) {
        if ((static_cast<unsigned char>(s[at]) & 0xC0) != 0x80) {
            // The loop stops on the lead byte of character max_chars+1, so the last kept character
            // keeps its continuation bytes: "héllo" with 2 gives "hé", three bytes.
            if (chars == max_chars) break;
            ++chars;
        }
    }
    return std::string(s.substr(0, at));
}

std::string normalize_vendor_key(std::string_view value) {
    // Words are the runs of ASCII letters and digits; "&" stays, as in
    // "AT&T"; every other character (a non-ASCII one too) separates words.
    const std::string lowered = lower(value);
    std::string out;
    out.reserve(lowered.size());
    auto separate = [&out] {
        if (!out.empty() && out.back() != ' ') out += ' ';
    };
    size_t i = 0;
    while (i < lowered.size()) {
        // "&" is copied and never separates words, so "AT&T" keys as "at&t" while "AT & T" keys as
        // "at & t".
        if (lowered[i] == '&') {
            out += '&';
            ++i;
            continue;
        }
        if (!is_vendor_key_char(lowered[i])) {
            separate();
            ++i;
            continue;
        }
        const size_t start = i;
        while (i < lowered.size() && is_vendor_key_char(lowered[i])) ++i;
        const std::string_view word = std::string_view(lowered).substr(start, i - start);
        // Store and reference numbers change from row to row of one vendor.
        const bool number = word.size() >= 2 && word.find_first_not_of("0123456789") == std::string_view::npos;
        const bool noise = std::find(std::begin(VENDOR_NOISE_WORDS), std::end(VENDOR_NOISE_WORDS), word) !=
                           std::end(VENDOR_NOISE_WORDS);
        // A dropped word only adds a separator, so its neighbours never merge. For example, "POS
        // PURCHASE ACME STORE 0423" drops pos, purchase and 0423 and keeps "acme store".
        if (number || noise)
            separate();
        else
            out += word;
    }
    std::string key = trim(out);
    // The key holds only ASCII bytes, so 80 bytes are 80 characters; the second trim removes a
    // blank left at the cut.
    if (key.size() > 80) key = trim(std::string_view(key).substr(0, 80));
    return key;
}

// Only ASCII letters change case, and a tab inside the text stays a tab.
std::string fold_choice(std::string_view value) {
    std::string v = lower(trim(value));
    for (char& c : v)
        if (c == ' ' || c == '-') c = '_';
    return v;
}

std::string upper(std::string_view value) {
    std::string out(value);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string t = trim(*text);
    if (t.empty()) return std::nullopt;
    return t;
}

}  // namespace pellix::base
