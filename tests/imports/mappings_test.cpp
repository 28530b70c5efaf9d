/*
 * Tests how import column mappings are stored and read. Saved mappings live in one settings value
 * as a JSON object keyed by source name. Each save or real delete takes one snapshot, and stored
 * text that is not a JSON object loads as an empty object. column_mapping_of turns a client's
 * record into ColumnMapping fields, and serialize_column_mapping turns them back. The ImportDb
 * fixture supplies the connection that every call here shares.
 */
#include "imports/mappings.h"

#include <gtest/gtest.h>

#include <string>

#include "imports/import_support.h"
#include "imports/staging.h"
#include "support/db_checks.h"

namespace pellix::imports {
namespace {

using fixtures::mapping;

// Adds nothing to ImportDb; it only gives these tests their own suite name over the fixture's
// database.
class Mappings : public fixtures::ImportDb {};

TEST_F(Mappings, SavedPerSourceAsSent) {
    EXPECT_EQ(load_mappings(conn()), Record::object());
    save_mapping(conn(), "Chase", mapping("Date", "Amount", "Description"));
    // A mapping is stored as sent, even when its keys name no known column field.
    save_mapping(conn(), "Card", Record{{"anything", "goes"}});
    // A second save under the same source replaces the whole record rather than merging it, so the
    // later reload shows only Posted and Amt and no Description.
    save_mapping(conn(), "Chase", mapping("Posted", "Amt"));
    Record all = load_mappings(conn());
    EXPECT_EQ(all.size(), 2u);
    EXPECT_EQ(all["Chase"], mapping("Posted", "Amt"));
    EXPECT_EQ(all["Card"], (Record{{"anything", "goes"}}));
    // Three saves give three snapshots, so replacing an existing source still snapshots once.
    EXPECT_EQ(pellix::testing::snapshot_count(), 3u) << "a snapshot before each save";
    delete_mapping(conn(), "Chase");
    EXPECT_EQ(pellix::testing::snapshot_count(), 4u);
    // Deleting a source that was never saved writes nothing, so the count stays at 4.
    delete_mapping(conn(), "Never saved");
    EXPECT_EQ(pellix::testing::snapshot_count(), 4u) << "nothing deleted, nothing written";
    EXPECT_EQ(load_mappings(conn()), (Record{{"Card", Record{{"anything", "goes"}}}}));

    // With save_mapping false, the mapping serves this upload only and the stored mappings stay
    // unchanged.
    import_csv(conn(), {.csv_bytes = "Date,Amount\n2024-01-01,1\n",
                        .source_name = "Quiet",
                        .mapping = mapping("Date", "Amount"),
                        .save_mapping = false});
    EXPECT_FALSE(load_mappings(conn()).contains("Quiet"));

    // Both unparsable text and valid JSON that is not an object load as an empty object rather
    // than throwing.
    store::set_setting(conn(), MAPPING_SETTINGS_KEY, "{not json");
    EXPECT_EQ(load_mappings(conn()), Record::object());
    store::set_setting(conn(), MAPPING_SETTINGS_KEY, "[1, 2]");
    EXPECT_EQ(load_mappings(conn()), Record::object());
}

// column_mapping_of ignores unknown keys, null values and empty strings, and keeps names
// untrimmed. A record that is not an object yields an empty mapping. A value that is neither a
// string nor null throws a ValidationError that names the field.
TEST(MappingColumns, ReadFromTheClientsRecord) {
    struct Case {
        const char* record;
        ColumnMapping columns;
        const char* error;  // nullptr: read
    };
    const Case cases[] = {
        {R"({"date_col": "Date", "amount_col": "Amount", "debit_col": null, "credit_col": "", "extra": 1})",
         {.date_col = "Date", .amount_col = "Amount"},
         nullptr},
        {R"({"debit_col": "Out", "credit_col": "In", "description_col": " Memo "})",
         {.debit_col = "Out", .credit_col = "In", .description_col = " Memo "},
         nullptr},
        {R"({})", {}, nullptr},
        {R"("Date")", {}, nullptr},
        {R"(null)", {}, nullptr},
        // must fail
        {R"({"date_col": 3})", {}, "mapping.date_col must be a column name."},
        {R"({"date_col": "Date", "description_col": ["Memo"]})", {}, "mapping.description_col must be a column name."},
    };
    for (const auto& c : cases) {
        const Record record = Record::parse(c.record);
        // Error cases compare the exact message and skip the field comparison.
        if (c.error) {
            EXPECT_EQ(pellix::testing::validation_error_of([&] { column_mapping_of(record); }), c.error) << c.record;
            continue;
        }
        EXPECT_EQ(column_mapping_of(record), c.columns) << c.record;
    }
    // Every field is written, with unset ones as null, in mapping()'s argument order: date,
    // amount, description, debit, credit.
    EXPECT_EQ(serialize_column_mapping({.date_col = "D", .credit_col = "C"}),
              mapping("D", nullptr, nullptr, nullptr, "C"));
}

}  // namespace
}  // namespace pellix::imports
