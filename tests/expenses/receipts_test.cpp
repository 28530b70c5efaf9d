// Receipt operations on a real database: stored names and the type and size
// checks of uploads, account suggestions and enrichment, reading through the
// fake model, posting as an expense with its rollback, attaching and listing.

#include "expenses/receipts.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>

#include "base/crypto.h"
#include "base/errors.h"
#include "base/files.h"
#include "settings/integrations.h"
#include "store/db.h"
#include "support/db_checks.h"
#include "support/fake_model.h"
#include "support/temp_data.h"

namespace pellix::testing {
namespace {

namespace fs = std::filesystem;
using namespace pellix::expenses;

// Short byte strings that sniff_receipt_type accepts as the named types, per the ReceiptTypes
// cases; the uploads below use them as valid receipt contents.
const std::string JPEG = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10);
const std::string PNG = std::string("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR", 16);
const std::string PDF = "%PDF-1.7\n1 0 obj\n";

// Returns an empty list when the receipts folder was never created, so the check after refused
// uploads holds even if nothing made the folder.
std::vector<std::string> receipt_files() {
    std::vector<std::string> names;
    if (!fs::exists(store::receipts_dir())) return names;
    for (const auto& e : fs::directory_iterator(store::receipts_dir())) names.push_back(e.path().filename().string());
    return names;
}

// ---- names and types -----------------------------------------------------------

TEST(ReceiptNames, StampCleanedStemAndLowerCasedExtension) {
    // The same stamp for every case, so the expected names differ only in the cleaned stem and
    // extension.
    const std::string stamp = "20260314_091502_000123";
    struct Case {
        const char* sent;
        const char* stored;
    };
    // Spaces and '#' become underscores, a name without an extension gets ".bin", directory parts
    // are dropped, and the extension is lowercased. Dots, hyphens and underscores stay in the
    // stem, the stem is cut to 40 characters, and unsafe characters in the extension become
    // underscores too.
    for (const Case& c : {
             Case{"Home Depot #123.JPG", "20260314_091502_000123_Home_Depot__123.jpg"},
             Case{"scan", "20260314_091502_000123_scan.bin"},
             Case{"C/phone/IMG_0042.HEIC", "20260314_091502_000123_IMG_0042.heic"},
             Case{"caf\xC3\xA9 bill.pdf", "20260314_091502_000123_caf__bill.pdf"},
             Case{"a.b-c_d.Png", "20260314_091502_000123_a.b-c_d.png"},
             Case{"0123456789012345678901234567890123456789TOO-LONG.jpg",
                  "20260314_091502_000123_0123456789012345678901234567890123456789.jpg"},
             Case{"odd.j\"p g", "20260314_091502_000123_odd.j_p_g"},
         }) {
        // Name building is pure, taking the sent name and a stamp, so it can be tested without a
        // data folder.
        EXPECT_EQ(_stored_receipt_name(c.sent, stamp), c.stored) << c.sent;
    }
}

// Only the leading bytes decide the type. Text formats such as SVG and HTML, a RIFF file that is
// not WEBP, an ftyp box of another brand, a two-byte fragment and empty input all give no type.
TEST(ReceiptTypes, RecognisedFromTheFirstBytesOnly) {
    struct Case {
        std::string bytes;
        std::optional<std::string_view> type;
    };
    const Case cases[] = {
        {JPEG, "image/jpeg"},
        {PNG, "image/png"},
        {"GIF89a\x01\x00", "image/gif"},
        {"GIF87a\x01\x00", "image/gif"},
        {std::string("RIFF\x24\x00\x00\x00WEBPVP8 ", 16), "image/webp"},
        {std::string("\x00\x00\x00\x18"
                     "ftypheic\x00\x00\x00\x00",
                     16),
         "image/heic"},
        {std::string("\x00\x00\x00\x18"
                     "ftypmif1\x00\x00\x00\x00",
                     16),
         "image/heif"},
        {PDF, "application/pdf"},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>", std::nullopt},
        {"<!doctype html><script>alert(1)</script>", std::nullopt},
        {std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16), std::nullopt},
        {std::string("\x00\x00\x00\x18"
                     "ftypisom\x00\x00\x00\x00",
                     16),
         std::nullopt},
        {"\xFF\xD8", std::nullopt},
        {"", std::nullopt},
    };
    // The raw bytes are streamed on failure to show which case broke.
    for (const Case& c : cases) EXPECT_EQ(sniff_receipt_type(c.bytes), c.type) << c.bytes;
}

