// The PDF writer: the exact file layout (header, objects, cross-reference
// table, trailer), the text layout (wrapping, pages, stripping, escaping,
// Latin-1), the money format, and that real PDF readers accept the files.

#include "reports/pdf.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "support/temp_data.h"

namespace pellix::reports {
namespace {

using Pages = std::vector<std::vector<std::string>>;

std::string repeat(std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

// "line {first}" to "line {last}".
std::vector<std::string> lines_from(int first, int last) {
    std::vector<std::string> out;
    for (int i = first; i <= last; ++i) out.push_back("line " + std::to_string(i));
    return out;
}

std::vector<std::string> numbered(int n) { return lines_from(1, n); }

// The text of one "(...) Tj" operand with its escapes undone.
std::string unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Drops each backslash and keeps the byte after it. A backslash at the very end is kept as
        // is.
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        out += s[i];
    }
    return out;
}

// Reads a file of the writer back, checking its structure byte for byte with
// gtest assertions: header, "{i} 0 obj" at every offset of the xref table,
// 20-byte entries, trailer, startxref pointing at "xref", the page tree, page
// objects, stream lengths and the text operators of each stream. Returns the
// Latin-1 text lines of each page.
Pages read_pdf(const std::string& pdf) {
    Pages pages;
    // The header is 15 bytes: nine for the version line, then "%", four high bytes and a newline.
    // This is why the first object starts at offset 15.
    const std::string header = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    EXPECT_EQ(pdf.substr(0, 15), header);

    // Searches from the end, so the last "startxref" in the file is the one read.
    const std::size_t sx = pdf.rfind("startxref\n");
    if (sx == std::string::npos) {
        ADD_FAILURE() << "no startxref";
        return pages;
    }
    // stoul stops at the newline, leaving just the byte offset.
    const std::size_t xref = std::stoul(pdf.substr(sx + 10));
    EXPECT_EQ(pdf.substr(sx), "startxref\n" + std::to_string(xref) + "\n%%EOF\n");
    EXPECT_EQ(pdf.compare(xref, 5, "xref\n"), 0) << "startxref must point at the xref keyword";

    std::size_t at = xref + 5;
    const std::size_t count_end = pdf.find('\n', at);
    const std::string subsection = pdf.substr(at, count_end - at);
    EXPECT_EQ(subsection.substr(0, 2), "0 ");
    // The subsection reads "0 N", where N counts the free entry 0 as well.
    const std::size_t size = std::stoul(subsection.substr(2));
    at = count_end + 1;
    EXPECT_EQ(pdf.substr(at, 20), "0000000000 65535 f \n");
    at += 20;
    std::vector<std::size_t> offsets;
    // Each entry is exactly 20 bytes: a 10-digit offset, a space, generation 00000, and " n \n".
    // The object must begin at that offset.
    for (std::size_t i = 1; i < size; ++i, at += 20) {
        const std::string entry = pdf.substr(at, 20);
        EXPECT_EQ(entry.substr(10), " 00000 n \n") << "entry " << i;
        offsets.push_back(std::stoul(entry.substr(0, 10)));
        const std::string head = std::to_string(i) + " 0 obj\n";
        EXPECT_EQ(pdf.compare(offsets.back(), head.size(), head), 0) << "offset of object " << i;
    }
    EXPECT_EQ(pdf.substr(at, sx - at), "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R >>\n");
    // A valid file here has three fixed objects plus two per page, so the count is odd and at
    // least five.
    if (offsets.size() < 5 || offsets.size() % 2 == 0) {
        ADD_FAILURE() << "unexpected object count " << offsets.size();
        return pages;
    }
    EXPECT_EQ(offsets[0], 15u);

    // Objects follow each other without gaps, the last one just before "xref".
    std::vector<std::string> bodies;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const std::size_t end = i + 1 < offsets.size() ? offsets[i + 1] : xref;
        const std::string head = std::to_string(i + 1) + " 0 obj\n";
        const std::string whole = pdf.substr(offsets[i], end - offsets[i]);
        // The last 8 bytes must be "\nendobj\n". They and the "{i} 0 obj\n" head are stripped,
        // leaving the body.
        EXPECT_EQ(whole.substr(whole.size() - 8), "\nendobj\n") << "object " << i + 1;
        bodies.push_back(whole.substr(head.size(), whole.size() - head.size() - 8));
    }

