/*
 * Tests the CSV importer. The cell parsers for amounts, dates, base64 uploads and external ids are
 * checked first, then header-based column detection, platform presets and how a description is
 * picked from a row payload. Later tests stage files through import_csv into imported_raw_data and
 * cover previews, saved mappings, listings, ignoring rows and the sample data loader. The cell and
 * detection tests use no database. The Importer and SampleData fixtures derive from InitializedDb,
 * and each helper here opens its own connection with store::get_conn. Staging tests check both the
 * returned summary record and the stored columns, which they read back through staged_rows and
 * scalar.
 */
#include "imports/importer.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/csv_reader.h"
#include "base/dates.h"
#include "base/errors.h"
#include "http/http.h"
#include "imports/categorise.h"
#include "store/db.h"
#include "support/temp_data.h"

namespace pellix::imports {
namespace {

namespace fs = std::filesystem;

// Gives every one of the five members, null when not given, as detect_columns returns them, so
// whole mapping records can be compared with EXPECT_EQ.
Record mapping(const char* date, const char* amount, const char* description = nullptr, const char* debit = nullptr,
               const char* credit = nullptr) {
    auto v = [](const char* s) { return s ? Record(s) : Record(); };
    return Record{{"date_col", v(date)},
                  {"amount_col", v(amount)},
                  {"debit_col", v(debit)},
                  {"credit_col", v(credit)},
                  {"description_col", v(description)}};
}

// The mapping most staging tests use, for files headed Date, Amount and Description.
const Record SIMPLE = mapping("Date", "Amount", "Description");

// Opens a fresh connection on each call and returns the first column of the first row as an
// integer.
std::int64_t scalar(const std::string& sql) {
    auto conn = store::get_conn();
    return conn.execAndGet(sql).getInt64();
}

std::vector<Record> staged_rows() {
    auto conn = store::get_conn();
    // Ordered by id, which in these tests is the order the rows were staged.
    SQLite::Statement q(conn, "SELECT * FROM imported_raw_data ORDER BY id");
    std::vector<Record> rows;
    while (q.executeStep()) {
        Record r;
        for (int i = 0; i < q.getColumnCount(); ++i) {
            const auto& c = q.getColumn(i);
            // Nulls stay null and integers become numbers. Everything else, reals included, is
            // read as text, so amount_cents compares as a number and created_at as a string.
            r[c.getName()] = c.isNull() ? Record() : c.isInteger() ? Record(c.getInt64()) : Record(c.getString());
        }
        rows.push_back(r);
    }
    return rows;
}

// ---- cells and detection (no database) ------------------------------------------

TEST(ImporterCells, AmountCells) {
    struct Case {
        const char* input;
        std::int64_t cents;
    };
    // A 0 marks a refused cell as well as a true zero, so this table does not tell them apart. A
    // DR suffix makes an amount negative. A CR suffix makes it positive even when the amount is
    // written negative or in parentheses. Exact half cents go to the even cent, checked in
    // decimal: 0.125 gives 12, 0.135 gives 14, 1.015 gives 102 and -0.005 gives 0, while 0.0051
    // rounds up to 1.
    static const Case cases[] = {
        {"$1,234.56", 123456},
        {"(45.00)", -4500},
        {"45.00 DR", -4500},
        {"-45.00 CR", 4500},
        {"45.00 cr", 4500},
        {"(45.00) CR", 4500},  // CR wins over parentheses
        {"45.00CR", 0},        // not the whole word: not a number
        {"-12.5", -1250},
        {"+7", 700},
        {" 1 234.00 ", 123400},  // blanks are dropped
        {"£12.34", 1234},
        {"€ 5", 500},
        {"1\xC2\xA0"
         "234.00",
         123400},       // no-break space
        {"0.125", 12},  // half a cent to the even cent
        {"0.135", 14},
        {"1.015", 102},
        {"-0.005", 0},
        {"0.0051", 1},
        {"1e2", 10000},
        {".5", 50},
        {"5.", 500},
        {"", 0},
        {"   ", 0},
        {"abc", 0},
        {"12abc", 0},
        {"1.2.3", 0},
        {"()", 0},
        {"$", 0},
        {"-", 0},
        {"1e400", 0},  // beyond any real amount
        {"99999999999999999999", 0},
    };
    // Streaming the input names the failing cell in the failure message.
    for (const auto& c : cases) EXPECT_EQ(_parse_amount_cents(c.input), c.cents) << c.input;
}

TEST(ImporterCells, DateCells) {
    struct Case {
        const char* input;
        const char* iso;  // nullptr: unparseable
    };
    // Slash dates are read month first, and day first only when that fails. 03/04/2024 takes 03 as
    // the month, while 25/12/2024 can only be day first. Two-digit years of 69 and above go to the
    // 1900s, and 68 and below to the 2000s. Times of day, weekdays, year-first slash dates,
    // four-letter abbreviations such as Sept and a month name without its comma are all refused,
    // as is a leap day in a non-leap year.
    static const Case cases[] = {
        {"2024-03-07", "2024-03-07"},
        {"2024-3-7", "2024-03-07"},
        {" 2024-03-07 ", "2024-03-07"},
        {"03/04/2024", "2024-03-04"},  // month first
        {"3/7/2024", "2024-03-07"},
        {"03/07/24", "2024-03-07"},
        {"03/07/69", "1969-03-07"},
        {"03/07/68", "2068-03-07"},
        {"25/12/2024", "2024-12-25"},  // only when month/day fails
        {"03-07-2024", "2024-03-07"},
        {"03-07-24", "2024-03-07"},
        {"March 7, 2024", "2024-03-07"},
        {"march 07, 2024", "2024-03-07"},
        {"Mar 7, 2024", "2024-03-07"},
        {"7 Mar 2024", "2024-03-07"},
        {"07-Mar-2024", "2024-03-07"},
        {"07-MAR-2024", "2024-03-07"},
        {"20240307", "2024-03-07"},
        {"2024-02-29", "2024-02-29"},
        {"2023-02-29", nullptr},
        {"2024-03-04 10:15", nullptr},  // a time of day
        {"2024-03-04T10:15:00", nullptr},
        {"Thu, 7 Mar 2024", nullptr},  // a weekday
        {"13/13/2024", nullptr},
        {"00/10/2024", nullptr},
        {"Sept 7, 2024", nullptr},
        {"March 7 2024", nullptr},
        {"2024/03/07", nullptr},
        {"202403", nullptr},
        {"2024030", nullptr},
        {"", nullptr},
        {"yesterday", nullptr},
    };
    for (const auto& c : cases) {
        auto got = _parse_date(c.input);
        if (c.iso) {
            // value_or gives a visible placeholder, so a refusal shows in the failure message as
            // text.
            EXPECT_EQ(got.value_or("<none>"), c.iso) << c.input;
        } else {
            EXPECT_FALSE(got.has_value()) << c.input << " gave " << got.value_or("");
        }
    }
}

TEST(ImporterCells, ExternalIdIsTheShortSha1OfTheRow) {
    // The last argument is the row index. Identical rows at different positions therefore get
    // different ids, which is how both copies of a repeated row get staged later on.
    EXPECT_EQ(_row_external_id("Chase", "2024-03-07", -4500, "Coffee Shop", 0), "csv_f19f69ac7ba3d4be");
    EXPECT_EQ(_row_external_id("Sample Data", "2024-01-01", 100, "", 3), "csv_acc32fdde2e3b6e0");
    EXPECT_NE(_row_external_id("Chase", "2024-03-07", -4500, "Coffee Shop", 1),
              _row_external_id("Chase", "2024-03-07", -4500, "Coffee Shop", 0));
}

TEST(ImporterCells, Base64UploadIgnoresOtherCharactersButNotBadPadding) {
    struct Case {
        const char* input;
        std::optional<std::string> bytes;
    };
    // Spaces and line breaks inside the text are skipped. Padding must be complete and may only
    // come at the end. An empty upload decodes to empty bytes, not to a refusal (nullopt).
    static const Case cases[] = {
        {"RGF0ZQo=", std::string("Date\n")},
        {"RGF0\r\nZQo=\n", std::string("Date\n")},  // wrapped lines
        {"RGF0 ZQo=", std::string("Date\n")},
        {"", std::string()},
        {"RGF0ZQo", std::nullopt},   // padding missing
        {"RGF0ZQ=o", std::nullopt},  // padding in the middle
        {"not base64!", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(_decode_base64_upload(c.input), c.bytes) << c.input;
}

TEST(ImporterDetection, HeaderPatterns) {
    struct Case {
        const char* what;
        std::vector<std::string> headers;
        Record expected;
    };
    // Headers match as whole words, regardless of case and surrounding blanks. The mapping keeps
    // each header exactly as written, and for each field the first match in file order wins. When
    // both a debit and a credit header are found, the amount guess is dropped. A debit header on
    // its own leaves the amount guess in place, and one header may fill both the debit and credit
    // fields.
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
    for (const auto& c : cases) EXPECT_EQ(detect_columns(c.headers), c.expected) << c.what;
}

TEST(ImporterDetection, PlatformPresets) {
    struct Case {
        const char* what;
        std::vector<std::string> headers;
        const char* label;  // nullptr: no preset
        Record mapping;
    };
    // A preset needs its signature headers, compared without regard to case or surrounding blanks.
    // The mapping it returns names the headers as written in the file, blanks included. The last
    // case has some of the first layout's headers but not all, so no preset is chosen.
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
        Record preset = detect_platform_preset(c.headers);
        if (!c.label) {
            // A null record means no platform matched. A match is an object carrying label and
            // mapping.
            EXPECT_TRUE(preset.is_null()) << c.what;
            continue;
        }
        ASSERT_TRUE(preset.is_object()) << c.what;
        EXPECT_EQ(preset["label"], c.label) << c.what;
        EXPECT_EQ(preset["mapping"], c.mapping) << c.what;
    }
}

TEST(ImporterDescription, DerivedFromThePayload) {
    struct Case {
        const char* payload;
        const char* description;
    };
    // A named member such as Description, Payee or Title is taken, trimmed, over other members.
    // Failing that, the longest remaining text value is taken, with ties going to the first.
    // Values under four characters, counted as characters rather than bytes, are never chosen, and
    // neither are number-like values. An array appears as its JSON text and true as "True".
    static const Case cases[] = {
        {R"({"Date":"x","Description":"  Coffee  ","Memo":"m"})", "Coffee"},
        {R"({"memo":"  ","Payee":"Hardware Co"})", "Hardware Co"},
        {R"({"Title":"Blue mug order","Type":"Sale transaction text","Net":"12.00"})", "Blue mug order"},
        {R"({"Title":"abc","Other":"-1,234.56$"})", ""},
        {R"({"Info":"Longer words here","Note":"Longer words here too"})", "Longer words here too"},
        {R"({"A":"same size","B":"same size"})", "same size"},
        {R"({"Info":"Café"})", "Café"},  // four characters, five bytes
        {R"({"Info":"Caf"})", ""},
        {R"({"Account Name":"Checking account","Paid":"Paid in full"})", ""},  // "account", "id"
        {R"({"Info":["a","b"]})", "[\"a\",\"b\"]"},
        {R"({"flag":true,"amount":"5"})", "True"},
        {R"({})", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(_row_description(Record::parse(c.payload)), c.description) << c.payload;
}

// ---- staging ---------------------------------------------------------------------

class Importer : public testing::InitializedDb {};

TEST_F(Importer, StagesEveryUsableRowOnceWithStableIds) {
    // A fixed clock makes created_at on every staged row a known value.
    base::set_fixed_clock("2024-05-01T09:00:00");
    // The file opens with a byte-order mark and uses CRLF line endings.
    const std::string file =
        "\xEF\xBB\xBF"
        "Date,Amount,Description\r\n"
        "03/07/2024,-45.00,Coffee Shop\r\n"
        "03/07/2024,-45.00,Coffee Shop\r\n"  // the same again: both are staged
        "03/08/2024,\"1,200.00\",\"Client, Inc\"\r\n"
        "03/09/2024,0.00,Nothing\r\n"
        "\r\n"
        "03/10/2024,-3\r\n";  // short row: no description cell
    Record result = import_csv(file, "Chase", SIMPLE);
    ASSERT_EQ(result["ok"], true) << result.dump();
    // The four inserted rows are both Coffee rows, the Client row and the short row. total_rows,
    // which is 5, leaves out the blank line but counts the zero-amount row.
    EXPECT_EQ(result["inserted"], 4);
    EXPECT_EQ(result["inserted_money_in"], 1);
    EXPECT_EQ(result["inserted_money_out"], 3);
    EXPECT_EQ(result["skipped_invalid"], 1) << "the zero amount";
    EXPECT_EQ(result["skipped_duplicates"], 0);
    EXPECT_EQ(result["total_rows"], 5);
    EXPECT_EQ(result["errors"], Record::array());
    EXPECT_EQ(result["source_name"], "Chase");
    // No profile has been set, and the result reports the business profile and its labels.
    EXPECT_EQ(result["user_profile"], "business");
    EXPECT_EQ(result["labels"]["import_noun"], "rows");

    auto rows = staged_rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0]["external_id"], _row_external_id("Chase", "2024-03-07", -4500, "Coffee Shop", 0));
    EXPECT_EQ(rows[1]["external_id"], _row_external_id("Chase", "2024-03-07", -4500, "Coffee Shop", 1));
    EXPECT_EQ(rows[2]["amount_cents"], 120000);
    // The short row has index 4, not 5: the blank line takes no index, while the zero-amount row
    // still takes one.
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
    // Comparing parsed JSON ignores member order. The first member must be Date, with no mark in
    // front of it.
    EXPECT_EQ(Record::parse(rows[0]["raw_json_payload"].get<std::string>()),
              Record::parse(R"({"Date":"03/07/2024","Amount":"-45.00","Description":"Coffee Shop"})"))
        << "the first header is clean of the byte-order mark";
    // A cell missing from a short row is stored as JSON null in the payload, not as empty text.
    EXPECT_EQ(Record::parse(rows[3]["raw_json_payload"].get<std::string>())["Description"], nullptr);

    // Under the same source name, all four ids are already present. The zero-amount row is counted
    // invalid again on each import.
    Record again = import_csv(file, "Chase", SIMPLE);
    EXPECT_EQ(again["inserted"], 0);
    EXPECT_EQ(again["skipped_duplicates"], 4);
    EXPECT_EQ(again["skipped_invalid"], 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM imported_raw_data"), 4);

    // The source name goes into the external id, so a new name gives every row a new id.
    Record other = import_csv(file, "Savings", SIMPLE);
    EXPECT_EQ(other["inserted"], 4) << "another source name stages every row again";
}

TEST_F(Importer, PayloadIsTheRowAsJsonText) {
    // Quotes, backslashes, line breaks and a vertical tab inside cells; a
    // header written twice keeps its first place and its later cell.
    const std::string file =
        "Date,Amount,Note,Note,\"Say \"\"hi\"\"\"\n"
        "2024-01-01,5,first,\"a\\b\r\nc\v\",\"caf\xC3\xA9 \"\"x\"\"\"\n"
        "2024-01-02,6\n";
    // A mapping with only a date column and an amount column is enough; no description column is
    // needed.
    ASSERT_EQ(import_csv(file, "Bank", mapping("Date", "Amount"))["inserted"], 2);
    auto rows = staged_rows();
    Record first = Record::object();
    first["Date"] = "2024-01-01";
    first["Amount"] = "5";
    first["Note"] = "a\\b\r\nc\v";
    first["Say \"hi\""] = "caf\xC3\xA9 \"x\"";
    // The payload is compared as exact text, so member order and escaping must match Record::dump.
    // The repeated Note keeps the place of its first column but holds the value of the second
    // cell.
    EXPECT_EQ(rows[0]["raw_json_payload"], first.dump());
    Record second = Record::object();
    second["Date"] = "2024-01-02";
    second["Amount"] = "6";
    second["Note"] = nullptr;
    second["Say \"hi\""] = nullptr;
    // The short second row gets null for every header it has no cell for.
    EXPECT_EQ(rows[1]["raw_json_payload"], second.dump());
}

TEST_F(Importer, SplitColumnsAndRowProblems) {
    std::string file = "Posted Date,Payee,Debit,Credit\n";
    file += "2024-01-01,Fee,5.00,\n";
    file += "2024-01-02,Refund,,10.00\n";
    file += "2024-01-03,Both,1.00,2.00\n";
    file += "2024-01-04,Neither,,\n";
    for (int i = 0; i < 8; ++i) file += "someday,Bad date,1.00,\n";
    // Debit cells are stored as negative amounts and credit cells as positive ones. Rows with both
    // or neither are invalid, as are the eight bad dates, which gives ten invalid rows.
    Record result = import_csv(file, "Card", mapping("Posted Date", nullptr, "Payee", "Debit", "Credit"));
    ASSERT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["inserted"], 2);
    EXPECT_EQ(result["skipped_invalid"], 10);
    ASSERT_EQ(result["errors"].size(), 5u) << "only the first 5 messages";
    // Row numbers count the header as row 1. Because the messages start at row 6, the Both and
    // Neither rows are counted invalid without adding a message.
    EXPECT_EQ(result["errors"][0], "Row 6: unparseable date \"someday\"");
    EXPECT_EQ(result["errors"][4], "Row 10: unparseable date \"someday\"");
    auto rows = staged_rows();
    EXPECT_EQ(rows[0]["amount_cents"], -500);
    EXPECT_EQ(rows[1]["amount_cents"], 1000);

    // The fourth argument is false, which the SavedMappings test shows saves no mapping. A mapping
    // with no amount column is then not refused up front: each row is counted invalid with its own
    // message.
    Record no_amount = import_csv("Date,X\n2024-01-01,1\n", "Other", mapping("Date", nullptr), false);
    EXPECT_EQ(no_amount["skipped_invalid"], 1);
    EXPECT_EQ(no_amount["errors"][0], "Row 2: no amount column configured");
}

TEST_F(Importer, LatinOneFileIsRead) {
    // The cell bytes are not valid UTF-8. They are read as Latin-1, as the test name says, and the
    // payload holds the same text in UTF-8.
    Record result = import_csv("Date,Amount,Description\n2024-01-01,-5,Caf\xE9 Ol\xE9\n", "Bank", SIMPLE);
    ASSERT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["inserted"], 1);
    EXPECT_EQ(Record::parse(staged_rows()[0]["raw_json_payload"].get<std::string>())["Description"],
              "Caf\xC3\xA9 Ol\xC3\xA9");
}

TEST_F(Importer, RefusedFilesAndMappingsStageNothing) {
    struct Case {
        const char* what;
        std::string file;
        Record mapping;
        std::string error;
    };
    // Each refusal is the whole result: ok false and one error text, with no counts. A quote left
    // open after good rows refuses the whole file, not just the rows after it.
    const Case cases[] = {
        {"no date column", "Date,Amount\n2024-01-01,5\n", mapping(nullptr, "Amount"),
         "No date column specified in mapping."},
        {"empty file", "", SIMPLE, "The CSV file is empty."},
        {"only blank lines", "\r\n\r\n", SIMPLE, "The CSV file is empty."},
        {"date column not in the file", "When,Amount\n2024-01-01,5\n", SIMPLE,
         "The column \"Date\" named in the mapping is not in the file."},
        {"amount column not in the file", "Date,Value\n2024-01-01,5\n", SIMPLE,
         "The column \"Amount\" named in the mapping is not in the file."},
        {"mapping member not a name", "Date,Amount\n2024-01-01,5\n", Record{{"date_col", "Date"}, {"amount_col", 3}},
         "mapping.amount_col must be a column name."},
        {"not text", std::string("PK\x03\x04\x00\x00", 6), SIMPLE,
         "The file is not a CSV text file (it holds control bytes on line 1)."},
        {"quote never closed after good rows",
         "Date,Amount,Description\n2024-01-01,5,ok\n2024-01-02,6,ok\n2024-01-03,7,\"open\n", SIMPLE,
         "A quoted field that starts on line 4 is never closed."},
    };
    for (const auto& c : cases) {
        Record result = import_csv(c.file, "Bank", c.mapping);
        EXPECT_EQ(result, (Record{{"ok", false}, {"error", c.error}})) << c.what;
    }
    // None of the refused cases staged a single row.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM imported_raw_data"), 0);
    // Every call above saved its mapping under "Bank" before it failed, so the last save is the
    // one that remains.
    EXPECT_EQ(load_mappings()["Bank"], cases[std::size(cases) - 1].mapping)
        << "the mapping is saved first, also when the import then fails";
}

TEST_F(Importer, DatabaseFailureRollsBackTheWholeFile) {
    {
        auto conn = store::get_conn();
        // ABORT refuses only the row being inserted, and the import reports it as a row error.
        // ROLLBACK ends the import's transaction, so the whole file is undone and its message
        // becomes the result.
        conn.exec(
            "CREATE TRIGGER refuse_row BEFORE INSERT ON imported_raw_data WHEN NEW.amount_cents = 300 "
            "BEGIN SELECT RAISE(ABORT, 'row refused'); END;"
            "CREATE TRIGGER fail_file BEFORE INSERT ON imported_raw_data WHEN NEW.amount_cents = 777 "
            "BEGIN SELECT RAISE(ROLLBACK, 'disk trouble'); END;");
    }
    Record partial =
        import_csv("Date,Amount\n2024-01-01,1\n2024-01-02,3\n2024-01-03,4\n", "Bank", mapping("Date", "Amount"));
    // The amount 3 becomes 300 cents, so the row holding it, row 3 counting the header, is refused
    // while the rows around it stage.
    EXPECT_EQ(partial["inserted"], 2) << partial.dump();
    EXPECT_EQ(partial["skipped_invalid"], 1);
    EXPECT_EQ(partial["errors"][0], "Row 3: row refused");

    // 7.77 becomes 777 cents, which fires the rollback trigger on the third data row. The two rows
    // staged before it are undone as well.
    Record failed = import_csv("Date,Amount\n2024-02-01,1\n2024-02-02,2\n2024-02-03,7.77\n2024-02-04,5\n", "Card",
                               mapping("Date", "Amount"));
    EXPECT_EQ(failed, (Record{{"ok", false}, {"error", "disk trouble"}}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM imported_raw_data WHERE source = 'Card'"), 0);
}

TEST_F(Importer, PreviewShowsFiveRowsAndChoosesTheMapping) {
    std::string file = "DATE,Type,TITLE,Amount,Fees & Taxes,NET\n";
    for (int i = 1; i <= 7; ++i)
        file += "2024-01-0" + std::to_string(i) + ",Sale,Mug " + std::to_string(i) + ",10,1,9\n";
    file += "2024-01-08,Sale\n";
    // A null mapping means no choice was made, so the detected mapping is used.
    Record p = parse_csv_preview(file, Record());
    EXPECT_EQ(p["headers"], Record::parse(R"(["DATE","Type","TITLE","Amount","Fees & Taxes","NET"])"));
    EXPECT_EQ(p["preset"], "etsy");
    EXPECT_EQ(p["preset_label"], "Etsy Payment Account CSV");
    EXPECT_EQ(p["detected"], mapping("DATE", "NET", "TITLE"));
    EXPECT_EQ(p["mapping"], p["detected"]);
    // total_rows counts all eight rows, the short last one included, but only the first five are
    // previewed.
    EXPECT_EQ(p["total_rows"], 8);
    ASSERT_EQ(p["preview_rows"].size(), 5u);
    EXPECT_EQ(p["preview_rows"][0]["TITLE"], "Mug 1");
    EXPECT_EQ(p["user_profile"], "business");
    EXPECT_EQ(p["is_personal"], false);
    EXPECT_EQ(p["labels"]["category"], "account");

    Record mine = mapping("DATE", "Amount");
    // A mapping the caller gives is returned as it was given.
    EXPECT_EQ(parse_csv_preview(file, mine)["mapping"], mine);
    EXPECT_EQ(parse_csv_preview(file, Record::object())["mapping"], p["detected"]) << "an empty mapping is no choice";

    Record plain = parse_csv_preview("Date,Amount\n", Record());
    EXPECT_TRUE(plain["preset"].is_null());
    EXPECT_EQ(plain["total_rows"], 0);
    EXPECT_EQ(plain["preview_rows"], Record::array());

    // The preview throws ValidationError for an empty file or an open quote, where import_csv
    // returns an error record instead.
    EXPECT_THROW(parse_csv_preview("", Record()), base::ValidationError);
    EXPECT_THROW(parse_csv_preview("a,b\n\"open", Record()), base::ValidationError);
}

TEST_F(Importer, SavedMappings) {
    EXPECT_EQ(load_mappings(), Record::object());
    save_mapping("Chase", SIMPLE);
    save_mapping("Card", Record{{"anything", "goes"}});
    // Saving replaces any earlier mapping under the same source name. A record of any shape is
    // kept as it is.
    save_mapping("Chase", mapping("Posted", "Amt"));
    Record all = load_mappings();
    EXPECT_EQ(all.size(), 2u);
    EXPECT_EQ(all["Chase"], mapping("Posted", "Amt"));
    EXPECT_EQ(all["Card"], (Record{{"anything", "goes"}}));
    delete_mapping("Chase");
    // Deleting a name that was never saved is harmless.
    delete_mapping("Never saved");
    EXPECT_EQ(load_mappings(), (Record{{"Card", Record{{"anything", "goes"}}}}));

    import_csv("Date,Amount\n2024-01-01,1\n", "Quiet", mapping("Date", "Amount"), false);
    EXPECT_FALSE(load_mappings().contains("Quiet"));

    auto conn = store::get_conn();
    // Setting text that is not JSON reads back as no mappings, rather than throwing.
    store::set_setting(conn, MAPPING_SETTINGS_KEY, "{not json");
    EXPECT_EQ(load_mappings(), Record::object());
}

TEST_F(Importer, ListingsPageAndSerialise) {
    import_csv("Date,Amount,Description\n2024-01-02,-5,POS Coffee\n2024-01-03,20,Client\n2024-01-01,-1,Fee\n", "A",
               SIMPLE);
    import_csv("Date,Amount,Description\n2024-01-05,-7,Other\n", "B", SIMPLE);
    {
        auto conn = store::get_conn();
        // The Fee row from A, with -100 cents, is ignored, which leaves three pending rows.
        conn.exec("UPDATE imported_raw_data SET status = 'ignored' WHERE amount_cents = -100");
    }
    // Pending rows come newest date first. An offset of 1 skips B's row, the newest of the three.
    Record pending = list_pending_imports(2, 1);
    EXPECT_EQ(pending["total"], 3);
    EXPECT_EQ(pending["limit"], 2);
    EXPECT_EQ(pending["offset"], 1);
    ASSERT_EQ(pending["rows"].size(), 2u);
    EXPECT_EQ(pending["rows"][0]["external_date"], "2024-01-03");
    EXPECT_EQ(pending["rows"][1]["external_date"], "2024-01-02");

    Record row = pending["rows"][0];
    // Key order is fixed: the stored columns come first, then the derived members.
    const char* keys[] = {"id",
                          "source",
                          "source_detail",
                          "raw_json_payload",
                          "external_date",
                          "external_id",
                          "external_type",
                          "external_status",
                          "currency",
                          "amount_cents",
                          "status",
                          "linked_transaction_id",
                          "matched_order_id",
                          "matched_confidence",
                          "processed_at",
                          "notes",
                          "created_at",
                          "amount",
                          "_payload",
                          "description",
                          "direction",
                          "direction_label",
                          "flow_label",
                          "is_money_in",
                          "is_money_out",
                          "recommended_category_type",
                          "suggested_category_id",
                          "suggested_category_label",
                          "suggested_category_reason",
                          "suggested_category_confidence",
                          "user_profile",
                          "is_personal"};
    std::vector<std::string> got;
    for (const auto& [k, v] : row.items()) got.push_back(k);
    EXPECT_EQ(got, std::vector<std::string>(std::begin(keys), std::end(keys)));
    // amount is amount_cents divided by 100, as a number.
    EXPECT_EQ(row["amount"], 20.0);
    EXPECT_EQ(row["description"], "Client");
    EXPECT_EQ(row["direction"], "in");
    EXPECT_EQ(row["direction_label"], "Deposit / Inflow");
    EXPECT_EQ(row["recommended_category_type"], "income");
    EXPECT_TRUE(row["suggested_category_id"].is_null()) << "the business profile gets no suggestions";
    // _payload is the stored payload, parsed, with cells kept as text.
    EXPECT_EQ(row["_payload"]["Amount"], "20");

    // Status and source filter only when given, and both may be used together.
    EXPECT_EQ(list_all_imports(std::nullopt, std::nullopt)["total"], 4);
    EXPECT_EQ(list_all_imports(std::string("ignored"), std::nullopt)["total"], 1);
    EXPECT_EQ(list_all_imports(std::nullopt, std::string("B"))["rows"][0]["description"], "Other");
    EXPECT_EQ(list_all_imports(std::string("pending"), std::string("A"))["total"], 2);
    // The text of the HTTP answers is the listing record's own text.
    struct Page {
        std::optional<std::string> status, source;
        std::int64_t limit, offset;
    };
    // The pages cover each filter, an offset past the last row and a zero limit.
    const Page pages[] = {{std::string("pending"), std::nullopt, 100, 0},
                          {std::nullopt, std::nullopt, 2, 1},
                          {std::nullopt, std::string("B"), 200, 0},
                          {std::nullopt, std::nullopt, 200, 9},
                          {std::string("posted"), std::nullopt, 0, 0}};
    for (const auto& page : pages) {
        // The JSON variant must give exactly the bytes that http::json_response makes from the
        // listing record.
        EXPECT_EQ(list_all_imports_json(page.status, page.source, page.limit, page.offset),
                  http::json_response(list_all_imports(page.status, page.source, page.limit, page.offset)).body)
            << page.status.value_or("*") << " " << page.source.value_or("*") << " " << page.offset;
    }
    // A negative limit or offset throws ValidationError from all three listings.
    EXPECT_THROW(list_all_imports_json(std::nullopt, std::nullopt, -1, 0), base::ValidationError);
    EXPECT_THROW(list_pending_imports(-1, 0), base::ValidationError);
    EXPECT_THROW(list_all_imports(std::nullopt, std::nullopt, 10, -1), base::ValidationError);

    auto conn = store::get_conn();
    // Switching the profile to personal changes the labels and the direction wording.
    store::set_setting(conn, "user_profile", "personal");
    Record personal = list_pending_imports();
    EXPECT_EQ(personal["user_profile"], "personal");
    EXPECT_EQ(personal["labels"]["review_noun"], "review queue");
    EXPECT_EQ(personal["rows"][0]["direction_label"], "Money Out");
}

TEST_F(Importer, IgnoreRefusesPostedAndUnknownRows) {
    // The database starts empty in this fixture, so the two rows get ids 1 and 2.
    import_csv("Date,Amount\n2024-01-01,-5\n2024-01-02,-6\n", "A", mapping("Date", "Amount"));
    base::set_fixed_clock("2024-06-01T10:00:00");
    // Ignoring a row stamps processed_at with the clock.
    EXPECT_EQ(ignore_import_row(1), (Record{{"ok", true}, {"id", 1}, {"status", "ignored"}}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM imported_raw_data WHERE id = 1 AND status = 'ignored' AND "
                     "processed_at = '2024-06-01T10:00:00'"),
              1);
    EXPECT_EQ(ignore_import_row(1)["ok"], true) << "ignoring twice is harmless";

    {
        auto conn = store::get_conn();
        conn.exec("UPDATE imported_raw_data SET status = 'posted' WHERE id = 2");
    }
    // A posted row is refused with a ValidationError and keeps its status.
    try {
        ignore_import_row(2);
        ADD_FAILURE() << "a posted row was ignored";
    } catch (const base::ValidationError& e) {
        EXPECT_STREQ(e.what(), "Import row 2 is already posted to the ledger; it cannot be ignored.");
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM imported_raw_data WHERE id = 2 AND status = 'posted'"), 1);
    try {
        // An unknown id throws NotFound, carrying a full error body.
        ignore_import_row(99);
        ADD_FAILURE() << "an unknown row was ignored";
    } catch (const base::NotFound& e) {
        EXPECT_EQ(e.body(), (Record{{"ok", false}, {"error", "Import row 99 not found."}}));
    }
}

// ---- sample data -----------------------------------------------------------------------

class SampleData : public testing::InitializedDb {
protected:
    void SetUp() override {
        InitializedDb::SetUp();
        // Writes a three-row sample into a temporary web folder, so the loader reads this copy
        // rather than the shipped file.
        resources_ = dir() / "web";
        fs::create_directories(resources_ / "sample_data");
        write(
            "Date,Amount,Description\r\n2026-01-04,-59.99,ADOBE\r\n2026-01-05,132.70,ETSY PAYOUT\r\n"
            "2026-01-09,-12.00,\"STAPLES, INC\"\r\n");
    }
    void write(const std::string& text) {
        // Binary mode keeps the CRLF line endings byte for byte.
        std::ofstream(resources_ / "sample_data" / "personal_bank_sample.csv", std::ios::binary) << text;
    }
    std::string read() {
        std::ifstream in(resources_ / "sample_data" / "personal_bank_sample.csv", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path resources_;
};

TEST_F(SampleData, RollsDatesInMemoryOnly) {
    const std::string original = read();
    const auto written = fs::last_write_time(resources_ / "sample_data" / "personal_bank_sample.csv");

    Record once = load_sample_data(false, resources_);
    ASSERT_EQ(once["ok"], true) << once.dump();
    EXPECT_EQ(once["inserted"], 3);
    EXPECT_EQ(once["source_name"], "Sample Data");
    // Without rolling, the dates are unchanged, so a second load finds the same ids and stages
    // nothing new.
    EXPECT_EQ(load_sample_data(false, resources_)["skipped_duplicates"], 3) << "twice without rolling stages once";
    // Loading sample data saves no mapping.
    EXPECT_FALSE(load_mappings().contains("Sample Data"));

    base::set_fixed_clock("2026-03-10T08:00:00");
    // With rolling, the last row lands on the clock's day and the rows before it fall on the days
    // just before, one day apart in row order.
    Record rolled = load_sample_data(true, resources_);
    EXPECT_EQ(rolled["inserted"], 3);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM imported_raw_data WHERE external_date IN "
                     "('2026-03-08', '2026-03-09', '2026-03-10')"),
              3);
    // The same clock day gives the same rolled dates, so the ids match and nothing is staged.
    EXPECT_EQ(load_sample_data(true, resources_)["inserted"], 0) << "the same day rolls to the same rows";
    base::set_fixed_clock("2026-03-11T08:00:00");
    // A later clock day shifts every date, which gives new ids, so all three rows stage again.
    EXPECT_EQ(load_sample_data(true, resources_)["inserted"], 3) << "a later day stages them again";
    EXPECT_EQ(scalar("SELECT MAX(external_date) = '2026-03-11' FROM imported_raw_data"), 1);

    // Rolling happens in memory: the file's bytes and write time stay the same, and the folder
    // still holds a single entry.
    EXPECT_EQ(read(), original) << "the resource folder is never written";
    EXPECT_EQ(fs::last_write_time(resources_ / "sample_data" / "personal_bank_sample.csv"), written);
    EXPECT_EQ(std::distance(fs::directory_iterator(resources_ / "sample_data"), fs::directory_iterator()), 1);
}

TEST_F(SampleData, RollingRewritesOnlyTheDateColumn) {
    base::set_fixed_clock("2026-03-10T08:00:00");
    // Only the date cells change. The amounts, the quoted description and the CRLF endings come
    // back byte for byte.
    EXPECT_EQ(_roll_sample_dates(read()),
              "Date,Amount,Description\r\n2026-03-08,-59.99,ADOBE\r\n2026-03-09,132.70,ETSY PAYOUT\r\n"
              "2026-03-10,-12.00,\"STAPLES, INC\"\r\n");
    // These inputs come back unchanged: a file with no Date header, a header-only file, an empty
    // file and an open quote.
    const std::string unchanged[] = {"When,Amount\n2026-01-01,1\n", "Date,Amount\n", "", "a,\"open\n"};
    for (const auto& bytes : unchanged) EXPECT_EQ(_roll_sample_dates(bytes), bytes) << bytes;
}

TEST_F(SampleData, MissingFile) {
    fs::remove(resources_ / "sample_data" / "personal_bank_sample.csv");
    // A missing sample file gives an error record rather than an exception.
    EXPECT_EQ(load_sample_data(false, resources_),
              (Record{{"ok", false}, {"error", "Sample data file is not included in this build."}}));
}

TEST(SampleDataShipped, TheShippedFileImports) {
    auto rows = base::read_csv_all(base::decode_csv_bytes([] {
        // Reads the real sample file from the source tree, not a temporary copy.
        std::ifstream in(fs::path(PELLIX_SOURCE_DIR) / "web" / "sample_data" / "personal_bank_sample.csv",
                         std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }()));
    ASSERT_GT(rows.size(), 1u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"Date", "Amount", "Description"}));
    // Every data row needs a date in its first column and a non-zero amount in its second, since a
    // 0 from the amount parser would also mark a refused cell.
    for (size_t i = 1; i < rows.size(); ++i) {
        EXPECT_TRUE(_parse_date(rows[i][0]).has_value()) << rows[i][0];
        EXPECT_NE(_parse_amount_cents(rows[i][1]), 0) << rows[i][1];
    }
}

}  // namespace
}  // namespace pellix::imports
