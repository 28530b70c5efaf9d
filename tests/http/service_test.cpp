// The service through a real loopback socket: guard, setup redirect call
// site, routing, failure mapping, pages and files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "store/db.h"
#include "support/live_server.h"

namespace pellix::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class Service : public LiveServer {};

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST_F(Service, HealthAndDataLocation) {
    auto health = get("/api/health");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, R"({"ok":true,"app":"Pellix","version":"0.1.1"})");
    EXPECT_EQ(health.header("Content-Type"), "application/json");

    auto where = get("/api/data-location", {{"X-Pellix-Internal", "1"}});
    ASSERT_EQ(where.status, 200);
    EXPECT_EQ(where.json()["db_path"], (dir() / "pellix.db").string());
    EXPECT_EQ(where.json()["backups_dir"], (dir() / "backups").string());
}

TEST_F(Service, GuardDecidesByHostOriginAndReferer) {
    const std::string own = "127.0.0.1:" + std::to_string(port());
    struct Case {
        const char* what;
        std::string method, path;
        httplib::Headers headers;
        int status;
        std::string error;  // empty: passes the guard
    };
    const Case cases[] = {
        {"host without port", "GET", "/api/health", {{"Host", "localhost"}}, 403, "Forbidden: untrusted Host header"},
        {"foreign host, right port",
         "GET",
         "/api/health",
         {{"Host", "evil.example:" + std::to_string(port())}},
         403,
         "Forbidden: untrusted Host header"},
        {"allowed host in capitals", "GET", "/api/health", {{"Host", "LOCALHOST:" + std::to_string(port())}}, 200, ""},
        {"ipv6 loopback host", "GET", "/api/health", {{"Host", "[::1]:" + std::to_string(port())}}, 200, ""},
        {"post without origin or referer", "POST", "/api/journal", {}, 403, "Forbidden: missing Origin/Referer"},
        {"opaque origin", "POST", "/api/journal", {{"Origin", "null"}}, 403, "Forbidden: cross-origin request blocked"},
        // A present Origin decides, even an empty one: a Referer of the
        // service's own pages does not rescue it.
        {"empty origin", "POST", "/api/journal", {{"Origin", ""}}, 403, "Forbidden: cross-origin request blocked"},
        {"empty origin, referer of the service",
         "POST",
         "/api/journal",
         {{"Origin", ""}, {"Referer", "http://" + own + "/"}},
         403,
         "Forbidden: cross-origin request blocked"},
        {"blank origin, referer of the service",
         "POST",
         "/api/journal",
         {{"Origin", "  "}, {"Referer", "http://" + own + "/"}},
         403,
         "Forbidden: cross-origin request blocked"},
        {"opaque origin, referer of the service",
         "POST",
         "/api/journal",
         {{"Origin", "null"}, {"Referer", "http://" + own + "/"}},
         403,
         "Forbidden: cross-origin request blocked"},
        {"empty origin on an unsafe get",
         "GET",
         "/api/data-location",
         {{"Origin", ""}, {"Referer", "http://" + own + "/"}},
         403,
         "Forbidden: cross-origin request blocked"},
        {"origin of the service, foreign referer",
         "POST",
         "/api/journal",
         {{"Origin", "http://" + own}, {"Referer", "http://evil.example/"}},
         400,
         ""},
        {"foreign origin",
         "POST",
         "/api/journal",
         {{"Origin", "http://evil.example"}},
         403,
         "Forbidden: cross-origin request blocked"},
        {"origin of the service", "POST", "/api/journal", {{"Origin", "http://" + own}}, 400, ""},
        {"referer of a page of the service",
         "POST",
         "/api/journal",
         {{"Referer", "http://" + own + "/ledger?x=1"}},
         400,
         ""},
        {"foreign referer",
         "POST",
         "/api/journal",
         {{"Referer", "http://evil.example/" + own}},
         403,
         "Forbidden: cross-origin request blocked"},
        {"internal header", "POST", "/api/journal", {{"X-Pellix-Internal", "1"}}, 400, ""},
        {"unsafe get typed in the address bar",
         "GET",
         "/api/export/all.zip",
         {},
         403,
         "Forbidden: missing Origin/Referer"},
        {"unsafe get from a link of the service",
         "GET",
         "/api/data-location",
         {{"Referer", "http://" + own + "/"}},
         200,
         ""},
        {"unsafe get, trailing slash", "GET", "/api/shutdown/", {}, 403, "Forbidden: missing Origin/Referer"},
        {"safe get needs no origin", "GET", "/api/accounts", {}, 200, ""},
    };
    for (const auto& c : cases) {
        auto a = send(c.method, c.path, c.method == "POST" ? "{}" : "", c.headers);
        EXPECT_EQ(a.status, c.status) << c.what;
        if (!c.error.empty()) {
            EXPECT_EQ(a.json()["error"], c.error) << c.what;
        }
    }
}

