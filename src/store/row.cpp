/*
 * Moves values between SQLite and JSON records. Result columns become null, integer, real or text,
 * and optional or JSON values are bound as parameters, with SQL NULL wherever there is no value.
 */
#include "store/row.h"

namespace pellix::store {

Record column_value(const SQLite::Column& c) {
    if (c.isNull()) return nullptr;
    if (c.isInteger()) return c.getInt64();
    if (c.isFloat()) return c.getDouble();
    // Blobs and any other remaining types are returned as a string.
    return c.getString();
}

Record row_record(SQLite::Statement& row) {
    Record r = Record::object();
    // Columns that share a name overwrite each other, and the last one in the select wins.
    for (int i = 0; i < row.getColumnCount(); ++i) r[row.getColumnName(i)] = column_value(row.getColumn(i));
    return r;
}

void bind_value(SQLite::Statement& q, int index, const std::optional<std::string>& value) {
    if (value)
        q.bind(index, *value);
    else
        q.bind(index);
}

void bind_value(SQLite::Statement& q, int index, std::optional<std::int64_t> value) {
    if (value)
        q.bind(index, *value);
    else
        q.bind(index);
}

void bind_value(SQLite::Statement& q, int index, const Record& value) {
    if (value.is_null())
        q.bind(index);
    else if (value.is_boolean())
        q.bind(index, value.get<bool>() ? 1 : 0);
    else if (value.is_number_integer())
        q.bind(index, value.get<std::int64_t>());
    else if (value.is_number_float())
        q.bind(index, value.get<double>());
    else
        q.bind(index, value.get<std::string>());
}

std::optional<std::string> optional_text(const SQLite::Column& column) {
    if (column.isNull()) return std::nullopt;
    return column.getString();
}

std::optional<std::int64_t> optional_int(const SQLite::Column& column) {
    if (column.isNull()) return std::nullopt;
    return column.getInt64();
}

}  // namespace pellix::store
