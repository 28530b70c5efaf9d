/*
 * Stages the sample bank file shipped with the front end. load_sample_data reads it whole from
 * resource_dir/sample_data, optionally passes it through _roll_sample_dates so its rows end today,
 * and hands it to import_csv under the Sample Data source with a fixed Date, Amount and
 * Description mapping. A missing file, a read failure or a ValidationError comes back as an
 * ok-false record instead of an exception.
 */
#include "imports/sample.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/csv_reader.h"
#include "base/csv_writer.h"
#include "base/dates.h"
#include "base/errors.h"
#include "imports/mappings.h"
#include "imports/staging.h"

namespace pellix::imports {

namespace fs = std::filesystem;

std::string _roll_sample_dates(const std::string& bytes) {
    std::vector<std::vector<std::string>> records;
    try {
        records = base::read_csv_all(base::decode_csv_bytes(bytes));
    } catch (const base::CsvError&) {
        return bytes;  // the import refuses the file with the reader's message
    }
    // A header alone, or no record at all, has no dates to move.
    if (records.size() < 2) return bytes;
    const std::vector<std::string>& headers = records.front();
    // The column must be named exactly "Date", case included; of two such columns only the first
    // is rolled.
    auto date_at = std::find(headers.begin(), headers.end(), "Date");
    if (date_at == headers.end()) return bytes;
    const size_t column = static_cast<size_t>(date_at - headers.begin());
    const auto today = base::day_number(base::today());
    if (!today) return bytes;
    const std::int64_t n = static_cast<std::int64_t>(records.size()) - 1;
    base::CsvWriter out;
    out.row(headers);
    for (std::int64_t i = 0; i < n; ++i) {
        auto& row = records[static_cast<size_t>(i) + 1];
        if (row.size() <= column) row.resize(column + 1);
        // Rows are dated in file order with the last one today: with n = 3, rows 0, 1 and 2 get
        // today minus 2, 1 and 0 days. Short rows are padded first so the date cell exists.
        row[column] = base::date_of_day_number(*today - (n - 1 - i));
        out.row(row);
    }
    // The decoded text written out again by the CSV writer, not the original bytes with only the
    // dates swapped.
    return out.take();
}

Record load_sample_data(store::Conn& conn, const SampleLoad& load) {
    const fs::path path = load.resource_dir / "sample_data" / std::string(SAMPLE_FILE_NAME);
    std::error_code ec;
    // Passing the error code keeps a missing or unreachable path from throwing.
    if (!fs::is_regular_file(path, ec)) return base::ok_false("Sample data file is not included in this build.");
    std::ifstream in(path, std::ios::binary);
    if (!in) return base::ok_false(fmt::format("Could not read sample data: {}", std::strerror(errno)));
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return base::ok_false("Could not read sample data: the file could not be read to its end.");
    std::string bytes = buffer.str();
    if (load.roll_dates) bytes = _roll_sample_dates(bytes);
    const ColumnMapping mapping{.date_col = "Date", .amount_col = "Amount", .description_col = "Description"};
    try {
        return import_csv(conn, {.csv_bytes = std::move(bytes),
                                 .source_name = std::string(SAMPLE_SOURCE_NAME),
                                 .mapping = serialize_column_mapping(mapping),
                                 .save_mapping = false});
    } catch (const base::ValidationError& e) {
        // The sample's endpoint answers every refusal as its result.
        return base::ok_false(e.what());
    }
}

}  // namespace pellix::imports
