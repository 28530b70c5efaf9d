#include "store/row.h"

namespace pellix::store {

Record column_value(const SQLite::Column& c) {
    if (c.isNull()) return nullptr;
    if (c.isInteger()) return c.getInt64();
    if (c.isFloat()) return c.getDouble();
    return c.getString();
}

Record row_record(SQLite::Statement& row) {
    Record r = Record::object();
    for (int i = 0; i < row.getColumnCount(); ++i) r[row.getColumnName(i)] = column_value(row.getColumn(i));
    return r;
}

}  // namespace pellix::store