// ---- upload ------------------------------------------------------------------------

using ReceiptUploads = TempDataDir;

// An upload decodes the base64, stores the bytes under a stamped name, and returns that name.
TEST_F(ReceiptUploads, StoresTheFileUnderANewName) {
    // The stored name must keep the cleaned stem and lowercased extension after the stamp.
    Record r = upload_receipt({.filename = "Home Depot #123.JPG", .file_b64 = base::base64_encode(JPEG)});
    EXPECT_EQ(r["ok"], true);
    const std::string name = r["stored_filename"];
    // The stamp has the digit groups 8_6_6, matching the fixed stamp used in ReceiptNames.
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{8}_\d{6}_\d{6}_Home_Depot__123\.jpg)"))) << name;
    EXPECT_EQ(base::read_file(store::receipts_dir() / name), JPEG);

    // Base64 wrapped over lines, as some encoders write it, reads the same.
    std::string wrapped = base::base64_encode(PDF);
    // A CRLF pushed into the middle of the base64 must be skipped and must not make the upload
    // fail.
    wrapped.insert(8, "\r\n");
    const std::string pdf_name = upload_receipt({.filename = "", .file_b64 = wrapped})["stored_filename"];
    // An empty filename falls back to "receipt.jpg" even though the contents are a PDF, so the
    // stored extension comes from the name and not from the sniffed type.
    EXPECT_TRUE(pdf_name.ends_with("_receipt.jpg")) << "the default name: " << pdf_name;
    EXPECT_EQ(base::read_file(store::receipts_dir() / pdf_name), PDF);
}

// When a name is taken, a counter is added before the extension (-2, then -3), and the first
// file's bytes stay as they were.
TEST_F(ReceiptUploads, NeverOverwritesAStoredFile) {
    const std::string first = _store_receipt_file("20260314_091502_000123_bill.png", PNG);
    const std::string second = _store_receipt_file("20260314_091502_000123_bill.png", JPEG);
    const std::string third = _store_receipt_file("20260314_091502_000123_bill.png", PDF);
    EXPECT_EQ(first, "20260314_091502_000123_bill.png");
    EXPECT_EQ(second, "20260314_091502_000123_bill-2.png");
    EXPECT_EQ(third, "20260314_091502_000123_bill-3.png");
    EXPECT_EQ(base::read_file(store::receipts_dir() / first), PNG);
    EXPECT_EQ(base::read_file(store::receipts_dir() / second), JPEG);
}