    // For example, 5 objects make 1 page and 7 make 2. Page k is object 2k+2 and its contents are
    // 2k+3, which sit in bodies at indexes 2k+1 and 2k+2.
    const std::size_t page_count = (offsets.size() - 3) / 2;
    std::string kids;
    for (std::size_t k = 1; k <= page_count; ++k) kids += (k > 1 ? " " : "") + std::to_string(2 * k + 2) + " 0 R";
    EXPECT_EQ(bodies[0], "<< /Type /Catalog /Pages 2 0 R >>");
    EXPECT_EQ(bodies[1], "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(page_count) + " >>");
    EXPECT_EQ(bodies[2], "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>");

    for (std::size_t k = 1; k <= page_count; ++k) {
        EXPECT_EQ(bodies[2 * k + 1],
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                  "/Contents " +
                      std::to_string(2 * k + 3) + " 0 R >>");
        const std::string& content = bodies[2 * k + 2];
        const std::size_t dict_end = content.find(" >>\nstream\n");
        // "<< /Length " is 11 bytes, and so is " >>\nstream\n". The length covers the stream up to
        // "ET" but not the newline before "endstream".
        const std::size_t length = std::stoul(content.substr(11, dict_end - 11));
        EXPECT_EQ(content.substr(0, 11), "<< /Length ");
        const std::string stream = content.substr(dict_end + 11, length);
        EXPECT_EQ(content.substr(dict_end + 11 + length), "\nendstream") << "stream length of page " << k;

        std::vector<std::string> ops;
        std::size_t start = 0;
        // Splits on newlines. The last piece is whatever follows the final newline, which must be
        // "ET".
        while (true) {
            const std::size_t nl = stream.find('\n', start);
            ops.push_back(stream.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
            if (nl == std::string::npos) break;
            start = nl + 1;
        }
        // Font F1 at size 9, starting at (50, 744), with a leading of 12.
        const std::array<std::string, 4> prologue = {"BT", "/F1 9 Tf", "50 744 Td", "12 TL"};
        EXPECT_GE(ops.size(), 6u);
        for (std::size_t i = 0; i < prologue.size() && i < ops.size(); ++i) EXPECT_EQ(ops[i], prologue[i]);
        EXPECT_EQ(ops.back(), "ET");
        std::vector<std::string> lines;
        // From index 4 up to "ET", text operators and "T*" alternate, starting with a text line.
        for (std::size_t i = 4; i + 1 < ops.size(); ++i) {
            const bool expect_tj = (i - 4) % 2 == 0;
            if (!expect_tj) {
                EXPECT_EQ(ops[i], "T*") << "page " << k << " op " << i;
                continue;
            }
            const std::string& op = ops[i];
            EXPECT_TRUE(op.size() >= 5 && op.front() == '(' && op.substr(op.size() - 4) == ") Tj") << op;
            lines.push_back(unescape(op.substr(1, op.size() - 5)));
        }
        EXPECT_EQ((ops.size() - 4) % 2, 0u) << "T* between text lines only";
        pages.push_back(std::move(lines));
    }
    return pages;
}

TEST(PdfWriter, WritesTheFileByteForByte) {
    // The trailing blanks are dropped. "é" becomes the Latin-1 byte E9 and "€" becomes "?".
    const std::vector<std::string> lines = {"a\\b", "\xC3\xA9\xE2\x82\xAC  "};  // "é€" and trailing blanks
    // The offsets can be checked by hand. Object 1 takes 8 + 34 + 7 = 49 bytes, so object 2 starts
    // at 15 + 49 = 64. The stream length of 81 runs from "BT" through "ET".
    const std::string expected =
        "%PDF-1.4\n"
        "%\xE2\xE3\xCF\xD3\n"
        "1 0 obj\n"
        "<< /Type /Catalog /Pages 2 0 R >>\n"
        "endobj\n"
        "2 0 obj\n"
        "<< /Type /Pages /Kids [4 0 R] /Count 1 >>\n"
        "endobj\n"
        "3 0 obj\n"
        "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>\n"
        "endobj\n"
        "4 0 obj\n"
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents 5 0 "
        "R >>\n"
        "endobj\n"
        "5 0 obj\n"
        "<< /Length 81 >>\n"
        "stream\n"
        "BT\n"
        "/F1 9 Tf\n"
        "50 744 Td\n"
        "12 TL\n"
        "(Q1 \\(draft\\)) Tj\n"
        "T*\n"
        "() Tj\n"
        "T*\n"
        "(a\\\\b) Tj\n"
        "T*\n"
        "(\xE9?) Tj\n"
        "ET\n"
        "endstream\n"
        "endobj\n"
        "xref\n"
        "0 6\n"
        "0000000000 65535 f \n"
        "0000000015 00000 n \n"
        "0000000064 00000 n \n"
        "0000000121 00000 n \n"
        "0000000216 00000 n \n"
        "0000000342 00000 n \n"
        "trailer\n"
        "<< /Size 6 /Root 1 0 R >>\n"
        "startxref\n"
        "473\n"
        "%%EOF\n";
    EXPECT_EQ(_pdf_lines_to_bytes("Q1 (draft)", lines), expected);
}

TEST(PdfWriter, LaysOutLinesAndPages) {
    struct Case {
        const char* what;
        std::string title;
        std::vector<std::string> lines;
        Pages pages;
    };
    const std::string x94 = repeat("x", 94), x92 = repeat("y", 92);
    const std::string e94 = repeat("\xC3\xA9", 94), e94_latin1 = repeat("\xE9", 94);
    // The title and the empty line take the first two of a page's 48 lines.
    auto first_page = numbered(46);
    first_page.insert(first_page.begin(), {"T", ""});

    const Case cases[] = {
        {"empty list", "T", {}, {{"T", ""}}},
        {"empty title", "", {"a"}, {{"Pellix Report", "", "a"}}},
        {"46 lines fill one page", "T", numbered(46), {first_page}},
        {"47 lines spill one line", "T", numbered(47), {first_page, {"line 47"}}},
        {"48 lines spill two", "T", numbered(48), {first_page, {"line 47", "line 48"}}},
        {"95 lines make three pages", "T", numbered(95), {first_page, lines_from(47, 94), {"line 95"}}},
        {"94 characters stay whole", "T", {x94}, {{"T", "", x94}}},
        {"95 characters are cut", "T", {x94 + "z"}, {{"T", "", x94, "  z"}}},
        {"186 characters make two pieces", "T", {x94 + x92}, {{"T", "", x94, "  " + x92}}},
        {"187 characters make three", "T", {x94 + x92 + "z"}, {{"T", "", x94, "  " + x92, "  z"}}},
        {"blanks inside a cut are kept", "T", {repeat(" ", 93) + "ab"}, {{"T", "", repeat(" ", 93) + "a", "  b"}}},
        {"trailing white space goes before cutting", "T", {x94 + " \t \xC2\xA0"}, {{"T", "", x94}}},
        {"a blank line becomes empty", "T", {"   \t"}, {{"T", "", ""}}},
        {"leading blanks stay", "T", {"   a  "}, {{"T", "", "   a"}}},
        {"a long title wraps too", x94 + "z", {}, {{x94, "  z", ""}}},
        {"characters, not bytes, are counted", "T", {e94}, {{"T", "", e94_latin1}}},
        {"a cut after 94 accented letters", "T", {e94 + "\xC3\xA9"}, {{"T", "", e94_latin1, "  \xE9"}}},
        {"outside Latin-1 is ?", "T", {"5 \xE2\x82\xAC \xF0\x9F\x98\x80 \xE4\xB8\xAD"}, {{"T", "", "5 ? ? ?"}}},
        {"dashes and curly quotes print as themselves",
         "T",
         {"a \xE2\x80\x94 b \xE2\x80\x93 \xE2\x80\x9C"
          "O\xE2\x80\x99"
          "B\xE2\x80\x9D"},
         {{"T", "",
           "a \x97 b \x96 \x93O\x92"
           "B\x94"}}},
        {"Latin-1 letters are kept",
         "T",
         {"Caf\xC3\xA9 \xC3\xBC\xC3\x9F \xC2\xA3"},
         {{"T", "", "Caf\xE9 \xFC\xDF \xA3"}}},
        {"a broken UTF-8 byte is ?",
         "T",
         {"a\xFF"
          "b\xC3"},
         {{"T", "", "a?b?"}}},
        {"parentheses and backslashes", "Q1 (draft)", {"a\\b) (c"}, {{"Q1 (draft)", "", "a\\b) (c"}}},
    };
    for (const auto& c : cases) {
        const std::string pdf = _pdf_lines_to_bytes(c.title, c.lines);
        EXPECT_EQ(read_pdf(pdf), c.pages) << c.what;
    }
}

TEST(PdfWriter, NumbersTwoPagesAsSevenObjects) {
    // Forty-eight lines overflow the first page by two, so the file has two pages, seven objects
    // and eight xref entries, with no object 8.
    const std::string pdf = _pdf_lines_to_bytes("T", numbered(48));
    EXPECT_NE(pdf.find("2 0 obj\n<< /Type /Pages /Kids [4 0 R 6 0 R] /Count 2 >>\nendobj\n"), std::string::npos);
    EXPECT_NE(pdf.find("6 0 obj\n<< /Type /Page /Parent 2 0 R"), std::string::npos);
    EXPECT_NE(pdf.find("/Contents 7 0 R >>"), std::string::npos);
    EXPECT_NE(pdf.find("xref\n0 8\n"), std::string::npos);
    EXPECT_NE(pdf.find("trailer\n<< /Size 8 /Root 1 0 R >>\n"), std::string::npos);
    EXPECT_EQ(pdf.find("8 0 obj"), std::string::npos);
}

TEST(PdfWriter, EscapesStringDelimiters) {
    struct Case {
        std::string input, expected;
    };
    // Backslashes and both parentheses each get one backslash in front; nothing else changes.
    const Case cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"Q1 (draft)", "Q1 \\(draft\\)"},
        {"C:\\path", "C:\\\\path"},
        {"\\(", "\\\\\\("},
        {")(", "\\)\\("},
    };
    for (const auto& c : cases) EXPECT_EQ(_pdf_escape(c.input), c.expected) << c.input;

