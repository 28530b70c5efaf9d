// How stored credentials are shown and kept, and the in-place encryption of
// secrets left in plain text, on a real database.

#include "settings/secrets.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <string>

#include "base/crypto.h"
#include "store/db.h"
#include "support/temp_data.h"

namespace pellix::settings {
namespace {

TEST(Secrets, MaskingAndIndicators) {
    struct Case {
        std::optional<std::string> input;
        std::optional<std::string> masked;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"a", "****"},
        {"Pw9x2abKq7Z", "****"},  // eleven characters: nothing of it is shown
        {"Pw9x2abcKq7Z", "****Kq7Z"},
        {"sk_live_abcdefghij1234", "****1234"},
        {"ééééééééééé", "****"},        // eleven characters, twenty-two bytes
        {"éééééééééééé", "****éééé"},   // twelve characters
        {"ab€cdefghij€k", "****ij€k"},  // a three-byte character in the tail
    };
    for (const auto& c : cases) {
        auto input = c.input ? std::optional<std::string_view>(*c.input) : std::nullopt;
        EXPECT_EQ(mask_secret(input), c.masked) << c.input.value_or("(null)");
        if (c.input) {
            EXPECT_EQ(secret_indicator(*c.input), (Record{{"configured", !c.input->empty()},
                                                          {"masked_value", c.masked ? Record(*c.masked) : Record()}}))
                << *c.input;
        }
    }
}

TEST(Secrets, ValuesThatKeepTheStoredSecret) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},     {"****", true}, {"sk_liv****1234", true}, {"PXSEC1****abcd", true},
        {"***", false}, {" ", false},   {"sk_live_new", false},
    };
    for (const auto& [sent, kept] : cases) EXPECT_EQ(keeps_stored_secret(sent), kept) << "'" << sent << "'";
}

class PlainSecrets : public testing::InitializedDb {
protected:
    void SetUp() override {
        InitializedDb::SetUp();
        auto conn = store::get_conn();
        conn.exec(
            "CREATE TABLE vault (k TEXT PRIMARY KEY, v TEXT NOT NULL);"
            "INSERT INTO vault VALUES ('a', 'plain-a'), ('b', 'plain-b'), ('skip', 'left alone'), "
            "('raced', 'plain-raced')");
    }
    std::string value(const std::string& key) {
        auto conn = store::get_conn();
        SQLite::Statement q(conn, "SELECT v FROM vault WHERE k = ?");
        q.bind(1, key);
        return q.executeStep() ? q.getColumn(0).getString() : "(absent)";
    }
    int encrypt(store::Conn& conn, const char* select_sql) {
        return encrypt_plain_secrets(
            conn, select_sql, "UPDATE vault SET v = ?1 WHERE k = ?2 AND v = ?3",
            [this](std::string_view key, std::string_view plain) -> std::optional<std::string> {
                if (key == "skip") return std::nullopt;
                if (key == "raced") {
                    // Another writer changes the row after it was read.
                    auto other = store::get_conn();
                    other.exec("UPDATE vault SET v = 'rewritten' WHERE k = 'raced'");
                }
                return base::encrypt(plain);
            });
    }
};

TEST_F(PlainSecrets, EncryptsOnlyWhatWasReadAndAnswersTheCount) {
    auto conn = store::get_conn();
    EXPECT_EQ(encrypt(conn, "SELECT k, v FROM vault WHERE substr(v, 1, 7) <> 'PXSEC1:' ORDER BY k"), 2);
    for (const char* key : {"a", "b"}) {
        ASSERT_TRUE(base::is_encrypted(value(key))) << key;
        EXPECT_EQ(base::decrypt(value(key)), std::string("plain-") + key);
    }
    EXPECT_EQ(value("skip"), "left alone");
    EXPECT_EQ(value("raced"), "rewritten") << "a row changed since it was read keeps its new value";

    const std::string a = value("a");
    EXPECT_EQ(encrypt(conn, "SELECT k, v FROM vault WHERE substr(v, 1, 7) <> 'PXSEC1:' AND k <> 'raced'"), 0);
    EXPECT_EQ(value("a"), a) << "an envelope is not encrypted twice";
    EXPECT_EQ(encrypt(conn, "SELECT k, v FROM no_such_table"), 0);
}

TEST_F(PlainSecrets, InsideAnotherWriteItIsPartOfIt) {
    {
        auto conn = store::get_conn();
        store::Write outer(conn);
        EXPECT_EQ(encrypt(conn, "SELECT k, v FROM vault WHERE k = 'a'"), 1);
        // Leaving without commit rolls the encryption back with the rest.
    }
    EXPECT_EQ(value("a"), "plain-a");
}

}  // namespace
}  // namespace pellix::settings