TEST_F(ReceiptUploads, RefusesWhatIsNotAReceiptAndStoresNothing) {
    // Filled with 'x' after a JPEG head, so the type check passes and only the size decides;
    // at_limit is exactly MAX_RECEIPT_BYTES.
    std::string just_over(MAX_RECEIPT_BYTES + 1, 'x');
    just_over.replace(0, JPEG.size(), JPEG);
    std::string at_limit = just_over.substr(0, MAX_RECEIPT_BYTES);
    struct Case {
        const char* what;
        std::string b64;
        std::string error;
    };
    // "abc" fails on its length and "ab=c" on padding in the wrong place. The 40 MiB string of 'A'
    // is refused on size, per its case label, without being decoded.
    const Case cases[] = {
        {"no data", "", "file_b64 is required"},
        {"bad length", "abc", "Invalid base64 data"},
        {"bad padding", "ab=c", "Invalid base64 data"},
        {"svg", base::base64_encode("<svg xmlns=\"http://www.w3.org/2000/svg\"><script>1</script></svg>"),
         "Receipts must be an image or a PDF."},
        {"html named .jpg", base::base64_encode("<html><script>1</script></html>"),
         "Receipts must be an image or a PDF."},
        {"one byte over 20 MB", base::base64_encode(just_over), "Receipt files are limited to 20 MB."},
        {"far over, refused before decoding", std::string(40 * 1024 * 1024, 'A'),
         "Receipt files are limited to 20 MB."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(validation_error_of([&] { upload_receipt({.filename = "x.jpg", .file_b64 = c.b64}); }), c.error)
            << c.what;
    }
    // No refused upload left a file behind.
    EXPECT_TRUE(receipt_files().empty());
    // The limit is inclusive: exactly MAX_RECEIPT_BYTES is accepted.
    EXPECT_EQ(upload_receipt({.filename = "big.jpg", .file_b64 = base::base64_encode(at_limit)})["ok"], true)
        << "exactly 20 MB is taken";
}

// ---- suggestions and enrichment -------------------------------------------------------

class ReceiptReading : public InitializedDb {
protected:
    // Enriches a parsed receipt against the live accounts; amount_cents is the bank amount to
    // compare with, and 0 means none.
    Record enrich(const Record& parsed, std::int64_t amount_cents = 0) {
        auto conn = store::get_conn();
        return enrich_parsed_receipt(conn, parsed, amount_cents);
    }
    // Builds a line item with just a description and an amount, which is all the account
    // suggestion and the shipping rule read.
    static Record line(const std::string& description, double amount) {
        return Record{{"description", description}, {"amount", amount}};
    }
};

// Keyword groups are tried in a fixed order and the first group whose account is active wins.
// "Coffee" matches no group and falls to Expenses:Uncategorized.
TEST_F(ReceiptReading, KeywordGroupsInOrderAndArchivedAccountsSkipped) {
    auto conn = store::get_conn();
    struct Case {
        const char* description;
        const char* account;
        bool is_material;
    };
    for (const Case& c :
         {Case{"Transfer Tape 12in roll", "Expenses:Raw Materials", true},
          Case{"Epson ink refill", "Expenses:Shop Supplies", true},
          Case{"Heat press 15x15", "Expenses:Shop Equipment", false},
          Case{"Blue pen set", "Expenses:Office Supplies", false},
          Case{"poly mailer bag 50ct", "Expenses:Shipping & Postage", false},
          Case{"Tissue paper", "COGS:Order Packaging", false},
          Case{"Etsy listing fee", "Expenses:Merchant Fees", false}, Case{"Coffee", "Expenses:Uncategorized", false}}) {
        // Each suggestion returns the account's name, whether it is material, and its id, which
        // must match the live account.
        LineAccount a = suggest_line_account(conn, c.description);
        EXPECT_EQ(a.account_name, c.account) << c.description;
        EXPECT_EQ(a.is_material, c.is_material) << c.description;
        EXPECT_EQ(a.account_id, account_id(c.account)) << c.description;
    }

    // With Raw Materials archived, "transfer tape" does not stop there but matches the Shop
    // Supplies group next.
    archive_account("Expenses:Raw Materials");
    EXPECT_EQ(suggest_line_account(conn, "transfer tape").account_name, "Expenses:Shop Supplies")
        << "an archived account passes the search on to the next groups";
    archive_account("Expenses:Uncategorized");
    // Once even the fallback is archived there is no id, but the suggestion still carries code
    // "6999".
    LineAccount none = suggest_line_account(conn, "Coffee");
    EXPECT_EQ(none.account_id, std::nullopt);
    EXPECT_EQ(none.account_code, "6999");
}

TEST_F(ReceiptReading, ShippingLinesJoinTheMainAccount) {
    // Vinyl (12) and sublimation paper (30) both suggest Raw Materials, which holds all 42 of the
    // product money, so the shipping line is moved to it and flagged, taking its material flag as
    // well.
    Record r = enrich(Record{{"vendor", "Craft Supply"},
                             {"line_items", Record::array({line("Vinyl roll", 12.0), line("Sublimation paper", 30.0),
                                                           line("Shipping label", 5.0)})}});
    ASSERT_EQ(r["line_items"].size(), 3u);
    for (const Record& l : r["line_items"]) EXPECT_EQ(l["account_name"], "Expenses:Raw Materials") << l.dump();
    EXPECT_EQ(r["line_items"][2]["shipping_recoded"], true);
    EXPECT_EQ(r["line_items"][2]["is_material"], true);
    EXPECT_FALSE(r["line_items"][0].contains("shipping_recoded"));

    // The account with most money wins, the first met on a tie; a receipt of
    // postage alone keeps it.
    Record mixed = enrich(Record{{"line_items", Record::array({line("Laptop stand monitor", 20.0),
                                                               line("Cardstock", 20.0), line("USPS postage", 4.0)})}});
    EXPECT_EQ(mixed["line_items"][2]["account_name"], "Expenses:Office Equipment");
    // With postage as the only line there is no other account to join, so it keeps Shipping &
    // Postage and is not flagged.
    Record postage = enrich(Record{{"line_items", Record::array({line("USPS postage", 4.0)})}});
    EXPECT_EQ(postage["line_items"][0]["account_name"], "Expenses:Shipping & Postage");
    EXPECT_FALSE(postage["line_items"][0].contains("shipping_recoded"));
}

TEST_F(ReceiptReading, TotalsAndTheBankAmount) {
    struct Case {
        Record total;
        std::int64_t bank_cents;
        Record bank_total;
        bool match;
    };
    // A one-cent gap still matches, two cents does not, as 42.01 and 42.02 against 42.00 show. The
    // bank amount's sign is ignored, a total sent as a string is read as a number, and a bank
    // amount of 0 gives a null bank_total and no match.
    const Case cases[] = {
        {42.01, -4200, 42.0, true}, {42.02, -4200, 42.0, false},  {41.99, 4200, 42.0, true},
        {41.98, 4200, 42.0, false}, {"42.01", -4200, 42.0, true}, {42.0, 0, nullptr, false},
    };
    for (const Case& c : cases) {
        Record r = enrich(Record{{"total", c.total}}, c.bank_cents);
        EXPECT_EQ(r["bank_total"], c.bank_total) << c.total << " " << c.bank_cents;
        EXPECT_EQ(r["amount_match"], c.match) << c.total << " " << c.bank_cents;
    }

    // Amounts arrive as strings, qty is 0 and the description is padded, to check how a line is
    // normalised.
    Record r = enrich(Record{
        {"vendor", "Paper Co"},
        {"total", 10.5},
        {"line_items",
         Record::array(
             {Record{{"description", "  Cardstock  "}, {"qty", 0}, {"unit_price", "10.50"}, {"amount", "10.50"}}})}});
    EXPECT_EQ(r["vendor"], "Paper Co");
    // Missing date and notes come back as empty strings, not nulls.
    EXPECT_EQ(r["date"], "");
    EXPECT_EQ(r["notes"], "");
    EXPECT_EQ(r["tax"], 0.0);
    // A total with no tax field is flagged for possible use tax.
    EXPECT_EQ(r["suggest_use_tax"], true) << "no tax on a taxable-looking total";
    const Record& l = r["line_items"][0];
    EXPECT_EQ(l["description"], "Cardstock");
    // A qty of 0 is read as 1.
    EXPECT_EQ(l["qty"], 1.0);
    EXPECT_EQ(l["amount"], 10.5);
    // The account suggested from "Cardstock" fills in the line's account_id.
    EXPECT_EQ(l["account_id"], account_id("Expenses:Raw Materials"));

    // When a tax amount is present, no use-tax flag is raised.
    EXPECT_EQ(enrich(Record{{"tax", 0.8}, {"total", 10.8}})["suggest_use_tax"], false);
    // A line amount that cannot be read as a number refuses the whole receipt.
    EXPECT_EQ(validation_error_of([&] {
                  enrich(Record{{"line_items", Record::array({Record{{"amount", "twelve"}}})}});
              }),
              "The receipt's amount is not a number.");
}

// ---- reading through the model ----------------------------------------------------------

class ReceiptParse : public ReceiptReading {
protected:
    // The stored file has a .heic name but JPEG bytes; the fake model answers every request with
    // the same receipt JSON, a total of 42.01 with one vinyl line.
    void SetUp() override {
        ReceiptReading::SetUp();
        stored = _store_receipt_file("20260314_091502_000123_bill.heic", JPEG);
        fake.answer_text(R"({"vendor": "Vinyl Barn", "date": "2026-03-14", "total": 42.01,
            "line_items": [{"description": "Vinyl roll", "qty": 1, "unit_price": 42.01, "amount": 42.01}]})");
    }
    // Stores the key in the anthropic integration's secret config, the place parse_receipt checks
    // first.
    void set_integration_key(const std::string& key) {
        auto conn = store::get_conn();
        settings::upsert_integration(conn, {.provider = "anthropic", .secret_config = {{"api_key", key}}});
    }
    // The fake's URL replaces the real endpoint, with a 10 ms retry pause to keep retries quick.
    Record parse(const std::string& name, std::int64_t amount_cents = 0) {
        return parse_receipt(name, amount_cents,
                             {.base_url = fake.url(),
                              .timeout = std::chrono::milliseconds(5000),
                              .retry_pause = std::chrono::milliseconds(10)});
    }
    // Records every request and returns the canned answer.
    FakeModel fake;
    // Name of the file SetUp stored in the receipts folder.
    std::string stored;
};

