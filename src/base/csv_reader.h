#pragma once
// The one CSV reader of the program, the counterpart of base::CsvWriter: bank
// and platform files and every later CSV input are read through it.
//
// Records are separated by CR LF, LF or a lone CR; fields by the separator,
// a comma unless the caller names another (a semicolon or a tab). A field
// that starts with a double quote is quoted: it ends at the next quote that
// is not doubled, and may hold separators, doubled quotes (read as one) and
// line breaks, which are kept as written. Text after a closing quote up to
// the next separator is added to the field as it is, and a quote inside an
// unquoted field is an ordinary character, as spreadsheets write them.
// Completely empty lines are skipped.

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pellix::base {

// Text that cannot be read as a CSV file. The message is a complete sentence
// naming the line where the problem starts.
class CsvError : public std::runtime_error {
public:
    explicit CsvError(const std::string& message) : std::runtime_error(message) {}
};

// The UTF-8 text of a CSV file's bytes: a leading UTF-8 byte-order mark is
// dropped; bytes that are valid UTF-8 are kept as they are, otherwise every
// byte is read as Latin-1 (ISO 8859-1). Throws CsvError when the file is not
// text (it holds a NUL byte or another control character than tab, line
// feed, carriage return, form feed or vertical tab).
std::string decode_csv_bytes(std::string bytes);

// Called once per record with its fields (which the callee may move from)
// and the 1-based line where the record starts. Returning false stops the
// reading.
using CsvRecordSink = std::function<bool(std::vector<std::string>& fields, std::size_t line)>;

// Reads `text` record by record, fields split at `separator`, from the first
// record to the last or until `sink` returns false. A leading byte-order mark
// is skipped. Throws CsvError when a quoted field is still open at the end of
// the text.
void read_csv(std::string_view text, const CsvRecordSink& sink, char separator = ',');

// Every record of `text` (read_csv collected).
std::vector<std::vector<std::string>> read_csv_all(std::string_view text, char separator = ',');

}  // namespace pellix::base
