/*
 * Turns CSV bytes into text and the text into records. decode_csv_bytes drops a byte-order mark
 * and rejects control bytes. It keeps valid UTF-8 unchanged; otherwise it reads every byte as
 * Latin-1 and re-encodes it as UTF-8. read_csv walks the text once and hands each record, with its
 * starting line, to a sink that can stop the walk; read_csv_all collects every record.
 */
#include "base/csv_reader.h"

#include <fmt/format.h>

namespace pellix::base {

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";

// The length of the valid UTF-8 sequence starting at `at`, or 0 when the
// bytes there are not one (overlong forms and surrogates included).
size_t utf8_sequence_length(std::string_view s, size_t at) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(at);
    size_t n;
    char32_t cp;
    // Lead bytes 0xC0, 0xC1 and those above 0xF4 are refused at once, since they can only start
    // overlong or out-of-range forms; stray continuation bytes fall to the last branch.
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        cp = b & 0x07;
    } else {
        return 0;
    }
    if (at + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(at + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(at + k) & 0x3F);
    }
    if (n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
    if (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
    return n;
}

// Bytes below 0x20 count as control bytes, except 9 to 13: tab, line feed, vertical tab, form feed
// and carriage return.
bool is_text_control(unsigned char c) { return c < 0x20 && !(c >= '\t' && c <= '\r'); }

// The 1-based line of the byte at `at`, counted from the line breaks before it.
size_t line_at(std::string_view text, size_t at) {
    size_t line = 1;
    for (size_t i = 0; i < at && i < text.size(); ++i) {
        // A CR LF pair counts once, at its LF, and a lone CR counts as a break of its own.
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) ++line;
    }
    return line;
}

}  // namespace

std::string decode_csv_bytes(std::string bytes) {
    if (std::string_view(bytes).starts_with(BOM)) bytes.erase(0, BOM.size());
    bool utf8 = true;
    for (size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            if (is_text_control(c))
                throw CsvError(fmt::format("The file is not a CSV text file (it holds control bytes on line {}).",
                                           line_at(bytes, i)));
            ++i;
            continue;
        }
        size_t n = utf8_sequence_length(bytes, i);
        if (n == 0) {
            // One invalid sequence is enough to treat the whole file as Latin-1, so valid UTF-8
            // elsewhere in it is re-encoded too.
            utf8 = false;
            ++i;
        } else {
            i += n;
        }
    }
    if (utf8) return bytes;
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            // Each byte is a code point below 0x100 and takes two bytes in UTF-8: 0xE9 becomes
            // 0xC3 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

void read_csv(std::string_view text, const CsvRecordSink& sink, char separator) {
    if (text.starts_with(BOM)) text.remove_prefix(BOM.size());
    const size_t n = text.size();
    std::vector<std::string> fields;
    std::string field;
    size_t i = 0;
    size_t line = 1;
    // Consumes the line break at i (CR LF, LF or CR) and counts it.
    auto take_break = [&] {
        if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
        ++i;
        ++line;
    };
    while (i < n) {
        if (text[i] == '\n' || text[i] == '\r') {
            take_break();  // a completely empty line
            continue;
        }
        // The sink gets the line the record starts on, even when quoted line breaks carry the
        // record over several lines.
        const size_t record_line = line;
        fields.clear();
        for (;;) {
            field.clear();
            if (i < n && text[i] == '"') {
                const size_t quote_line = line;
                ++i;
                for (;;) {
                    size_t start = i;
                    while (i < n && text[i] != '"') {
                        // Line breaks inside quotes are counted the same way line_at counts them,
                        // so the records that follow keep true line numbers.
                        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= n || text[i + 1] != '\n'))) ++line;
                        ++i;
                    }
                    if (i >= n)
                        throw CsvError(
                            fmt::format("A quoted field that starts on line {} is never closed.", quote_line));
                    field.append(text.substr(start, i - start));
                    ++i;  // the quote
                    // A doubled quote inside a quoted field stands for one quote character, and
                    // the field goes on.
                    if (i < n && text[i] == '"') {
                        field += '"';
                        ++i;
                        continue;
                    }
                    break;
                }
            }
            // Text after the closing quote is joined to the field, so "ab"c reads as abc. An
            // unquoted field ends at the separator or at a line break.
            size_t start = i;
            while (i < n && text[i] != separator && text[i] != '\n' && text[i] != '\r') ++i;
            field.append(text.substr(start, i - start));
            fields.push_back(std::move(field));
            // A separator at the very end of the text still yields a last, empty field: "a," gives
            // {"a", ""}.
            if (i < n && text[i] == separator) {
                ++i;
                continue;
            }
            if (i < n) take_break();
            break;
        }
        // A false from the sink ends reading at once. The fields are passed by reference so the
        // sink may move them out.
        if (!sink(fields, record_line)) return;
    }
}

std::vector<std::vector<std::string>> read_csv_all(std::string_view text, char separator) {
    std::vector<std::vector<std::string>> rows;
    read_csv(
        text,
        [&rows](std::vector<std::string>& fields, size_t) {
            rows.push_back(std::move(fields));
            return true;
        },
        separator);
    return rows;
}

}  // namespace pellix::base
