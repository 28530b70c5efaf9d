#pragma once
// The import queue (imported_raw_data): the status of a row, the row as the
// operations read it, its description, the listings shown to the owner and
// ignoring a row. CSV uploads, the sample data and the feeds stage rows
// here; a positive amount is money in, for every source.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"
#include "store/db.h"

namespace pellix::imports {

// A row is staged pending, then posted to the ledger or ignored.
enum class RowStatus { Pending, Posted, Ignored };
std::string_view text_of(RowStatus status);
// nullopt for any text but "pending", "posted" and "ignored".
std::optional<RowStatus> row_status_named(std::string_view text);

// The columns of a queue row that posting reads.
struct QueueRow {
    std::int64_t id = 0;
    std::string source = {};
    std::string external_date = {};  // "" when null
    std::int64_t amount_cents = 0;
    std::optional<RowStatus> status = {};  // nullopt for a status outside the three
    std::string raw_json_payload = {};     // "" when null
};

// The row `id`, nullopt when there is none.
std::optional<QueueRow> read_queue_row(store::Conn& conn, std::int64_t id);
// Every pending row, newest external date first, then the higher id.
std::vector<QueueRow> pending_queue_rows(store::Conn& conn);

// The parsed payload of a row: the object its text holds, else an empty
// object.
Record _payload_of(std::string_view payload_text);

// The description shown for a queued row: the first non-blank of the usual
// description members ("description", "Description", "memo", ... ,
// "bank_description"), else the longest text of more than 3 characters among
// members whose name holds no date, amount, id or similar fragment and whose
// value is not a plain number; "" when there is none.
std::string _row_description(const Record& payload);
// The row's description from its stored payload.
std::string _row_description(const QueueRow& row);

// One page of the queue: exact filters on status and source when given
// (a status no row has lists nothing), newest external date first.
struct ImportQuery {
    std::optional<std::string> status = {};
    std::optional<std::string> source = {};
    std::int64_t limit = 200;
    std::int64_t offset = 0;
};

// The listing record {total, offset, limit, rows, user_profile, is_personal,
// labels}: `total` counts every row the filters keep; each row is every
// column of the table plus its amount in money, parsed payload, description,
// direction and its wording, and the category suggestion. Throws
// ValidationError for a negative limit or offset.
Record list_all_imports(store::Conn& conn, const ImportQuery& query);
// The pending rows: list_all_imports of status "pending".
Record list_pending_imports(store::Conn& conn, std::int64_t limit = 100, std::int64_t offset = 0);
// The same listing as the JSON text of the record, written row by row: the
// HTTP answers, where a page may hold thousands of rows, never hold the page
// as one tree.
std::string list_all_imports_json(store::Conn& conn, const ImportQuery& query);

// Marks a row ignored, after a snapshot: {"ok": true, "id", "status":
// "ignored"}; ignoring an ignored row again is no error. Throws base::NotFound
// (in the {"ok": false} shape) when there is no such row and ValidationError
// when the row is posted (its ledger entry would stay behind a row marked
// ignored); a refusal writes nothing.
Record ignore_import_row(store::Conn& conn, std::int64_t import_id);

}  // namespace pellix::imports
