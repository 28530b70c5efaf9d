// The update check against a fake manifest host on 127.0.0.1.

#include "app/updates.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <thread>

namespace pellix::app {
namespace {

TEST(UpdateVersion, KeysCompareByNumbers) {
    struct Case {
        const char* latest;
        const char* current;
        bool newer;
    };
    const Case cases[] = {
        {"0.1.10", "0.1.9", true}, {"V0.1.2-beta", "0.1.1", true}, {"0.1.1.0", "0.1.1", true},
        {"0.1.1", "0.1.1", false}, {"vv0.1.1", "0.1.1", false},    {"0.1", "0.1.1", false},
        {"", "0.1.1", false},      {"1", "0.9.9", true},           {"x.y", "0.0.1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_newer(c.latest, c.current), c.newer) << c.latest << " vs " << c.current;
    EXPECT_EQ(_parse_version("V0.1.2-beta"), (std::vector<std::int64_t>{0, 1, 2}));
    // An empty string parses to {0}, so "" against "0.1.1" compares 0 with 0 and is not newer.
    EXPECT_EQ(_parse_version(""), (std::vector<std::int64_t>{0}));
}

// Each test gets its own httplib server on a loopback port, running on a separate thread; each
// route serves one shape of manifest.
class UpdateCheck : public ::testing::Test {
protected:
    void SetUp() override {
        server_.Get("/newer", [this](const httplib::Request& req, httplib::Response& res) {
            user_agent_ = req.get_header_value("User-Agent");
            // The version carries padding and a lowercase v. The expected "latest" is "v0.1.2", so
            // the spaces are trimmed but the prefix is kept. The captured User-Agent is checked
            // after the loop.
            res.set_content(R"({"version":" v0.1.2 ","download_url":"https://example.test/p.dmg","notes":"Fixes"})",
                            "application/json");
        });
        server_.Get("/equal", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"version":"0.1.1","download_url":"x"})", "application/json");
        });
        server_.Get("/no-version", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"notes":"n"})", "application/json");
        });
        server_.Get("/no-links", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"version":"9.0"})", "application/json");
        });
        server_.Get("/array", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("[1,2]", "application/json");
        });
        server_.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
            // The body names a newer version, but the expected result is no update, so a
            // non-success status discards the body.
            res.status = 500;
            res.set_content(R"({"version":"9.9.9"})", "application/json");
        });
        // The expected record is the same as for /newer, so the check follows redirects.
        server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/newer"); });
        server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            // 1500 ms is longer than the 300 ms timeout used for this route and well under the 5 s
            // default.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            res.set_content(R"({"version":"9.9.9"})", "application/json");
        });
        // bind_to_any_port picks a free port, and the wait loop keeps the first request from
        // racing the server start.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    void TearDown() override {
        // stop must come before join, or listen_after_bind never returns. Unsetting the variable
        // keeps the address from leaking into later tests.
        server_.stop();
        thread_.join();
        unsetenv("PELLIX_UPDATE_URL");
    }
    Record check(const std::string& path, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        // The update check reads its address from PELLIX_UPDATE_URL; overwrite is 1 so each call
        // replaces the previous path.
        setenv("PELLIX_UPDATE_URL", ("http://127.0.0.1:" + std::to_string(port_) + path).c_str(), 1);
        return check_for_update(timeout);
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::string user_agent_;
};

TEST_F(UpdateCheck, AnswersFromTheManifest) {
    const Record no_update = {{"ok", true}, {"current", "0.1.1"}, {"update_available", false}};
    struct Case {
        const char* path;
        Record expected;
    };
    // A manifest without a version reports the current version as latest. One without links gives
    // empty download_url and notes. A non-object body, a 500 response or a 404 all give the bare
    // no-update record, which has no latest key.
    const Case cases[] = {
        {"/newer",
         {{"ok", true},
          {"current", "0.1.1"},
          {"update_available", true},
          {"latest", "v0.1.2"},
          {"download_url", "https://example.test/p.dmg"},
          {"notes", "Fixes"}}},
        {"/moved",
         {{"ok", true},
          {"current", "0.1.1"},
          {"update_available", true},
          {"latest", "v0.1.2"},
          {"download_url", "https://example.test/p.dmg"},
          {"notes", "Fixes"}}},
        {"/equal", {{"ok", true}, {"current", "0.1.1"}, {"update_available", false}, {"latest", "0.1.1"}}},
        {"/no-version", {{"ok", true}, {"current", "0.1.1"}, {"update_available", false}, {"latest", "0.1.1"}}},
        {"/no-links",
         {{"ok", true},
          {"current", "0.1.1"},
          {"update_available", true},
          {"latest", "9.0"},
          {"download_url", ""},
          {"notes", ""}}},
        {"/array", no_update},
        {"/broken", no_update},
        {"/missing", no_update},
    };
    for (const auto& c : cases) EXPECT_EQ(check(c.path), c.expected) << c.path;
    // The request identifies itself as "Pellix/" followed by the current version.
    EXPECT_EQ(user_agent_, "Pellix/0.1.1");
}

TEST_F(UpdateCheck, SlowOrUnreachableHostMeansNoUpdate) {
    const Record no_update = {{"ok", true}, {"current", "0.1.1"}, {"update_available", false}};
    // A timeout is not an error: ok stays true and no update is reported.
    EXPECT_EQ(check("/slow", std::chrono::milliseconds(300)), no_update);
    server_.stop();
    // With the server stopped, the refused connection also gives the no-update record.
    EXPECT_EQ(check("/newer"), no_update);
    unsetenv("PELLIX_UPDATE_URL");
    // With no address set, the default timeout is used and the result is still no update.
    EXPECT_EQ(check_for_update(), no_update) << "no address configured: no request";
}

}  // namespace
}  // namespace pellix::app
