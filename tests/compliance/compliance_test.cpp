/*
 * Tests the compliance module against a test database: the built-in catalogue of federal and state
 * due dates, the schema step, one-time seeding of deadlines, and the create, update, archive, list
 * and summary calls for profiles and deadlines. The Compliance fixture starts from an initialized
 * database, fixes the clock at NOW and pins the catalogue base year to 2025, so seeded due dates
 * and timestamps are predictable. Writes are checked through the records they return, through
 * compliance_rows (a text dump of the profile and deadline tables) and through snapshot_count.
 * Refused calls must leave both the dump and the count unchanged.
 */
#include "compliance/compliance.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/dates.h"
#include "base/errors.h"
#include "compliance/catalogue.h"
#include "store/db.h"
#include "support/db_checks.h"
#include "support/temp_data.h"

namespace pellix::compliance {
namespace {

using testing::keys_of;
using testing::rows_text;
using testing::snapshot_count;
using testing::validation_error_of;

// The fixture's clock value. created_at, updated_at and completed_at are expected to equal it
// unless a test moves the clock.
constexpr const char* NOW = "2025-03-10T09:00:00";

// Every row of the compliance tables as one text: equal texts, equal data.
std::string compliance_rows() {
    // Runs the schema step first so both tables exist when rows_text reads them. Refusal tests
    // compare this dump before and after the refused calls.
    auto conn = store::get_conn();
    ensure_compliance_schema(conn);
    return rows_text(conn, {"compliance_profiles", "compliance_deadlines"});
}

// Returns a copy of the first row whose title matches exactly, or nullopt. Callers ASSERT on the
// result, so a missing or renamed title stops the case before it is dereferenced.
std::optional<CatalogueDeadline> find_row(const std::vector<CatalogueDeadline>& rows, const std::string& title) {
    for (const auto& r : rows)
        if (r.title == title) return r;
    return std::nullopt;
}

// ---------------------------------------------------------------- catalogue

TEST(ComplianceCatalogue, DueDatesFollowTheBaseYearAcrossYearEnds) {
    // base_year is the catalogue year Y from which each due date is derived. The expected dates
    // show which rows fall in Y and which in Y+1.
    struct Case {
        const char* state;  // "Federal" for the federal rows
        const char* title;
        int base_year;
        const char* due_date;
        const char* frequency;
        const char* deadline_type;
        const char* agency;
    };
    static const Case cases[] = {
        // Federal: three quarters in Y, the fourth and both return rows in Y+1.
        {"Federal", "Federal Estimated Tax — Q1", 2025, "2025-04-15", "annual", "tax", "IRS"},
        {"Federal", "Federal Estimated Tax — Q2", 2025, "2025-06-17", "annual", "tax", "IRS"},
        {"Federal", "Federal Estimated Tax — Q3", 2025, "2025-09-16", "annual", "tax", "IRS"},
        {"Federal", "Federal Estimated Tax — Q4", 2025, "2026-01-15", "annual", "tax", "IRS"},
        {"Federal", "Federal Tax Return (1040 / Schedule C)", 2025, "2026-04-15", "annual", "tax", "IRS"},
        {"Federal", "Federal Tax Return — Extension Deadline", 2025, "2026-10-15", "annual", "tax", "IRS"},
        // No weekend or holiday shift: 2024-06-17 is a Monday, 2029-06-17 a Sunday.
        {"Federal", "Federal Estimated Tax — Q2", 2029, "2029-06-17", "annual", "tax", "IRS"},
        {"Federal", "Federal Estimated Tax — Q4", 1999, "2000-01-15", "annual", "tax", "IRS"},
        {"Federal", "Federal Estimated Tax — Q4", 2099, "2100-01-15", "annual", "tax", "IRS"},
        // Quarterly state rows: Q1-Q3 in Y, Q4 in January or February of Y+1.
        {"CA", "CA Sales Tax — Q1", 2025, "2025-04-30", "quarterly", "tax", "CA Dept of Tax and Fee Admin"},
        {"CA", "CA Sales Tax — Q3", 2025, "2025-10-31", "quarterly", "tax", "CA Dept of Tax and Fee Admin"},
        {"CA", "CA Sales Tax — Q4", 2025, "2026-01-31", "quarterly", "tax", "CA Dept of Tax and Fee Admin"},
        {"NY", "NY Sales Tax — Q3", 2025, "2025-11-20", "quarterly", "tax", "NY Dept of Taxation"},
        {"NY", "NY Sales Tax — Q4", 2025, "2026-02-20", "quarterly", "tax", "NY Dept of Taxation"},
        {"OH", "OH Sales Tax — Q2", 2025, "2025-07-23", "quarterly", "tax", "OH Dept of Taxation"},
        {"ME", "ME Sales Tax — Q1", 2025, "2025-04-15", "quarterly", "tax", "ME Revenue Services"},
        {"KS", "KS Sales Tax — Q4", 2099, "2100-01-25", "quarterly", "tax", "KS Dept of Revenue"},
        {"WA", "WA Business & Occupation Tax — Q4", 2025, "2026-01-31", "quarterly", "tax", "WA Dept of Revenue"},
        {"DE", "DE Gross Receipts Tax — Q2", 2024, "2024-07-20", "quarterly", "tax", "DE Division of Revenue"},
        {"NM", "NM Gross Receipts Tax — Q1", 2025, "2025-04-25", "quarterly", "tax", "NM Taxation & Revenue"},
        {"TX", "TX Sales Tax — Q3", 2025, "2025-10-20", "quarterly", "tax", "TX Comptroller"},
        // Annual rows fall due in Y+1, December 31 included.
        {"MN", "MN LLC Annual Renewal", 2025, "2026-12-31", "annual", "annual_report", "MN Secretary of State"},
        {"AK", "AK Biennial Report", 2025, "2026-01-02", "annual", "annual_report", "AK Dept of Commerce"},
        {"AK", "AK Biennial Report", 2026, "2027-01-02", "annual", "annual_report", "AK Dept of Commerce"},
        {"MI", "MI LLC Annual Statement", 2027, "2028-02-15", "annual", "annual_report", "MI Dept of Licensing"},
        {"HI", "HI State Income Tax Return", 2025, "2026-04-20", "annual", "tax", "HI Dept of Taxation"},
        {"NV", "NV Commerce Tax Return", 2025, "2026-08-14", "annual", "tax", "NV Dept of Taxation"},
        {"VA", "VA State Income Tax Return", 2024, "2025-05-01", "annual", "tax", "VA Dept of Taxation"},
        {"ND", "ND LLC Annual Report", 2025, "2026-11-15", "annual", "annual_report", "ND Secretary of State"},
        {"PA", "PA LLC Annual Report", 2025, "2026-09-30", "annual", "annual_report", "PA Dept of State"},
        // Agencies: first row the first, other annual rows the second,
        // California's quarterly rows the third; a lone agency everywhere.
        {"CA", "CA LLC Statement of Information", 2025, "2026-04-15", "annual", "annual_report",
         "CA Secretary of State"},
        {"CA", "CA LLC Annual Franchise Tax", 2025, "2026-04-15", "annual", "tax", "CA Franchise Tax Board"},
        {"NJ", "NJ LLC Annual Report", 2025, "2026-04-15", "annual", "annual_report", "NJ Dept of Treasury"},
        {"NJ", "NJ Sales Tax — Q2", 2025, "2025-07-31", "quarterly", "tax", "NJ Dept of Treasury"},
        // Alabama's first row is a tax, not an entity report.
        {"AL", "AL Business Privilege Tax Return", 2025, "2026-04-15", "annual", "tax", "AL Dept of Revenue"},
        {"DC", "DC Franchise Tax Return", 2025, "2026-04-15", "annual", "tax", "DC Office of Tax and Revenue"},
    };
    for (const auto& c : cases) {
        const std::string state = c.state;
        // Federal rows come from federal_deadlines and state rows from state_deadlines with the
        // two-letter code, both for the case's base year.
        auto rows = state == "Federal" ? federal_deadlines(c.base_year) : state_deadlines(state, c.base_year);
        auto row = find_row(rows, c.title);
        ASSERT_TRUE(row) << c.state << " " << c.title;
        EXPECT_EQ(row->due_date, c.due_date) << c.title << " " << c.base_year;
        EXPECT_EQ(text_of(row->frequency), c.frequency) << c.title;
        EXPECT_EQ(text_of(row->deadline_type), c.deadline_type) << c.title;
        EXPECT_EQ(row->agency, c.agency) << c.title;
    }
}

TEST(ComplianceCatalogue, EveryStateFollowsTheCatalogueShape) {
    const int y = 2025;
    // The catalogue lists 51 codes, DC among them. The set check shows that none is repeated.
    auto codes = catalogue_state_codes();
    EXPECT_EQ(codes.size(), 51u);
    EXPECT_EQ(std::set<std::string_view>(codes.begin(), codes.end()).size(), 51u);

    // Exact row counts are pinned only for these codes. The others are covered by the shape rules
    // in the loop and by the grand total checked after it.
    static const std::map<std::string, std::size_t> row_counts = {
        {"AK", 1}, {"AL", 5}, {"CA", 7}, {"MT", 2}, {"NH", 2}, {"OR", 3},
        {"SD", 5}, {"TX", 5}, {"WA", 9}, {"WY", 1}, {"NY", 6}, {"DC", 6},
    };
    std::size_t total = 0;
    for (auto code : codes) {
        const std::string c(code);
        auto rows = state_deadlines(code, y);
        total += rows.size();
        ASSERT_FALSE(rows.empty()) << c;
        if (auto it = row_counts.find(c); it != row_counts.end()) {
            EXPECT_EQ(rows.size(), it->second) << c;
        }
        // The first row of every state is its annual report, except for AL, where it is a tax.
        // Every later row is checked below to be a tax.
        EXPECT_EQ(rows[0].deadline_type, c == "AL" ? DeadlineType::Tax : DeadlineType::AnnualReport) << c;
        std::set<std::string> titles;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto& r = rows[i];
            // rfind with start 0 returns 0 only for a prefix match, so this checks that each title
            // begins with the state code and a blank.
            EXPECT_EQ(r.title.rfind(c + " ", 0), 0u) << r.title;
            EXPECT_TRUE(titles.insert(r.title).second) << "duplicate " << r.title;
            if (i > 0) {
                EXPECT_EQ(r.deadline_type, DeadlineType::Tax) << r.title;
            }
            EXPECT_EQ(r.jurisdiction, rows[0].jurisdiction) << r.title;
            EXPECT_TRUE(base::is_iso_date(r.due_date)) << r.title << " " << r.due_date;
            EXPECT_EQ(r.filing_url.rfind("https://", 0), 0u) << r.title;
            EXPECT_FALSE(r.notes.empty()) << r.title;
            EXPECT_FALSE(r.agency.empty()) << r.title;
            // A title containing " — Q" is a quarterly row. Every other title is an annual row,
            // and for base year 2025 those fall due in 2026.
            const auto q = r.title.find(" — Q");
            if (q == std::string::npos) {
                EXPECT_EQ(r.frequency, Frequency::Annual) << r.title;
                EXPECT_EQ(r.due_date.substr(0, 4), "2026") << r.title;
            } else {
                EXPECT_EQ(r.frequency, Frequency::Quarterly) << r.title;
                // Quarters come in fours, Q1 to Q4, one name per group.
                const std::string quarter = r.title.substr(q + std::string_view(" — Q").size());
                ASSERT_GE(i, static_cast<std::size_t>(quarter[0] - '1')) << r.title;
                const auto& first = rows[i - static_cast<std::size_t>(quarter[0] - '1')];
                EXPECT_EQ(first.title, r.title.substr(0, q) + " — Q1") << r.title;
                // Q4 falls due in January or February of the next year, while Q1 to Q3 stay in the
                // base year.
                if (quarter == "4") {
                    EXPECT_EQ(r.due_date.substr(0, 4), "2026") << r.title;
                    EXPECT_TRUE(r.due_date.substr(5, 2) == "01" || r.due_date.substr(5, 2) == "02") << r.title;
                } else {
                    EXPECT_EQ(r.due_date.substr(0, 4), "2025") << r.title;
                }
            }
        }
    }
    // The sum of state rows over all codes. Federal rows are not part of state_deadlines.
    EXPECT_EQ(total, 285u);
    // jurisdiction holds the full place name, not the code.
    EXPECT_EQ(state_deadlines("DC", y)[0].jurisdiction, "Washington DC");
    EXPECT_EQ(state_deadlines("WV", y)[0].jurisdiction, "West Virginia");

