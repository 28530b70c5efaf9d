#pragma once
// Reading an uploaded bank or platform file: its bytes as text, the header
// record, the data rows, and the guess of which columns hold the date, the
// amount and the description, or the recognition of a known platform export.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imports/cells.h"
#include "imports/mappings.h"

namespace pellix::imports {

// Files an owner picks by mistake instead of the bank's CSV export,
// recognised by their first bytes.
enum class NotCsv { Pdf, Spreadsheet, Picture };

// The kind of a file that is surely no CSV text: a PDF ("%PDF-"), a
// spreadsheet (XLSX and ODS are ZIP archives, "PK\x03\x04"; an old XLS
// workbook is an OLE file, "\xD0\xCF\x11\xE0"), a picture (JPEG, PNG, GIF,
// WEBP, HEIC, as receipts are recognised); nullopt for anything else.
std::optional<NotCsv> _not_csv_kind(std::string_view bytes);

// What the owner reads about such a file: what it is and what to bring instead.
std::string_view not_csv_message(NotCsv kind);

// The UTF-8 text of an uploaded file (byte-order mark dropped, UTF-8 or else
// Latin-1). Throws ValidationError with not_csv_message for a PDF, a
// spreadsheet or a picture, and with the reader's message when the file is
// not text.
std::string _decode_csv_bytes(std::string bytes);

// How a file separates its fields and writes its amounts.
struct CsvLayout {
    char separator = ',';
    DecimalMark decimal_mark = DecimalMark::Point;
};

// The layout of `text`, read from its header record: the separator is the
// one of comma, semicolon and tab found most often outside quotes there (a
// comma when none is, or on a tie); files separated by semicolons write
// decimal commas ("1.234,56"), the others decimal points.
CsvLayout _detect_layout(std::string_view text);

// A header row longer than this is refused; real exports use a few hundred bytes.
inline constexpr size_t MAX_HEADER_BYTES = 64 * 1024;
inline constexpr std::string_view HEADER_TOO_LONG = "The CSV header row is too long (more than 64 KB).";

// The header record of `text`, fields split at `separator`, exactly as
// written. Throws ValidationError "The CSV file is empty." when the text has
// no record, HEADER_TOO_LONG past MAX_HEADER_BYTES, and with the reader's
// message when it cannot be read as CSV.
std::vector<std::string> _read_headers(std::string_view text, char separator = ',');

// Calls `on_row(cells, index)` for every data row (the records after the
// header, empty lines skipped), fields split at `separator`, index counting
// from 0; `on_row` may move from the cells. Throws base::CsvError when the
// text cannot be read.
void _for_each_data_row(std::string_view text, char separator,
                        const std::function<void(std::vector<std::string>& cells, std::int64_t index)>& on_row);

// Guesses from the header patterns: for each field the first header (in
// file order) that matches one of its patterns; amount_col is nullopt when
// both a debit and a credit column were found, so that a split-column file
// is read from its two columns. One header may serve several fields.
ColumnMapping detect_columns(const std::vector<std::string>& headers);

// A known platform export: its name ("etsy", "shopify"), its label, and its
// columns in the file's own spelling.
struct PlatformPreset {
    std::string_view name = {};
    std::string_view label = {};
    ColumnMapping mapping = {};
};

// The first known platform export whose signature headers are all present
// (compared trimmed and case-insensitive); nullopt when none matches.
std::optional<PlatformPreset> detect_platform_preset(const std::vector<std::string>& headers);

}  // namespace pellix::imports
