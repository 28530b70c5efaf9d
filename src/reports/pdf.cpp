#include "reports/pdf.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/text.h"

namespace pellix::reports {

namespace {

constexpr std::size_t LINE_WIDTH = 94;          // 94 Courier characters at 9 pt fill the text column
constexpr std::size_t CONTINUATION_INDENT = 2;  // a cut line continues after two blanks
constexpr std::size_t LINES_PER_PAGE = 48;
constexpr std::string_view DEFAULT_TITLE = "Pellix Report";
// Stands for a byte that does not start a valid UTF-8 sequence; it prints as "?"
// like every other character outside Latin-1.
constexpr char32_t INVALID_CHARACTER = 0xFFFD;

// The characters of UTF-8 text; each byte that is not part of a valid
// sequence counts as one character of its own.
std::u32string decode_utf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0, len = 1; i < s.size(); i += len)
        out += base::decode_utf8(s, i, len).value_or(INVALID_CHARACTER);
    return out;
}

// White space in the Unicode sense (the characters a trailing strip removes).
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The dashes and curly quotes have places in the font's WinAnsiEncoding
// outside Latin-1; without them the invoice's own "Paid — thank you!" and a
// customer's "O’Brien" would print a "?", as would the worksheet's "B + C − D".
char winansi_punctuation(char32_t c) {
    switch (c) {
        case 0x2013:
            return '\x96';  // en dash
        case 0x2014:
            return '\x97';  // em dash
        case 0x2212:
            return '-';  // the minus sign has no place of its own; a hyphen reads the same
        case 0x2018:
            return '\x91';
        case 0x2019:
            return '\x92';
        case 0x201C:
            return '\x93';
        case 0x201D:
            return '\x94';
        default:
            return '?';
    }
}

// One piece of a line as Latin-1 bytes, the dashes and curly quotes as their
// WinAnsi bytes, "?" for any other character.
std::string latin1(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text)
        out += c <= 0xFF ? static_cast<char>(static_cast<unsigned char>(c)) : winansi_punctuation(c);
    return out;
}

// Appends the printed lines of one caller line: trailing white space removed,
// then cut by character count into a first piece of 94 characters and
// continuation pieces of two blanks and up to 92 characters.
void append_wrapped(std::vector<std::string>& out, std::string_view line) {
    std::u32string text = decode_utf8(line);
    while (!text.empty() && is_white_space(text.back())) text.pop_back();
    std::u32string_view rest = text;
    bool first = true;
    while (true) {
        const std::size_t room = first ? LINE_WIDTH : LINE_WIDTH - CONTINUATION_INDENT;
        std::string piece = first ? std::string() : std::string(CONTINUATION_INDENT, ' ');
        piece += latin1(rest.substr(0, room));
        out.push_back(std::move(piece));
        if (rest.size() <= room) break;
        rest.remove_prefix(room);
        first = false;
    }
}

std::string content_stream(std::span<const std::string> page_lines) {
    std::string s = "BT\n/F1 9 Tf\n50 744 Td\n12 TL";
    bool first = true;
    for (const auto& line : page_lines) {
        s += first ? "\n(" : "\nT*\n(";
        s += _pdf_escape(line);
        s += ") Tj";
        first = false;
    }
    s += "\nET";
    return s;
}

}  // namespace

std::string _pdf_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\' || c == '(' || c == ')') out += '\\';
        out += c;
    }
    return out;
}

std::string _fmt_money_for_pdf(double value) {
    std::string plain = fmt::format("{:.2f}", value);
    const std::size_t start = !plain.empty() && plain[0] == '-' ? 1 : 0;
    const std::size_t point = plain.find('.');
    if (point == std::string::npos) return "$" + plain;  // inf and nan have no digits to group
    std::string out = "$";
    out.append(plain, 0, start);
    for (std::size_t i = start; i < point; ++i) {
        if (i > start && (point - i) % 3 == 0) out += ',';
        out += plain[i];
    }
    out.append(plain, point);
    return out;
}

std::string _fmt_money_for_pdf(const Record& value) {
    if (value.is_null()) return "$0.00";
    if (value.is_number()) return _fmt_money_for_pdf(value.get<double>());
    return base::text_of(value);
}

std::string _pdf_lines_to_bytes(std::string_view title, std::span<const std::string> lines) {
    std::vector<std::string> printed;
    printed.reserve(lines.size() + 2);
    append_wrapped(printed, title.empty() ? DEFAULT_TITLE : title);
    printed.emplace_back();
    for (const auto& line : lines) append_wrapped(printed, line);

    const std::size_t pages = (printed.size() + LINES_PER_PAGE - 1) / LINES_PER_PAGE;
    const std::size_t objects = 3 + 2 * pages;

    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    offsets.reserve(objects);
    const auto add_object = [&](std::string_view body) {
        offsets.push_back(out.size());
        out += fmt::format("{} 0 obj\n", offsets.size());
        out += body;
        out += "\nendobj\n";
    };

    std::string kids;
    for (std::size_t k = 1; k <= pages; ++k) {
        if (k > 1) kids += ' ';
        kids += fmt::format("{} 0 R", 2 * k + 2);
    }
    add_object("<< /Type /Catalog /Pages 2 0 R >>");
    add_object(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
    // WinAnsiEncoding agrees with Latin-1 on every printable character, so
    // accented letters show as themselves (the font's built-in encoding would
    // print é as Ø).
    add_object("<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>");
    for (std::size_t k = 1; k <= pages; ++k) {
        const std::size_t first = (k - 1) * LINES_PER_PAGE;
        const std::size_t count = std::min(LINES_PER_PAGE, printed.size() - first);
        add_object(
            fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                        "/Contents {} 0 R >>",
                        2 * k + 3));
        std::string stream = content_stream(std::span<const std::string>(printed).subspan(first, count));
        add_object(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", stream.size(), stream));
    }

    const std::size_t xref = out.size();
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects + 1);
    for (std::size_t offset : offsets) out += fmt::format("{:010d} 00000 n \n", offset);
    out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects + 1, xref);
    return out;
}

}  // namespace pellix::reports
