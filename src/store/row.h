#pragma once
// Reading query results into records.

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include "record.h"

namespace pellix::store {

// The JSON value of one result column: null, integer, real or text.
Record column_value(const SQLite::Column& column);
// The current row as a record keyed by column name, in select order.
Record row_record(SQLite::Statement& row);

}  // namespace pellix::store