    // In the file itself each delimiter of the title is escaped once.
    const std::string pdf = _pdf_lines_to_bytes("Q1 (draft) \\ end", {});
    EXPECT_NE(pdf.find("(Q1 \\(draft\\) \\\\ end) Tj"), std::string::npos);
}

TEST(PdfWriter, FormatsMoney) {
    struct Case {
        double value;
        const char* expected;
    };
    // Rounds to cents before grouping the digits, so 999999.999 prints as "$1,000,000.00". A minus
    // sign goes after the "$".
    const Case cases[] = {
        {1234567.891, "$1,234,567.89"},
        {0, "$0.00"},
        {-1234.5, "$-1,234.50"},
        {12.5, "$12.50"},
        {999.99, "$999.99"},
        {1000, "$1,000.00"},
        {100000, "$100,000.00"},
        {999999.999, "$1,000,000.00"},
        {-0.05, "$-0.05"},
        {-999, "$-999.00"},
        {0.004, "$0.00"},
    };
    for (const auto& c : cases) EXPECT_EQ(_fmt_money_for_pdf(c.value), c.expected) << c.value;

    // A null record prints as zero, numbers are formatted as above, and a string is returned
    // unchanged.
    EXPECT_EQ(_fmt_money_for_pdf(Record()), "$0.00");
    EXPECT_EQ(_fmt_money_for_pdf(Record(12)), "$12.00");
    EXPECT_EQ(_fmt_money_for_pdf(Record(-1234.5)), "$-1,234.50");
    EXPECT_EQ(_fmt_money_for_pdf(Record("n/a")), "n/a");
}

