/*
 * Tests the CSV reader and byte decoder through their public calls. read_csv hands each record,
 * with the line it starts on, to a callback that returns false to stop reading. read_csv_all
 * collects every record, and decode_csv_bytes turns raw file bytes into UTF-8 text or throws
 * CsvError for binary input. The table-driven cases cover line endings, quoting, other separators,
 * unclosed quotes and encodings. Each failing case prints its label and the rows it got, rendered
 * by show.
 */
#include "base/csv_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellix::base {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Every record of `text` with the line it starts on.
std::vector<std::pair<std::vector<std::string>, size_t>> records_with_lines(std::string_view text) {
    // The callback gets the fields by non-const reference, so it moves them into the result
    // instead of copying them. It always returns true, so every record of the text is collected.
    std::vector<std::pair<std::vector<std::string>, size_t>> out;
    read_csv(text, [&out](std::vector<std::string>& fields, size_t line) {
        out.emplace_back(std::move(fields), line);
        return true;
    });
    return out;
}

// Renders rows as [<a><b>] so empty fields and leading or trailing blanks stay visible in a
// failure message. An empty row list renders as the empty string, which tells it apart from one
// row with no fields, shown as [].
std::string show(const Rows& rows) {
    std::string s;
    for (const auto& row : rows) {
        s += "[";
        for (const auto& f : row) s += "<" + f + ">";
        s += "]";
    }
    return s;
}

TEST(CsvReader, TrickyFiles) {
    struct Case {
        const char* what;
        std::string text;
        Rows rows;
    };
    // These cases show the reader's rules. Outside quotes, CR, LF and CRLF each end a record,
    // while a break inside quotes is kept byte for byte. An empty line yields no record, but a
    // line of blanks or a pair of quotes yields one. Text after a closing quote is appended to the
    // field, and a quote in the middle of an unquoted field is plain text.
    const Case cases[] = {
        {"plain LF", "Date,Amount\n2024-01-02,5\n", {{"Date", "Amount"}, {"2024-01-02", "5"}}},
        {"CRLF", "Date,Amount\r\n2024-01-02,5\r\n", {{"Date", "Amount"}, {"2024-01-02", "5"}}},
        {"lone CR (old Mac)", "Date,Amount\r2024-01-02,5\r", {{"Date", "Amount"}, {"2024-01-02", "5"}}},
        {"no line break at the end", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
        {"byte-order mark",
         "\xEF\xBB\xBF"
         "Date,Amount\n1,2\n",
         {{"Date", "Amount"}, {"1", "2"}}},
        {"quoted comma", "Desc,Amount\n\"Smith, J\",5\n", {{"Desc", "Amount"}, {"Smith, J", "5"}}},
        {"doubled quotes", "a\n\"He said \"\"hi\"\"\"\n", {{"a"}, {"He said \"hi\""}}},
        {"line break inside quotes kept as written",
         "a,b\r\n\"line one\r\nline two\",x\r\n",
         {{"a", "b"}, {"line one\r\nline two", "x"}}},
        {"LF inside quotes", "a,b\n\"1\n2\",3\n", {{"a", "b"}, {"1\n2", "3"}}},
        {"empty quoted field", "a,b,c\n\"\",\"\",x\n", {{"a", "b", "c"}, {"", "", "x"}}},
        {"empty fields", ",,\n", {{"", "", ""}}},
        {"trailing comma gives an empty last field", "a,b,\n", {{"a", "b", ""}}},
        {"empty lines skipped", "a\n\n\r\n1\n\n", {{"a"}, {"1"}}},
        {"blank-only line is a record", "a\n  \n", {{"a"}, {"  "}}},
        {"a quoted empty line is a record", "a\n\"\"\n", {{"a"}, {""}}},
        {"text after the closing quote", "\"ab\"cd,e\n", {{"abcd", "e"}}},
        {"quote inside an unquoted field", "5\" pipe,x\n", {{"5\" pipe", "x"}}},
        {"blanks kept around fields", " a , b \n", {{" a ", " b "}}},
        {"short and long rows", "a,b,c\n1\n1,2,3,4\n", {{"a", "b", "c"}, {"1"}, {"1", "2", "3", "4"}}},
        {"UTF-8 text", "Payee\nCafé ☕\n", {{"Payee"}, {"Café ☕"}}},
        {"only a byte-order mark", "\xEF\xBB\xBF", {}},
        {"empty text", "", {}},
    };
    for (const auto& c : cases) {
        Rows got;
        // The assignment is wrapped so a throwing case reports its label, then also fails the
        // comparison with an empty result.
        EXPECT_NO_THROW(got = read_csv_all(c.text)) << c.what;
        EXPECT_EQ(got, c.rows) << c.what << ": got " << show(got);
    }
}

TEST(CsvReader, OtherSeparators) {
    struct Case {
        const char* what;
        char separator;
        std::string text;
        Rows rows;
    };
    const Case cases[] = {
        {"semicolons", ';', "Datum;Betrag\n2024-01-02;-12,50\n", {{"Datum", "Betrag"}, {"2024-01-02", "-12,50"}}},
        {"quoted semicolon", ';', "a;b\n\"x;y\";1,5\n", {{"a", "b"}, {"x;y", "1,5"}}},
        {"commas are text in a semicolon file", ';', "a,b;c\n", {{"a,b", "c"}}},
        {"tabs", '\t', "Date\tAmount\n1\t\"2\t3\"\n", {{"Date", "Amount"}, {"1", "2\t3"}}},
        {"trailing tab", '\t', "a\tb\t\n", {{"a", "b", ""}}},
    };
    for (const auto& c : cases) {
        Rows got;
        EXPECT_NO_THROW(got = read_csv_all(c.text, c.separator)) << c.what;
        EXPECT_EQ(got, c.rows) << c.what << ": got " << show(got);
    }
}

TEST(CsvReader, UnclosedQuoteIsRefusedWithItsLine) {
    struct Case {
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"a,b\n1,\"open\n2,3\n", "A quoted field that starts on line 2 is never closed."},
        {"\"", "A quoted field that starts on line 1 is never closed."},
        {"a\r\n\r\n\"x\"\"", "A quoted field that starts on line 3 is never closed."},
    };
    for (const auto& c : cases) {
        try {
            read_csv_all(c.text);
            // Reached only when read_csv_all returns normally. A CsvError skips this line, and its
            // message is compared instead.
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const CsvError& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.text;
        }
    }
}