TEST_F(Service, SetupRedirectHookIsConsulted) {
    auto options = default_options();
    options.setup_redirect = [](const std::string& path) -> std::optional<std::string> {
        if (path == "/api/health" || path.rfind("/static/", 0) == 0) return std::nullopt;
        return "/setup";
    };
    restart(options);

    auto root = get("/");
    EXPECT_EQ(root.status, 302);
    EXPECT_EQ(root.header("Location"), "/setup");
    EXPECT_EQ(root.body, "");
    EXPECT_EQ(post("/api/journal", "{}").status, 302);
    EXPECT_EQ(get("/api/health").status, 200);
    EXPECT_EQ(get("/static/app.css").status, 200);
    // Setup itself is posted past the hook, and the guard still runs first.
    auto setup = post("/api/setup", "{}");
    EXPECT_EQ(setup.status, 400);
    EXPECT_EQ(setup.json()["error"], "Business name is required.");
    EXPECT_EQ(post("/api/setup", "{}", {}, false).status, 403);
}

TEST_F(Service, RoutingAndStatusMapping) {
    struct Case {
        std::string method, target, body;
        int status;
        std::string error;
    };
    const Case cases[] = {
        {"GET", "/api/ledger/", "", 200, ""},
        {"GET", "/api/ledger?limit=abc", "", 400, "limit must be a whole number."},
        {"GET", "/api/ledger?account_id=1.5", "", 400, "account_id must be a whole number."},
        {"GET", "/api/ledger?date_from=2026-13-01", "", 400, "date_from must be a date (YYYY-MM-DD)."},
        {"GET", "/api/ledger?limit=", "", 200, ""},
        {"GET", "/api/no-such-thing", "", 404, "Not found"},
        {"GET", "/api/accounts/extra", "", 404, "Not found"},
        {"POST", "/api/journal", "{not json", 400, ""},
        {"POST", "/api/journal", "", 400, ""},
        {"POST", "/api/journal", "[1, 2]", 400, "Invalid JSON"},
        {"POST", "/api/journal", "{\"date\": \"\xff\"}", 400, ""},
        {"PUT", "/api/journal", "{}", 501, ""},
        {"DELETE", "/api/accounts", "", 501, ""},
    };
    for (const auto& c : cases) {
        httplib::Headers h;
        if (c.method != "GET") h.emplace("Origin", origin());
        auto a = send(c.method, c.target, c.body, h);
        EXPECT_EQ(a.status, c.status) << c.method << " " << c.target << " " << c.body;
        if (!c.error.empty()) {
            EXPECT_EQ(a.json()["error"], c.error) << c.target;
        }
        if (c.status == 400 && c.error.empty()) {
            EXPECT_THAT(a.json()["error"].get<std::string>(), HasSubstr("JSON"));
        }
    }
    auto page = get("/api/ledger?limit=7&limit=9&offset=0");
    EXPECT_EQ(page.json()["limit"], 7) << "the first of repeated parameters counts";
}

TEST_F(Service, UnexpectedFailureIsLoggedAndAnswered500) {
    // A damaged database file is a fault of ours to report, not the owner's input.
    fs::remove(dir() / "pellix.db-wal");
    fs::remove(dir() / "pellix.db-shm");
    write_file(dir() / "pellix.db", std::string(4096, 'x'));

    auto a = get("/api/accounts?x=1");
    ASSERT_EQ(a.status, 500);
    EXPECT_EQ(a.json()["error"], "Internal server error");
    EXPECT_EQ(a.json()["detail"],
              "An internal error occurred. The details were saved to pellix-errors.log in your Pellix data folder.");
    std::ifstream log(dir() / "pellix-errors.log");
    std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_THAT(text, HasSubstr("  GET /api/accounts?x=1 ===\n"));
    EXPECT_THAT(text, HasSubstr("\n=== "));

    auto options = default_options();
    options.debug = true;
    restart(options);
    auto debug = get("/api/accounts");
    EXPECT_EQ(debug.status, 500);
    EXPECT_THAT(debug.json()["detail"].get<std::string>(), HasSubstr("SQLite"));
}

