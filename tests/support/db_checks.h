#pragma once
// Checks on what a test left in its data folder: rows, snapshots, key order.

#include <SQLiteCpp/Database.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/record.h"

namespace pellix::testing {

// The member names of a JSON object, in their stored order.
std::vector<std::string> keys_of(const Record& r);

// The id of the account with exactly this name in the store's database;
// throws when there is none.
std::int64_t account_id(const std::string& name);

// The sum of every posting to the account with this name, in cents.
std::int64_t account_balance(const std::string& name);

// Marks the account with exactly this name inactive (archived); throws when
// there is none.
void archive_account(const std::string& name);

// An entry's lines as "account amount memo" in line order (memo "null" when
// absent), from a transaction record.
std::vector<std::string> posting_lines(const Record& txn);

// The "pellix_*.db" snapshots in the store's backups folder.
std::size_t snapshot_count();

// Every row of the named tables in rowid order, one line each
// ("table|value|NULL|…"): equal texts, equal data.
std::string rows_text(SQLite::Database& conn, const std::vector<std::string>& tables);

}  // namespace pellix::testing
