#pragma once
// Reading query results into records, and binding optional values.

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/record.h"

namespace pellix::store {

// The JSON value of one result column: null, integer, real or text.
Record column_value(const SQLite::Column& column);
// The current row as a record keyed by column name, in select order.
Record row_record(SQLite::Statement& row);

// Binds the value, or null when there is none.
void bind_value(SQLite::Statement& q, int index, const std::optional<std::string>& value);
void bind_value(SQLite::Statement& q, int index, std::optional<std::int64_t> value);
// Binds a JSON value by its type: null, 1/0 for booleans, integer, real or text.
void bind_value(SQLite::Statement& q, int index, const Record& value);

// The column's text, or nullopt when it is null: what bind_value wrote.
std::optional<std::string> optional_text(const SQLite::Column& column);
// The column's integer, or nullopt when it is null.
std::optional<std::int64_t> optional_int(const SQLite::Column& column);

}  // namespace pellix::store
