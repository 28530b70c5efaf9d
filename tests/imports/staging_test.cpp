/*
 * Tests staging CSV bytes into imported_raw_data. import_csv applies a column mapping and writes
 * one pending queue row per usable line. It returns counts plus an error for each skipped line.
 * parse_csv_preview reads the header, guesses a preset and mapping, and shows the first rows
 * without writing. Each row's external id comes from source, date, cents, description and the
 * row's place in the file, so a re-import skips rows as duplicates while identical lines in one
 * file both stage. Refused files and mappings come back as ok:false records, while database faults
 * reach the caller and leave none of the file's rows behind.
 */
#include "imports/staging.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/dates.h"
#include "base/errors.h"
#include "imports/import_support.h"
#include "imports/mappings.h"
#include "support/db_checks.h"

namespace pellix::imports {
namespace {

using fixtures::mapping;
using fixtures::refusal_of;

// Names the date, amount and description columns by their header text.
const Record SIMPLE = mapping("Date", "Amount", "Description");

class Staging : public fixtures::ImportDb {
protected:
    // save defaults to true, which stores the mapping under the source name before any row is
    // read.
    Record import(std::string file, std::string source, Record mapping, bool save = true) {
        return import_csv(conn(), {.csv_bytes = std::move(file),
                                   .source_name = std::move(source),
                                   .mapping = std::move(mapping),
                                   .save_mapping = save});
    }
    // A null mapping means the owner made no choice, so the detected or saved mapping is used.
    Record preview(std::string file, Record mapping = Record(), std::string source = "Bank") {
        return parse_csv_preview(
            conn(), {.csv_bytes = std::move(file), .source_name = std::move(source), .mapping = std::move(mapping)});
    }
};

TEST(ImportStaging, ExternalIdIsTheShortSha1OfTheRow) {
    // The ids are pinned exactly, so any change to how they are built fails here; only the last
    // argument differs in the third check, which keeps identical lines in one file apart.
    EXPECT_EQ(_row_external_id("Chase", "2024-03-07", -4500, "Coffee Shop", 0), "csv_f19f69ac7ba3d4be");
    EXPECT_EQ(_row_external_id("Sample Data", "2024-01-01", 100, "", 3), "csv_acc32fdde2e3b6e0");
    EXPECT_NE(_row_external_id("Chase", "2024-03-07", -4500, "Coffee Shop", 1),
              _row_external_id("Chase", "2024-03-07", -4500, "Coffee Shop", 0));
}

TEST_F(Staging, StagesEveryUsableRowOnceWithStableIds) {
    base::set_fixed_clock("2024-05-01T09:00:00");
    const std::string file =
        "\xEF\xBB\xBF"
        "Date,Amount,Description\r\n"
        "03/07/2024,-45.00,Coffee Shop\r\n"
        "03/07/2024,-45.00,Coffee Shop\r\n"  // the same again: both are staged
        "03/08/2024,\"1,200.00\",\"Client, Inc\"\r\n"
        "03/09/2024,0.00,Nothing\r\n"
        "\r\n"
        "03/10/2024,-3\r\n";  // short row: no description cell
    // Taken before the import so the test can show that any cache change during the import is
    // undone.
    const std::int64_t cache_size = scalar("PRAGMA cache_size");
    Record result = import(file, "Chase", SIMPLE);
    ASSERT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(pellix::testing::snapshot_count(), 1u) << "one snapshot for the mapping and the rows";
    EXPECT_EQ(scalar("PRAGMA cache_size"), cache_size) << "the connection keeps its own cache size";
    // Both coffee lines, the client line and the short row stage; the zero line is skipped; the
    // blank line counts neither as a row nor toward total_rows of 5.
    EXPECT_EQ(result["inserted"], 4);
    // Only the 1,200.00 line is positive, so one row is money in and three are money out.
    EXPECT_EQ(result["inserted_money_in"], 1);
    EXPECT_EQ(result["inserted_money_out"], 3);
    EXPECT_EQ(result["skipped_invalid"], 1) << "the zero amount";
    EXPECT_EQ(result["skipped_duplicates"], 0);
    EXPECT_EQ(result["total_rows"], 5);
    EXPECT_EQ(result["errors"], (Record{"Row 5: the amount is zero"}));
    EXPECT_EQ(result["source_name"], "Chase");
    EXPECT_EQ(result["user_profile"], "business");
    EXPECT_EQ(result["labels"]["import_noun"], "rows");

    auto rows = queue_rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0]["external_id"], _row_external_id("Chase", "2024-03-07", -4500, "Coffee Shop", 0));
    EXPECT_EQ(rows[1]["external_id"], _row_external_id("Chase", "2024-03-07", -4500, "Coffee Shop", 1));
    // The quoted "1,200.00" keeps its comma inside one cell, and the thousands separator is
    // dropped to give 120000 cents.
    EXPECT_EQ(rows[2]["amount_cents"], 120000);
    // The index counts non-blank data rows from 0: the zero line still takes index 3 and the blank
    // line takes none, so the short row is 4; its missing description enters the id as an empty
    // string and -3 becomes -300 cents.
    EXPECT_EQ(rows[3]["external_id"], _row_external_id("Chase", "2024-03-10", -300, "", 4));
    for (const auto& r : rows) {
        EXPECT_EQ(r["source"], "Chase");
        EXPECT_EQ(r["source_detail"], "csv");
        EXPECT_EQ(r["external_type"], "csv_row");
        EXPECT_EQ(r["external_status"], "");
        EXPECT_EQ(r["currency"], "usd");
        EXPECT_EQ(r["status"], "pending");
        EXPECT_EQ(r["created_at"], "2024-05-01T09:00:00");
        EXPECT_TRUE(r["notes"].is_null());
    }
    EXPECT_EQ(Record::parse(rows[0]["raw_json_payload"].get<std::string>()),
              Record::parse(R"({"Date":"03/07/2024","Amount":"-45.00","Description":"Coffee Shop"})"))
        << "the first header is clean of the byte-order mark";
    // A cell missing from a short row is JSON null in the payload, not an empty string.
    EXPECT_EQ(Record::parse(rows[3]["raw_json_payload"].get<std::string>())["Description"], nullptr);

