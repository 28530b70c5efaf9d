#pragma once
// Staging a bank or platform file in the import queue: the preview the owner
// confirms the columns on, then the import of every usable row as a pending
// queue row, once: a row already queued for the same source is skipped.
// Nothing here posts to the ledger (imports/posting.h does).

#include <cstdint>
#include <string>
#include <string_view>

#include "base/record.h"
#include "store/db.h"

namespace pellix::imports {

struct CsvPreview {
    std::string csv_bytes = {};
    std::string source_name = {};
    // The owner's mapping when it is a non-empty object; else the saved
    // mapping of source_name; else the detected one.
    Record mapping = {};
};

// The preview of a file: headers, detected mapping (a platform preset's when
// one matches), the active mapping, preset name and label, the first 5 rows
// as objects of header to cell text, the count of data rows, the profile
// wording and the source name. The file's fields may be separated by commas,
// semicolons or tabs (_detect_layout). Throws ValidationError when the file
// is a PDF, a spreadsheet or a picture (not_csv_message), is not CSV text or
// is empty. Reads only.
Record parse_csv_preview(store::Conn& conn, CsvPreview preview);

struct CsvImport {
    std::string csv_bytes = {};
    std::string source_name = {};
    // The mapping as the owner sent it: saved as it is, read for its column
    // names.
    Record mapping = {};
    bool save_mapping = true;
};

// Stages every usable row of the file under `source_name` in one write
// transaction after one snapshot (the mapping, when saved, is saved first
// and stays saved when the import is then refused). Returns the import
// result {"ok": true, "source_name", "inserted", "inserted_money_in",
// "inserted_money_out", "skipped_duplicates", "skipped_invalid",
// "total_rows", "errors", profile wording}. Rows with an unreadable date, an
// amount that is not a number, no amount or a zero amount, amounts in both
// split columns, and rows a constraint of the schema refuses, are counted
// invalid, each listed in "errors" with its reason ("Row {n}: ..."); the
// file goes on. Throws ValidationError in the {"ok": false} shape when the
// file is a PDF, a spreadsheet or a picture, is not CSV text or is empty,
// the mapping names no date column, no amount column (nor both split
// columns), names a column the file lacks or holds a member that is not a
// name; then nothing is staged. A database fault escapes and stages nothing.
Record import_csv(store::Conn& conn, CsvImport file);

// "csv_" and the first 16 hex digits of the SHA-1 of
// "{source}|{date}|{amount_cents}|{description}|{index}": the same row of
// the same file under the same source always has the same id.
std::string _row_external_id(std::string_view source, std::string_view date, std::int64_t amount_cents,
                             std::string_view description, std::int64_t index);

}  // namespace pellix::imports