// A missing key is reported before any request reaches the fake.
TEST_F(ReceiptParse, WithoutAKeyNothingIsSent) {
    EXPECT_EQ(validation_error_of([&] { parse(stored); }),
              "No Anthropic API key configured. Add it in Settings \xE2\x86\x92 Integrations \xE2\x86\x92 Anthropic.");
    EXPECT_EQ(fake.requests(), 0u);
    // A blank name is refused even with no key set, so the name is checked before the key.
    EXPECT_EQ(validation_error_of([&] { parse("  "); }), "stored_filename is required");
}

// The encrypted anthropic_api_key setting is used when no integration key exists; once an
// integration key is stored, it takes over.
TEST_F(ReceiptParse, KeyFromTheIntegrationElseTheEncryptedSetting) {
    {
        auto conn = store::get_conn();
        // The block ends the connection's scope before parse runs.
        store::set_setting(conn, "anthropic_api_key", base::encrypt("sk-setting-key"));
    }
    // The bank amount of -4200 against the model's 42.01 total is within one cent, so amount_match
    // is true.
    Record r = parse(stored, -4200);
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["receipt"]["vendor"], "Vinyl Barn");
    EXPECT_EQ(r["receipt"]["amount_match"], true);
    EXPECT_EQ(r["receipt"]["line_items"][0]["account_name"], "Expenses:Raw Materials");
    ASSERT_EQ(fake.requests(), 1u);
    // The decrypted setting value is what goes out in the x-api-key header.
    EXPECT_EQ(fake.seen()[0].header("x-api-key"), "sk-setting-key");
    // The request declares image/jpeg for this file even though its name ends in .heic.
    EXPECT_EQ(Record::parse(fake.seen()[0].body)["messages"][0]["content"][0]["source"]["media_type"], "image/jpeg")
        << "a heic file goes as jpeg";

    // Stored after the setting, yet used on the next call, so the integration key comes first.
    set_integration_key("sk-integration-key");
    parse(stored);
    EXPECT_EQ(fake.seen()[1].header("x-api-key"), "sk-integration-key");
}

