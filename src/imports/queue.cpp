/*
 * Reads the import queue and serialises it for the front end. read_queue_row and
 * pending_queue_rows read a fixed list of columns into QueueRow for posting. The two listings
 * share walk_imports, which counts the filtered rows, walks one page of "SELECT *" and hands each
 * serialised row to a sink. list_all_imports collects the rows into a Record array, while
 * list_all_imports_json appends each row's JSON text to one string. _row_description works out a
 * display description from a row's JSON payload. ignore_import_row checks a row before and inside
 * its write, then marks it ignored.
 */
#include "imports/queue.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>

#include "base/dates.h"
#include "base/errors.h"
#include "base/money.h"
#include "base/text.h"
#include "imports/suggestions.h"
#include "imports/wording.h"
#include "store/row.h"

namespace pellix::imports {

using store::Conn;

namespace {

// The order of this list is the priority. Lookups are exact and case-sensitive, which is why each
// name appears in its usual spellings.
constexpr std::array<std::string_view, 21> DESCRIPTION_KEYS = {"description",
                                                               "Description",
                                                               "memo",
                                                               "Memo",
                                                               "narrative",
                                                               "Narrative",
                                                               "payee",
                                                               "Payee",
                                                               "merchant",
                                                               "Merchant",
                                                               "name",
                                                               "Name",
                                                               "details",
                                                               "Details",
                                                               "notes",
                                                               "Notes",
                                                               "reference",
                                                               "Reference",
                                                               "bank description",
                                                               "Bank Description",
                                                               "bank_description"};

// These are matched as substrings of the lowercased key, so they catch more than whole words. For
// example, "Paid To" lowers to "paid to", which holds "id", so it is excluded.
constexpr std::array<std::string_view, 13> NON_DESCRIPTION_KEY_FRAGMENTS = {
    "date", "time",   "amount", "debit",   "credit", "balance", "id",
    "code", "status", "type",   "account", "number", "digit"};

// Objects and arrays become compact JSON text, with invalid UTF-8 replaced rather than thrown.
// Scalars go through base::text_of.
std::string value_text(const Record& value) {
    if (value.is_object() || value.is_array()) return value.dump(-1, ' ', false, Record::error_handler_t::replace);
    return base::text_of(value);
}

// An amount column holds whole cents; anything else reads as zero.
std::int64_t cents_of(const SQLite::Column& column) { return column.isInteger() ? column.getInt64() : 0; }

// queue_row_of reads these columns by position 0 to 5, so the two must change together.
constexpr const char* QUEUE_ROW_COLUMNS = "id, source, external_date, amount_cents, status, raw_json_payload";

// A status text outside the three known ones becomes nullopt, and posting then refuses the row as
// not pending.
QueueRow queue_row_of(SQLite::Statement& q) {
    return {.id = q.getColumn(0).getInt64(),
            .source = q.getColumn(1).getString(),
            .external_date = q.getColumn(2).getString(),
            .amount_cents = cents_of(q.getColumn(3)),
            .status = row_status_named(q.getColumn(4).getString()),
            .raw_json_payload = q.getColumn(5).getString()};
}

// Where the columns that serialising reads sit in a "SELECT *" row.
struct RowColumns {
    // The positions are looked up once per statement by name, because the column order of "SELECT
    // *" is the table's.
    explicit RowColumns(SQLite::Statement& q)
        : source(q.getColumnIndex("source")),
          amount_cents(q.getColumnIndex("amount_cents")),
          raw_json_payload(q.getColumnIndex("raw_json_payload")) {}
    int source, amount_cents, raw_json_payload;
};

// The current row of a "SELECT *" (every column, by name) serialised for the
// front end.
Record serialize_import_row(SQLite::Statement& q, const RowColumns& at, Wording wording, const Suggester& suggester) {
    Record row = store::row_record(q);
    // Room for the added members at once: a listing serialises thousands.
    row.get_ref<Record::object_t&>().reserve(row.size() + 17);
    const std::int64_t cents = cents_of(q.getColumn(at.amount_cents));
    const SQLite::Column payload_text = q.getColumn(at.raw_json_payload);
    // A payload that is null or not text is treated as an empty object, so the description becomes
    // "".
    Record payload = payload_text.isText()
                         ? _payload_of(std::string_view(payload_text.getText(), payload_text.getBytes()))
                         : Record::object();
    const std::string description = _row_description(payload);
    // One label serves both direction_label and flow_label.
    const std::string_view label = _amount_direction_label(cents, wording);

    row["amount"] = base::cents_to_money(cents);
    row["_payload"] = std::move(payload);
    row["description"] = description;
    row["direction"] = _amount_direction(cents);
    row["direction_label"] = label;
    row["flow_label"] = label;
    row["is_money_in"] = cents > 0;
    row["is_money_out"] = cents < 0;
    // A zero amount is money neither in nor out and gets an empty category type. For example,
    // -4500 cents gives is_money_out and "expense".
    row["recommended_category_type"] = cents > 0 ? "income" : cents < 0 ? "expense" : "";

    const std::optional<Suggestion> suggestion =
        suggester.suggest(q.getColumn(at.source).getString(), description, cents);
    // With no suggestion, the members are still present as null or "", so every row carries the
    // same keys apart from vendor_key.
    if (!suggestion) {
        row["suggested_category_id"] = nullptr;
        row["suggested_category_label"] = "";
        row["suggested_category_reason"] = "";
        row["suggested_category_confidence"] = "";
        row["suggested_category_detail"] = "";
    } else {
        row["suggested_category_id"] = suggestion->account_id;
        row["suggested_category_label"] = suggestion->label;
        row["suggested_category_reason"] = text_of(suggestion->reason);
        row["suggested_category_confidence"] = text_of(suggestion->confidence);
        row["suggested_category_detail"] = suggestion_detail(*suggestion);
        row["vendor_key"] = suggestion->vendor_key ? Record(*suggestion->vendor_key) : Record();
    }
    row["user_profile"] = wording == Wording::Personal ? "personal" : "business";
    row["is_personal"] = wording == Wording::Personal;
    return row;
}

// The members of a listing around its rows.
struct ListingFrame {
    // total counts every row the filters keep, not only those on this page.
    std::int64_t total = 0;
    std::int64_t limit = 0;
    std::int64_t offset = 0;
    Wording wording = Wording::Business;
};

using RowSink = std::function<void(Record&& row, const ListingFrame& frame)>;

// Walks one page of the queue, handing each serialised row to `on_row`;
// returns the rest of the listing.
ListingFrame walk_imports(Conn& conn, const ImportQuery& query, const RowSink& on_row) {
    // A limit of zero is accepted and gives an empty page. The total is still counted.
    if (query.limit < 0) throw base::ValidationError("limit cannot be negative.");
    if (query.offset < 0) throw base::ValidationError("offset cannot be negative.");
    // The always-true clause lets each optional filter be added with "AND".
    std::string where = " WHERE 1 = 1";
    if (query.status) where += " AND status = :status";
    if (query.source) where += " AND source = :source";
    // One binder serves both statements, so the count and the page always see the same filters.
    auto bind = [&](SQLite::Statement& q) {
        if (query.status) q.bind(":status", *query.status);
        if (query.source) q.bind(":source", *query.source);
    };
    SQLite::Statement count(conn, "SELECT COUNT(*) FROM imported_raw_data" + where);
    bind(count);
    count.executeStep();
    // The count runs before the page query. The wording is read once and used for every row.
    const ListingFrame frame{count.getColumn(0).getInt64(), query.limit, query.offset, wording_of(conn)};

    SQLite::Statement q(conn, "SELECT * FROM imported_raw_data" + where +
                                  " ORDER BY external_date DESC, id DESC LIMIT :limit OFFSET :offset");
    bind(q);
    q.bind(":limit", query.limit);
    q.bind(":offset", query.offset);
    const RowColumns at(q);
    // A single Suggester is built for the whole page, not one per row.
    const Suggester suggester(conn);
    while (q.executeStep()) on_row(serialize_import_row(q, at, frame.wording, suggester), frame);
    return frame;
}

std::string json_text(const Record& value) { return value.dump(-1, ' ', false, Record::error_handler_t::replace); }

}  // namespace

// The return after the switch covers a value outside the enum, which reads as "pending".
std::string_view text_of(RowStatus status) {
    switch (status) {
        case RowStatus::Pending:
            return "pending";
        case RowStatus::Posted:
            return "posted";
        case RowStatus::Ignored:
            return "ignored";
    }
    return "pending";
}

// The comparison is case-sensitive, so "Pending" gives nullopt.
std::optional<RowStatus> row_status_named(std::string_view text) {
    for (RowStatus s : {RowStatus::Pending, RowStatus::Posted, RowStatus::Ignored})
        if (text == text_of(s)) return s;
    return std::nullopt;
}

std::optional<QueueRow> read_queue_row(Conn& conn, std::int64_t id) {
    SQLite::Statement q(conn, fmt::format("SELECT {} FROM imported_raw_data WHERE id = ?", QUEUE_ROW_COLUMNS));
    q.bind(1, id);
    if (!q.executeStep()) return std::nullopt;
    return queue_row_of(q);
}

// There is no limit here: every pending row is returned, which is what bulk accept walks.
std::vector<QueueRow> pending_queue_rows(Conn& conn) {
    SQLite::Statement q(conn, fmt::format("SELECT {} FROM imported_raw_data WHERE status = ? "
                                          "ORDER BY external_date DESC, id DESC",
                                          QUEUE_ROW_COLUMNS));
    q.bind(1, std::string(text_of(RowStatus::Pending)));
    std::vector<QueueRow> rows;
    while (q.executeStep()) rows.push_back(queue_row_of(q));
    return rows;
}

// Any parsed value other than an object, such as an array or a number, becomes an empty object.
Record _payload_of(std::string_view payload_text) {
    Record parsed = base::parse_json(payload_text);
    return parsed.is_object() ? parsed : Record::object();
}

// For example, with {"Description": "  ", "memo": "COFFEE"}, the blank Description is trimmed to
// nothing, so "COFFEE" is returned from memo.
std::string _row_description(const Record& payload) {
    if (!payload.is_object()) return {};
    for (std::string_view key : DESCRIPTION_KEYS) {
        auto it = payload.find(std::string(key));
        if (it == payload.end()) continue;
        std::string text = base::trim(value_text(*it));
        if (!text.empty()) return text;
    }
    // The fallback scans every member. For example, for {"Ref": "12345", "Counterparty": "Corner
    // Bakery"}, "12345" is all digits and is passed over, so "Corner Bakery" is returned.
    std::string best;
    size_t best_length = 0;
    for (const auto& [key, value] : payload.items()) {
        std::string lowered_key = base::lower(key);
        bool excluded = false;
        for (auto fragment : NON_DESCRIPTION_KEY_FRAGMENTS)
            excluded = excluded || lowered_key.find(fragment) != std::string::npos;
        if (excluded) continue;
        std::string text = base::trim(value_text(value));
        // Text made only of digits and ",.$%-" is skipped. Empty text is skipped here too, because
        // find_first_not_of then finds nothing.
        if (text.find_first_not_of("0123456789,.$%-") == std::string::npos) continue;
        // Length is counted in UTF-8 characters, not bytes. Because the comparison is strict, a
        // tie keeps the member found first.
        size_t length = base::utf8_length(text);
        if (length > 3 && length > best_length) {
            best = std::move(text);
            best_length = length;
        }
    }
    return best;
}

// The stored text is parsed again on every call.
std::string _row_description(const QueueRow& row) { return _row_description(_payload_of(row.raw_json_payload)); }

Record list_all_imports(Conn& conn, const ImportQuery& query) {
    Record rows = Record::array();
    ListingFrame frame =
        walk_imports(conn, query, [&rows](Record&& row, const ListingFrame&) { rows.push_back(std::move(row)); });
    Record out;
    out["total"] = frame.total;
    out["offset"] = frame.offset;
    out["limit"] = frame.limit;
    out["rows"] = std::move(rows);
    // Adds the wording members that the listing carries after its rows.
    add_wording(out, frame.wording);
    return out;
}

Record list_pending_imports(Conn& conn, std::int64_t limit, std::int64_t offset) {
    return list_all_imports(conn,
                            {.status = std::string(text_of(RowStatus::Pending)), .limit = limit, .offset = offset});
}

std::string list_all_imports_json(Conn& conn, const ImportQuery& query) {
    std::string out;
    bool opened = false;
    // Writes the head record without its closing brace, then opens the rows array, so that the
    // rows and tail can follow as plain text.
    auto open = [&](const ListingFrame& frame, size_t rows_size) {
        Record head;
        head["total"] = frame.total;
        head["offset"] = frame.offset;
        head["limit"] = frame.limit;
        std::string text = json_text(head);
        text.pop_back();  // the closing brace
        out.reserve(text.size() + rows_size + 256);
        out += text;
        out += ",\"rows\":[";
        opened = true;
    };
    ListingFrame frame = walk_imports(conn, query, [&](Record&& row, const ListingFrame& f) {
        std::string text = json_text(row);
        if (!opened) {
            // Rows of one queue are of a size: one allocation for the page.
            const std::int64_t expected =
                std::clamp<std::int64_t>(f.total - f.offset, 1, std::max<std::int64_t>(f.limit, 1));
            // Opening waits for the first row so that its size can guide the reservation.
            open(f, (text.size() + 1) * static_cast<size_t>(expected) * 11 / 10);
        } else {
            out += ',';
        }
        out += text;
    });
    // An empty page still writes the head, so the output is always one JSON object.
    if (!opened) open(frame, 0);
    Record tail;
    add_wording(tail, frame.wording);
    out += "],";
    // Skips the tail's opening brace. The tail's members close the rows array's object, and its
    // closing brace ends the document.
    out.append(json_text(tail), 1);  // after the opening brace
    return out;
}

Record ignore_import_row(Conn& conn, std::int64_t import_id) {
    // Checked before the snapshot, so that a refusal takes none, and again
    // inside the write, where no post can come between the check and the
    // change.
    auto refuse_unless_ignorable = [&] {
        const auto row = read_queue_row(conn, import_id);
        // A pending row and an already ignored row both pass. Ignoring again only sets
        // processed_at anew.
        if (!row) throw base::NotFound(fmt::format("Import row {} not found.", import_id), base::Shape::OkFalse);
        if (row->status == RowStatus::Posted)
            throw base::ValidationError(
                fmt::format("Import row {} is already posted to the ledger; it cannot be ignored.", import_id));
    };
    refuse_unless_ignorable();
    // The snapshot is taken only after the first check has passed.
    store::Write write(conn, store::Snapshot::Take);
    refuse_unless_ignorable();
    SQLite::Statement u(conn, "UPDATE imported_raw_data SET status = ?, processed_at = ? WHERE id = ?");
    u.bind(1, std::string(text_of(RowStatus::Ignored)));
    u.bind(2, base::now_iso());
    u.bind(3, import_id);
    u.exec();
    write.commit();
    return Record{{"ok", true}, {"id", import_id}, {"status", text_of(RowStatus::Ignored)}};
}

}  // namespace pellix::imports
