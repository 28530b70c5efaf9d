// The receipt endpoints through the real server: body decoding, the files
// served back without running as the application, the model read against
// the fake Messages API (the key never in an answer), and bad input that
// changes nothing.

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/crypto.h"
#include "settings/integrations.h"
#include "store/db.h"
#include "support/db_checks.h"
#include "support/fake_model.h"
#include "support/live_server.h"

namespace pellix::testing {
namespace {

namespace fs = std::filesystem;

const std::string PNG = std::string("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR", 16);
constexpr char KEY[] = "sk-ant-http-test-key-0042";

class ReceiptsHttp : public LiveServer {
protected:
    void SetUp() override {
        LiveServer::SetUp();
        setenv("PELLIX_ANTHROPIC_BASE_URL", fake.url().c_str(), 1);
    }
    void TearDown() override {
        unsetenv("PELLIX_ANTHROPIC_BASE_URL");
        LiveServer::TearDown();
    }
    std::string upload(const std::string& name, const std::string& bytes) {
        auto a =
            post_json("/api/receipts/upload", Record{{"filename", name}, {"file_b64", base::base64_encode(bytes)}});
        EXPECT_EQ(a.status, 200) << a.body;
        return a.json()["stored_filename"];
    }
    void place(const std::string& name, const std::string& bytes) {
        fs::create_directories(store::receipts_dir());
        std::ofstream(store::receipts_dir() / name, std::ios::binary) << bytes;
    }
    void set_key() {
        auto conn = store::get_conn();
        settings::upsert_integration(conn, {.provider = "anthropic", .secret_config = {{"api_key", KEY}}});
    }
    std::string tables() {
        auto conn = store::get_conn();
        return rows_text(conn, {"transactions", "postings", "receipts", "vendor_memory_rules"});
    }
    FakeModel fake;
};

TEST_F(ReceiptsHttp, FilesAreServedAsWhatTheirBytesAreNeverAsPages) {
    const std::string stored = upload("Till slip.PNG", PNG);
    place("evil.html", "<html><script>fetch('/api/shutdown')</script></html>");
    place("drawing.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>");
    place("photo.txt", PNG);
    struct Case {
        std::string name;
        const char* type;
        const char* disposition;
    };
    for (const Case& c :
         {Case{stored, "image/png", "inline"}, Case{"evil.html", "application/octet-stream", "attachment"},
          Case{"drawing.svg", "application/octet-stream", "attachment"}, Case{"photo.txt", "image/png", "inline"}}) {
        auto a = get("/receipts/" + c.name);
        ASSERT_EQ(a.status, 200) << c.name;
        EXPECT_EQ(a.header("Content-Type"), c.type) << c.name;
        EXPECT_EQ(a.header("Content-Disposition"), std::string(c.disposition) + "; filename=\"" + c.name + "\"")
            << c.name;
        EXPECT_EQ(a.header("X-Content-Type-Options"), "nosniff") << c.name;
        EXPECT_EQ(a.header("Content-Security-Policy"), "sandbox") << c.name;
    }
    EXPECT_EQ(get("/receipts/" + stored).body, PNG);
    auto missing = get("/receipts/none.png");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.header("X-Content-Type-Options"), "nosniff");
    auto outside = get("/receipts/../pellix.db");
    EXPECT_EQ(outside.status, 403);
    EXPECT_EQ(outside.header("Content-Security-Policy"), "sandbox");
}

TEST_F(ReceiptsHttp, UploadRefusalsAnswer400AndStoreNothing) {
    struct Case {
        std::string body;
        std::string error;
    };
    for (const Case& c : {
             Case{"not json", "Invalid JSON"},
             Case{"[1]", "Invalid JSON"},
             Case{R"({"filename": "a.jpg"})", "file_b64 is required"},
             Case{R"({"file_b64": 12})", "Invalid base64 data"},
             Case{R"({"file_b64": "abc"})", "Invalid base64 data"},
             Case{
                 Record{{"filename", "x.svg"}, {"file_b64", base::base64_encode("<svg onload=alert(1)></svg>")}}.dump(),
                 "Receipts must be an image or a PDF."},
             Case{Record{{"filename", "x.jpg"}, {"file_b64", base::base64_encode("<html></html>")}}.dump(),
                  "Receipts must be an image or a PDF."},
         }) {
        auto a = post("/api/receipts/upload", c.body);
        EXPECT_EQ(a.status, 400) << c.body;
        EXPECT_EQ(a.json(), (Record{{"error", c.error}})) << c.body;
    }
    EXPECT_TRUE(!fs::exists(store::receipts_dir()) || fs::is_empty(store::receipts_dir()));
}

TEST_F(ReceiptsHttp, ParseReadsWithTheModelAndNeverAnswersTheKey) {
    const std::string stored = upload("slip.png", PNG);
    auto none = post_json("/api/receipts/parse", Record{{"stored_filename", stored}});
    EXPECT_EQ(none.status, 400);
    EXPECT_EQ(none.json()["error"],
              "No Anthropic API key configured. Add it in Settings \xE2\x86\x92 Integrations \xE2\x86\x92 Anthropic.");
    EXPECT_EQ(fake.requests(), 0u);

    set_key();
    fake.answer_text(
        "```json\n{\"vendor\": \"Vinyl Barn\", \"total\": 42.01, \"line_items\": "
        "[{\"description\": \"Vinyl roll\", \"amount\": 42.01}]}\n```");
    auto ok = post_json("/api/receipts/parse", Record{{"stored_filename", stored}, {"amount_cents", -4200}});
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(ok.json()["receipt"]["vendor"], "Vinyl Barn");
    EXPECT_EQ(ok.json()["receipt"]["amount_match"], true);
    EXPECT_EQ(ok.json()["receipt"]["line_items"][0]["account_id"], account_id("Expenses:Raw Materials"));
    EXPECT_EQ(Record::parse(fake.seen()[0].body)["messages"][0]["content"][0]["source"]["media_type"], "image/png");

    fake.answer_error_echoing_headers(502);
    auto error = post_json("/api/receipts/parse", Record{{"stored_filename", stored}});
    EXPECT_EQ(error.status, 400);
    EXPECT_TRUE(error.json()["error"].get<std::string>().starts_with("Claude API error 502: ")) << error.body;
    EXPECT_EQ(error.body.find(KEY), std::string::npos) << error.body;

    auto missing = post_json("/api/receipts/parse", Record{{"stored_filename", "../pellix.db"}});
    EXPECT_EQ(missing.json(), (Record{{"error", "Receipt file not found: ../pellix.db"}}));
    EXPECT_EQ(post_json("/api/receipts/parse", Record::object()).json()["error"], "stored_filename is required");
    EXPECT_EQ(fake.requests(), 2u);
}

TEST_F(ReceiptsHttp, PostAsExpenseReadsMoneyExactlyAndBadInputChangesNothing) {
    const std::int64_t supplies = account_id("Expenses:Shop Supplies");
    const auto body = [&](Record lines, const std::string& date = "2026-03-14") {
        return Record{{"stored_filename", "slip.png"},
                      {"vendor", "Ink Depot"},
                      {"date", date},
                      {"payment_method", "cash"},
                      {"line_items", std::move(lines)}};
    };
    const std::string before = tables();
    struct Case {
        const char* what;
        std::string body;
        std::string error;
    };
    const Case cases[] = {
        {"not an object", "[]", "Invalid JSON"},
        {"amount not money", body(Record::array({Record{{"amount", "ten dollars"}, {"account_id", supplies}}})).dump(),
         "Every line_item amount must be a number."},
        {"account not a number", body(Record::array({Record{{"amount", 5}, {"account_id", "abc"}}})).dump(),
         "Every line_item must have a valid account_id"},
        {"unknown account", body(Record::array({Record{{"amount", 5}, {"account_id", 987654}}})).dump(),
         "One posting account was not found."},
        {"not a date", body(Record::array({Record{{"amount", 5}, {"account_id", supplies}}}), "yesterday").dump(),
         "date must be a real date (YYYY-MM-DD)"},
        {"lines not a list", body(Record{{"amount", 5}}).dump(), "At least one line_item is required"},
        {"no name", R"({"date": "2026-03-14"})", "stored_filename is required"},
    };
    for (const Case& c : cases) {
        auto a = post("/api/receipts/post-as-expense", c.body);
        EXPECT_EQ(a.status, 400) << c.what;
        EXPECT_EQ(a.json(), (Record{{"error", c.error}})) << c.what;
    }
    EXPECT_EQ(tables(), before);

    // 0.1 + 0.2 as doubles is not 0.3; read as decimals it is 30 cents.
    auto ok = post_json("/api/receipts/post-as-expense",
                        body(Record::array({Record{{"amount", 0.1}, {"account_id", supplies}},
                                            Record{{"amount", "0.20"}, {"account_id", std::to_string(supplies)}}})));
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(account_balance("Expenses:Shop Supplies"), 30);
    EXPECT_EQ(account_balance("Assets:Cash"), -30);

    auto attached = post_json(
        "/api/receipts",
        Record{{"file_path", "slip.png"}, {"transaction_id", ok.json()["transaction_id"]}, {"label", "Second copy"}});
    ASSERT_EQ(attached.status, 200) << attached.body;
    EXPECT_EQ(attached.json()["hosted_url"], "/receipts/slip.png");
    auto listed = get("/api/receipts?transaction_id=" + ok.json()["transaction_id"].dump());
    ASSERT_EQ(listed.json().size(), 2u);
    EXPECT_EQ(listed.json()[0]["label"], "Second copy");
    EXPECT_EQ(post_json("/api/receipts", Record{{"file_path", "x.png"}}).json()["error"],
              "Receipt must be linked to an expense or a transaction.");
    EXPECT_EQ(post_json("/api/receipts", Record{{"file_path", "x.png"}, {"expense_id", "two"}}).status, 400);
    EXPECT_EQ(get("/api/receipts?expense_id=x").status, 400);
}

}  // namespace
}  // namespace pellix::testing
