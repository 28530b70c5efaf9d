/*
 * Tests the import review queue over imported_raw_data. It covers the round trip of status text,
 * how a row's description is picked from its raw CSV payload, paged listings with their serialised
 * fields and JSON body, and ignoring rows. The Queue fixture uploads CSV text through import_csv,
 * which stages one row per data line. Each upload takes one snapshot, as the ignore test's counts
 * show.
 */
#include "imports/queue.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "base/dates.h"
#include "base/errors.h"
#include "http/http.h"
#include "imports/import_support.h"
#include "imports/staging.h"
#include "support/db_checks.h"

namespace pellix::imports {
namespace {

using fixtures::mapping;

// Maps the three headers used by most uploads here.
const Record SIMPLE = mapping("Date", "Amount", "Description");

class Queue : public fixtures::ImportDb {
protected:
    void import(std::string file, std::string source, Record mapping) {
        import_csv(conn(),
                   {.csv_bytes = std::move(file), .source_name = std::move(source), .mapping = std::move(mapping)});
    }
};

// Each status survives text_of followed by row_status_named. Parsing is exact, so capitalised,
// padded, empty or unknown text gives no status.
TEST(ImportQueue, StatusTextForms) {
    for (RowStatus status : {RowStatus::Pending, RowStatus::Posted, RowStatus::Ignored})
        EXPECT_EQ(row_status_named(text_of(status)), status) << text_of(status);
    for (const char* text : {"Pending", " posted", "", "done"}) EXPECT_FALSE(row_status_named(text)) << text;
}

// A description-like column such as Description or Title wins even over longer text and is
// trimmed. A blank one is passed over. Otherwise the longest remaining text of at least four
// characters, not bytes, wins, and money-like or numeric values are skipped. Non-string values are
// rendered as text.
TEST(ImportQueue, DescriptionDerivedFromThePayload) {
    struct Case {
        const char* payload;
        const char* description;
    };
    static const Case cases[] = {
        {R"({"Date":"x","Description":"  Coffee  ","Memo":"m"})", "Coffee"},
        {R"({"memo":"  ","Payee":"Hardware Co"})", "Hardware Co"},
        {R"({"Title":"Blue mug order","Type":"Sale transaction text","Net":"12.00"})", "Blue mug order"},
        {R"({"Title":"abc","Other":"-1,234.56$"})", ""},
        {R"({"Info":"Longer words here","Note":"Longer words here too"})", "Longer words here too"},
        {R"({"A":"same size","B":"same size"})", "same size"},
        {R"({"Info":"Café"})", "Café"},  // four characters, five bytes
        {R"({"Info":"Caf"})", ""},
        {R"({"Account Name":"Checking account","Paid":"Paid in full"})", ""},  // "account", "id"
        {R"({"Info":["a","b"]})", "[\"a\",\"b\"]"},
        {R"({"flag":true,"amount":"5"})", "True"},
        {R"({})", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(_row_description(Record::parse(c.payload)), c.description) << c.payload;
}

// Source A stages three rows and B one. The -1 row is stored as -100 cents and is set to ignored,
// which leaves three pending.
TEST_F(Queue, ListingsPageAndSerialise) {
    import("Date,Amount,Description\n2024-01-02,-5,POS Coffee\n2024-01-03,20,Client\n2024-01-01,-1,Fee\n", "A", SIMPLE);
    import("Date,Amount,Description\n2024-01-05,-7,Other\n", "B", SIMPLE);
    exec("UPDATE imported_raw_data SET status = 'ignored' WHERE amount_cents = -100");
    // Pending rows are listed newest external_date first (01-05, 01-03, 01-02), so limit 2 at
    // offset 1 gives 01-03 and 01-02. total counts every matching row, not only those on the page.
    Record pending = list_pending_imports(conn(), 2, 1);
    EXPECT_EQ(pending["total"], 3);
    EXPECT_EQ(pending["limit"], 2);
    EXPECT_EQ(pending["offset"], 1);
    ASSERT_EQ(pending["rows"].size(), 2u);
    EXPECT_EQ(pending["rows"][0]["external_date"], "2024-01-03");
    EXPECT_EQ(pending["rows"][1]["external_date"], "2024-01-02");

    Record row = pending["rows"][0];
    // Checks both the names and the order of the serialised keys: the stored columns first, then
    // the derived fields.
    const char* keys[] = {"id",
                          "source",
                          "source_detail",
                          "raw_json_payload",
                          "external_date",
                          "external_id",
                          "external_type",
                          "external_status",
                          "currency",
                          "amount_cents",
                          "status",
                          "linked_transaction_id",
                          "matched_order_id",
                          "matched_confidence",
                          "processed_at",
                          "notes",
                          "created_at",
                          "amount",
                          "_payload",
                          "description",
                          "direction",
                          "direction_label",
                          "flow_label",
                          "is_money_in",
                          "is_money_out",
                          "recommended_category_type",
                          "suggested_category_id",
                          "suggested_category_label",
                          "suggested_category_reason",
                          "suggested_category_confidence",
                          "suggested_category_detail",
                          "user_profile",
                          "is_personal"};
    std::vector<std::string> got;
    for (const auto& [k, v] : row.items()) got.push_back(k);
    EXPECT_EQ(got, std::vector<std::string>(std::begin(keys), std::end(keys)));
    // amount is amount_cents divided by 100: 2000 cents gives 20.0.
    EXPECT_EQ(row["amount"], 20.0);
    EXPECT_EQ(row["description"], "Client");
    EXPECT_EQ(row["direction"], "in");
    EXPECT_EQ(row["direction_label"], "Deposit / Inflow");
    EXPECT_EQ(row["recommended_category_type"], "income");
    EXPECT_TRUE(row["suggested_category_id"].is_null()) << "the business profile gets no suggestions";
    // _payload holds the parsed CSV line, with values kept as strings.
    EXPECT_EQ(row["_payload"]["Amount"], "20");

    // list_all_imports covers every status. Its filters match exactly and combine with each other.
    EXPECT_EQ(list_all_imports(conn(), {})["total"], 4);
    EXPECT_EQ(list_all_imports(conn(), {.status = "ignored"})["total"], 1);
    EXPECT_EQ(list_all_imports(conn(), {.status = "Ignored"})["total"], 0) << "an exact filter";
    EXPECT_EQ(list_all_imports(conn(), {.source = "B"})["rows"][0]["description"], "Other");
    EXPECT_EQ(list_all_imports(conn(), {.status = "pending", .source = "A"})["total"], 2);
    // The text of the HTTP answers is the listing record's own text.
    const ImportQuery pages[] = {{.status = "pending", .limit = 100},
                                 {.limit = 2, .offset = 1},
                                 {.source = "B"},
                                 {.offset = 9},
                                 {.status = "posted", .limit = 0}};
    // The pages include an offset past the end and a limit of 0.
    for (const auto& page : pages) {
        EXPECT_EQ(list_all_imports_json(conn(), page), http::json_response(list_all_imports(conn(), page)).body)
            << page.status.value_or("*") << " " << page.source.value_or("*") << " " << page.offset;
    }
    // A negative limit or offset raises a ValidationError from every listing call.
    EXPECT_THROW(list_all_imports_json(conn(), {.limit = -1}), base::ValidationError);
    EXPECT_THROW(list_pending_imports(conn(), -1, 0), base::ValidationError);
    EXPECT_THROW(list_all_imports(conn(), {.limit = 10, .offset = -1}), base::ValidationError);

    // The personal profile changes the wording. The first pending row is the -7 one from 01-05, so
    // its label is "Money Out".
    set_profile("personal");
    Record personal = list_pending_imports(conn());
    EXPECT_EQ(personal["user_profile"], "personal");
    EXPECT_EQ(personal["labels"]["review_noun"], "review queue");
    EXPECT_EQ(personal["rows"][0]["direction_label"], "Money Out");
}

// The two rows from this upload get ids 1 and 2 in the fresh database.
TEST_F(Queue, IgnoreRefusesPostedAndUnknownRows) {
    import("Date,Amount\n2024-01-01,-5\n2024-01-02,-6\n", "A", mapping("Date", "Amount"));
    base::set_fixed_clock("2024-06-01T10:00:00");
    EXPECT_EQ(ignore_import_row(conn(), 1), (Record{{"ok", true}, {"id", 1}, {"status", "ignored"}}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM imported_raw_data WHERE id = 1 AND status = 'ignored' AND "
                     "processed_at = '2024-06-01T10:00:00'"),
              1);
    EXPECT_EQ(pellix::testing::snapshot_count(), 2u) << "the upload's, then the ignore's";
    // Ignoring an already ignored row succeeds again. It takes its own snapshot, which is the
    // third counted at the end.
    EXPECT_EQ(ignore_import_row(conn(), 1)["ok"], true) << "ignoring twice is harmless";

    exec("UPDATE imported_raw_data SET status = 'posted' WHERE id = 2");
    // A posted row is refused with a ValidationError and keeps its status.
    EXPECT_EQ(pellix::testing::validation_error_of([&] { ignore_import_row(conn(), 2); }),
              "Import row 2 is already posted to the ledger; it cannot be ignored.");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM imported_raw_data WHERE id = 2 AND status = 'posted'"), 1);
    try {
        ignore_import_row(conn(), 99);
        ADD_FAILURE() << "an unknown row was ignored";
    } catch (const base::NotFound& e) {
        EXPECT_EQ(e.body(), (Record{{"ok", false}, {"error", "Import row 99 not found."}}));
    }
    // The posted-row and unknown-row refusals add no snapshot.
    EXPECT_EQ(pellix::testing::snapshot_count(), 3u) << "a refusal takes no snapshot";
}

}  // namespace
}  // namespace pellix::imports