// Missing files, names climbing out with "..", absolute paths and "." are all answered with the
// same not-found message, and none of them sends a request.
TEST_F(ReceiptParse, OnlyFilesOfTheReceiptsFolder) {
    set_integration_key("sk-integration-key");
    // A real JPEG just outside the receipts folder, so refusing "../elsewhere/secret.jpg" cannot
    // be put down to the file not existing.
    fs::create_directories(dir() / "elsewhere");
    std::ofstream(dir() / "elsewhere" / "secret.jpg") << JPEG;
    for (const std::string name : {"missing.jpg", "../elsewhere/secret.jpg", "../pellix.db", "/etc/passwd", "."}) {
        EXPECT_EQ(validation_error_of([&] { parse(name); }), "Receipt file not found: " + name) << name;
    }
    EXPECT_EQ(fake.requests(), 0u);
}

// The database must be free while the model call is in flight.
TEST_F(ReceiptParse, TheModelCallHoldsNoDatabase) {
    set_integration_key("sk-integration-key");
    // While the model "thinks", another thread takes the database file whole
    // (as a restore does): it would wait for ever if the reader held it.
    std::future<void> taken;
    // The hook runs while the fake is handling the request. It starts a thread that takes the
    // database file exclusively and commits a write, and gives it 3 seconds to finish.
    fake.on_request([&] {
        taken = std::async(std::launch::async, [] {
            store::DbFileExclusive whole;
            auto conn = store::get_conn();
            store::Write write(conn);
            write.commit();
        });
        EXPECT_EQ(taken.wait_for(std::chrono::seconds(3)), std::future_status::ready)
            << "the database was held during the model call";
    });
    // get() rethrows anything the background thread threw and makes sure it finished before the
    // fixture tears down.
    EXPECT_EQ(parse(stored)["ok"], true);
    taken.get();
}

