/*
 * Queries, one update and a directory scan that tests use to check what a run left in the store.
 * Most helpers open their own connection with store::get_conn and bind values by position.
 * rows_text instead uses a connection the caller passes in, as orders_state does. account_balance
 * resolves the name through account_id first, so an unknown name throws rather than reading as
 * zero.
 */
#include "support/db_checks.h"

#include <SQLiteCpp/Statement.h>

#include <filesystem>
#include <stdexcept>

#include "store/db.h"

namespace pellix::testing {

namespace fs = std::filesystem;

std::vector<std::string> keys_of(const Record& r) {
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    return keys;
}

std::int64_t account_id(const std::string& name) {
    auto conn = store::get_conn();
    SQLite::Statement q(conn, "SELECT id FROM accounts WHERE name = ?");
    q.bind(1, name);
    // A name with no matching row throws instead of returning a sentinel id.
    if (!q.executeStep()) throw std::runtime_error("no account " + name);
    return q.getColumn(0).getInt64();
}

std::int64_t account_balance(const std::string& name) {
    const std::int64_t id = account_id(name);
    auto conn = store::get_conn();
    // COALESCE turns the NULL that SUM gives over no rows into 0, so an account without postings
    // has balance 0.
    SQLite::Statement q(conn, "SELECT COALESCE(SUM(amount_cents), 0) FROM postings WHERE account_id = ?");
    q.bind(1, id);
    q.executeStep();
    return q.getColumn(0).getInt64();
}

void archive_account(const std::string& name) {
    auto conn = store::get_conn();
    SQLite::Statement q(conn, "UPDATE accounts SET is_active = 0 WHERE name = ?");
    q.bind(1, name);
    // exec() returns the number of rows changed; anything other than exactly one throws.
    if (q.exec() != 1) throw std::runtime_error("no account named " + name);
}

std::vector<std::string> posting_lines(const Record& txn) {
    std::vector<std::string> out;
    // amount_cents is written with dump(), as its JSON text (e.g. -1250), and a null memo becomes
    // the word null.
    for (const Record& p : txn["postings"])
        out.push_back(p["account_name"].get<std::string>() + " " + p["amount_cents"].dump() + " " +
                      (p["memo"].is_null() ? "null" : p["memo"].get<std::string>()));
    return out;
}

std::size_t snapshot_count() {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(store::backups_dir(), ec)) {
        const std::string name = e.path().filename().string();
        // A missing folder sets ec and yields no entries, so the count stays 0.
        if (name.starts_with("pellix_") && name.ends_with(".db")) ++n;
    }
    return n;
}

std::string rows_text(SQLite::Database& conn, const std::vector<std::string>& tables) {
    std::string out;
    for (const auto& table : tables) {
        // Ordering by rowid makes the text equal whenever the rows are equal.
        SQLite::Statement q(conn, "SELECT * FROM \"" + table + "\" ORDER BY rowid");
        while (q.executeStep()) {
            out += table;
            // Each column adds |value or |NULL, so row 1 of t with a null memo reads t|1|NULL.
            for (int i = 0; i < q.getColumnCount(); ++i)
                out += q.getColumn(i).isNull() ? std::string("|NULL") : "|" + q.getColumn(i).getString();
            out += "\n";
        }
    }
    return out;
}

}  // namespace pellix::testing
