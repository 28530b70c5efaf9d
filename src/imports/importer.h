#pragma once
// CSV import and staging: bank and platform files are decoded, their columns
// detected (or a known platform export recognised), previewed, and every
// usable row staged once as a pending row of the import queue
// (imported_raw_data). Column mappings are remembered per source name.
// Nothing here posts to the ledger (see imports/categorise.h).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"
#include "store/db.h"

namespace pellix::imports {
class Suggester;
}

namespace pellix::imports {

// Settings key of the saved column mappings (source name -> mapping).
inline constexpr std::string_view MAPPING_SETTINGS_KEY = "csv_column_mappings";
inline constexpr std::string_view SAMPLE_SOURCE_NAME = "Sample Data";
inline constexpr std::string_view SAMPLE_FILE_NAME = "personal_bank_sample.csv";

// ---- reading files -----------------------------------------------------------

// The standard Base64 text of an upload decoded: characters outside the
// Base64 alphabet are ignored. nullopt when the rest is not whole Base64
// (bad length or padding).
std::optional<std::string> _decode_base64_upload(std::string_view text);

// The UTF-8 text of an uploaded file (byte-order mark dropped, UTF-8 or else
// Latin-1). Throws ValidationError when the file is not text.
std::string _decode_csv_bytes(std::string bytes);

// The header record of `text`, exactly as written. Throws ValidationError
// when the text has no record or cannot be read as CSV.
std::vector<std::string> _read_headers(std::string_view text);

// Calls `on_row(cells, index)` for every data row (the records after the
// header, empty lines skipped), index counting from 0. Throws
// base::CsvError when the text cannot be read.
void _for_each_data_row(std::string_view text,
                        const std::function<void(std::vector<std::string>& cells, std::int64_t index)>& on_row);

// ---- detection ---------------------------------------------------------------

// A mapping record {date_col, amount_col, debit_col, credit_col,
// description_col} of guesses from the header patterns: for each field the
// first header that matches; amount_col is null when both a debit and a
// credit column were found.
Record detect_columns(const std::vector<std::string>& headers);

// The first known platform export whose signature headers are all present
// (trimmed, case-insensitive), as {name, label, mapping} with the mapping in
// the file's own spelling; null when none matches.
Record detect_platform_preset(const std::vector<std::string>& headers);

// ---- cells -------------------------------------------------------------------

// Signed cents of an amount cell: currency signs, thousands commas and blanks
// ignored; parentheses and "DR" make it negative, "CR" positive; half a cent
// rounds to the even cent. 0 when the text is not a number.
std::int64_t _parse_amount_cents(std::string_view text);

// The ISO date of a date cell in one of the bank formats (ISO, month/day
// first, day/month, month names, eight digits); nullopt when none fits the
// whole trimmed text.
std::optional<std::string> _parse_date(std::string_view text);

// "csv_" and the first 16 hex digits of the SHA-1 of
// "{source}|{date}|{amount_cents}|{description}|{index}".
std::string _row_external_id(std::string_view source, std::string_view date, std::int64_t amount_cents,
                             std::string_view description, std::int64_t index);

// ---- profile wording -----------------------------------------------------------

// True while the stored user_profile is the legacy "personal".
bool _is_personal_profile(store::Conn& conn);
// {import_noun, review_noun, money_in, money_out, category} for the profile.
Record _profile_labels(bool is_personal);
// "in", "out" or "zero".
std::string _amount_direction(std::int64_t amount_cents);
std::string _amount_direction_label(std::int64_t amount_cents, bool is_personal);

// ---- operations ------------------------------------------------------------------

// The preview of a file: headers, detected and active mapping, preset, the
// first 5 rows, the row count and the profile wording. `mapping` is used
// when it is a non-empty object, else the detected one. Throws
// ValidationError when the file is not CSV text or is empty.
Record parse_csv_preview(std::string csv_bytes, const Record& mapping);

// Stages every usable row of the file under `source_name` in one write
// transaction, after a snapshot, skipping rows already queued for that
// source. With `save_mapping_flag` the mapping is saved first. Returns the
// import result ({"ok": true, counts...}) or {"ok": false, "error"} when the
// file or the mapping cannot be used; then nothing is staged.
Record import_csv(std::string csv_bytes, std::string_view source_name, const Record& mapping,
                  bool save_mapping_flag = true);

// The saved mappings object (empty when none or unreadable).
Record load_mappings();
// Replaces (or adds) the mapping of `source_name`, stored as given.
void save_mapping(std::string_view source_name, const Record& mapping);
// Removes the mapping of `source_name`; a missing entry is no error.
void delete_mapping(std::string_view source_name);

// Listing records {total, offset, limit, rows, user_profile, is_personal,
// labels}, newest external date first. Throws ValidationError for a negative
// limit or offset.
Record list_pending_imports(std::int64_t limit = 100, std::int64_t offset = 0);
Record list_all_imports(const std::optional<std::string>& status, const std::optional<std::string>& source,
                        std::int64_t limit = 200, std::int64_t offset = 0);
// The same listing as JSON text (the text json_response writes for the
// record), written row by row: the HTTP answers, where a page may hold
// thousands of rows, never hold the page as one tree. A pending listing is
// list_all_imports_json("pending", nullopt, ...).
std::string list_all_imports_json(const std::optional<std::string>& status, const std::optional<std::string>& source,
                                  std::int64_t limit = 200, std::int64_t offset = 0);

// The description shown for a queued row, derived from its payload.
std::string _row_description(const Record& payload);

// One queue row (every column, by name) serialised for the front end: the
// columns, the amount in money, the parsed payload, the derived description,
// the direction and its wording, and the category suggestion of `suggester`.
Record _serialize_import_row(Record row, const imports::Suggester& suggester);

// Marks a row ignored: {"ok": true, "id", "status": "ignored"}. Throws
// base::NotFound when there is no such row and ValidationError when the row
// is posted (its ledger entry would stay behind a row marked ignored).
Record ignore_import_row(std::int64_t import_id);

// The sample file of `resource_dir`/sample_data, dated so that it ends today
// when `roll_dates` (in memory only: the resource folder is never written),
// staged as "Sample Data". Returns the import result, or {"ok": false,
// "error"} when the file is missing or unreadable.
Record load_sample_data(bool roll_dates, const std::filesystem::path& resource_dir);

// The sample file's bytes with row i of n dated today minus (n - 1 - i)
// days; the bytes unchanged when there is no "Date" column, no data row or
// the text cannot be read.
std::string _roll_sample_dates(const std::string& bytes);

}  // namespace pellix::imports