// ---- posting -------------------------------------------------------------------------------

class ReceiptPosting : public ReceiptReading {
protected:
    // Dumps the four tables a receipt post writes, including the vendor rule, for before/after
    // comparisons.
    std::string tables() {
        auto conn = store::get_conn();
        return rows_text(conn, {"transactions", "postings", "receipts", "vendor_memory_rules"});
    }
    Record post(ReceiptPost p) {
        auto conn = store::get_conn();
        return post_receipt_as_expense(conn, p);
    }
    // Padded vendor, payment method and notes, a date with a time, and two lines on the same
    // account, so trimming, mapping and merging all show in one post.
    ReceiptPost good() {
        const std::int64_t supplies = account_id("Expenses:Shop Supplies");
        return ReceiptPost{.stored_filename = "20260314_091502_000123_bill.jpg",
                           .vendor = " Ink Depot ",
                           .date = "2026-03-14T10:00:00",
                           .payment_method = " CASH ",
                           .line_items = {{.description = "Ink refill", .amount_cents = 1000, .account_id = supplies},
                                          {.description = "Squeegee", .amount_cents = 550, .account_id = supplies}},
                           .notes = "  INV-7 "};
    }
};

// One post writes the entry, the receipt row linked to it, and the vendor rule.
TEST_F(ReceiptPosting, OneEntryWithTheFileAttachedAndTheVendorRemembered) {
    Record r = post(good());
    EXPECT_EQ(r["ok"], true);
    auto conn = store::get_conn();
    SQLite::Statement t(
        conn, "SELECT txn_date, description, reference_id, source_module, source_id FROM transactions WHERE id = ?");
    t.bind(1, r["transaction_id"].get<std::int64_t>());
    ASSERT_TRUE(t.executeStep());
    EXPECT_EQ(t.getColumn(0).getString(), "2026-03-14");
    // The description is "Receipt: " followed by the trimmed vendor.
    EXPECT_EQ(t.getColumn(1).getString(), "Receipt: Ink Depot");
    // The stored filename is kept as the reference, and no source_id is set.
    EXPECT_EQ(t.getColumn(2).getString(), "20260314_091502_000123_bill.jpg");
    EXPECT_EQ(t.getColumn(3).getString(), "receipt_expense");
    EXPECT_TRUE(t.getColumn(4).isNull());
    // 1000 + 550 are merged into one 1550 debit, and " CASH " maps to Assets:Cash for the credit.
    EXPECT_EQ(account_balance("Expenses:Shop Supplies"), 1550);
    EXPECT_EQ(account_balance("Assets:Cash"), -1550);
    SQLite::Statement p(conn, "SELECT COUNT(*), GROUP_CONCAT(memo, '|') FROM postings WHERE transaction_id = ?");
    p.bind(1, r["transaction_id"].get<std::int64_t>());
    ASSERT_TRUE(p.executeStep());
    // The merged debit keeps the first line's description as its memo, and the credit carries the
    // vendor.
    EXPECT_EQ(p.getColumn(0).getInt(), 2) << "one debit per account, one credit";
    EXPECT_EQ(p.getColumn(1).getString(), "Ink refill|Ink Depot");

    // Lists the receipts linked to this transaction.
    Record listed = list_receipts(conn, std::nullopt, r["transaction_id"].get<std::int64_t>());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], r["receipt_id"]);
    EXPECT_EQ(listed[0]["label"], "Ink Depot");
    // "  INV-7 " is kept trimmed as the receipt's notes.
    EXPECT_EQ(listed[0]["notes"], "INV-7");
    EXPECT_EQ(listed[0]["hosted_url"], "/receipts/20260314_091502_000123_bill.jpg");
    // The post records the name without checking the folder, so the receipt's exists flag is
    // false.
    EXPECT_EQ(listed[0]["exists"], false) << "the file need not exist";

    SQLite::Statement v(conn, "SELECT source, vendor_key, expense_account_id FROM vendor_memory_rules");
    ASSERT_TRUE(v.executeStep());
    EXPECT_EQ(v.getColumn(0).getString(), "receipt_expense");
    // The vendor key is trimmed and lowercased, and it points at the account the lines went to.
    EXPECT_EQ(v.getColumn(1).getString(), "ink depot");
    EXPECT_EQ(v.getColumn(2).getInt64(), account_id("Expenses:Shop Supplies"));
    EXPECT_EQ(snapshot_count(), 1u);
}