    // The same file and source yield the same ids: all four are duplicates, the zero line is still
    // invalid, and the table stays at four rows.
    Record again = import(file, "Chase", SIMPLE);
    EXPECT_EQ(again["inserted"], 0);
    EXPECT_EQ(again["skipped_duplicates"], 4);
    EXPECT_EQ(again["skipped_invalid"], 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM imported_raw_data"), 4);

    Record other = import(file, "Savings", SIMPLE);
    // The source name is part of the id, so a second source gets its own copies.
    EXPECT_EQ(other["inserted"], 4) << "another source name stages every row again";
}

TEST_F(Staging, PayloadIsTheRowAsJsonText) {
    // Quotes, backslashes, line breaks and a vertical tab inside cells; a
    // header written twice keeps its first place and its later cell.
    const std::string file =
        "Date,Amount,Note,Note,\"Say \"\"hi\"\"\"\n"
        "2024-01-01,5,first,\"a\\b\r\nc\v\",\"caf\xC3\xA9 \"\"x\"\"\"\n"
        "2024-01-02,6\n";
    // A mapping without a description column is accepted.
    ASSERT_EQ(import(file, "Bank", mapping("Date", "Amount"))["inserted"], 2);
    auto rows = queue_rows();
    Record first = Record::object();
    first["Date"] = "2024-01-01";
    first["Amount"] = "5";
    // The second Note cell wins; backslash, CRLF and vertical tab are kept as raw characters for
    // the JSON text to escape.
    first["Note"] = "a\\b\r\nc\v";
    first["Say \"hi\""] = "caf\xC3\xA9 \"x\"";
    // The stored payload must equal Record's own dump text, not merely parse to the same value.
    EXPECT_EQ(rows[0]["raw_json_payload"], first.dump());
    Record second = Record::object();
    second["Date"] = "2024-01-02";
    second["Amount"] = "6";
    // Columns past the end of a short row are null, including the later duplicate and quoted
    // headers.
    second["Note"] = nullptr;
    second["Say \"hi\""] = nullptr;
    EXPECT_EQ(rows[1]["raw_json_payload"], second.dump());
}

TEST_F(Staging, EveryUnreadableRowIsListedWithItsReason) {
    std::string file = "Posted Date,Payee,Debit,Credit\n";
    file += "2024-01-01,Fee,5.00,\n";
    file += "2024-01-02,Refund,,10.00\n";
    file += "2024-01-03,Both,1.00,2.00\n";
    file += "2024-01-04,Neither,,\n";
    file += "2024-01-05,Zero,0.00,\n";
    file += "2024-01-06,Words,five,\n";
    file += "2024-01-07,Words,,ten\n";
    file += "2024-01-08,Filler,-,10.00\n";  // a filler beside an amount is no amount
    for (int i = 0; i < 8; ++i) file += "someday,Bad date,1.00,\n";
    // No single amount column: Debit is money out and Credit is money in, so the 5.00 fee becomes
    // -500 and the 10.00 refund becomes +1000.
    Record result = import(file, "Card", mapping("Posted Date", nullptr, "Payee", "Debit", "Credit"));
    ASSERT_EQ(result["ok"], true) << result.dump();
    // Three rows stage (fee, refund and the filler row), and 13 are skipped: five amount errors
    // plus eight bad dates.
    EXPECT_EQ(result["inserted"], 3);
    EXPECT_EQ(result["skipped_invalid"], 13);
    // With split columns, a 0.00 debit counts as no amount (Row 6) rather than as a zero amount.
    Record expected = {"Row 4: amounts under both \"Debit\" and \"Credit\"; keep one",
                       "Row 5: no amount under \"Debit\" or \"Credit\"",
                       "Row 6: no amount under \"Debit\" or \"Credit\"", "Row 7: the amount \"five\" is not a number",
                       "Row 8: the amount \"ten\" is not a number"};
    for (int n = 10; n <= 17; ++n) expected.push_back("Row " + std::to_string(n) + ": unparseable date \"someday\"");
    EXPECT_EQ(result["errors"], expected) << "every row, not the first few";
    auto rows = queue_rows();
    EXPECT_EQ(rows[0]["amount_cents"], -500);
    EXPECT_EQ(rows[1]["amount_cents"], 1000);
    EXPECT_EQ(rows[2]["amount_cents"], 1000);

    // With one amount column, an empty cell is "no amount", "n/a" is not a number, and -0.00
    // counts as zero; only the last line stages.
    Record one_column = import("Date,Amount\n2024-01-01,\n2024-01-02,n/a\n2024-01-03,-0.00\n2024-01-04,2\n", "Other",
                               mapping("Date", "Amount"), false);
    EXPECT_EQ(one_column["inserted"], 1);
    EXPECT_EQ(one_column["errors"],
              (Record{"Row 2: no amount", "Row 3: the amount \"n/a\" is not a number", "Row 4: the amount is zero"}));
}

TEST_F(Staging, SemicolonAndTabFiles) {
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::int64_t> cents;
    };
    // In the semicolon file "1.234,56" gives -123456 and "-12,50" gives -1250, while "1.500" reads
    // as thousands (150000) and "7.25" as a decimal point (725).
    const Case cases[] = {
        {"semicolons with decimal commas",
         "Date;Description;Amount\r\n"
         "2024-03-01;Rent, March;-1.234,56\r\n"
         "2024-03-02;Coffee;-12,50\r\n"
         "2024-03-03;\"Client; Inc\";1.500\r\n"
         "2024-03-04;Refund;7.25\r\n",
         {-123456, -1250, 150000, 725}},
        {"tabs with decimal points",
         "Date\tDescription\tAmount\n2024-03-01\tRent, March\t\"-1,234.56\"\n2024-03-02\tCoffee\t-12.50\n",
         {-123456, -1250}},
    };
    for (const auto& c : cases) {
        // Every case uses the source Bank, so earlier rows would make these duplicates and leave
        // queue_rows holding the wrong case.
        exec("DELETE FROM imported_raw_data");
        Record result = import(c.file, "Bank", SIMPLE, false);
        ASSERT_EQ(result["ok"], true) << c.what << ": " << result.dump();
        EXPECT_EQ(result["errors"], Record::array()) << c.what;
        std::vector<std::int64_t> cents;
        for (const auto& r : queue_rows()) cents.push_back(r["amount_cents"]);
        EXPECT_EQ(cents, c.cents) << c.what;
        // "Rent, March" stays one cell because the comma is not the file's delimiter.
        EXPECT_EQ(Record::parse(queue_rows()[0]["raw_json_payload"].get<std::string>())["Description"], "Rent, March")
            << c.what;
    }
    // The preview detects the delimiter too, but shows the amount cell as raw text, unconverted.
    Record p = preview("Date;Description;Amount\n2024-03-01;Rent, March;-1.234,56\n");
    EXPECT_EQ(p["headers"], (Record{"Date", "Description", "Amount"}));
    EXPECT_EQ(p["detected"], SIMPLE);
    EXPECT_EQ(p["preview_rows"][0]["Amount"], "-1.234,56");
}

