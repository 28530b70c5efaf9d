#include "imports/staging.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/csv_reader.h"
#include "base/dates.h"
#include "base/errors.h"
#include "base/text.h"
#include "imports/cells.h"
#include "imports/mappings.h"
#include "imports/queue.h"
#include "imports/reading.h"
#include "imports/wording.h"

namespace pellix::imports {

using store::Conn;

namespace {

[[noreturn]] void refuse(const std::string& message) { throw base::ValidationError(message, base::Shape::OkFalse); }

// The cell index of a header name. A name written twice reads the later
// column, as a row read into an object keyed by header does.
std::optional<size_t> column_index(const std::vector<std::string>& headers, const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    for (size_t i = headers.size(); i-- > 0;)
        if (headers[i] == *name) return i;
    return std::nullopt;
}

const std::string& cell(const std::vector<std::string>& cells, std::optional<size_t> index) {
    static const std::string empty;
    return index && *index < cells.size() ? cells[*index] : empty;
}

// The row as an object of header to cell text in header order; cells
// missing at the end of a short row are null.
Record row_object(const std::vector<std::string>& headers, const std::vector<std::string>& cells) {
    Record obj = Record::object();
    for (size_t i = 0; i < headers.size(); ++i) {
        if (i < cells.size())
            obj[headers[i]] = cells[i];
        else
            obj[headers[i]] = nullptr;
    }
    return obj;
}

// The header of each payload member once, in first-seen order, with the
// cell it reads: a header written twice reads its later column, as a row
// read into an object keyed by header does.
std::vector<std::pair<std::string, size_t>> payload_columns(const std::vector<std::string>& headers) {
    std::vector<std::pair<std::string, size_t>> columns;
    for (size_t i = 0; i < headers.size(); ++i) {
        auto same = std::find_if(columns.begin(), columns.end(), [&](const auto& c) { return c.first == headers[i]; });
        if (same == columns.end())
            columns.emplace_back(headers[i], i);
        else
            same->second = i;
    }
    return columns;
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    // Cells rarely hold a character to escape: the text between two such
    // characters is appended in one piece.
    size_t plain = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default: {
                const char escape[] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0x0F]};
                out.append(escape, sizeof escape);
            }
        }
    }
    out.append(text.data() + plain, text.size() - plain);
    out += '"';
}

// The stored payload of a row: the JSON text of row_object, written
// directly (a staged file has many rows).
std::string payload_text(const std::vector<std::pair<std::string, size_t>>& columns,
                         const std::vector<std::string>& cells) {
    std::string out = "{";
    for (const auto& [header, index] : columns) {
        if (out.size() > 1) out += ',';
        append_json_string(out, header);
        out += ':';
        if (index < cells.size())
            append_json_string(out, cells[index]);
        else
            out += "null";
    }
    out += '}';
    return out;
}

// A larger page cache on the connection for the life of the object: a whole
// file's rows and their index pages stay in memory until the commit instead
// of spilling to the journal and being read back (the default cache is
// 2 MB). The connection's own size comes back afterwards.
class LargeCache {
public:
    explicit LargeCache(Conn& conn) : conn_(conn), before_(conn.execAndGet("PRAGMA cache_size").getInt()) {
        conn.exec("PRAGMA cache_size = -65536");
    }
    // A failed restore only leaves the larger cache.
    ~LargeCache() { conn_.tryExec(fmt::format("PRAGMA cache_size = {}", before_)); }
    LargeCache(const LargeCache&) = delete;
    LargeCache& operator=(const LargeCache&) = delete;

private:
    Conn& conn_;
    int before_;
};

bool chosen(const Record& mapping) { return mapping.is_object() && !mapping.empty(); }

}  // namespace

std::string _row_external_id(std::string_view source, std::string_view date, std::int64_t amount_cents,
                             std::string_view description, std::int64_t index) {
    // The digest is fetched once: a fetch per call costs more than the hash.
    static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    std::string text;
    text.reserve(source.size() + date.size() + description.size() + 48);
    text.append(source).append("|").append(date).append("|");
    text.append(std::to_string(amount_cents)).append("|").append(description).append("|");
    text.append(std::to_string(index));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!sha1 || EVP_Digest(text.data(), text.size(), digest, &len, sha1, nullptr) != 1)
        throw std::runtime_error("SHA-1 failed");
    static constexpr char HEX[] = "0123456789abcdef";
    char id[20] = {'c', 's', 'v', '_'};
    for (unsigned int i = 0; i < 8; ++i) {
        id[4 + 2 * i] = HEX[digest[i] >> 4];
        id[5 + 2 * i] = HEX[digest[i] & 0x0F];
    }
    return std::string(id, sizeof id);
}

