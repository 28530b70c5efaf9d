// The owner's accounts through the real server: adding, renaming and
// deactivating, and bad bodies that change nothing.

#include <gtest/gtest.h>

#include <string>

#include "store/db.h"
#include "support/db_checks.h"
#include "support/live_server.h"

namespace pellix::testing {
namespace {

class AccountsHttp : public LiveServer {
protected:
    // Returns the whole accounts table as one string, so a case can compare the table before and
    // after a request and catch any write at all, not only a change to the row it aimed at.
    std::string accounts() {
        auto conn = store::get_conn();
        return rows_text(conn, {"accounts"});
    }
};

TEST_F(AccountsHttp, AddRenameDeactivate) {
    auto added =
        post_json("/api/accounts", Record{{"code", "6150"}, {"name", "Expenses:Utilities"}, {"type", "expense"}});
    ASSERT_EQ(added.status, 200) << added.body;
    const auto id = added.json()["account"]["id"].get<std::int64_t>();
    // display_name is the name with its "Expenses:" root dropped, so "Expenses:Utilities" is
    // expected to show as "Utilities".
    EXPECT_EQ(added.json()["account"]["display_name"], "Utilities");
    bool listed = false;
    // listed becomes true once any row carries the new id and then stays true.
    for (const auto& a : get("/api/accounts").json()) listed = listed || a["id"] == id;
    EXPECT_TRUE(listed);

    const std::string path = "/api/accounts/" + std::to_string(id);
    auto renamed = post_json(path, Record{{"name", "Expenses:Power & Water"}});
    ASSERT_EQ(renamed.status, 200) << renamed.body;
    EXPECT_EQ(renamed.json()["account"]["name"], "Expenses:Power & Water");
    auto off = post_json(path, Record{{"is_active", false}});
    ASSERT_EQ(off.status, 200) << off.body;
    // A deactivated account must drop out of the listing, so no listed row may carry its id.
    for (const auto& a : get("/api/accounts").json()) EXPECT_NE(a["id"], id);

    struct Case {
        const char* what;
        std::string path;
        Record body;
        int status;
        const char* error;
    };
    // The cases run against the state left by the steps above: "code taken" passes only because
    // 6150 now carries the renamed "Expenses:Power & Water".
    const Case cases[] = {
        {"no code", "/api/accounts", Record{{"name", "Expenses:Water"}, {"account_type", "expense"}}, 400,
         "code must be four digits, such as 6150."},
        {"code taken", "/api/accounts",
         Record{{"code", "6150"}, {"name", "Expenses:Water"}, {"account_type", "expense"}}, 400,
         "Code 6150 is already used by Expenses:Power & Water."},
        {"wrong root", "/api/accounts", Record{{"code", "6151"}, {"name", "Water"}, {"account_type", "expense"}}, 400,
         "name must start with \"Expenses:\" or \"COGS:\" for an expense account."},
        {"not JSON", "/api/accounts", Record("{code:"), 400, nullptr},
        {"system account", "/api/accounts/" + std::to_string(account_id("Assets:Cash")),
         Record{{"name", "Assets:Till"}}, 400, "System accounts cannot be changed."},
        {"unknown account", "/api/accounts/99999", Record{{"is_active", false}}, 404, "Account 99999 not found."},
        {"id not a number", "/api/accounts/abc", Record{{"is_active", false}}, 400, nullptr},
    };
    // Each case reads the accounts table before the request and expects the same text after it, so
    // a rejected body must change nothing. A null error means only the status is checked.
    for (const Case& c : cases) {
        const std::string before = accounts();
        // A body held as a string is sent as raw text, so malformed JSON such as "{code:" reaches
        // the server unparsed. Any other body is serialised as JSON.
        auto r = c.body.is_string() ? post(c.path, c.body.get<std::string>()) : post_json(c.path, c.body);
        EXPECT_EQ(r.status, c.status) << c.what;
        if (c.error) {
            EXPECT_EQ(r.json()["error"], c.error) << c.what;
        }
        EXPECT_EQ(accounts(), before) << c.what;
    }
}

}  // namespace
}  // namespace pellix::testing