    // Codes outside the catalogue, and codes not yet trimmed or upper-cased.
    for (const char* code : {"PR", "GU", "", "tx", " TX", "TEX", "XX"})
        EXPECT_TRUE(state_deadlines(code, y).empty()) << "'" << code << "'";

    // Exact notes for a sample of rows, federal ones included.
    const std::map<std::string, std::string> telling_notes = {
        {"AK Biennial Report", "LLC biennial report due every two years. No state income or sales tax."},
        {"CA LLC Annual Franchise Tax", "Minimum $800/year even with no income. Form 568."},
        {"NV Commerce Tax Return", "Only applies if gross revenue exceeds $4M. No income tax."},
        {"OR Corporate Activity Tax", "Only applies if commercial activity exceeds $750K/year."},
        {"NH Business Profits Tax Return", "Applies if gross receipts over $92K. Form BPT-EZ."},
        {"DE Gross Receipts Tax — Q1", "DE has gross receipts tax instead of sales tax."},
        {"DE Gross Receipts Tax — Q4", "DE has gross receipts tax instead of sales tax."},
        {"Federal Estimated Tax — Q3", "Pay via IRS Direct Pay or EFTPS. Form 1040-ES."},
        {"Federal Tax Return (1040 / Schedule C)",
         "Single-member LLC files on personal 1040 with Schedule C. Extension to Oct 15 available."},
        {"Federal Tax Return — Extension Deadline", "Only applies if extension was filed by April 15."},
    };
    for (const auto& [title, notes] : telling_notes) {
        // The first two characters of a state title are its code. Titles starting with Federal are
        // looked up in federal_deadlines instead.
        const std::string code = title.substr(0, 2);
        auto rows = title.rfind("Federal", 0) == 0 ? federal_deadlines(y) : state_deadlines(code, y);
        auto row = find_row(rows, title);
        ASSERT_TRUE(row) << title;
        EXPECT_EQ(row->notes, notes) << title;
    }
    // Every federal row has jurisdiction Federal and a filing URL on the federal tax agency's
    // site.
    for (const auto& r : federal_deadlines(y)) {
        EXPECT_EQ(r.jurisdiction, "Federal");
        EXPECT_EQ(r.filing_url.rfind("https://www.irs.gov/", 0), 0u) << r.title;
    }
}

// ---------------------------------------------------------------- module fixture

class Compliance : public pellix::testing::InitializedDb {
protected:
    // Pins the clock and the catalogue base year after the database is initialized, so seeding in
    // each test derives its dates from 2025 whatever the real date is.
    void SetUp() override {
        InitializedDb::SetUp();
        base::set_fixed_clock(NOW);
        _set_catalogue_base_year(2025);
    }
    // Unpins the base year before the database fixture tears down, so it does not carry into the
    // next test.
    void TearDown() override {
        _set_catalogue_base_year(std::nullopt);
        InitializedDb::TearDown();
    }

    // Runs a scalar query on a new connection and returns the first column as int64. The tests use
    // it for counts and ids.
    static std::int64_t number(const std::string& sql) {
        auto conn = store::get_conn();
        return conn.execAndGet(sql).getInt64();
    }