Record parse_csv_preview(Conn& conn, CsvPreview preview) {
    const std::string text = _decode_csv_bytes(std::move(preview.csv_bytes));
    const CsvLayout layout = _detect_layout(text);
    const std::vector<std::string> headers = _read_headers(text, layout.separator);

    Record preview_rows = Record::array();
    std::int64_t total = 0;
    try {
        _for_each_data_row(text, layout.separator, [&](std::vector<std::string>& cells, std::int64_t) {
            if (total < 5) preview_rows.push_back(row_object(headers, cells));
            ++total;
        });
    } catch (const base::CsvError& e) {
        throw base::ValidationError(e.what());
    }

    ColumnMapping detected = detect_columns(headers);
    const std::optional<PlatformPreset> preset = detect_platform_preset(headers);
    if (preset) detected = preset->mapping;
    Record mapping = std::move(preview.mapping);
    if (!chosen(mapping)) {
        const Record saved = load_mappings(conn);
        auto it = saved.find(preview.source_name);
        mapping = it == saved.end() ? Record() : *it;
    }

    const Record detected_record = serialize_column_mapping(detected);
    Record out;
    out["headers"] = headers;
    out["detected"] = detected_record;
    out["mapping"] = chosen(mapping) ? std::move(mapping) : detected_record;
    out["preset"] = preset ? Record(preset->name) : Record();
    out["preset_label"] = preset ? Record(preset->label) : Record();
    out["preview_rows"] = std::move(preview_rows);
    out["total_rows"] = total;
    add_wording(out, wording_of(conn));
    out["source_name"] = preview.source_name;
    return out;
}

