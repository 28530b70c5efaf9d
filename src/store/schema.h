#pragma once
// The base schema of the store and the in-place migrations of older databases.
// Only data lives here; db.cpp runs it (initialize_db).

#include <span>

namespace pellix::store {

// One script of "CREATE TABLE IF NOT EXISTS" / "CREATE [UNIQUE] INDEX IF NOT
// EXISTS" statements for every table of the base schema and its indexes.
// Running it on an up-to-date database changes nothing.
extern const char* const BASE_SCHEMA_SQL;

// One migration step. A column step (`column` set) runs `sql` when `table`
// lacks that column; a table step (`column` null) runs `sql` when `table` is
// missing. `only_if_table`, when set, skips the step unless that table exists.
struct Migration {
    const char* table;
    const char* column;
    const char* sql;
    const char* only_if_table;
};

// The migrations, in the order they must be applied.
std::span<const Migration> migrations();

}  // namespace pellix::store
