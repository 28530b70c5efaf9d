/*
 * Tests how uploaded files are read without a database. It covers guessing a column mapping from
 * header names, recognising platform exports by their signature headers, telling non-CSV uploads
 * apart by their first bytes, and choosing the separator and decimal mark from the header record.
 * Mappings are compared through serialize_column_mapping, so unset fields show as null.
 */
#include "imports/reading.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "imports/import_support.h"

namespace pellix::imports {
namespace {

using fixtures::mapping;

// detect_columns matches whole words, ignoring case and padding, and returns headers exactly as
// written. The first matching header in file order wins. Amount is left empty only when both a
// debit and a credit column exist.
TEST(ImportDetection, HeaderPatterns) {
    struct Case {
        const char* what;
        std::vector<std::string> headers;
        Record expected;
    };
    const Case cases[] = {
        {"single amount",
         {"Transaction Date", "Description", "Amount", "Balance"},
         mapping("Transaction Date", "Amount", "Description")},
        {"split debit and credit: no amount column",
         {"Posted Date", "Payee", "Debit Amount", "Credit Amount"},
         mapping("Posted Date", nullptr, "Payee", "Debit Amount", "Credit Amount")},
        {"only a debit column keeps the amount guess",
         {"Date", "Amount", "Withdrawal"},
         mapping("Date", "Amount", nullptr, "Withdrawal")},
        {"case and blanks do not matter; headers stay as written",
         {"  DATE ", "  Memo", "Net Amount"},
         mapping("  DATE ", "Net Amount", "  Memo")},
        {"first header in file order wins",
         {"Value Date", "Date", "Details", "Description", "Total"},
         mapping("Value Date", "Total", "Details")},
        {"one header may serve several fields",
         {"Date", "Debit/Credit"},
         mapping("Date", nullptr, nullptr, "Debit/Credit", "Debit/Credit")},
        {"words only, not parts of words", {"Update", "Amounts", "Named"}, mapping(nullptr, nullptr, nullptr)},
        {"txn and activity dates", {"Txn_Date", "Paid"}, mapping("Txn_Date", nullptr, nullptr)},
        {"nothing", {}, mapping(nullptr, nullptr, nullptr)},
    };
    for (const auto& c : cases) EXPECT_EQ(serialize_column_mapping(detect_columns(c.headers)), c.expected) << c.what;
}

// A preset needs every one of its signature headers, matched regardless of case and padding, and
// maps headers as written. Where a file has both gross and net columns, the presets pick the net
// one.
TEST(ImportDetection, PlatformPresets) {
    struct Case {
        const char* what;
        std::vector<std::string> headers;
        const char* label;  // nullptr: no preset
        Record mapping;
    };
    const Case cases[] = {
        {"Etsy payment account, other case",
         {"DATE", "Type", "TITLE", "Info", "Currency", "Amount", "Fees & Taxes", "NET", "Tax Details"},
         "Etsy Payment Account CSV",
         mapping("DATE", "NET", "TITLE")},
        {"Etsy direct checkout",
         {"Payment ID", "Buyer Username", "Order ID", "Gross Amount", "Fees", "Net Amount", "Listed Date"},
         "Etsy Direct Checkout Payments CSV",
         mapping("Listed Date", "Net Amount", "Buyer Username")},
        {"Shopify payout transactions",
         {"Transaction Date", "Type", "Order", "Card Brand", "Amount", "Fee", "Net", "Currency"},
         "Shopify Payout Transactions CSV",
         mapping("Transaction Date", "Net", "Order")},
        {"Shopify payouts",
         {" Payout Date ", "Status", "Charges", "Refunds", "Adjustments", "Fees", "Total"},
         "Shopify Payouts CSV",
         mapping(" Payout Date ", "Total", "Status")},
        {"a signature header missing", {"Date", "Type", "Title", "Amount", "Net"}, nullptr, Record()},
    };
    for (const auto& c : cases) {
        const auto preset = detect_platform_preset(c.headers);
        if (!c.label) {
            EXPECT_FALSE(preset.has_value()) << c.what;
            continue;
        }
        ASSERT_TRUE(preset.has_value()) << c.what;
        EXPECT_EQ(preset->label, c.label) << c.what;
        EXPECT_EQ(serialize_column_mapping(preset->mapping), c.mapping) << c.what;
    }
}

// Only the start of the bytes is checked. CSV text that merely contains or begins with similar
// characters stays CSV, and empty input is not classified. For each non-CSV kind,
// _decode_csv_bytes throws a ValidationError carrying not_csv_message for that kind.
TEST(ImportReading, FilesThatAreNoCsvAreToldApartByTheirFirstBytes) {
    using enum NotCsv;
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<NotCsv> kind;
    };
    const Case cases[] = {
        {"PDF", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", Pdf},
        {"XLSX or ODS (a ZIP archive)", std::string("PK\x03\x04\x14\x00\x06\x00", 8), Spreadsheet},
        {"old XLS (an OLE file)", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", Spreadsheet},
        {"JPEG", "\xFF\xD8\xFF\xE0", Picture},
        {"PNG", "\x89PNG\r\n\x1A\n", Picture},
        {"GIF", "GIF89a", Picture},
        {"WEBP", std::string("RIFF\x24\x00\x00\x00WEBPVP8 ", 16), Picture},
        {"HEIC",
         std::string("\x00\x00\x00\x18"
                     "ftypheic",
                     12),
         Picture},
        {"CSV", "Date,Amount\n2024-01-01,5\n", std::nullopt},
        {"CSV that names a PDF", "File,Amount\n%PDF-1.4,5\n", std::nullopt},
        {"CSV beginning with PK", "PK,Amount\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        // The expected kind is compared as an optional, so the CSV and empty cases expect no kind
        // at all.
        EXPECT_EQ(_not_csv_kind(c.bytes), c.kind) << c.what;
        if (!c.kind) continue;
        try {
            _decode_csv_bytes(c.bytes);
            ADD_FAILURE() << c.what << " was decoded";
        } catch (const base::ValidationError& e) {
            EXPECT_EQ(e.what(), not_csv_message(*c.kind)) << c.what;
        }
    }
    EXPECT_EQ(not_csv_message(Pdf), "This is a PDF, not a CSV file: download the CSV export from your bank.");
}

// _detect_layout skips a byte-order mark and empty lines, then counts separators outside quotes in
// the header record only. A semicolon separator implies a decimal comma. For example,
// "Date;Amount, EUR;Memo" has two semicolons against one comma, so the semicolon wins. A tie
// ("a,b;c", one each) or a single column falls back to a comma with a decimal point.
TEST(ImportReading, SeparatorFromTheHeaderRecord) {
    struct Case {
        const char* what;
        std::string text;
        char separator;
        DecimalMark mark;
    };
    const Case cases[] = {
        {"commas", "Date,Description,Amount\n1;2;3;4\n", ',', DecimalMark::Point},
        {"semicolons", "Datum;Omschrijving;Bedrag\n", ';', DecimalMark::Comma},
        {"semicolons with a comma in a header", "Date;Amount, EUR;Memo\n", ';', DecimalMark::Comma},
        {"tabs", "Date\tDescription\tAmount\r\n", '\t', DecimalMark::Point},
        {"quoted separators do not count", "\"a;b;c\",d\n", ',', DecimalMark::Point},
        {"empty lines and a byte-order mark first", "\xEF\xBB\xBF\r\n\r\nDate;Amount\n", ';', DecimalMark::Comma},
        {"one column", "Date\n2024-01-01;5\n", ',', DecimalMark::Point},
        {"a tie is a comma", "a,b;c\n", ',', DecimalMark::Point},
        {"empty", "", ',', DecimalMark::Point},
    };
    for (const auto& c : cases) {
        const CsvLayout layout = _detect_layout(c.text);
        EXPECT_EQ(layout.separator, c.separator) << c.what;
        EXPECT_EQ(layout.decimal_mark, c.mark) << c.what;
    }
}

}  // namespace
}  // namespace pellix::imports