Record import_csv(Conn& conn, CsvImport file) {
    // One snapshot for the whole upload, taken before its first write.
    store::Snapshot snapshot = store::Snapshot::Take;
    if (file.save_mapping) {
        save_mapping(conn, file.source_name, file.mapping, snapshot);
        snapshot = store::Snapshot::Skip;
    }

    std::string text;
    CsvLayout layout;
    std::vector<std::string> headers;
    ColumnMapping m;
    try {
        text = _decode_csv_bytes(std::move(file.csv_bytes));
        layout = _detect_layout(text);
        headers = _read_headers(text, layout.separator);
        m = column_mapping_of(file.mapping);
    } catch (const base::ValidationError& e) {
        // The upload answers its refusals in the {"ok": false} shape.
        refuse(e.what());
    }
    if (!m.date_col) refuse("Choose the column that holds the date.");
    for (const auto* name : {&m.date_col, &m.amount_col, &m.debit_col, &m.credit_col}) {
        if (*name && !column_index(headers, *name))
            refuse(fmt::format("The file has no column \"{}\"; choose one of its own columns.", **name));
    }
    // Without an amount every row would be refused one by one.
    if (!m.amount_col && !(m.debit_col && m.credit_col))
        refuse("Choose the column that holds the amount, or both the money-out and the money-in columns.");
    const auto date_at = column_index(headers, m.date_col);
    const auto amount_at = column_index(headers, m.amount_col);
    const auto debit_at = column_index(headers, m.debit_col);
    const auto credit_at = column_index(headers, m.credit_col);
    const auto description_at = column_index(headers, m.description_col);
    const auto columns = payload_columns(headers);

    std::int64_t inserted = 0, money_in = 0, money_out = 0, duplicates = 0, invalid = 0, total = 0;
    // Every row that is not staged for a reason of its own is listed with it,
    // so the owner can mend the file or enter those few by hand.
    Record errors = Record::array();
    auto refuse_row = [&](std::string message) {
        ++invalid;
        errors.push_back(std::move(message));
    };
    // The amount of one cell: 0 when empty, nullopt when it is no number.
    auto amount_in = [&](const std::string& raw) -> std::optional<std::int64_t> {
        if (base::trim(raw).empty()) return 0;
        return _read_amount_cents(raw, layout.decimal_mark);
    };
    auto not_a_number = [](std::int64_t n, const std::string& raw) {
        return fmt::format("Row {}: the amount \"{}\" is not a number", n, base::trim(raw));
    };

    const LargeCache cache(conn);
    store::Write write(conn, snapshot);
    const std::string created_at = base::now_iso();
    SQLite::Statement ins(conn,
                          "INSERT INTO imported_raw_data (source, source_detail, raw_json_payload, external_date, "
                          "external_id, external_type, external_status, currency, amount_cents, status, created_at) "
                          "VALUES (?1, 'csv', ?2, ?3, ?4, 'csv_row', '', 'usd', ?5, ?6, ?7) "
                          "ON CONFLICT (source, external_id) DO NOTHING");
    const std::string& source = file.source_name;
    const std::string pending(text_of(RowStatus::Pending));

    try {
        _for_each_data_row(text, layout.separator, [&](std::vector<std::string>& cells, std::int64_t index) {
            ++total;
            const std::int64_t n = index + 2;
            const std::string raw_date = base::trim(cell(cells, date_at));
            const auto date = _parse_date(raw_date);
            if (!date) return refuse_row(fmt::format("Row {}: unparseable date \"{}\"", n, raw_date));
            std::int64_t amount = 0;
            if (amount_at) {
                const std::string& raw = cell(cells, amount_at);
                const auto cents = amount_in(raw);
                if (!cents) return refuse_row(not_a_number(n, raw));
                if (*cents == 0)
                    return refuse_row(base::trim(raw).empty() ? fmt::format("Row {}: no amount", n)
                                                              : fmt::format("Row {}: the amount is zero", n));
                amount = *cents;
            } else {
                // A cell that is no number beside an amount in the other
                // column is that column's filler ("-", "n/a").
                const std::string& raw_debit = cell(cells, debit_at);
                const std::string& raw_credit = cell(cells, credit_at);
                const auto debit_read = amount_in(raw_debit), credit_read = amount_in(raw_credit);
                const std::int64_t debit = std::llabs(debit_read.value_or(0));
                const std::int64_t credit = std::llabs(credit_read.value_or(0));
                if (debit != 0 && credit != 0)
                    return refuse_row(fmt::format("Row {}: amounts under both \"{}\" and \"{}\"; keep one", n,
                                                  *m.debit_col, *m.credit_col));
                if (debit == 0 && credit == 0) {
                    if (!debit_read) return refuse_row(not_a_number(n, raw_debit));
                    if (!credit_read) return refuse_row(not_a_number(n, raw_credit));
                    return refuse_row(
                        fmt::format("Row {}: no amount under \"{}\" or \"{}\"", n, *m.debit_col, *m.credit_col));
                }
                amount = debit != 0 ? -debit : credit;
            }
            const std::string description = base::trim(cell(cells, description_at));
            // A refused insert leaves its error on the statement; the next row
            // starts afresh.
            ins.tryReset();
            ins.bind(1, source);
            ins.bind(2, payload_text(columns, cells));
            ins.bind(3, *date);
            ins.bind(4, _row_external_id(source, *date, amount, description, index));
            ins.bind(5, amount);
            ins.bind(6, pending);
            ins.bind(7, created_at);
            try {
                ins.exec();
            } catch (const SQLite::Exception& e) {
                // A row the schema refuses is the row's problem; any other
                // failure, or one that ended the transaction, is the file's.
                if ((e.getErrorCode() & 0xFF) != SQLITE_CONSTRAINT || !store::in_transaction(conn)) throw;
                return refuse_row(fmt::format("Row {}: {}", n, e.what()));
            }
            if (conn.getChanges() == 0) {
                ++duplicates;
                return;
            }
            ++inserted;
            (amount > 0 ? money_in : money_out) += 1;
        });
    } catch (const base::CsvError& e) {
        // A file that cannot be read to its end stages none of its rows.
        refuse(e.what());
    }
    write.commit();

    Record out;
    out["ok"] = true;
    out["source_name"] = source;
    out["inserted"] = inserted;
    out["inserted_money_in"] = money_in;
    out["inserted_money_out"] = money_out;
    out["skipped_duplicates"] = duplicates;
    out["skipped_invalid"] = invalid;
    out["total_rows"] = total;
    out["errors"] = std::move(errors);
    add_wording(out, wording_of(conn));
    return out;
}

}  // namespace pellix::imports