TEST_F(Staging, LatinOneFileIsRead) {
    // A lone 0xE9 byte is not valid UTF-8, so the file is read as Latin-1 and the payload holds
    // the UTF-8 form.
    Record result = import("Date,Amount,Description\n2024-01-01,-5,Caf\xE9 Ol\xE9\n", "Bank", SIMPLE);
    ASSERT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["inserted"], 1);
    EXPECT_EQ(Record::parse(queue_rows()[0]["raw_json_payload"].get<std::string>())["Description"],
              "Caf\xC3\xA9 Ol\xC3\xA9");
}

TEST_F(Staging, RefusedFilesAndMappingsStageNothing) {
    struct Case {
        const char* what;
        std::string file;
        Record mapping;
        std::string error;
    };
    // Mapping checks, empty input, columns absent from the header, control bytes, PDF text and an
    // unclosed quote each refuse the whole file.
    const Case cases[] = {
        {"no date column", "Date,Amount\n2024-01-01,5\n", mapping(nullptr, "Amount"),
         "Choose the column that holds the date."},
        {"no amount column", "Date,Amount\n2024-01-01,5\n", mapping("Date", nullptr),
         "Choose the column that holds the amount, or both the money-out and the money-in columns."},
        {"one split column only", "Date,Debit\n2024-01-01,5\n", mapping("Date", nullptr, nullptr, "Debit"),
         "Choose the column that holds the amount, or both the money-out and the money-in columns."},
        {"empty file", "", SIMPLE, "The CSV file is empty."},
        {"only blank lines", "\r\n\r\n", SIMPLE, "The CSV file is empty."},
        {"date column not in the file", "When,Amount\n2024-01-01,5\n", SIMPLE,
         "The file has no column \"Date\"; choose one of its own columns."},
        {"amount column not in the file", "Date,Value\n2024-01-01,5\n", SIMPLE,
         "The file has no column \"Amount\"; choose one of its own columns."},
        {"mapping member not a name", "Date,Amount\n2024-01-01,5\n", Record{{"date_col", "Date"}, {"amount_col", 3}},
         "mapping.amount_col must be a column name."},
        {"not text", std::string("Date\x01\x00", 6), SIMPLE,
         "The file is not a CSV text file (it holds control bytes on line 1)."},
        {"a PDF", "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n", SIMPLE,
         "This is a PDF, not a CSV file: download the CSV export from your bank."},
        {"quote never closed after good rows",
         "Date,Amount,Description\n2024-01-01,5,ok\n2024-01-02,6,ok\n2024-01-03,7,\"open\n", SIMPLE,
         "A quoted field that starts on line 4 is never closed."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal_of([&] { import(c.file, "Bank", c.mapping); }), (Record{{"ok", false}, {"error", c.error}}))
            << c.what;
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM imported_raw_data"), 0);
    // The last case saved its mapping under Bank even though its rows were then refused.
    EXPECT_EQ(load_mappings(conn())["Bank"], cases[std::size(cases) - 1].mapping)
        << "the mapping is saved first, also when the import then fails";
}

TEST_F(Staging, RowsTheSchemaRefusesAreSkippedButADatabaseFaultStagesNothing) {
    // RAISE(ABORT) undoes only the one insert, so the row is skipped with its message;
    // RAISE(ROLLBACK) ends the whole transaction.
    exec(
        "CREATE TRIGGER refuse_row BEFORE INSERT ON imported_raw_data WHEN NEW.amount_cents = 300 "
        "BEGIN SELECT RAISE(ABORT, 'row refused'); END;"
        "CREATE TRIGGER fail_file BEFORE INSERT ON imported_raw_data WHEN NEW.amount_cents = 777 "
        "BEGIN SELECT RAISE(ROLLBACK, 'disk trouble'); END;");
    Record partial =
        import("Date,Amount\n2024-01-01,1\n2024-01-02,3\n2024-01-03,4\n", "Bank", mapping("Date", "Amount"));
    EXPECT_EQ(partial["inserted"], 2) << partial.dump();
    EXPECT_EQ(partial["skipped_invalid"], 1);
    EXPECT_EQ(partial["errors"][0], "Row 3: row refused");

    // A fault that ends the transaction is no refusal of the owner's file: it
    // reaches the caller (the server logs it) and no row of the file stays.
    const std::string file = "Date,Amount\n2024-02-01,1\n2024-02-02,2\n2024-02-03,7.77\n2024-02-04,5\n";
    EXPECT_THROW(import(file, "Card", mapping("Date", "Amount")), SQLite::Exception);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM imported_raw_data WHERE source = 'Card'"), 0);

    // Nor is a full disk, which leaves the transaction open: counting its
    // rows as invalid would commit the file with rows missing.
    const std::int64_t pages = scalar("PRAGMA page_count");
    // Two pages of headroom is far too little for 2000 rows, so the insert hits the page limit
    // partway through.
    exec("PRAGMA max_page_count = " + std::to_string(pages + 2));
    std::string big = "Date,Amount,Description\n";
    for (int i = 0; i < 2000; ++i)
        big += "2024-03-01,-1.00,A description long enough to fill pages " + std::to_string(i) + "\n";
    EXPECT_THROW(import(big, "Full", SIMPLE, false), SQLite::Exception);
    // The limit is lifted again so the retry below has room.
    exec("PRAGMA max_page_count = 1073741823");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM imported_raw_data WHERE source = 'Full'"), 0);
    EXPECT_EQ(import(big, "Full", SIMPLE, false)["inserted"], 2000) << "the same file stages once there is room";
}

TEST_F(Staging, PreviewShowsFiveRowsAndChoosesTheMapping) {
    // Eight data rows, the last one short; these headers match a preset whose mapping reads the
    // date from DATE, the amount from NET and the description from TITLE.
    std::string file = "DATE,Type,TITLE,Amount,Fees & Taxes,NET\n";
    for (int i = 1; i <= 7; ++i)
        file += "2024-01-0" + std::to_string(i) + ",Sale,Mug " + std::to_string(i) + ",10,1,9\n";
    file += "2024-01-08,Sale\n";
    Record p = preview(file);
    EXPECT_EQ(p["headers"], Record::parse(R"(["DATE","Type","TITLE","Amount","Fees & Taxes","NET"])"));
    EXPECT_EQ(p["preset"], "etsy");
    EXPECT_EQ(p["preset_label"], "Etsy Payment Account CSV");
    EXPECT_EQ(p["detected"], mapping("DATE", "NET", "TITLE"));
    EXPECT_EQ(p["mapping"], p["detected"]);
    EXPECT_EQ(p["total_rows"], 8);
    // Only the first five rows are shown, although total_rows counts all eight.
    ASSERT_EQ(p["preview_rows"].size(), 5u);
    EXPECT_EQ(p["preview_rows"][0]["TITLE"], "Mug 1");
    EXPECT_EQ(p["user_profile"], "business");
    EXPECT_EQ(p["is_personal"], false);
    EXPECT_EQ(p["labels"]["category"], "account");

    Record mine = mapping("DATE", "Amount");
    EXPECT_EQ(preview(file, mine)["mapping"], mine);
    // An empty object counts as no mapping, just like null.
    EXPECT_EQ(preview(file, Record::object())["mapping"], p["detected"]) << "an empty mapping is no choice";

    // A header alone gives no preset, no rows and an empty preview list.
    Record plain = preview("Date,Amount\n");
    EXPECT_TRUE(plain["preset"].is_null());
    EXPECT_EQ(plain["total_rows"], 0);
    EXPECT_EQ(plain["preview_rows"], Record::array());

    // Without a mapping of the owner's, the source's saved one is active.
    const Record saved{{"date_col", "DATE"}, {"amount_col", "NET"}};
    // With no mapping or an empty one, the source's saved mapping is used instead of the detected
    // one; a given mapping still wins.
    save_mapping(conn(), "Etsy", saved);
    EXPECT_EQ(preview(file, Record(), "Etsy")["mapping"], saved);
    EXPECT_EQ(preview(file, Record::object(), "Etsy")["mapping"], saved);
    EXPECT_EQ(preview(file, mine, "Etsy")["mapping"], mine);
    EXPECT_EQ(preview(file, Record(), "Etsy")["source_name"], "Etsy");

    EXPECT_EQ(pellix::testing::validation_error_of([&] { preview(""); }), "The CSV file is empty.");
    EXPECT_EQ(pellix::testing::validation_error_of([&] { preview("a,b\n\"open"); }),
              "A quoted field that starts on line 2 is never closed.");
}

}  // namespace
}  // namespace pellix::imports