    // Seeds in a write transaction of its own, as setup does.
    static int seed(std::string_view state) {
        auto conn = store::get_conn();
        // The Write guard is committed before returning, so the seeded rows stay after the guard
        // goes out of scope.
        store::Write tx(conn);
        int n = seed_deadlines_for_state(conn, state);
        tx.commit();
        return n;
    }
};

// ---------------------------------------------------------------- schema

TEST_F(Compliance, SchemaStepCreatesEveryTableAndIndexAndRepeatsHarmlessly) {
    auto conn = store::get_conn();
    ensure_compliance_schema(conn);
    struct Table {
        const char* name;
        const char* columns;
    };
    static const Table tables[] = {
        {"compliance_profiles",
         "id,entity_type,legal_name,business_name,dba_name,owner_name,tax_home_state,filing_state,local_jurisdiction,"
         "federal_ein_last_four,has_ein,tax_basis,fiscal_year_start,fiscal_year_end,accountant_name,accountant_email,"
         "accountant_phone,notes,is_active,created_at,updated_at"},
        {"compliance_deadlines",
         "id,profile_id,deadline_type,status,title,jurisdiction,agency,period_start,period_end,due_date,"
         "amount_due_cents,amount_paid_cents,frequency,confirmation_ref,filing_url,notes,completed_at,is_active,"
         "created_at,updated_at"},
        {"mileage_logs",
         "id,trip_date,purpose,project_id,event_id,start_location,end_location,business_purpose,miles,rate_cents,"
         "deductible_cents,parking_tolls_cents,odometer_start,odometer_end,notes,created_at,updated_at"},
        {"tax_checklist_items",
         "id,profile_id,tax_year,area,status,title,description,source_module,export_type,due_date,notes,created_at,"
         "updated_at"},
        {"accountant_packets",
         "id,profile_id,tax_year,name,status,period_start,period_end,accountant_name,accountant_email,notes,"
         "created_at,updated_at,sent_at"},
        {"accountant_packet_exports",
         "id,packet_id,export_type,title,file_path,status,generated_at,notes,created_at,updated_at"},
    };
    for (const auto& t : tables) {
        SQLite::Statement q(conn, std::string("SELECT name FROM pragma_table_info('") + t.name + "') ORDER BY cid");
        std::string columns;
        while (q.executeStep()) columns += (columns.empty() ? "" : ",") + q.getColumn(0).getString();
        EXPECT_EQ(columns, t.columns) << t.name;
    }
    static const std::pair<const char*, const char*> indexes[] = {
        {"idx_compliance_profiles_active", "compliance_profiles"},
        {"idx_compliance_deadlines_due", "compliance_deadlines"},
        {"idx_compliance_deadlines_status", "compliance_deadlines"},
        {"idx_mileage_logs_date", "mileage_logs"},
        {"idx_mileage_logs_project", "mileage_logs"},
        {"idx_tax_checklist_year", "tax_checklist_items"},
        {"idx_tax_checklist_status", "tax_checklist_items"},
        {"idx_accountant_packets_year", "accountant_packets"},
        {"idx_packet_exports_packet", "accountant_packet_exports"},
    };
    // Each index must exist in sqlite_master and belong to the listed table.
    for (const auto& [index, table] : indexes) {
        SQLite::Statement q(conn, "SELECT tbl_name FROM sqlite_master WHERE type = 'index' AND name = ?");
        q.bind(1, index);
        ASSERT_TRUE(q.executeStep()) << index;
        EXPECT_EQ(q.getColumn(0).getString(), table) << index;
    }
    // Foreign keys: deadlines, checklist items and packets to profiles, lines to packets.
    EXPECT_EQ(conn.execAndGet("SELECT COUNT(*) FROM pragma_foreign_key_list('compliance_deadlines') "
                              "WHERE \"table\" = 'compliance_profiles' AND \"from\" = 'profile_id'")
                  .getInt(),
              1);
    EXPECT_EQ(conn.execAndGet("SELECT COUNT(*) FROM pragma_foreign_key_list('accountant_packet_exports') "
                              "WHERE \"table\" = 'accountant_packets' AND \"from\" = 'packet_id'")
                  .getInt(),
              1);

    // Dumps the name and SQL of every schema object in name order. Any added, dropped or altered
    // table or index changes the text.
    auto schema = [&] {
        std::string out;
        SQLite::Statement q(conn, "SELECT type, name, sql FROM sqlite_master ORDER BY name");
        while (q.executeStep()) out += q.getColumn(1).getString() + ":" + q.getColumn(2).getString() + "\n";
        return out;
    };
    // A profile row exists before the repeat, so the check also shows that existing data survives
    // the schema step.
    create_profile(conn, {.business_name = "Kept"});
    const std::string before = schema() + compliance_rows();
    {
        // The step runs once inside a caller's write transaction and once with none open. Neither
        // run may change the schema or the rows.
        store::Write tx(conn);
        ensure_compliance_schema(conn);
        tx.commit();
    }
    ensure_compliance_schema(conn);
    EXPECT_EQ(schema() + compliance_rows(), before);
}

// ---------------------------------------------------------------- seeding

TEST_F(Compliance, SeedingWritesFederalThenStateRowsAsUpcoming) {
    // The code is trimmed and upper-cased, so " tx " seeds the 6 federal rows plus the 5 TX rows,
    // 11 in all.
    EXPECT_EQ(seed(" tx "), 11);
    auto conn = store::get_conn();
    SQLite::Statement q(conn,
                        "SELECT title, deadline_type, status, jurisdiction, agency, due_date, frequency, profile_id, "
                        "amount_due_cents, amount_paid_cents, period_start, period_end, is_active, created_at, "
                        "updated_at, completed_at, filing_url, notes FROM compliance_deadlines ORDER BY id");
    std::vector<std::string> titles;
    // Every seeded row is upcoming and has no profile, zero amounts and no period. It is active,
    // stamped with the fixed clock, not completed, and carries a filing URL and notes.
    while (q.executeStep()) {
        const std::string title = q.getColumn(0).getString();
        titles.push_back(title);
        EXPECT_EQ(q.getColumn(2).getString(), "upcoming") << title;
        EXPECT_TRUE(q.getColumn(7).isNull()) << title;
        EXPECT_EQ(q.getColumn(8).getInt64(), 0) << title;
        EXPECT_EQ(q.getColumn(9).getInt64(), 0) << title;
        EXPECT_TRUE(q.getColumn(10).isNull() && q.getColumn(11).isNull()) << title;
        EXPECT_EQ(q.getColumn(12).getInt(), 1) << title;
        EXPECT_EQ(q.getColumn(13).getString(), NOW) << title;
        EXPECT_EQ(q.getColumn(14).getString(), NOW) << title;
        EXPECT_TRUE(q.getColumn(15).isNull()) << title;
        EXPECT_FALSE(q.getColumn(16).getString().empty()) << title;
        EXPECT_FALSE(q.getColumn(17).getString().empty()) << title;
        // The franchise report is the first TX row, so it carries annual_report although its title
        // names a tax.
        if (title == "TX LLC Annual Franchise Tax Report") {
            EXPECT_EQ(q.getColumn(1).getString(), "annual_report");
            EXPECT_EQ(q.getColumn(3).getString(), "Texas");
            EXPECT_EQ(q.getColumn(4).getString(), "TX Comptroller");
            EXPECT_EQ(q.getColumn(5).getString(), "2026-05-15");
            EXPECT_EQ(q.getColumn(6).getString(), "annual");
        }
        // Q4 of base year 2025 falls due in January 2026.
        if (title == "Federal Estimated Tax — Q4") {
            EXPECT_EQ(q.getColumn(5).getString(), "2026-01-15");
        }
    }
    const std::vector<std::string> expected = {"Federal Estimated Tax — Q1",
                                               "Federal Estimated Tax — Q2",
                                               "Federal Estimated Tax — Q3",
                                               "Federal Estimated Tax — Q4",
                                               "Federal Tax Return (1040 / Schedule C)",
                                               "Federal Tax Return — Extension Deadline",
                                               "TX LLC Annual Franchise Tax Report",
                                               "TX Sales Tax — Q1",
                                               "TX Sales Tax — Q2",
                                               "TX Sales Tax — Q3",
                                               "TX Sales Tax — Q4"};
    // Rows are inserted federal first and then state, each in catalogue order, so ordering by id
    // gives this list.
    EXPECT_EQ(titles, expected);

    // At most once per database: a second call, even for another state, and
    // a call after every row was archived, seed nothing.
    EXPECT_EQ(seed("CA"), 0);
    // Every row is archived and deactivated, yet the rows are still in the table, and the next
    // seed call still adds nothing.
    conn.exec("UPDATE compliance_deadlines SET status = 'archived', is_active = 0");
    EXPECT_EQ(seed("TX"), 0);
    EXPECT_EQ(number("SELECT COUNT(*) FROM compliance_deadlines"), 11);
    EXPECT_EQ(snapshot_count(), 0u) << "the caller takes the snapshot";
}

TEST_F(Compliance, SeedingCountsPerStateCode) {
    struct Case {
        const char* state;
        int rows;
    };
    // Each count is the 6 federal rows plus the state's rows: TX 5, WA 9, CA 7, AK 1 and DC 6.
    // Seeding trims and upper-cases the code, unlike state_deadlines. A code that still matches
    // nothing, such as PR, empty text, Texas or T X, seeds only the 6 federal rows.
    static const Case cases[] = {
        {"TX", 11}, {"tx", 11}, {"WA", 15}, {" ca ", 13}, {"ak", 7},  {"DC", 12},
        {"PR", 6},  {"", 6},    {"  ", 6},  {"Texas", 6}, {"T X", 6},
    };
    // The table is emptied before each case, because the earlier test shows that seeding adds
    // nothing once deadlines exist.
    for (const auto& c : cases) {
        {
            auto conn = store::get_conn();
            ensure_compliance_schema(conn);
            conn.exec("DELETE FROM compliance_deadlines");
        }
        EXPECT_EQ(seed(c.state), c.rows) << "'" << c.state << "'";
        EXPECT_EQ(number("SELECT COUNT(*) FROM compliance_deadlines"), c.rows) << "'" << c.state << "'";
        EXPECT_EQ(number("SELECT COUNT(*) FROM compliance_deadlines WHERE jurisdiction = 'Federal'"), 6) << c.state;
    }
}

TEST_F(Compliance, SeedingWritesInsideTheCallersTransactionAndSkipsTypedDeadlines) {
    {
        auto conn = store::get_conn();
        ensure_compliance_schema(conn);
        // Seeding joins this open write. The guard leaves scope without a commit, so the 13 CA
        // rows are rolled back with it.
        store::Write tx(conn);
        EXPECT_EQ(seed_deadlines_for_state(conn, "CA"), 13);
        // Leaving without commit rolls the seeding back with the caller's work.
    }
    EXPECT_EQ(number("SELECT COUNT(*) FROM compliance_deadlines"), 0);

    {
        auto conn = store::get_conn();
        // A single hand-made deadline is enough to make a later seeding add nothing.
        create_deadline(conn, {.title = "County business license", .due_date = "2025-07-01"});
    }
    EXPECT_EQ(seed("CA"), 0);
    EXPECT_EQ(number("SELECT COUNT(*) FROM compliance_deadlines"), 1);

    // Without a caller's write it makes one of its own, and commits it.
    {
        auto conn = store::get_conn();
        conn.exec("DELETE FROM compliance_deadlines");
        // With no transaction open, seeding opens its own and commits it, leaving none open
        // afterwards.
        EXPECT_EQ(seed_deadlines_for_state(conn, "AK"), 7);
        EXPECT_FALSE(store::in_transaction(conn));
    }
    EXPECT_EQ(number("SELECT COUNT(*) FROM compliance_deadlines"), 7);
    EXPECT_EQ(snapshot_count(), 1u) << "only the owner's deadline took one";
}

TEST_F(Compliance, BaseYearIsSettledAtStartUpAndKept) {
    // The start-up (initialize_db runs the module's step) settles the year;
    // neither New Year nor a later preparation of the database (after a
    // restore or reset) moves it.
    _set_catalogue_base_year(std::nullopt);
    base::set_fixed_clock("2025-12-31T23:59:59");
    store::initialize_db();
    base::set_fixed_clock("2026-01-01T00:00:01");
    store::initialize_db();
    EXPECT_EQ(catalogue_base_year(), 2025);
    // CA seeds 13 rows, 6 federal plus 7 state, with due dates from base year 2025. created_at,
    // however, takes the current clock in 2026.
    EXPECT_EQ(seed("CA"), 13);
    auto conn = store::get_conn();
    EXPECT_EQ(
        conn.execAndGet("SELECT due_date FROM compliance_deadlines WHERE title = 'CA Sales Tax — Q1'").getString(),
        "2025-04-30");
    EXPECT_EQ(conn.execAndGet("SELECT due_date FROM compliance_deadlines WHERE title = 'Federal Estimated Tax — Q4'")
                  .getString(),
              "2026-01-15");
    EXPECT_EQ(conn.execAndGet("SELECT created_at FROM compliance_deadlines LIMIT 1").getString(),
              "2026-01-01T00:00:01");

    // The schema step alone leaves the year alone; the first call to ask,
    // when nothing settled it before, settles it.
    _set_catalogue_base_year(std::nullopt);
    base::set_fixed_clock("2027-06-01T12:00:00");
    ensure_compliance_schema(conn);
    base::set_fixed_clock("2028-06-01T12:00:00");
    // With no year settled, asking for it settles it from the clock at the time of the question
    // (2028), not at the time of the schema step (2027). Settling again in 2029 keeps 2028.
    EXPECT_EQ(catalogue_base_year(), 2028);
    base::set_fixed_clock("2029-06-01T12:00:00");
    settle_catalogue_base_year();
    EXPECT_EQ(catalogue_base_year(), 2028);
}

// ---------------------------------------------------------------- profiles

TEST_F(Compliance, CreateProfileStoresItsFieldsByTheRules) {
    auto conn = store::get_conn();
    // Text fields are trimmed, blank text is stored as null and state codes are upper-cased. The
    // returned record adds entity_type_label after the stored columns.
    Record p = create_profile(conn, {.entity_type = EntityType::SingleMemberLlc,
                                     .tax_basis = TaxBasis::Accrual,
                                     .legal_name = "  ",
                                     .business_name = " Acme Studio ",
                                     .tax_home_state = " ca ",
                                     .filing_state = "ny",
                                     .federal_ein_last_four = "1234",
                                     .fiscal_year_start = "2025-01-01",
                                     .fiscal_year_end = "2025-12-31",
                                     .accountant_email = "cpa@example.com"});
    const std::vector<std::string> keys = {"id",
                                           "entity_type",
                                           "legal_name",
                                           "business_name",
                                           "dba_name",
                                           "owner_name",
                                           "tax_home_state",
                                           "filing_state",
                                           "local_jurisdiction",
                                           "federal_ein_last_four",
                                           "has_ein",
                                           "tax_basis",
                                           "fiscal_year_start",
                                           "fiscal_year_end",
                                           "accountant_name",
                                           "accountant_email",
                                           "accountant_phone",
                                           "notes",
                                           "is_active",
                                           "created_at",
                                           "updated_at",
                                           "entity_type_label"};
    // The expected keys are the table columns in schema order followed by the computed label.
    EXPECT_EQ(keys_of(p), keys);
    EXPECT_EQ(p["entity_type"], "single_member_llc");
    EXPECT_EQ(p["entity_type_label"], "Single-member LLC");
    EXPECT_EQ(p["tax_basis"], "accrual");
    EXPECT_TRUE(p["legal_name"].is_null()) << "blank text is stored as null";
    EXPECT_EQ(p["business_name"], "Acme Studio");
    EXPECT_EQ(p["tax_home_state"], "CA");
    EXPECT_EQ(p["filing_state"], "NY");
    EXPECT_EQ(p["federal_ein_last_four"], "1234");
    // has_ein is not derived from federal_ein_last_four. It keeps its default of false because it
    // was not sent.
    EXPECT_EQ(p["has_ein"], false);
    EXPECT_EQ(p["is_active"], true);
    EXPECT_EQ(p["fiscal_year_start"], "2025-01-01");
    EXPECT_EQ(p["fiscal_year_end"], "2025-12-31");
    EXPECT_EQ(p["created_at"], NOW);
    EXPECT_EQ(p["updated_at"], NOW);
    EXPECT_EQ(snapshot_count(), 1u);

    // With no fields: sole proprietor, cash basis and null text fields.
    Record bare = create_profile(conn, {});
    EXPECT_EQ(bare["entity_type"], "sole_proprietor");
    EXPECT_EQ(bare["entity_type_label"], "Sole proprietor");
    EXPECT_EQ(bare["tax_basis"], "cash");
    EXPECT_TRUE(bare["tax_home_state"].is_null());
    Record other = create_profile(conn, {.entity_type = EntityType::Other, .has_ein = true, .is_active = false});
    EXPECT_EQ(other["entity_type_label"], "Other / not sure");
    EXPECT_EQ(other["has_ein"], true);
    EXPECT_EQ(other["is_active"], false);
}

TEST_F(Compliance, ProfileRefusalsWriteNothing) {
    auto conn = store::get_conn();
    const std::int64_t id = create_profile(conn, {.business_name = "Acme"})["id"];
    struct Case {
        bool end;  // fiscal_year_end, else fiscal_year_start
        const char* date;
        const char* message;
    };
    // Dates must be real days in YYYY-MM-DD form. Other layouts, February 30 and a date with a
    // time are refused, on create and on update, with the same message.
    static const Case cases[] = {
        {true, "12/31/2025", "fiscal_year_end must be a date (YYYY-MM-DD)."},
        {false, "2025-02-30", "fiscal_year_start must be a date (YYYY-MM-DD)."},
        {false, "next year", "fiscal_year_start must be a date (YYYY-MM-DD)."},
        {true, "2025-12-31T00:00:00", "fiscal_year_end must be a date (YYYY-MM-DD)."},
    };
    const std::string before = compliance_rows();
    const auto snapshots = snapshot_count();
    for (const auto& c : cases) {
        // Only the field under test is set, so each refusal comes from that field alone.
        ProfileFields fields;
        ProfileChanges changes;
        (c.end ? fields.fiscal_year_end : fields.fiscal_year_start) = c.date;
        (c.end ? changes.fiscal_year_end : changes.fiscal_year_start) = c.date;
        EXPECT_EQ(validation_error_of([&] { create_profile(conn, fields); }), c.message) << "create: " << c.date;
        EXPECT_EQ(validation_error_of([&] { update_profile(conn, id, changes); }), c.message) << "update: " << c.date;
    }
    // An update of a missing id is refused, with the id in the message.
    EXPECT_EQ(validation_error_of([&] { update_profile(conn, 999, {.notes = "x"}); }),
              "Compliance profile 999 not found.");
    // Neither table changed and no refused call took a snapshot, so validation happens before the
    // snapshot.
    EXPECT_EQ(compliance_rows(), before);
    EXPECT_EQ(snapshot_count(), snapshots);
}

TEST_F(Compliance, UpdateProfileChangesOnlyTheSentFields) {
    auto conn = store::get_conn();
    Record p = create_profile(conn, {.entity_type = EntityType::SingleMemberLlc,
                                     .tax_basis = TaxBasis::Accrual,
                                     .business_name = "Acme",
                                     .tax_home_state = "CA",
                                     .has_ein = true,
                                     .fiscal_year_start = "2025-01-01"});
    // Moving the clock shows that updated_at follows it while created_at keeps NOW.
    base::set_fixed_clock("2025-03-11T10:00:00");
    Record u = update_profile(conn, p["id"], {.filing_state = "or", .notes = " Files in April "});
    EXPECT_EQ(u["notes"], "Files in April");
    EXPECT_EQ(u["filing_state"], "OR");
    for (const char* kept : {"entity_type", "tax_basis", "business_name", "tax_home_state", "has_ein",
                             "fiscal_year_start", "is_active", "created_at"})
        EXPECT_EQ(u[kept], p[kept]) << kept;
    EXPECT_EQ(u["updated_at"], "2025-03-11T10:00:00");

    // An empty string sent for a text or date field clears it to null, and false values that are
    // sent are applied. tax_basis and business_name were not sent and keep their values.
    Record cleared = update_profile(conn, p["id"],
                                    {.entity_type = EntityType::SoleProprietor,
                                     .tax_home_state = "",
                                     .has_ein = false,
                                     .fiscal_year_start = "",
                                     .is_active = false});
    EXPECT_TRUE(cleared["tax_home_state"].is_null());
    EXPECT_EQ(cleared["has_ein"], false);
    EXPECT_EQ(cleared["is_active"], false);
    EXPECT_EQ(cleared["entity_type"], "sole_proprietor");
    EXPECT_EQ(cleared["tax_basis"], "accrual");
    EXPECT_TRUE(cleared["fiscal_year_start"].is_null());
    EXPECT_EQ(cleared["business_name"], "Acme");
    // Three writes, each with its own snapshot: one create and two updates.
    EXPECT_EQ(snapshot_count(), 3u);
}

TEST_F(Compliance, ProfilesListActiveFirstThenByNameThenNewestId) {
    auto conn = store::get_conn();
    auto make = [&](std::optional<std::string> business, const char* legal, bool active) {
        return create_profile(conn, {.legal_name = legal, .business_name = business, .is_active = active})["id"]
            .get<std::int64_t>();
    };
    // Active profiles come before inactive ones. The profile with no business name comes first.
    // The three whose business names differ only in case come newest id first (alpha_a_new,
    // alpha_a_old, alpha_b), after them beta, and last the inactive aaa.
    const auto beta = make("beta", "z", true);
    const auto alpha_b = make("Alpha", "b", true);
    const auto alpha_a_old = make("ALPHA", "a", true);
    const auto alpha_a_new = make("alpha", "A", true);
    const auto aaa_inactive = make("aaa", "a", false);
    const auto unnamed = make(std::nullopt, "Zed", true);
    auto ids = [](const Record& list) {
        std::vector<std::int64_t> out;
        for (const auto& p : list["profiles"]) out.push_back(p["id"]);
        return out;
    };
    Record all = list_profiles(conn, ProfileFilter::All);
    EXPECT_EQ(all["ok"], true);
    EXPECT_EQ(ids(all), (std::vector<std::int64_t>{unnamed, alpha_a_new, alpha_a_old, alpha_b, beta, aaa_inactive}));
    // The default filter lists only active profiles, so aaa drops out of the list.
    EXPECT_EQ(ids(list_profiles(conn)), (std::vector<std::int64_t>{unnamed, alpha_a_new, alpha_a_old, alpha_b, beta}));
    EXPECT_EQ(all["profiles"][5]["is_active"], false);
}

// ---------------------------------------------------------------- deadlines

TEST_F(Compliance, CreateDeadlineRecord) {
    auto conn = store::get_conn();
    const std::int64_t profile = create_profile(conn, {.business_name = "Acme"})["id"];
    // Amounts in cents come back with decimal twins (1251 cents as 12.51). The balance is due
    // minus paid, held at zero when more was paid: 1251 - 2000 would be -749, so it reads 0. An
    // empty agency is stored as null.
    Record d = create_deadline(conn, {.title = "  Q2 sales tax  ",
                                      .due_date = "2025-07-31",
                                      .status = DeadlineStatus::Paid,
                                      .deadline_type = DeadlineType::SalesTax,
                                      .frequency = Frequency::Quarterly,
                                      .profile_id = profile,
                                      .amount_due_cents = 1251,
                                      .amount_paid_cents = 2000,
                                      .jurisdiction = " California ",
                                      .agency = "",
                                      .confirmation_ref = " ABC-1 ",
                                      .filing_url = "https://example.com/file",
                                      .notes = "n",
                                      .period_start = "2025-04-01",
                                      .period_end = "2025-06-30"});
    const std::vector<std::string> keys = {"id",
                                           "profile_id",
                                           "deadline_type",
                                           "status",
                                           "title",
                                           "jurisdiction",
                                           "agency",
                                           "period_start",
                                           "period_end",
                                           "due_date",
                                           "amount_due_cents",
                                           "amount_paid_cents",
                                           "frequency",
                                           "confirmation_ref",
                                           "filing_url",
                                           "notes",
                                           "completed_at",
                                           "is_active",
                                           "created_at",
                                           "updated_at",
                                           "deadline_type_label",
                                           "amount_due",
                                           "amount_paid",
                                           "balance_due_cents",
                                           "balance_due"};
    EXPECT_EQ(keys_of(d), keys);
    EXPECT_EQ(d["title"], "Q2 sales tax");
    EXPECT_EQ(d["due_date"], "2025-07-31");
    EXPECT_EQ(d["deadline_type"], "sales_tax");
    EXPECT_EQ(d["deadline_type_label"], "Sales tax");
    EXPECT_EQ(d["status"], "paid");
    EXPECT_EQ(d["completed_at"], NOW) << "a done status sets completed_at";
    EXPECT_EQ(d["frequency"], "quarterly");
    EXPECT_EQ(d["profile_id"], profile);
    EXPECT_EQ(d["jurisdiction"], "California");
    EXPECT_TRUE(d["agency"].is_null());
    EXPECT_EQ(d["period_start"], "2025-04-01");
    EXPECT_EQ(d["period_end"], "2025-06-30");
    EXPECT_EQ(d["amount_due_cents"], 1251);
    EXPECT_EQ(d["amount_due"], 12.51);
    EXPECT_EQ(d["amount_paid_cents"], 2000);
    EXPECT_EQ(d["amount_paid"], 20.0);
    EXPECT_EQ(d["balance_due_cents"], 0) << "never below zero";
    EXPECT_EQ(d["balance_due"], 0.0);
    EXPECT_EQ(d["confirmation_ref"], "ABC-1");
    EXPECT_EQ(d["is_active"], true);
    EXPECT_EQ(d["created_at"], NOW);

    // Defaults: type other, status upcoming, frequency once, no profile, no completion and no
    // period. With nothing paid, the balance equals the amount due, 1000 cents or 10.0.
    Record plain =
        create_deadline(conn, {.title = "Renew license", .due_date = "2025-05-01", .amount_due_cents = 1000});
    EXPECT_EQ(plain["balance_due_cents"], 1000);
    EXPECT_EQ(plain["balance_due"], 10.0);
    EXPECT_EQ(plain["deadline_type"], "other");
    EXPECT_EQ(plain["status"], "upcoming");
    EXPECT_EQ(plain["frequency"], "once");
    EXPECT_TRUE(plain["profile_id"].is_null());
    EXPECT_TRUE(plain["completed_at"].is_null());
    EXPECT_TRUE(plain["period_start"].is_null());
    EXPECT_EQ(create_deadline(conn, {.title = "Inactive", .due_date = "2025-05-01", .is_active = false})["is_active"],
              false);
}

TEST_F(Compliance, DeadlineRefusalsWriteNothing) {
    seed("TX");
    auto conn = store::get_conn();
    // The lowest id is the first seeded federal row, which serves as the stored deadline for the
    // update cases.
    const std::int64_t id = number("SELECT MIN(id) FROM compliance_deadlines");
    // Each change is made to a good new deadline and, as an update, to a
    // stored one: both are refused alike.
    struct Change {
        std::function<void(DeadlineFields&)> create;
        std::function<void(DeadlineChanges&)> update;
    };
    // both copies one generic lambda into the create slot and the update slot. Each instantiation
    // sets the same member on DeadlineFields and on DeadlineChanges.
    auto both = [](auto change) { return Change{change, change}; };
    struct Case {
        const char* what;
        Change change;
        const char* message;
    };
    const Case cases[] = {
        {"empty title", both([](auto& d) { d.title = ""; }), "Deadline title is required."},
        {"blank title", both([](auto& d) { d.title = "   "; }), "Deadline title is required."},
        {"empty due date", both([](auto& d) { d.due_date = ""; }), "Deadline due_date is required."},
        {"blank due date", both([](auto& d) { d.due_date = "  "; }), "Deadline due_date is required."},
        {"due date words", both([](auto& d) { d.due_date = "next friday"; }), "due_date must be a date (YYYY-MM-DD)."},
        {"due date month 13", both([](auto& d) { d.due_date = "2025-13-01"; }),
         "due_date must be a date (YYYY-MM-DD)."},
        {"short due date", both([](auto& d) { d.due_date = "2025-4-15"; }), "due_date must be a date (YYYY-MM-DD)."},
        {"due date and time", both([](auto& d) { d.due_date = "2025-04-15T10:00:00"; }),
         "due_date must be a date (YYYY-MM-DD)."},
        {"period slashes", both([](auto& d) { d.period_start = "2025/01/01"; }),
         "period_start must be a date (YYYY-MM-DD)."},
        {"period day 31", both([](auto& d) { d.period_end = "2025-06-31"; }),
         "period_end must be a date (YYYY-MM-DD)."},
        {"negative due", both([](auto& d) { d.amount_due_cents = -1; }), "amount_due cannot be negative."},
        {"negative paid", both([](auto& d) { d.amount_paid_cents = -5; }), "amount_paid cannot be negative."},
        {"unknown profile", both([](auto& d) { d.profile_id = 999; }), "Compliance profile 999 not found."},
    };
    const std::string before = compliance_rows();
    const auto snapshots = snapshot_count();
    for (const auto& c : cases) {
        // Each case starts from a new deadline that is valid with just a title and a due date, so
        // only the one change can cause the refusal.
        DeadlineFields fields{.title = "T", .due_date = "2025-04-15"};
        DeadlineChanges changes;
        c.change.create(fields);
        c.change.update(changes);
        EXPECT_EQ(validation_error_of([&] { create_deadline(conn, fields); }), c.message) << "create: " << c.what;
        EXPECT_EQ(validation_error_of([&] { update_deadline(conn, id, changes); }), c.message) << "update: " << c.what;
    }
    // Update and archive refuse a missing id with the same message.
    EXPECT_EQ(validation_error_of([&] { update_deadline(conn, 777, {.notes = "x"}); }),
              "Compliance deadline 777 not found.");
    EXPECT_EQ(validation_error_of([&] { archive_deadline(conn, 777); }), "Compliance deadline 777 not found.");
    // No refused call changed a row or took a snapshot.
    EXPECT_EQ(compliance_rows(), before);
    EXPECT_EQ(snapshot_count(), snapshots);
}

TEST_F(Compliance, CompletedAtIsSetOnceAndClearedOnlyWhenAsked) {
    auto conn = store::get_conn();
    const std::int64_t id = create_deadline(conn, {.title = "Annual report", .due_date = "2025-04-01"})["id"];
    using enum DeadlineStatus;
    struct Step {
        const char* clock;
        DeadlineChanges changes;
        const char* status;
        const char* completed_at;  // nullptr: empty
    };
    // completed_at is stamped the first time the status becomes paid, filed or completed, and it
    // is kept through later statuses, upcoming and missed included. clear_completed_at empties it.
    // Sent together with a done status it stamps the current clock again, and sent alone while a
    // done status is stored it leaves the stamp in place.
    const Step steps[] = {
        {"2025-03-11T08:00:00", {.status = InProgress}, "in_progress", nullptr},
        {"2025-03-12T08:00:00", {.status = Paid}, "paid", "2025-03-12T08:00:00"},
        {"2025-03-13T08:00:00", {.status = Filed}, "filed", "2025-03-12T08:00:00"},
        {"2025-03-14T08:00:00", {.notes = "kept without status"}, "filed", "2025-03-12T08:00:00"},
        {"2025-03-15T08:00:00", {.status = Upcoming}, "upcoming", "2025-03-12T08:00:00"},
        {"2025-03-16T08:00:00", {.status = Missed}, "missed", "2025-03-12T08:00:00"},
        {"2025-03-17T08:00:00", {.status = Upcoming, .clear_completed_at = true}, "upcoming", nullptr},
        {"2025-03-18T08:00:00", {.status = Completed, .clear_completed_at = true}, "completed", "2025-03-18T08:00:00"},
        {"2025-03-19T08:00:00", {.clear_completed_at = true}, "completed", "2025-03-18T08:00:00"},
    };
    for (const auto& s : steps) {
        base::set_fixed_clock(s.clock);
        Record d = update_deadline(conn, id, s.changes);
        EXPECT_EQ(d["status"], s.status) << s.clock;
        if (s.completed_at) {
            EXPECT_EQ(d["completed_at"], s.completed_at) << s.clock;
        } else {
            EXPECT_TRUE(d["completed_at"].is_null()) << s.clock;
        }
        // Every update stamps updated_at, even one that changes only notes, while created_at stays
        // NOW.
        EXPECT_EQ(d["updated_at"], s.clock);
        EXPECT_EQ(d["created_at"], NOW);
    }
}

TEST_F(Compliance, UpdateDeadlineKeepsWhatIsNotSent) {
    seed("CA");
    auto conn = store::get_conn();
    const std::int64_t seeded = number("SELECT id FROM compliance_deadlines WHERE title = 'CA Sales Tax — Q1'");
    Record d = update_deadline(conn, seeded, {.amount_due_cents = 30000, .confirmation_ref = "C-9"});
    // The seeded type tax is not a DeadlineType value, and its label falls back to the stored
    // text.
    EXPECT_EQ(d["deadline_type"], "tax") << "a stored type outside the list stays and is not checked";
    EXPECT_EQ(d["deadline_type_label"], "tax");
    EXPECT_EQ(d["frequency"], "quarterly");
    EXPECT_EQ(d["amount_due_cents"], 30000);
    EXPECT_EQ(d["confirmation_ref"], "C-9");
    EXPECT_EQ(d["title"], "CA Sales Tax — Q1");
    EXPECT_EQ(d["agency"], "CA Dept of Tax and Fee Admin");

    Record paid = update_deadline(conn, seeded, {.amount_paid_cents = 12050});
    EXPECT_EQ(paid["amount_due_cents"], 30000) << "the stored amount stays";
    // The balance is 30000 - 12050 = 17950 cents, which is 179.5 in the decimal field.
    EXPECT_EQ(paid["balance_due_cents"], 17950);
    EXPECT_EQ(paid["balance_due"], 179.5);

    const std::int64_t profile = create_profile(conn, {})["id"];
    // A blank agency clears to null. Fields not sent, such as frequency and confirmation_ref, keep
    // their values.
    Record linked = update_deadline(conn, seeded,
                                    {.title = " CA sales tax, first quarter ",
                                     .due_date = "2025-05-01",
                                     .deadline_type = DeadlineType::SalesTax,
                                     .profile_id = profile,
                                     .agency = "  ",
                                     .is_active = false});
    EXPECT_EQ(linked["profile_id"], profile);
    EXPECT_EQ(linked["deadline_type"], "sales_tax");
    EXPECT_EQ(linked["title"], "CA sales tax, first quarter");
    EXPECT_EQ(linked["due_date"], "2025-05-01");
    EXPECT_TRUE(linked["agency"].is_null());
    EXPECT_EQ(linked["is_active"], false);
    EXPECT_EQ(linked["frequency"], "quarterly");
    EXPECT_EQ(linked["confirmation_ref"], "C-9");

    // profile_id is an optional of an optional. An outer value holding an empty inner value
    // unlinks the profile, while leaving the outer empty keeps the link.
    Record unlinked = update_deadline(
        conn, seeded, {.profile_id = std::make_optional(std::optional<std::int64_t>()), .is_active = true});
    EXPECT_TRUE(unlinked["profile_id"].is_null());
    EXPECT_EQ(unlinked["is_active"], true);
}

TEST_F(Compliance, StoredValuesAreReadAgainOnlyWhereTheRulesSay) {
    auto conn = store::get_conn();
    const std::int64_t p = create_profile(conn, {})["id"];
    const std::int64_t d = create_deadline(conn, {.title = "T", .due_date = "2025-04-15"})["id"];
    // Rows as another version (or a hand) may have left them.
    conn.exec(
        fmt::format("UPDATE compliance_profiles SET entity_type = ' Multi-Member LLC', "
                    "fiscal_year_start = '31.12.2024' WHERE id = {}",
                    p));
    conn.exec(
        fmt::format("UPDATE compliance_deadlines SET deadline_type = 'custom', frequency = 'Quarterly ', "
                    "period_end = 'soon' WHERE id = {}",
                    d));

    // Stored choice texts are normalised again on any update: " Multi-Member LLC" reads back as
    // multi_member_llc and "Quarterly " as quarterly. A free type such as custom and dates that
    // were not sent stay as stored.
    Record profile = update_profile(conn, p, {.notes = "x"});
    EXPECT_EQ(profile["entity_type"], "multi_member_llc") << "a type is read again from the stored text";
    EXPECT_EQ(profile["fiscal_year_start"], "31.12.2024") << "a date not sent is not checked";
    Record deadline = update_deadline(conn, d, {.notes = "x"});
    EXPECT_EQ(deadline["frequency"], "quarterly");
    EXPECT_EQ(deadline["deadline_type"], "custom");
    EXPECT_EQ(deadline["period_end"], "soon");

    // A stored text outside its set refuses the update until a value is sent.
    conn.exec(fmt::format("UPDATE compliance_profiles SET tax_basis = 'hybrid' WHERE id = {}", p));
    // A stored status or tax basis outside its set makes every update fail until a valid value is
    // sent. archive_deadline still works on such a row.
    conn.exec(fmt::format("UPDATE compliance_deadlines SET status = 'late' WHERE id = {}", d));
    EXPECT_EQ(validation_error_of([&] { update_profile(conn, p, {.notes = "y"}); }),
              "tax_basis must be one of: cash, accrual, unknown");
    EXPECT_EQ(update_profile(conn, p, {.tax_basis = TaxBasis::Cash})["tax_basis"], "cash");
    EXPECT_EQ(validation_error_of([&] { update_deadline(conn, d, {.notes = "y"}); }),
              "status must be one of: upcoming, in_progress, filed, paid, completed, missed, waived, archived");
    EXPECT_EQ(archive_deadline(conn, d)["status"], "archived");
}

TEST_F(Compliance, ArchivingHidesADeadlineFromTheDefaultList) {
    seed("TX");
    auto conn = store::get_conn();
    const std::int64_t id = number("SELECT id FROM compliance_deadlines WHERE title = 'TX Sales Tax — Q2'");
    const auto snapshots = snapshot_count();
    // Archiving sets status to archived and is_active to false, takes one snapshot and keeps the
    // row.
    Record a = archive_deadline(conn, id);
    EXPECT_EQ(snapshot_count(), snapshots + 1);
    EXPECT_EQ(a["status"], "archived");
    EXPECT_EQ(a["is_active"], false);
    EXPECT_EQ(a["deadline_type"], "tax");

    auto titles = [](const Record& list) {
        std::set<std::string> out;
        for (const auto& d : list["deadlines"]) out.insert(d["title"]);
        return out;
    };
    // The default list leaves out the archived row, 10 of the 11 seeded. include_archived brings
    // it back, and a status filter of archived finds only that row.
    Record open = list_deadlines(conn);
    EXPECT_EQ(open["total"], 10);
    EXPECT_EQ(titles(open).count("TX Sales Tax — Q2"), 0u);
    EXPECT_EQ(list_deadlines(conn, {.include_archived = true})["total"], 11);
    EXPECT_EQ(titles(list_deadlines(conn, {.status = DeadlineStatus::Archived})),
              std::set<std::string>{"TX Sales Tax — Q2"});

    // After the status goes back to upcoming, is_active stays false, yet the row is back in the
    // default list. So the default list filters on the archived status, not on is_active.
    Record back = update_deadline(conn, id, {.status = DeadlineStatus::Upcoming});
    EXPECT_EQ(back["is_active"], false) << "a later status does not reactivate it";
    EXPECT_EQ(list_deadlines(conn)["total"], 11);
}

TEST_F(Compliance, ListDeadlinesFiltersOrdersAndPages) {
    auto conn = store::get_conn();
    const std::int64_t p1 = create_profile(conn, {})["id"];
    const std::int64_t p2 = create_profile(conn, {})["id"];
    auto deadline = [&](DeadlineFields fields) { return create_deadline(conn, fields)["id"].get<std::int64_t>(); };
    // The deadlines are created in an order unlike their due dates, so the list shows sorting by
    // due date. The two June deadlines then come in id order, mid_a before mid_b.
    const std::int64_t late =
        deadline({.title = "Late", .due_date = "2025-12-01", .deadline_type = DeadlineType::SalesTax});
    const std::int64_t early = deadline({.title = "Early", .due_date = "2025-01-15", .profile_id = p1});
    const std::int64_t mid_a =
        deadline({.title = "Mid A", .due_date = "2025-06-01", .status = DeadlineStatus::Paid, .profile_id = p2});
    const std::int64_t mid_b = deadline(
        {.title = "Mid B", .due_date = "2025-06-01", .deadline_type = DeadlineType::SalesTax, .profile_id = p1});
    const std::int64_t gone = deadline({.title = "Gone", .due_date = "2025-02-01", .status = DeadlineStatus::Archived});

    auto ids = [&](const DeadlineQuery& q) {
        const Record list = list_deadlines(conn, q);
        std::vector<std::int64_t> out;
        for (const auto& d : list["deadlines"]) out.push_back(d["id"]);
        return out;
    };
    Record all = list_deadlines(conn);
    // The reply carries the page, the total for the whole filter, and the limit and offset
    // actually used. The default limit is 200.
    EXPECT_EQ(keys_of(all), (std::vector<std::string>{"ok", "deadlines", "total", "limit", "offset"}));
    EXPECT_EQ(ids({}), (std::vector<std::int64_t>{early, mid_a, mid_b, late}));
    EXPECT_EQ(all["total"], 4);
    EXPECT_EQ(all["limit"], 200);
    EXPECT_EQ(all["offset"], 0);
    EXPECT_EQ(ids({.include_archived = true}), (std::vector<std::int64_t>{early, gone, mid_a, mid_b, late}));
    // Filters combine with AND: SalesTax alone matches mid_b and late, profile p1 alone matches
    // early and mid_b, and both together leave only mid_b.
    EXPECT_EQ(ids({.deadline_type = DeadlineType::SalesTax}), (std::vector<std::int64_t>{mid_b, late}));
    EXPECT_EQ(ids({.profile_id = p1}), (std::vector<std::int64_t>{early, mid_b}));
    EXPECT_EQ(ids({.deadline_type = DeadlineType::SalesTax, .profile_id = p1}), (std::vector<std::int64_t>{mid_b}));
    EXPECT_EQ(ids({.status = DeadlineStatus::Paid}), (std::vector<std::int64_t>{mid_a}));

    Record page = list_deadlines(conn, {.limit = 2, .offset = 1});
    std::vector<std::int64_t> page_ids;
    for (const auto& d : page["deadlines"]) page_ids.push_back(d["id"]);
    EXPECT_EQ(page_ids, (std::vector<std::int64_t>{mid_a, mid_b}));
    EXPECT_EQ(page["total"], 4) << "total ignores the page";

    struct Clamp {
        std::int64_t limit, offset, served_limit, served_offset;
    };
    // A limit of 0 means the default of 200. Larger limits are capped at 500 and negative ones
    // raised to 1. A negative offset becomes 0, and other offsets are served as given.
    static const Clamp clamps[] = {{0, 0, 200, 0}, {1000, 0, 500, 0}, {500, 0, 500, 0}, {-3, 0, 1, 0},
                                   {1, -5, 1, 0},  {2, 3, 2, 3},      {501, 9, 500, 9}};
    for (const auto& c : clamps) {
        Record r = list_deadlines(conn, {.limit = c.limit, .offset = c.offset});
        EXPECT_EQ(r["limit"], c.served_limit) << c.limit;
        EXPECT_EQ(r["offset"], c.served_offset) << c.offset;
    }
}

TEST_F(Compliance, WritesTakeASnapshotFirst) {
    auto conn = store::get_conn();
    const auto start = snapshot_count();
    const std::int64_t p = create_profile(conn, {})["id"];
    update_profile(conn, p, {.notes = "x"});
    const std::int64_t d = create_deadline(conn, {.title = "T", .due_date = "2025-04-15"})["id"];
    update_deadline(conn, d, {.status = DeadlineStatus::Filed});
    archive_deadline(conn, d);
    // Five writes, five snapshots: each create, update and archive takes one.
    EXPECT_EQ(snapshot_count(), start + 5);
    list_deadlines(conn);
    list_profiles(conn);
    compliance_summary(conn, std::nullopt);
    EXPECT_EQ(snapshot_count(), start + 5) << "reads take none";
}

// ---------------------------------------------------------------- summary

TEST_F(Compliance, SummaryCountsEverythingAndFiltersByTaxYear) {
    seed("TX");
    auto conn = store::get_conn();
    create_profile(conn, {});
    create_profile(conn, {.is_active = false});
    // Archives the first seeded federal row, leaving 10 seeded rows upcoming. The archived row
    // still counts in both the status and the type maps below.
    archive_deadline(conn, number("SELECT MIN(id) FROM compliance_deadlines"));
    create_deadline(conn, {.title = "Local license",
                           .due_date = "2025-08-01",
                           .status = DeadlineStatus::Paid,
                           .deadline_type = DeadlineType::BusinessLicense});
    conn.exec(
        "INSERT INTO tax_checklist_items (tax_year, area, status, title, created_at, updated_at) VALUES "
        "(2024, 'mileage', 'needed', 'a', 'x', 'x'), (2024, 'cogs', 'ready', 'b', 'x', 'x'), "
        "(2024, 'other', 'needed', 'c', 'x', 'x'), (2025, 'other', 'needed', 'd', 'x', 'x')");
    // Each trip's deductible adds its parking and tolls: 328 + (670 + 250) + 1340 + (70 + 100) =
    // 2758 cents, reported as 27.58. The miles sum to 36.007, reported as 36.01.
    conn.exec(
        "INSERT INTO mileage_logs (trip_date, miles, rate_cents, deductible_cents, parking_tolls_cents, "
        "created_at, updated_at) VALUES "
        "('2023-12-31', 5, 65.5, 328, 0, 'x', 'x'), ('2024-01-01', 10.004, 67, 670, 250, 'x', 'x'), "
        "('2024-12-31', 20.003, 67, 1340, 0, 'x', 'x'), ('2025-01-01', 1, 70, 70, 100, 'x', 'x')");
    Record all = compliance_summary(conn, std::nullopt);
    const std::vector<std::string> keys = {"ok",
                                           "tax_year",
                                           "active_profiles",
                                           "deadline_statuses",
                                           "deadline_types",
                                           "checklist_statuses",
                                           "mileage_total_miles",
                                           "mileage_deductible_cents",
                                           "mileage_deductible",
                                           "entity_types",
                                           "deadline_types_available",
                                           "mileage_purposes",
                                           "checklist_areas",
                                           "export_types"};
    EXPECT_EQ(keys_of(all), keys);
    EXPECT_EQ(all["ok"], true);
    EXPECT_TRUE(all["tax_year"].is_null());
    // Only one of the two profiles is active. The type map counts the 10 tax rows (6 federal and 4
    // TX sales, the archived one included), the TX annual report and the added business license.
    EXPECT_EQ(all["active_profiles"], 1);
    EXPECT_EQ(all["deadline_statuses"], (Record{{"archived", 1}, {"paid", 1}, {"upcoming", 10}}));
    EXPECT_EQ(all["deadline_types"], (Record{{"annual_report", 1}, {"business_license", 1}, {"tax", 10}}));
    EXPECT_EQ(all["checklist_statuses"], (Record{{"needed", 3}, {"ready", 1}}));
    EXPECT_DOUBLE_EQ(all["mileage_total_miles"].get<double>(), 36.01);
    EXPECT_EQ(all["mileage_deductible_cents"], 328 + 920 + 1340 + 170);
    EXPECT_EQ(all["mileage_deductible"], 27.58);

    // For 2024, only trips dated in 2024 count: 10.004 + 20.003 = 30.007, reported as 30.01, and
    // 920 + 1340 = 2260 cents. Checklist rows are filtered by tax_year, and deadlines are not
    // filtered at all.
    Record y2024 = compliance_summary(conn, 2024);
    EXPECT_EQ(y2024["tax_year"], 2024);
    EXPECT_EQ(y2024["checklist_statuses"], (Record{{"needed", 2}, {"ready", 1}}));
    EXPECT_DOUBLE_EQ(y2024["mileage_total_miles"].get<double>(), 30.01);
    EXPECT_EQ(y2024["mileage_deductible_cents"], 2260);
    EXPECT_EQ(y2024["mileage_deductible"], 22.6);
    EXPECT_EQ(y2024["deadline_statuses"], all["deadline_statuses"]) << "deadlines are not filtered by year";

    // A year with no data gives an empty status map and zero totals, not nulls.
    Record empty_year = compliance_summary(conn, 1990);
    EXPECT_EQ(empty_year["checklist_statuses"], Record::object());
    EXPECT_EQ(empty_year["mileage_total_miles"], 0.0);
    EXPECT_EQ(empty_year["mileage_deductible_cents"], 0);

    // The choice lists come in a fixed order, so single entries are pinned by index. For example,
    // the last of the 14 export types is other.
    EXPECT_EQ(all["entity_types"][1], (Record{{"entity_type", "single_member_llc"}, {"label", "Single-member LLC"}}));
    EXPECT_EQ(all["entity_types"].size(), 4u);
    EXPECT_EQ(all["entity_types"][3]["label"], "Other / not sure");
    EXPECT_EQ(all["deadline_types_available"].size(), 10u);
    EXPECT_EQ(all["deadline_types_available"][5],
              (Record{{"deadline_type", "annual_report"}, {"label", "LLC / business annual report"}}));
    EXPECT_EQ(all["deadline_types_available"][7], (Record{{"deadline_type", "1099"}, {"label", "1099 reporting"}}));
    EXPECT_EQ(all["mileage_purposes"],
              (Record{"business", "event", "project", "supply_run", "client_meeting", "bank_post_office", "other"}));
    EXPECT_EQ(all["checklist_areas"].size(), 12u);
    EXPECT_EQ(all["checklist_areas"][9], "grants_crowdfunding");
    EXPECT_EQ(all["export_types"].size(), 14u);
    EXPECT_EQ(all["export_types"][10], "1099_vendor_list");
    EXPECT_EQ(all["export_types"][13], "other");
}

}  // namespace
}  // namespace pellix::compliance
