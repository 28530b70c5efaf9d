/*
 * Tests loading the bundled sample bank CSV. The loader reads the file from a resource folder
 * under the fixture's temporary directory and stages its rows through the normal import path. When
 * asked, it shifts the rows' dates to end on the clock's day. The fixture writes a three-row file
 * before each test, and tests read that file back to show the loader never writes to it. The last
 * test checks that the file in the source tree parses into dates and non-zero amounts.
 */
#include "imports/sample.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/csv_reader.h"
#include "base/dates.h"
#include "imports/cells.h"
#include "imports/import_support.h"
#include "imports/mappings.h"

namespace pellix::imports {
namespace {

namespace fs = std::filesystem;

class SampleData : public fixtures::ImportDb {
protected:
    void SetUp() override {
        ImportDb::SetUp();
        // The loader is given this root and looks for the file in its sample_data folder.
        resources_ = dir() / "web";
        fs::create_directories(resources_ / "sample_data");
        write(
            "Date,Amount,Description\r\n2026-01-04,-59.99,ADOBE\r\n2026-01-05,132.70,ETSY PAYOUT\r\n"
            "2026-01-09,-12.00,\"STAPLES, INC\"\r\n");
    }
    // Binary mode keeps the CRLF line ends exactly as given, and each call replaces the whole
    // file.
    void write(const std::string& text) {
        std::ofstream(resources_ / "sample_data" / "personal_bank_sample.csv", std::ios::binary) << text;
    }
    std::string read() {
        std::ifstream in(resources_ / "sample_data" / "personal_bank_sample.csv", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    Record load(bool roll_dates) {
        return load_sample_data(conn(), {.resource_dir = resources_, .roll_dates = roll_dates});
    }
    fs::path resources_;
};

TEST_F(SampleData, RollsDatesInMemoryOnly) {
    const std::string original = read();
    const auto written = fs::last_write_time(resources_ / "sample_data" / "personal_bank_sample.csv");

    // Without rolling, the rows keep their file dates, so a second load finds the same ids and
    // skips all three as duplicates.
    Record once = load(false);
    ASSERT_EQ(once["ok"], true) << once.dump();
    EXPECT_EQ(once["inserted"], 3);
    EXPECT_EQ(once["source_name"], "Sample Data");
    EXPECT_EQ(load(false)["skipped_duplicates"], 3) << "twice without rolling stages once";
    // Loading sample data saves no column mapping under its source name.
    EXPECT_FALSE(load_mappings(conn()).contains("Sample Data"));

    base::set_fixed_clock("2026-03-10T08:00:00");
    Record rolled = load(true);
    EXPECT_EQ(rolled["inserted"], 3);
    // Rolled rows land on the two days before the fixed clock day and on that day itself, in file
    // order, whatever their original dates.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM imported_raw_data WHERE external_date IN "
                     "('2026-03-08', '2026-03-09', '2026-03-10')"),
              3);
    // Rolled dates depend only on the clock day, so the same day gives the same ids and a later
    // day gives new ones.
    EXPECT_EQ(load(true)["inserted"], 0) << "the same day rolls to the same rows";
    base::set_fixed_clock("2026-03-11T08:00:00");
    EXPECT_EQ(load(true)["inserted"], 3) << "a later day stages them again";
    EXPECT_EQ(scalar("SELECT MAX(external_date) = '2026-03-11' FROM imported_raw_data"), 1);

    EXPECT_EQ(read(), original) << "the resource folder is never written";
    EXPECT_EQ(fs::last_write_time(resources_ / "sample_data" / "personal_bank_sample.csv"), written);
    // A single entry means no temporary or backup copy was left beside the file.
    EXPECT_EQ(std::distance(fs::directory_iterator(resources_ / "sample_data"), fs::directory_iterator()), 1);
}

TEST_F(SampleData, RollingRewritesOnlyTheDateColumn) {
    base::set_fixed_clock("2026-03-10T08:00:00");
    // Only the first cell of each data row changes; the quoted comma field and the CRLF endings
    // come back byte for byte.
    EXPECT_EQ(_roll_sample_dates(read()),
              "Date,Amount,Description\r\n2026-03-08,-59.99,ADOBE\r\n2026-03-09,132.70,ETSY PAYOUT\r\n"
              "2026-03-10,-12.00,\"STAPLES, INC\"\r\n");
    // Each of these inputs comes back as given: a header without a Date column, a header alone, an
    // empty string and an unclosed quote.
    const std::string unchanged[] = {"When,Amount\n2026-01-01,1\n", "Date,Amount\n", "", "a,\"open\n"};
    for (const auto& bytes : unchanged) EXPECT_EQ(_roll_sample_dates(bytes), bytes) << bytes;
}

TEST_F(SampleData, MissingOrRefusedFileIsAnAnswer) {
    // A file with control bytes is refused with the same answer whether or not rolling is asked
    // for.
    write(std::string("Date\x01\x00", 6));
    for (bool roll : {false, true}) {
        EXPECT_EQ(
            load(roll),
            (Record{{"ok", false}, {"error", "The file is not a CSV text file (it holds control bytes on line 1)."}}))
            << roll;
    }
    fs::remove(resources_ / "sample_data" / "personal_bank_sample.csv");
    // A missing file is an answer record, not an exception, and nothing is staged.
    EXPECT_EQ(load(false), (Record{{"ok", false}, {"error", "Sample data file is not included in this build."}}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM imported_raw_data"), 0);
}

TEST(SampleDataShipped, TheShippedFileImports) {
    auto rows = base::read_csv_all(base::decode_csv_bytes([] {
        std::ifstream in(fs::path(PELLIX_SOURCE_DIR) / "web" / "sample_data" / "personal_bank_sample.csv",
                         std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }()));
    ASSERT_GT(rows.size(), 1u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"Date", "Amount", "Description"}));
    for (size_t i = 1; i < rows.size(); ++i) {
        // A zero amount would be skipped on import, so every shipped row must hold a non-zero
        // amount.
        EXPECT_TRUE(_parse_date(rows[i][0]).has_value()) << rows[i][0];
        EXPECT_NE(_parse_amount_cents(rows[i][1]), 0) << rows[i][1];
    }
}

}  // namespace
}  // namespace pellix::imports