TEST(CsvReader, RecordsCarryTheirStartLineAndReadingStopsOnRequest) {
    auto records = records_with_lines("h1,h2\r\n\r\n\"a\nb\",c\nd,e\n");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].second, 1u);
    EXPECT_EQ(records[1].second, 3u);
    EXPECT_EQ(records[2].second, 5u) << "the line break inside quotes counts";

    int seen = 0;
    // The callback returns true for the first record (seen becomes 1) and false for the second
    // (seen becomes 2), so the third record is never delivered.
    read_csv("a\nb\nc\n", [&seen](std::vector<std::string>&, size_t) { return ++seen < 2; });
    EXPECT_EQ(seen, 2);
}

TEST(CsvReader, DecodeKeepsUtf8AndReadsOtherBytesAsLatin1) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string text;
    };
    // Decoding is all or nothing. If the whole input is valid UTF-8 it passes through unchanged,
    // except that a leading byte-order mark is dropped. Otherwise every byte is read as a Latin-1
    // code point and re-encoded, including bytes that formed valid UTF-8 elsewhere in the file.
    // Overlong forms and surrogates count as invalid UTF-8.
    const Case cases[] = {
        {"UTF-8 kept", "Caf\xC3\xA9\n", "Caf\xC3\xA9\n"},
        {"byte-order mark dropped",
         "\xEF\xBB\xBF"
         "Date\n",
         "Date\n"},
        {"Latin-1 e acute", "Caf\xE9,1\n", "Caf\xC3\xA9,1\n"},
        {"one bad byte makes the whole file Latin-1", "\xC3\xA9 \xE9", "\xC3\x83\xC2\xA9 \xC3\xA9"},
        {"Windows-1252 quote read as its Latin-1 code", "\x92", "\xC2\x92"},
        {"overlong form is not UTF-8", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
        {"surrogate is not UTF-8", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
        {"tabs and form feeds are text", "a\tb\f\v\r\n", "a\tb\f\v\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_csv_bytes(c.bytes), c.text) << c.what;
}

TEST(CsvReader, DecodeRefusesBinaryFiles) {
    // Each input holds at least one control byte other than the tab, form feed, vertical tab, CR
    // and LF that the previous test shows are kept as text.
    const std::string cases[] = {
        std::string("PK\x03\x04\x14\x00", 6),  // a spreadsheet (ZIP) file
        std::string("Date\n2024-01-01\x00", 16),
        "\x89PNG\r\n\x1a\n",
        "a,b\n\x01,2\n",
    };
    for (const auto& bytes : cases) {
        EXPECT_THROW(decode_csv_bytes(bytes), CsvError) << bytes;
    }
    try {
        decode_csv_bytes(std::string("a\nb\n\x00", 5));
    } catch (const CsvError& e) {
        EXPECT_EQ(std::string(e.what()), "The file is not a CSV text file (it holds control bytes on line 3).");
    }
}

}  // namespace
}  // namespace pellix::base
