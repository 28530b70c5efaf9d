/*
 * Builds the client record for one receipts row: the seven stored columns, plus is_hosted,
 * hosted_url, filename and exists, which are all derived from file_path.
 */
#include "store/receipts.h"

#include <filesystem>

#include "store/db.h"
#include "store/row.h"

namespace pellix::store {

namespace fs = std::filesystem;
using store::column_value;

Record serialize_receipt(SQLite::Statement& row) {
    Record r;
    r["id"] = row.getColumn(0).getInt64();
    std::string file_path = row.getColumn(1).getString();
    r["file_path"] = file_path;
    r["label"] = column_value(row.getColumn(2));
    r["expense_id"] = column_value(row.getColumn(3));
    r["transaction_id"] = column_value(row.getColumn(4));
    r["notes"] = column_value(row.getColumn(5));
    r["created_at"] = column_value(row.getColumn(6));
    fs::path p(file_path);
    std::error_code ec;
    // An absolute path names a file anywhere on disk and gets no URL. A relative one, such as
    // a/b.pdf, is looked up under receipts_dir() and served as /receipts/a/b.pdf. ec turns a
    // failed check into false instead of an exception.
    if (p.is_absolute()) {
        r["is_hosted"] = false;
        r["hosted_url"] = nullptr;
        r["filename"] = p.filename().string();
        r["exists"] = fs::exists(p, ec);
    } else {
        r["is_hosted"] = true;
        r["hosted_url"] = "/receipts/" + file_path;
        r["filename"] = file_path;
        r["exists"] = fs::is_regular_file(receipts_dir() / p, ec);
    }
    return r;
}

}  // namespace pellix::store