// The files open in real PDF tools: qpdf finds no structural fault and
// pdftotext reads the text back, accented letters included.
class PdfReaders : public testing::TempDataDir {
protected:
    // The standard output of `command` and its exit status.
    static std::pair<std::string, int> run(const std::string& command) {
        std::string out;
        // Standard error is merged into the output, so it shows up in the failure messages as
        // well. The status is the raw value from pclose, and -1 if the pipe could not be opened.
        FILE* pipe = popen((command + " 2>&1").c_str(), "r");
        if (!pipe) return {"", -1};
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
        return {out, pclose(pipe)};
    }
};

TEST_F(PdfReaders, QpdfAndPdftotextAcceptTheOutput) {
    std::vector<std::string> lines = numbered(60);
    lines[0] = "Caf\xC3\xA9 (draft) \\ total \xE2\x82\xAC 5";
    lines[1] = repeat("w", 94) + "tail";
    const std::string pdf = _pdf_lines_to_bytes("Pellix - Profit & Loss", lines);
    const auto path = dir() / "statement.pdf";
    // The file is written in binary mode so the Latin-1 bytes and the exact offsets are not
    // changed.
    std::ofstream(path, std::ios::binary) << pdf;

    // The path is wrapped in single quotes for the shell.
    const auto [check, check_status] = run("qpdf --check '" + path.string() + "'");
    EXPECT_EQ(check_status, 0) << check;
    EXPECT_NE(check.find("No syntax or stream encoding errors found"), std::string::npos) << check;

    const auto [text, text_status] = run("pdftotext -layout '" + path.string() + "' -");
    ASSERT_EQ(text_status, 0) << text;
    EXPECT_NE(text.find("Pellix - Profit & Loss"), std::string::npos) << text;
    // pdftotext returns "é" as UTF-8, and the euro sign, which was written as "?", stays "?".
    EXPECT_NE(text.find("Caf\xC3\xA9 (draft) \\ total ? 5"), std::string::npos) << text;
    EXPECT_NE(text.find(repeat("w", 94) + "\n  tail"), std::string::npos) << text;
    // pdftotext puts a form feed between pages.
    const std::size_t page_break = text.find('\f');
    ASSERT_NE(page_break, std::string::npos) << "two pages";
    // Page one: the title, the empty line, line 1, the cut line 2 on two lines, lines 3 to 45.
    EXPECT_LT(text.find("line 45\n"), page_break);
    EXPECT_GT(text.find("line 46\n"), page_break);
    EXPECT_NE(text.find("line 60"), std::string::npos);

    const auto [info, info_status] = run("pdfinfo '" + path.string() + "'");
    EXPECT_EQ(info_status, 0) << info;
    const std::size_t pages_at = info.find("Pages:");
    ASSERT_NE(pages_at, std::string::npos) << info;
    EXPECT_EQ(base::trim(info.substr(pages_at + 6, info.find('\n', pages_at) - pages_at - 6)), "2") << info;
    // 612 × 792 points is the letter size named in the page MediaBox.
    EXPECT_NE(info.find("612 x 792 pts (letter)"), std::string::npos) << info;
}

}  // namespace
}  // namespace pellix::reports
