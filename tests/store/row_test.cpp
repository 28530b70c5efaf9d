/*
 * Writes each case's optional text and integer into a fresh row of an in-memory table with
 * bind_value, then reads the row back with optional_text and optional_int and expects the same
 * optionals, so null, empty, zero, extreme integers and non-ASCII text all round-trip.
 */
#include "store/row.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace pellix::store {
namespace {

TEST(StoreRow, OptionalColumnsReadBackWhatBindValueWrote) {
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, text TEXT, number INTEGER)");
    struct Case {
        std::optional<std::string> text;
        std::optional<std::int64_t> number;
    };
    // "12" checks that text that reads as a number comes back as text.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", 0},  // empty and zero are values, not null
        {" padded ", -1},
        {"caf\u00e9", INT64_MAX},
        {"12", INT64_MIN},
    };
    for (const auto& c : cases) {
        SQLite::Statement insert(db, "INSERT INTO t (text, number) VALUES (?, ?)");
        bind_value(insert, 1, c.text);
        bind_value(insert, 2, c.number);
        insert.exec();
        SQLite::Statement q(db, "SELECT text, number FROM t WHERE id = ?");
        // Looks up the row just inserted, so each case reads only its own row.
        q.bind(1, db.getLastInsertRowid());
        ASSERT_TRUE(q.executeStep());
        // Labels a failure with the case's text, or "null" for the null case.
        EXPECT_EQ(optional_text(q.getColumn(0)), c.text) << c.text.value_or("null");
        EXPECT_EQ(optional_int(q.getColumn(1)), c.number) << c.text.value_or("null");
    }
}

}  // namespace
}  // namespace pellix::store