TEST_F(Service, IndexPageCarriesPublicSettingsOnly) {
    {
        auto conn = store::get_conn();
        store::set_setting(conn, "business_name", "Ann's </script><script>alert(1)</script> & Co");
        store::set_setting(conn, "setup_complete", "1");
        store::set_setting(conn, "stripe_api_key", "PXSEC1:abc");
    }
    auto page = get("/");
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.header("Cache-Control"), "no-store, max-age=0");
    EXPECT_THAT(page.body, HasSubstr("  <script>window.PELLIX_SETTINGS = {"));
    EXPECT_THAT(page.body, HasSubstr("\"sales_tax_rate\":\"0.0\""));
    EXPECT_THAT(page.body, HasSubstr("Ann's \\u003c/script\\u003e"));
    EXPECT_THAT(page.body, ::testing::Not(HasSubstr("alert(1)</script>")));
    EXPECT_THAT(page.body, ::testing::Not(HasSubstr("setup_complete")));
    EXPECT_THAT(page.body, ::testing::Not(HasSubstr("stripe_api_key")));
    EXPECT_LT(page.body.find("PELLIX_SETTINGS"), page.body.find("</head>"));

    // A page that sets the settings itself is left alone.
    write_file(web_dir() / "index.html", "<html><head><script>window.PELLIX_SETTINGS={}</script></head></html>");
    EXPECT_EQ(get("/").body, "<html><head><script>window.PELLIX_SETTINGS={}</script></head></html>");

    fs::remove(web_dir() / "index.html");
    auto placeholder = get("/");
    EXPECT_EQ(placeholder.status, 200);
    EXPECT_THAT(placeholder.body, HasSubstr("<h2>Pellix is running.</h2>"));
    EXPECT_THAT(placeholder.body, HasSubstr("<title>Pellix</title>"));
}

TEST_F(Service, SetupPage) {
    auto page = get("/setup");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    fs::remove(web_dir() / "setup.html");
    auto missing = get("/setup");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "setup.html not found");
    EXPECT_EQ(missing.header("Content-Type"), "text/plain");
}

TEST_F(Service, FilesStayInsideTheirFolders) {
    write_file(web_dir() / "static" / "img" / "logo.png", "PNG");
    write_file(web_dir() / "secret.txt", "resource secret");
    write_file(dir() / "receipts" / "20260101_000000_000000_lunch.jpg", "\xFF\xD8\xFF JPEG");
    fs::create_symlink(dir() / "pellix.db", web_dir() / "static" / "link.db");

    struct Case {
        std::string target;
        int status;
        std::string content_type, cache, error;
    };
    const Case cases[] = {
        {"/static/app.css", 200, "text/css", "no-store, max-age=0", ""},
        {"/static/app.js", 200, "text/javascript", "no-store, max-age=0", ""},
        {"/static/img/logo.png", 200, "image/png", "", ""},
        {"/static/img", 404, "", "", "Static file not found"},
        {"/static/missing.css", 404, "", "", "Static file not found"},
        {"/static/../secret.txt", 403, "", "", "Forbidden"},
        {"/static/img/../../../pellix.db", 403, "", "", "Forbidden"},
        {"/static/link.db", 403, "", "", "Forbidden"},
        {"/mobile", 200, "text/html", "", ""},
        {"/mobile/", 200, "text/html", "", ""},
        {"/mobile/manifest.webmanifest", 200, "application/manifest+json", "", ""},
        {"/mobile/nope.js", 404, "", "", "Field-capture app file not found"},
        {"/mobile/../secret.txt", 403, "", "", "Forbidden"},
        {"/receipts/20260101_000000_000000_lunch.jpg", 200, "image/jpeg", "", ""},
        {"/receipts/../pellix.db", 403, "", "", "Forbidden"},
        {"/receipts/none.jpg", 404, "", "", "Receipt file not found"},
    };
    for (const auto& c : cases) {
        auto a = get(c.target);
        EXPECT_EQ(a.status, c.status) << c.target;
        if (c.status == 200) {
            EXPECT_EQ(a.header("Content-Type"), c.content_type) << c.target;
            EXPECT_EQ(a.header("Cache-Control"), c.cache) << c.target;
        } else {
            EXPECT_EQ(a.json()["error"], c.error) << c.target;
        }
    }
    EXPECT_EQ(get("/static/img/logo.png").body, "PNG");

    // Only the phone app's worker may widen its scope to the page "/mobile".
    EXPECT_EQ(get("/mobile/sw.js").header("Service-Worker-Allowed"), "/mobile");
    EXPECT_EQ(get("/mobile/sw.js").header("Content-Type"), "text/javascript");
    EXPECT_EQ(get("/mobile/app.js").header("Service-Worker-Allowed"), "");
    EXPECT_EQ(get("/static/app.js").header("Service-Worker-Allowed"), "");
}

}  // namespace
}  // namespace pellix::testing
