// The import endpoints through the real server: preview, upload, mappings,
// listings, ignore, sample data, posting, bulk acceptance and transfers.

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base/crypto.h"
#include "store/db.h"
#include "support/db_checks.h"
#include "support/live_server.h"

namespace pellix::testing {
namespace {

using testing::account_id;

namespace fs = std::filesystem;

const char* BANK_FILE =
    "Date,Description,Amount\r\n"
    "2024-03-01,Transfer to savings,-100.00\r\n"
    "2024-03-02,SHELL OIL 1234,-40.00\r\n"
    "2024-03-03,\"Client, Inc payment\",\"1,250.00\"\r\n";

Record simple_mapping() {
    return Record{{"date_col", "Date"},
                  {"amount_col", "Amount"},
                  {"debit_col", nullptr},
                  {"credit_col", nullptr},
                  {"description_col", "Description"}};
}

// Each test runs against a live server from LiveServer; the helpers below either read the database
// directly or send the usual upload body, so each test body only states what differs from the
// defaults.
class ImportHttp : public LiveServer {
protected:
    // Opens its own connection and returns the first column of the first row as a 64-bit integer.
    // This checks stored state without going through HTTP, so a wrong answer from an endpoint
    // cannot hide a wrong row count.
    std::int64_t scalar(const std::string& sql) {
        auto conn = store::get_conn();
        return conn.execAndGet(sql).getInt64();
    }
    // Sends the file Base64-encoded under csv_b64, together with the source name and
    // simple_mapping(). Any key in extra is added to the body or replaces a default, for example
    // {"save_mapping", false} or a different mapping.
    Answer upload(const std::string& file, const std::string& source, Record extra = Record::object()) {
        Record body{{"csv_b64", base::base64_encode(file)}, {"source_name", source}, {"mapping", simple_mapping()}};
        for (auto& [k, v] : extra.items()) body[k] = v;
        return post_json("/api/import/upload", body);
    }
    // Counts every row in imported_raw_data whatever its status, so posted and ignored rows still
    // count; tests use it to show that a refused upload added nothing.
    std::int64_t staged() { return scalar("SELECT COUNT(*) FROM imported_raw_data"); }
};

// Preview parses the file and reports its headers, the detected mapping and the rows without
// staging anything; the second half sends bodies the endpoint must refuse.
TEST_F(ImportHttp, PreviewAndItsRefusals) {
    Record body{{"csv_b64", base::base64_encode(BANK_FILE)}, {"source_name", "  Chase  "}};
    auto ok = post_json("/api/import/preview", body);
    ASSERT_EQ(ok.status, 200) << ok.body;
    Record p = ok.json();
    // The source name is trimmed, so "  Chase  " comes back as "Chase"; the mapping saved below is
    // found under this trimmed name.
    EXPECT_EQ(p["source_name"], "Chase");
    EXPECT_EQ(p["headers"], Record::parse(R"(["Date","Description","Amount"])"));
    EXPECT_EQ(p["detected"], simple_mapping());
    // total_rows counts data rows only, leaving out the header, so BANK_FILE gives 3.
    EXPECT_EQ(p["total_rows"], 3);
    // Row 2 is the third data row: its surrounding quotes are removed and the comma inside them
    // stays part of one cell rather than starting a new column.
    EXPECT_EQ(p["preview_rows"][2]["Description"], "Client, Inc payment");

    // With no mapping in the body, the source's saved mapping is the active one.
    Record saved{{"date_col", "Date"}, {"amount_col", "Amount"}};
    // The saved mapping deliberately holds only date_col and amount_col, so it differs from the
    // detected mapping and the next preview shows which of the two was used.
    ASSERT_EQ(post_json("/api/import/mappings", Record{{"source_name", "Chase"}, {"mapping", saved}}).status, 200);
    EXPECT_EQ(post_json("/api/import/preview", body).json()["mapping"], saved);
    // A mapping in the body is echoed as the active one and takes precedence over the saved one,
    // even when it names the Description column as the date.
    body["mapping"] = Record{{"date_col", "Description"}};
    EXPECT_EQ(post_json("/api/import/preview", body).json()["mapping"], body["mapping"]);
    // Without source_name the preview still succeeds, and the source is named "csv".
    auto defaulted = post_json("/api/import/preview", Record{{"csv_b64", base::base64_encode(BANK_FILE)}});
    EXPECT_EQ(defaulted.json()["source_name"], "csv");

    // These bodies are sent raw through post, not post_json, so malformed JSON and non-object JSON
    // can reach the server.
    struct Case {
        const char* what;
        std::string body;
        std::string error;
    };
    // A csv_b64 that is not a string gives the Base64 error, while a missing csv_b64 counts as an
    // empty file. A file is refused by its leading bytes (binary, PDF, workbook) before any CSV
    // parsing. Both long-header cases pass 64 KB in different ways: one 4 MB cell, or 70000
    // commas.
    const Case cases[] = {
        {"not JSON", "{csv_b64:", "Invalid JSON"},
        {"not an object", "[1]", "Invalid JSON"},
        {"not Base64", R"({"csv_b64": "not base64!"})", "Invalid base64 CSV data"},
        {"Base64 not text", R"({"csv_b64": 12})", "Invalid base64 CSV data"},
        {"empty file", R"({"csv_b64": ""})", "The CSV file is empty."},
        {"no csv_b64 at all", R"({})", "The CSV file is empty."},
        {"binary file", Record{{"csv_b64", base::base64_encode(std::string("Date\x01\x00", 6))}}.dump(),
         "The file is not a CSV text file (it holds control bytes on line 1)."},
        {"a PDF", Record{{"csv_b64", base::base64_encode("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n")}}.dump(),
         "This is a PDF, not a CSV file: download the CSV export from your bank."},
        {"a workbook", Record{{"csv_b64", base::base64_encode(std::string("PK\x03\x04\x14\x00", 6))}}.dump(),
         "This is a spreadsheet, not a CSV file: save it as CSV from your spreadsheet program, or download the CSV "
         "export from your bank."},
        {"quote never closed", Record{{"csv_b64", base::base64_encode("a,b\n1,\"2\n")}}.dump(),
         "A quoted field that starts on line 2 is never closed."},
        // Each staged row keeps its cells under the header names.
        {"header row of 4 MB",
         Record{{"csv_b64", base::base64_encode("Date," + std::string(4 << 20, 'h') + "\n2024-01-01,1\n")}}.dump(),
         "The CSV header row is too long (more than 64 KB)."},
        {"header row of many columns", Record{{"csv_b64", base::base64_encode(std::string(70000, ',') + "\n")}}.dump(),
         "The CSV header row is too long (more than 64 KB)."},
    };
    // Every refusal must come back as status 400 with exactly the listed message; c.what names the
    // failing case in the test output.
    for (const auto& c : cases) {
        auto a = post("/api/import/preview", c.body);
        EXPECT_EQ(a.status, 400) << c.what;
        EXPECT_EQ(a.json()["error"], c.error) << c.what;
    }
}

// The decoder skips spaces and line breaks inside csv_b64 but refuses missing or misplaced padding
// and any character outside the Base64 alphabet.
TEST_F(ImportHttp, TheFileIsBase64WithOtherCharactersIgnored) {
    struct Case {
        const char* b64;
        const char* error;  // nullptr: read as the file "Date\n"
    };
    static const Case cases[] = {
        {"RGF0ZQo=", nullptr},
        {"RGF0\r\nZQo=\n", nullptr},  // wrapped lines
        {"RGF0 ZQo=", nullptr},
        {"RGF0ZQo", "Invalid base64 CSV data"},   // padding missing
        {"RGF0ZQ=o", "Invalid base64 CSV data"},  // padding in the middle
        {"not base64!", "Invalid base64 CSV data"},
        {"", "The CSV file is empty."},
    };
    for (const auto& c : cases) {
        auto a = post_json("/api/import/preview", Record{{"csv_b64", c.b64}});
        if (c.error) {
            EXPECT_EQ(a.status, 400) << c.b64;
            // A refused preview answers with the error key and nothing else, so the whole object
            // is compared. Upload refusals below can also carry "ok": false.
            EXPECT_EQ(a.json(), (Record{{"error", c.error}})) << c.b64;
            continue;
        }
        ASSERT_EQ(a.status, 200) << c.b64 << ": " << a.body;
        EXPECT_EQ(a.json()["headers"], Record::array({"Date"})) << c.b64;
    }
}

// The same file uploaded twice is staged only once. A file that fails part-way stages none of its
// rows, and a request refused for its body or mapping stages nothing.
TEST_F(ImportHttp, UploadStagesOnceAndRefusesWithoutStaging) {
    auto first = upload(BANK_FILE, "Chase");
    ASSERT_EQ(first.status, 200) << first.body;
    // inserted_money_in counts rows with a positive amount; in BANK_FILE only the client payment
    // of 1,250.00 is positive.
    EXPECT_EQ(first.json()["inserted"], 3);
    EXPECT_EQ(first.json()["inserted_money_in"], 1);
    // A successful upload saves its mapping under the source name when save_mapping is not sent.
    EXPECT_EQ(get("/api/import/mappings").json(), (Record{{"Chase", simple_mapping()}}));

    auto again = upload(BANK_FILE, "Chase");
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(again.json()["inserted"], 0);
    // Rows already staged for this source are counted as skipped_duplicates instead of being
    // inserted again.
    EXPECT_EQ(again.json()["skipped_duplicates"], 3);
    EXPECT_EQ(staged(), 3) << "re-uploading the same file stages nothing";

    // A file that fails part-way stages none of its rows.
    std::string broken = std::string(BANK_FILE) + "2024-03-04,New row,-1.00\r\n2024-03-05,\"never closed,-2.00\r\n";
    auto failed = upload(broken, "Savings", Record{{"save_mapping", false}});
    EXPECT_EQ(failed.status, 400);
    EXPECT_EQ(failed.json(),
              (Record{{"ok", false}, {"error", "A quoted field that starts on line 6 is never closed."}}));
    EXPECT_EQ(staged(), 3);
    EXPECT_FALSE(get("/api/import/mappings").json().contains("Savings")) << "save_mapping false";

    struct Case {
        const char* what;
        Record body;
        Record answer;
    };
    const std::string b64 = base::base64_encode(BANK_FILE);
    // Errors about the body itself (no mapping, an empty mapping, bad Base64) carry no ok key.
    // Errors found while checking the mapping against the file, and the empty-file error, also
    // carry "ok": false. The date column is checked for presence first and then for existence
    // among the file's headers.
    const Case cases[] = {
        {"no mapping", Record{{"csv_b64", b64}}, Record{{"error", "No column mapping provided"}}},
        {"empty mapping", Record{{"csv_b64", b64}, {"mapping", Record::object()}},
         Record{{"error", "No column mapping provided"}}},
        {"bad Base64", Record{{"csv_b64", "abc!"}, {"mapping", simple_mapping()}},
         Record{{"error", "Invalid base64 CSV data"}}},
        {"no date column", Record{{"csv_b64", b64}, {"mapping", Record{{"amount_col", "Amount"}}}},
         Record{{"ok", false}, {"error", "Choose the column that holds the date."}}},
        {"date column not in the file", Record{{"csv_b64", b64}, {"mapping", Record{{"date_col", "When"}}}},
         Record{{"ok", false}, {"error", "The file has no column \"When\"; choose one of its own columns."}}},
        {"empty file", Record{{"csv_b64", ""}, {"mapping", simple_mapping()}},
         Record{{"ok", false}, {"error", "The CSV file is empty."}}},
    };
    for (const auto& c : cases) {
        auto a = post_json("/api/import/upload", c.body);
        EXPECT_EQ(a.status, 400) << c.what;
        EXPECT_EQ(a.json(), c.answer) << c.what;
    }
    EXPECT_EQ(post("/api/import/upload", "nope").json()["error"], "Invalid JSON");
    // After every refusal above the staged count is still the three rows of the first upload.
    EXPECT_EQ(staged(), 3);
}

// Database failures from SQLite triggers must answer 500 with a generic message, leave staged and
// ledger data unchanged, and write the real exception to the error log.
TEST_F(ImportHttp, DatabaseFaultsAreLoggedAndAnswered500) {
    ASSERT_EQ(upload(BANK_FILE, "Chase").status, 200);
    {
        auto conn = store::get_conn();
        // fail_file only fires for source 'Savings', so the Chase rows staged above are untouched.
        // fail_post aborts any UPDATE of imported_raw_data. The connection is opened in its own
        // block so it is closed before the requests are sent.
        conn.exec(
            "CREATE TRIGGER fail_file BEFORE INSERT ON imported_raw_data WHEN NEW.source = 'Savings' "
            "BEGIN SELECT RAISE(ROLLBACK, 'disk trouble'); END;"
            "CREATE TRIGGER fail_post BEFORE UPDATE ON imported_raw_data "
            "BEGIN SELECT RAISE(ABORT, 'disk trouble'); END;");
    }
    auto failed = upload(BANK_FILE, "Savings");
    EXPECT_EQ(failed.status, 500) << failed.body;
    EXPECT_EQ(failed.json()["error"], "Internal server error");
    // -4000 cents is the SHELL OIL row of BANK_FILE (-40.00).
    const std::int64_t row = scalar("SELECT id FROM imported_raw_data WHERE amount_cents = -4000");
    auto post_failed = post_json("/api/import/post/" + std::to_string(row),
                                 Record{{"bank_account_name", "Assets:Bank:Checking"},
                                        {"category_account_id", account_id("Expenses:Bank Fees")},
                                        {"description", "Fuel"}});
    EXPECT_EQ(post_failed.status, 500) << post_failed.body;
    EXPECT_EQ(staged(), 3);
    // No transaction exists after the failed post, and all three rows are still pending, so
    // nothing from the failed post was kept.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM transactions"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM imported_raw_data WHERE status = 'pending'"), 3);

    // Each log entry is headed by the method and path followed by " ===", then on the next line
    // the exception type and its message.
    std::ifstream log(dir() / "pellix-errors.log");
    const std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(text.find("POST /api/import/upload ===\nSQLite::Exception: disk trouble"), std::string::npos) << text;
    EXPECT_NE(text.find("POST /api/import/post/" + std::to_string(row) + " ===\nSQLite::Exception: disk trouble"),
              std::string::npos)
        << text;
}

// Saved mappings are keyed by the trimmed source name. Delete answers ok whether or not the name
// exists, and a missing or blank source_name is refused.
TEST_F(ImportHttp, MappingsEndpoints) {
    EXPECT_EQ(get("/api/import/mappings").json(), Record::object());
    auto saved = post_json("/api/import/mappings", Record{{"source_name", " My Bank "}, {"mapping", simple_mapping()}});
    EXPECT_EQ(saved.json(), (Record{{"ok", true}, {"source_name", "My Bank"}}));
    // Saving without a mapping stores an empty object for the source rather than being refused.
    post_json("/api/import/mappings", Record{{"source_name", "Card"}});
    EXPECT_EQ(get("/api/import/mappings").json(), (Record{{"My Bank", simple_mapping()}, {"Card", Record::object()}}));

    // The source name in the delete path is URL-decoded, so %20 matches the saved "My Bank".
    EXPECT_EQ(post("/api/import/mappings/delete/My%20Bank", "").json(), (Record{{"ok", true}}));
    EXPECT_EQ(post("/api/import/mappings/delete/Nobody", "").json(), (Record{{"ok", true}}));
    EXPECT_EQ(get("/api/import/mappings").json(), (Record{{"Card", Record::object()}}));

    for (const char* body : {R"({})", R"({"source_name": "   "})"}) {
        auto a = post("/api/import/mappings", body);
        EXPECT_EQ(a.status, 400) << body;
        EXPECT_EQ(a.json()["error"], "source_name is required") << body;
    }
    EXPECT_EQ(post("/api/import/mappings", "{").json()["error"], "Invalid JSON");
}

// The pending listing and the general rows listing, with paging, filters and the ignore action,
// including refusals for unknown ids and bad query values.
TEST_F(ImportHttp, ListingsAndIgnore) {
    ASSERT_EQ(upload(BANK_FILE, "Chase").status, 200);
    Record pending = get("/api/import/pending?limit=2").json();
    EXPECT_EQ(pending["total"], 3);
    ASSERT_EQ(pending["rows"].size(), 2u);
    // With limit=2 the first row is the latest date, 2024-03-03, while total still counts all
    // three pending rows.
    EXPECT_EQ(pending["rows"][0]["external_date"], "2024-03-03");
    EXPECT_EQ(pending["rows"][0]["description"], "Client, Inc payment");
    EXPECT_EQ(pending["labels"]["review_noun"], "reconcile queue");
    const std::int64_t id = pending["rows"][0]["id"];

    auto ignored = post("/api/import/ignore/" + std::to_string(id), "");
    EXPECT_EQ(ignored.status, 200);
    EXPECT_EQ(ignored.json(), (Record{{"ok", true}, {"id", id}, {"status", "ignored"}}));
    EXPECT_EQ(get("/api/import/pending").json()["total"], 2);
    // The rows listing filters by status and by source. offset=1 over the three Chase rows leaves
    // 2, so this listing includes the ignored row, unlike the pending listing.
    EXPECT_EQ(get("/api/import/rows?status=ignored").json()["rows"][0]["id"], id);
    EXPECT_EQ(get("/api/import/rows?source=Chase&offset=1").json()["rows"].size(), 2u);
    EXPECT_EQ(get("/api/import/rows?source=Other").json()["total"], 0);

    auto missing = post("/api/import/ignore/999", "");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json()["error"], "Import row 999 not found.");
    // A non-numeric id, a non-numeric limit and a negative offset are all refused with 400; an
    // unknown numeric id gets 404 instead.
    EXPECT_EQ(post("/api/import/ignore/abc", "").status, 400);
    EXPECT_EQ(get("/api/import/pending?limit=ten").status, 400);
    EXPECT_EQ(get("/api/import/rows?offset=-1").json()["error"], "offset cannot be negative.");
}

// Posting turns one staged row into a ledger transaction. The row can then be neither posted again
// nor ignored, and the post records a vendor memory rule.
TEST_F(ImportHttp, PostingOneRowAndItsRefusals) {
    ASSERT_EQ(upload(BANK_FILE, "Chase").status, 200);
    const std::int64_t row = scalar("SELECT id FROM imported_raw_data WHERE amount_cents = -4000");
    const std::string path = "/api/import/post/" + std::to_string(row);
    const auto fees = account_id("Expenses:Bank Fees");

    struct Case {
        const char* what;
        std::string body;
        std::string error;
    };
    // The bank account is checked first, then the category and its type, then the description, so
    // each case fills in everything ahead of the field it tests.
    const Case cases[] = {
        {"not JSON", "{", "Invalid JSON"},
        {"no bank", R"({"category_account_id": 5, "description": "x"})",
         "Choose the account these rows came from first."},
        {"no category", R"({"bank_account_name": "Assets:Bank:Checking", "description": "x"})",
         "Choose a category first."},
        {"category not a number",
         R"({"bank_account_name": "Assets:Bank:Checking", "category_account_id": "five", "description": "x"})",
         "category_account_id must be a whole number."},
        {"blank description",
         R"({"bank_account_name": "Assets:Bank:Checking", "category_account_id": 5, "description": "  "})",
         "Type a description first."},
    };
    for (const auto& c : cases) {
        auto a = post(path, c.body);
        EXPECT_EQ(a.status, 400) << c.what;
        EXPECT_EQ(a.json()["error"], c.error) << c.what;
    }
    // Using the bank account as the category is refused with "ok": false, unlike the field checks
    // above.
    auto same_account = post_json(path, Record{{"bank_account_name", "Assets:Bank:Checking"},
                                               {"category_account_id", account_id("Assets:Bank:Checking")},
                                               {"description", "Fuel"}});
    EXPECT_EQ(same_account.status, 400);
    EXPECT_EQ(same_account.json(),
              (Record{{"ok", false}, {"error", "Transactions need at least two different accounts."}}));

    // category_account_id is accepted as a string of digits. The description and memo are sent
    // padded to show that both are trimmed.
    Record good{{"bank_account_name", "Assets:Bank:Checking"},
                {"category_account_id", std::to_string(fees)},
                {"description", " Fuel "},
                {"memo", " truck "}};
    auto posted = post_json(path, good);
    ASSERT_EQ(posted.status, 200) << posted.body;
    EXPECT_EQ(posted.json()["transaction"]["description"], "Fuel");
    EXPECT_EQ(posted.json()["transaction"]["postings"][1]["memo"], "truck");
    // The second posting carries the memo and +4000 cents, the opposite sign of the staged -4000.
    EXPECT_EQ(posted.json()["transaction"]["postings"][1]["amount_cents"], 4000);
    // Posting "SHELL OIL 1234" stores a rule under the vendor key "shell oil": lowercased, with
    // the trailing number dropped.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM vendor_memory_rules WHERE vendor_key = 'shell oil'"), 1);

    auto twice = post_json(path, good);
    EXPECT_EQ(twice.status, 400);
    EXPECT_EQ(twice.json()["error"], "Import row not found or already processed.");
    auto ignore_posted = post("/api/import/ignore/" + std::to_string(row), "");
    EXPECT_EQ(ignore_posted.status, 400);
    EXPECT_EQ(ignore_posted.json()["error"],
              "Import row " + std::to_string(row) + " is already posted to the ledger; it cannot be ignored.");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM transactions WHERE source_module = 'reconcile'"), 1);

    // A blank memo is none: the lines carry the description.
    const std::int64_t transfer = scalar("SELECT id FROM imported_raw_data WHERE amount_cents = -10000");
    auto blank_memo = post_json("/api/import/post/" + std::to_string(transfer),
                                Record{{"bank_account_name", "Assets:Bank:Checking"},
                                       {"category_account_id", account_id("Assets:Bank:Savings")},
                                       {"description", "To savings"},
                                       {"memo", "   "}});
    ASSERT_EQ(blank_memo.status, 200) << blank_memo.body;
    EXPECT_EQ(blank_memo.json()["transaction"]["postings"][0]["memo"], "To savings");
}

// A seller posts one vendor twice: the second post offers the setting; with
// it on, the next row of that vendor is suggested with its reason and bulk
// accept posts it.
TEST_F(ImportHttp, ASellerSwitchesOnRememberedVendorSuggestions) {
    auto uploaded = upload(
        "Date,Description,Amount\n2024-03-01,CLAY DEPOT 1001,-40.00\n2024-03-08,CLAY DEPOT 1002,-55.00\n"
        "2024-03-15,CLAY DEPOT 1003,-61.00\n2024-03-16,Market payout,120.00\n",
        "Chase");
    ASSERT_EQ(uploaded.status, 200) << uploaded.body;
    ASSERT_EQ(uploaded.json()["inserted"], 4) << uploaded.body;
    const auto supplies = account_id("Expenses:Office Supplies");
    // The pending row of each amount, and how many are pending.
    const auto pending = [&] {
        std::map<std::int64_t, std::int64_t> id_of_amount;
        const Record rows = get("/api/import/pending").json();
        for (const auto& r : rows["rows"])
            id_of_amount[r["amount_cents"].get<std::int64_t>()] = r["id"].get<std::int64_t>();
        return id_of_amount;
    };
    const auto post_row = [&](std::int64_t id) {
        return post_json("/api/import/post/" + std::to_string(id), Record{{"bank_account_name", "Assets:Bank:Checking"},
                                                                          {"category_account_id", supplies},
                                                                          {"description", "Clay"}});
    };
    auto ids = pending();
    ASSERT_EQ(ids.size(), 4u);
    // The three CLAY DEPOT rows differ only in their trailing number, so they share a vendor. The
    // first post offers nothing; the second post of that vendor sets offer_suggestions.
    EXPECT_EQ(post_row(ids[-4000]).json()["offer_suggestions"], false);
    EXPECT_EQ(post_row(ids[-5500]).json()["offer_suggestions"], true) << "the vendor's second post";
    EXPECT_EQ(get("/api/import/suggest-categories").json(),
              (Record{{"ok", true}, {"mode", "auto"}, {"switchable", true}}));
    const Record before = get("/api/import/pending").json();
    // In mode auto this user gets no suggestions, even though a vendor rule now exists.
    for (const auto& r : before["rows"])
        EXPECT_TRUE(r["suggested_category_id"].is_null()) << "a seller gets no suggestion by default";

    // A refused mode must leave both the setting and the number of snapshots unchanged.
    const std::size_t snapshots = pellix::testing::snapshot_count();
    auto refused = post_json("/api/import/suggest-categories", Record{{"mode", "often"}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json()["error"], "Choose auto or always.");
    EXPECT_EQ(get("/api/import/suggest-categories").json()["mode"], "auto");
    EXPECT_EQ(pellix::testing::snapshot_count(), snapshots) << "a refusal takes no snapshot";

    auto on = post_json("/api/import/suggest-categories", Record{{"mode", "always"}});
    ASSERT_EQ(on.status, 200) << on.body;
    EXPECT_EQ(on.json()["mode"], "always");
    const Record after = get("/api/import/pending").json();
    for (const auto& r : after["rows"]) {
        // Only the remaining CLAY DEPOT row (-61.00) is suggested, with the reason "remembered"
        // and a detail counting the two earlier posts; the payout gets no guess.
        if (r["amount_cents"] == -6100) {
            EXPECT_EQ(r["suggested_category_id"], supplies);
            EXPECT_EQ(r["suggested_category_reason"], "remembered");
            EXPECT_EQ(r["suggested_category_detail"], "posted 2 times to Office Supplies");
        } else {
            EXPECT_TRUE(r["suggested_category_id"].is_null()) << "no keyword guess for a payout";
        }
    }
    // At min_confidence high, bulk accept posts only the remembered suggestion and leaves the
    // payout pending.
    auto accepted = post_json("/api/import/accept-suggestions", Record{{"min_confidence", "high"}});
    ASSERT_EQ(accepted.status, 200);
    EXPECT_EQ(accepted.json()["posted"], 1) << accepted.body;
    EXPECT_EQ(pending().size(), 1u) << "the payout waits for the owner";
}

TEST_F(ImportHttp, BulkAcceptAndTransfers) {
    ASSERT_EQ(upload(BANK_FILE, "Checking").status, 200);
    // The savings deposit of +100.00 on 2024-03-02 mirrors the checking withdrawal of -100.00 on
    // 2024-03-01, forming one transfer pair with a day gap of 1.
    ASSERT_EQ(upload("Date,Description,Amount\n2024-03-02,From checking,100.00\n", "Savings").status, 200);

    auto business = post("/api/import/accept-suggestions", "");
    EXPECT_EQ(business.status, 200);
    // Before the profile is switched, bulk accept answers with status 200 but "ok": false and
    // posts nothing.
    EXPECT_EQ(business.json(), (Record{{"ok", false}, {"error", "Bulk accept is available in contractor mode."}}));

    Record transfers = get("/api/import/transfer-candidates").json();
    EXPECT_EQ(transfers["count"], 1);
    EXPECT_EQ(transfers["pairs"][0]["day_gap"], 1);
    EXPECT_EQ(transfers["pairs"][0]["confidence"], "high");
    // max_day_gap=0 excludes the one-day pair; a non-numeric limit is refused with 400.
    EXPECT_EQ(get("/api/import/transfer-candidates?max_day_gap=0").json()["count"], 0);
    EXPECT_EQ(get("/api/import/transfer-candidates?limit=x").status, 400);

    {
        auto conn = store::get_conn();
        // The profile is written directly to the settings table. The block closes the connection
        // before the next request reads the profile.
        store::set_setting(conn, "user_profile", "contractor");
    }
    Record pending = get("/api/import/pending").json();
    for (const auto& r : pending["rows"]) {
        // The fuel row gets a keyword category at medium confidence without any vendor key, since
        // no vendor rule was stored in this test.
        if (r["amount_cents"] == -4000) {
            EXPECT_EQ(r["suggested_category_label"], "Vehicle & Fuel");
            EXPECT_EQ(r["suggested_category_confidence"], "medium");
            EXPECT_TRUE(r["vendor_key"].is_null());
        }
    }
    auto accepted = post_json("/api/import/accept-suggestions", Record{{"min_confidence", "medium"}});
    ASSERT_EQ(accepted.status, 200);
    // When bank_account_name is not sent, Assets:Bank:Checking is used and returned.
    EXPECT_EQ(accepted.json()["posted"], 2) << accepted.body;  // fuel and the client payment
    EXPECT_EQ(accepted.json()["bank_account"], "Assets:Bank:Checking");
    // The choices are read trimmed and in any case; an unknown confidence is
    // medium, so nothing is left to post at it.
    auto unknown = post_json("/api/import/accept-suggestions",
                             Record{{"bank_account_name", "  Assets:Cash "}, {"min_confidence", "Sure"}});
    EXPECT_EQ(unknown.json()["posted"], 0) << unknown.body;
    EXPECT_EQ(unknown.json()["bank_account"], "Assets:Cash");
    // " LOW " is trimmed and read without regard to case, and low reaches the two transfer legs
    // that remained pending.
    auto low = post_json("/api/import/accept-suggestions", Record{{"min_confidence", " LOW "}});
    EXPECT_EQ(low.json()["posted"], 2) << low.body;  // the fallbacks of the transfer legs
    EXPECT_EQ(post("/api/import/accept-suggestions", "{bad").json()["error"], "Invalid JSON");
}

// Loading the sample stages its rows like an upload. It must read the sample file without changing
// either the copy in the source tree or the copy the server serves.
TEST_F(ImportHttp, SampleDataIsImportedWithoutWritingTheResourceFolder) {
    auto read_all = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // The shipped file and the served copy are both read before loading and compared afterwards,
    // so a write to either one fails the test.
    const fs::path shipped = fs::path(PELLIX_SOURCE_DIR) / "web" / "sample_data" / "personal_bank_sample.csv";
    const fs::path served = web_dir() / "sample_data" / "personal_bank_sample.csv";
    const std::string before = read_all(shipped);
    const std::string served_before = read_all(served);

    auto first = post("/api/import/load-sample", "");
    ASSERT_EQ(first.status, 200) << first.body;
    ASSERT_EQ(first.json()["ok"], true) << first.body;
    const std::int64_t rows = first.json()["inserted"];
    EXPECT_GT(rows, 0);
    // A second plain load finds every row already staged. With roll_dates the same rows insert
    // again as new, because their dates are moved.
    EXPECT_EQ(post_json("/api/import/load-sample", Record::object()).json()["skipped_duplicates"], rows);
    auto rolled = post_json("/api/import/load-sample", Record{{"roll_dates", true}});
    EXPECT_EQ(rolled.json()["inserted"], rows);
    // The SQL comparison gives 1 when the latest staged date is today in local time, showing that
    // rolling moves the sample's dates up to today.
    EXPECT_EQ(scalar("SELECT MAX(external_date) = date('now', 'localtime') FROM imported_raw_data"), 1);
    EXPECT_EQ(read_all(shipped), before);
    EXPECT_EQ(read_all(served), served_before);
    EXPECT_EQ(post("/api/import/load-sample", "{").json()["error"], "Invalid JSON");
}

}  // namespace
}  // namespace pellix::testing