// Lines are grouped by account in order of first appearance, zero lines are dropped, and unknown
// payment methods map to checking.
TEST_F(ReceiptPosting, AccountsGroupedInOrderAndTheMethodMapped) {
    ReceiptPost p = good();
    const std::int64_t raw = account_id("Expenses:Raw Materials");
    p.vendor = "";
    p.payment_method = "visa";
    // The blank-description 200 line comes first, so its account, Raw Materials, comes first; the
    // zero "Free sample" line is skipped; Vinyl's 2000 merges into it for 2200.
    p.line_items.insert(p.line_items.begin(), {.description = "", .amount_cents = 200, .account_id = raw});
    p.line_items.push_back({.description = "Free sample", .amount_cents = 0, .account_id = raw});
    p.line_items.push_back({.description = "Vinyl", .amount_cents = 2000, .account_id = raw});
    Record r = post(p);
    auto conn = store::get_conn();
    SQLite::Statement q(conn,
                        "SELECT a.name, p.amount_cents, p.memo FROM postings p JOIN accounts a ON a.id = p.account_id "
                        "WHERE p.transaction_id = ? ORDER BY p.id");
    q.bind(1, r["transaction_id"].get<std::int64_t>());
    std::vector<std::string> lines;
    while (q.executeStep())
        lines.push_back(q.getColumn(0).getString() + " " + q.getColumn(1).getString() + " " +
                        q.getColumn(2).getString());
    // The merged Raw Materials memo falls back to "Receipt" because its first line has no
    // description. With no vendor, the credit memo is the filename, and 2200 + 1550 gives the
    // credit of -3750.
    EXPECT_EQ(lines,
              (std::vector<std::string>{"Expenses:Raw Materials 2200 Receipt", "Expenses:Shop Supplies 1550 Ink refill",
                                        "Assets:Bank:Checking -3750 20260314_091502_000123_bill.jpg"}));
    // With no vendor the description names the file.
    EXPECT_EQ(conn.execAndGet("SELECT description FROM transactions").getString(),
              "Receipt expense (20260314_091502_000123_bill.jpg)");
    EXPECT_EQ(conn.execAndGet("SELECT COUNT(*) FROM vendor_memory_rules").getInt(), 0) << "no vendor, no rule";
}

