// The full export: every table as CSV in one ZIP, with a manifest.

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "base/csv_writer.h"
#include "base/dates.h"
#include "base/files.h"
#include "store/backups.h"
#include "store/db.h"
#include "store/row.h"

namespace pellix::store {

namespace fs = std::filesystem;

namespace {

// Columns whose secrets never leave the database in an export.
const std::map<std::string, std::set<std::string>> REDACTED_COLUMNS = {
    {"plaid_items", {"access_token"}},
    {"integration_connections", {"secret_config_json"}},
};

constexpr std::string_view REDACTED = "***redacted***";

std::string cell_text(const SQLite::Column& c) {
    if (c.isNull()) return {};
    if (c.isInteger()) return std::to_string(c.getInt64());
    if (c.isFloat()) return Record(c.getDouble()).dump();
    return c.getString();
}

// Streams one table's CSV into libzip in pieces of about 64 kB, so the export never
// holds a whole table in memory.
struct TableSource {
    Conn* conn;
    std::string table;
    std::set<std::string> redacted;
    std::unique_ptr<SQLite::Statement> rows;
    std::vector<bool> redact_column;
    std::vector<std::string> cells;  // one row's fields, reused
    std::string pending;
    size_t pending_at = 0;
    bool done = false;

    void open() {
        // The table name comes from the schema catalogue, never from input.
        rows = std::make_unique<SQLite::Statement>(*conn, "SELECT * FROM \"" + table + "\" ORDER BY rowid");
        std::vector<std::string> header;
        redact_column.clear();
        for (int i = 0; i < rows->getColumnCount(); ++i) {
            header.push_back(rows->getColumnName(i));
            redact_column.push_back(redacted.count(header.back()) > 0);
        }
        base::CsvWriter w;
        w.row(header);
        pending = w.take();
        pending_at = 0;
        done = false;
    }

    // Refills `pending` with the next rows, about 64 kB of CSV at a time;
    // false when the table has no rows left.
    bool next_rows() {
        if (done) return false;
        base::CsvWriter w;
        const auto columns = static_cast<size_t>(rows->getColumnCount());
        cells.resize(columns);
        while (w.str().size() < 64 * 1024) {
            if (!rows->executeStep()) {
                done = true;
                break;
            }
            for (size_t i = 0; i < columns; ++i) {
                cells[i] = cell_text(rows->getColumn(static_cast<int>(i)));
                if (redact_column[i] && !cells[i].empty()) cells[i] = REDACTED;
            }
            w.row(cells);
        }
        pending = w.take();
        pending_at = 0;
        return !pending.empty();
    }

    zip_int64_t read(void* data, zip_uint64_t len) {
        auto* out = static_cast<char*>(data);
        zip_uint64_t written = 0;
        while (written < len) {
            if (pending_at == pending.size() && !next_rows()) break;
            size_t n = std::min<size_t>(pending.size() - pending_at, static_cast<size_t>(len - written));
            std::copy_n(pending.data() + pending_at, n, out + written);
            pending_at += n;
            written += n;
        }
        return static_cast<zip_int64_t>(written);
    }
};

zip_int64_t table_callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* src = static_cast<TableSource*>(state);
    try {
        switch (cmd) {
            case ZIP_SOURCE_OPEN:
                src->open();
                return 0;
            case ZIP_SOURCE_READ:
                return src->read(data, len);
            case ZIP_SOURCE_CLOSE:
                src->rows.reset();
                return 0;
            case ZIP_SOURCE_STAT: {
                auto* st = static_cast<zip_stat_t*>(data);
                zip_stat_init(st);
                st->mtime = std::time(nullptr);
                st->valid |= ZIP_STAT_MTIME;
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(nullptr, data, len);
            case ZIP_SOURCE_FREE:
                return 0;
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                      ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
            default:
                return -1;
        }
    } catch (const std::exception&) {
        return -1;
    }
}

[[noreturn]] void zip_failure(zip_t* archive, const char* what) {
    std::string message = zip_strerror(archive);
    zip_discard(archive);
    throw std::runtime_error(fmt::format("Export failed ({}): {}", what, message));
}

}  // namespace

std::string export_filename() {
    std::string today = base::today();
    today.erase(std::remove(today.begin(), today.end(), '-'), today.end());
    return "pellix-full-export-" + today + ".zip";
}

std::string export_all_data() {
    Conn conn = get_conn();
    // One read transaction: the counts in the manifest and the rows agree.
    conn.exec("BEGIN");

    // The ledger's month totals are derived from the postings, not the
    // owner's data, and are rebuilt from them; they stay out of the export.
    std::vector<std::string> tables;
    {
        SQLite::Statement q(conn,
                            "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%' "
                            "AND name <> 'ledger_month_totals' ORDER BY name");
        while (q.executeStep()) tables.push_back(q.getColumn(0).getString());
    }

    static std::atomic<int> counter{0};
    const fs::path zip_path = base::data_dir() / fmt::format(".export-{}-{}.zip.tmp", getpid(), counter++);
    std::error_code ec;
    fs::remove(zip_path, ec);
    int err = 0;
    zip_t* archive = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!archive) throw std::runtime_error(fmt::format("Export failed: cannot create archive ({})", err));

    std::vector<std::unique_ptr<TableSource>> sources;
    std::string manifest =
        fmt::format("Pellix — full data export\nGenerated: {}\nTables: {}\n\n", base::now_iso(), tables.size());
    for (const auto& table : tables) {
        auto src = std::make_unique<TableSource>();
        src->conn = &conn;
        src->table = table;
        if (auto it = REDACTED_COLUMNS.find(table); it != REDACTED_COLUMNS.end()) src->redacted = it->second;
        std::int64_t rows = conn.execAndGet("SELECT COUNT(*) FROM \"" + table + "\"").getInt64();
        manifest += fmt::format("{}.csv — {} rows", table, rows);
        if (!src->redacted.empty()) {
            std::string cols;
            for (const auto& c : src->redacted) cols += (cols.empty() ? "" : ", ") + c;
            manifest += "  (redacted: " + cols + ")";
        }
        manifest += "\n";

        zip_source_t* source = zip_source_function(archive, table_callback, src.get());
        if (!source) zip_failure(archive, table.c_str());
        zip_int64_t index = zip_file_add(archive, (table + ".csv").c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            zip_failure(archive, table.c_str());
        }
        // The fastest DEFLATE level: at libzip's default (the best, level 9)
        // compressing took three quarters of the export's time, for an archive
        // only a fifth smaller that is downloaded over the loopback interface.
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
        sources.push_back(std::move(src));
    }
    zip_source_t* manifest_source = zip_source_buffer(archive, manifest.data(), manifest.size(), 0);
    if (!manifest_source || zip_file_add(archive, "MANIFEST.txt", manifest_source, ZIP_FL_ENC_UTF_8) < 0) {
        if (manifest_source) zip_source_free(manifest_source);
        zip_failure(archive, "MANIFEST.txt");
    }
    if (zip_close(archive) != 0) {
        std::string message = zip_strerror(archive);
        zip_discard(archive);
        fs::remove(zip_path, ec);
        throw std::runtime_error("Export failed: " + message);
    }
    conn.exec("COMMIT");
    std::string bytes = base::read_file(zip_path);
    fs::remove(zip_path, ec);
    return bytes;
}

}  // namespace pellix::store