TEST_F(ReceiptPosting, ARefusedPostLeavesNothing) {
    const std::string before = tables();
    // Copies good() and applies one change, so each case differs from a valid post by one field.
    const auto with = [&](auto change) {
        ReceiptPost p = good();
        change(p);
        return p;
    };
    struct Case {
        const char* what;
        ReceiptPost post;
        std::string error;
    };
    // Checks on the name, the date, the lines and the accounts come before anything is written;
    // every line must carry an account, and at least one must have a positive amount.
    const Case cases[] = {
        {"no name", with([](ReceiptPost& p) { p.stored_filename = " "; }), "stored_filename is required"},
        {"no date", with([](ReceiptPost& p) { p.date = ""; }), "date is required (YYYY-MM-DD)"},
        {"not a date", with([](ReceiptPost& p) { p.date = "2026-02-30"; }), "date must be a real date (YYYY-MM-DD)"},
        {"no lines", with([](ReceiptPost& p) { p.line_items.clear(); }), "At least one line_item is required"},
        {"no account", with([](ReceiptPost& p) { p.line_items[1].account_id = 0; }),
         "Every line_item must have a valid account_id"},
        {"all zero", with([](ReceiptPost& p) { p.line_items[0].amount_cents = p.line_items[1].amount_cents = 0; }),
         "No line items with a positive amount were provided"},
        {"unknown account", with([](ReceiptPost& p) { p.line_items[1].account_id = 999999; }),
         "One posting account was not found."},
    };
    // Every refusal leaves the four tables exactly as they were.
    for (const Case& c : cases) {
        EXPECT_EQ(validation_error_of([&] { post(c.post); }), c.error) << c.what;
        EXPECT_EQ(tables(), before) << c.what;
    }

    // Refused inside the write: the entry, the receipt and the vendor rule
    // all roll back.
    archive_account("Expenses:Raw Materials");
    ReceiptPost archived = good();
    archived.line_items.push_back(
        {.description = "Vinyl", .amount_cents = 5000, .account_id = account_id("Expenses:Raw Materials")});
    EXPECT_EQ(validation_error_of([&] { post(archived); }), "Transactions cannot post to archived accounts.");
    EXPECT_EQ(tables(), before);
    // Once archived, the payment account is reported as not found.
    archive_account("Assets:Cash");
    EXPECT_EQ(validation_error_of([&] { post(good()); }), "Payment account not found: Assets:Cash");
    EXPECT_EQ(tables(), before);
}

// ---- attaching and listing ------------------------------------------------------------------

using ReceiptAttach = ReceiptPosting;

// create_receipt needs a path and a link to an expense or a transaction; a link to a missing one
// throws NotFound.
TEST_F(ReceiptAttach, CreateAndListNewestFirst) {
    auto conn = store::get_conn();
    const std::int64_t txn = post(good())["transaction_id"];
    // A path of spaces counts as missing.
    EXPECT_EQ(validation_error_of([&] { create_receipt(conn, {.file_path = "  "}); }), "File path is required.");
    EXPECT_EQ(validation_error_of([&] { create_receipt(conn, {.file_path = "a.pdf"}); }),
              "Receipt must be linked to an expense or a transaction.");
    EXPECT_THROW(create_receipt(conn, {.file_path = "a.pdf", .transaction_id = 999}), base::NotFound);
    EXPECT_THROW(create_receipt(conn, {.file_path = "a.pdf", .expense_id = 999}), base::NotFound);

    // A real file outside the receipts folder, given by an absolute path.
    const fs::path outside = dir() / "scans" / "invoice 7.pdf";
    fs::create_directories(outside.parent_path());
    std::ofstream(outside) << PDF;
    // The padded path is trimmed, blank notes become null, and an absolute path is not hosted. The
    // label falls back to the file name.
    Record abs = create_receipt(conn, {.file_path = " " + outside.string() + " ", .transaction_id = txn, .notes = " "});
    EXPECT_EQ(abs["is_hosted"], false);
    EXPECT_EQ(abs["hosted_url"], nullptr);
    EXPECT_EQ(abs["filename"], "invoice 7.pdf");
    EXPECT_EQ(abs["label"], "invoice 7.pdf");
    EXPECT_EQ(abs["exists"], true);
    EXPECT_EQ(abs["notes"], nullptr);
    // A bare relative name counts as hosted, and the label is trimmed.
    Record rel = create_receipt(conn, {.file_path = "later.jpg", .transaction_id = txn, .label = " Later "});
    EXPECT_EQ(rel["is_hosted"], true);
    EXPECT_EQ(rel["label"], "Later");

    Record listed = list_receipts(conn, std::nullopt, txn);
    // Three receipts: one from the post plus the two created here.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]["id"], rel["id"]) << "newest first";
    // With no filter every receipt is listed; a transaction id that has no receipts gives an empty
    // list.
    EXPECT_EQ(list_receipts(conn, std::nullopt, std::nullopt).size(), 3u);
    EXPECT_EQ(list_receipts(conn, std::nullopt, txn + 1).size(), 0u);
}

}  // namespace
}  // namespace pellix::testing
