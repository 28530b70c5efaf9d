// The compliance endpoints through the real server: profiles, deadlines and
// the summary, their refusals, and that refused requests change nothing.

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/dates.h"
#include "compliance/catalogue.h"
#include "compliance/compliance.h"
#include "store/db.h"
#include "support/db_checks.h"
#include "support/live_server.h"

namespace pellix::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* NOW = "2025-03-10T09:00:00";

// Runs the live server with the clock pinned to NOW and the catalogue base year pinned to 2025.
// Seeded due dates such as 2025-04-15 and 2026-01-15 depend on that year, so they stay fixed.
class ComplianceHttp : public LiveServer {
protected:
    // The server is started first, then the clock and base year are pinned, so both are in place
    // before any request or seed runs.
    void SetUp() override {
        LiveServer::SetUp();
        base::set_fixed_clock(NOW);
        compliance::_set_catalogue_base_year(2025);
    }
    // Undoes the base-year pin before stopping the server, the reverse of SetUp, so later tests
    // start with no pinned year.
    void TearDown() override {
        compliance::_set_catalogue_base_year(std::nullopt);
        LiveServer::TearDown();
    }

    // Seeds as first-run setup does, on its own connection and transaction.
    int seed(const std::string& state) {
        // Seeds on a fresh connection inside a Write transaction and commits before returning. The
        // count returned is what seed_deadlines_for_state reports, and the tests expect 0 once
        // deadlines already exist.
        auto conn = store::get_conn();
        store::Write tx(conn);
        int n = compliance::seed_deadlines_for_state(conn, state);
        tx.commit();
        return n;
    }

    // Runs a single-value SQL query and returns its first column as a 64-bit integer, for ids and
    // counts the HTTP answers do not expose.
    std::int64_t number(const std::string& sql) {
        auto conn = store::get_conn();
        // Calls ensure_compliance_schema on this connection before querying, as state() does.
        compliance::ensure_compliance_schema(conn);
        return conn.execAndGet(sql).getInt64();
    }

    // Every compliance row and the number of snapshots, as one text.
    std::string state() {
        // Captures every compliance profile and deadline row plus the snapshot count as one text.
        // The refusal test compares this text before and after, so any changed row or extra
        // snapshot shows up as a difference.
        auto conn = store::get_conn();
        compliance::ensure_compliance_schema(conn);
        return testing::rows_text(conn, {"compliance_profiles", "compliance_deadlines"}) +
               "snapshots: " + std::to_string(testing::snapshot_count());
    }

    // Records a non-fatal failure carrying the body when the status is not 200. It then returns an
    // empty object instead of parsing an error body, so the test keeps going and later
    // expectations fail on missing members.
    Record ok_json(const Answer& a, const std::string& what) {
        EXPECT_EQ(a.status, 200) << what << ": " << a.body;
        return a.status == 200 ? a.json() : Record::object();
    }
};

// One request that must be refused: method, target, raw body, expected status and expected error
// text.
struct Refusal {
    const char* method;
    std::string target;
    std::string body;
    int status;
    std::string error;  // "" : only the status is checked
};

// Creates a profile with loosely written values. The expectations show the normalising rules: the
// label becomes a snake_case choice, texts are trimmed, state codes are upper-cased even when
// unknown, "1" becomes true, a date-time is cut to its date, and tax_basis defaults to cash.
TEST_F(ComplianceHttp, ProfilesCreateUpdateAndList) {
    Record p = ok_json(post_json("/api/compliance/profiles", Record{{"entity_type", "Single Member LLC"},
                                                                    {"business_name", " Acme "},
                                                                    {"tax_home_state", "ca"},
                                                                    {"filing_state", " zz "},
                                                                    {"has_ein", "1"},
                                                                    {"fiscal_year_start", "2025-01-01T08:00:00"}}),
                       "create");
    EXPECT_EQ(p["entity_type"], "single_member_llc");
    EXPECT_EQ(p["entity_type_label"], "Single-member LLC");
    EXPECT_EQ(p["business_name"], "Acme");
    EXPECT_EQ(p["tax_home_state"], "CA");
    EXPECT_EQ(p["filing_state"], "ZZ") << "a state code is kept as typed, upper-cased";
    EXPECT_EQ(p["has_ein"], true);
    EXPECT_EQ(p["is_active"], true);
    EXPECT_EQ(p["fiscal_year_start"], "2025-01-01");
    EXPECT_EQ(p["tax_basis"], "cash");
    EXPECT_FALSE(p.contains("ok")) << "the bare record";

    // An empty body still creates a profile, filled entirely with defaults.
    Record empty = ok_json(post("/api/compliance/profiles", ""), "create with an empty body");
    EXPECT_EQ(empty["entity_type"], "sole_proprietor");

    const std::string path = "/api/compliance/profiles/" + std::to_string(p["id"].get<std::int64_t>());
    // An update changes only the members named in the body; business_name and tax_home_state keep
    // their created values.
    Record u = ok_json(post_json(path, Record{{"is_active", false}, {"notes", "Closed"}}), "update");
    EXPECT_EQ(u["is_active"], false);
    EXPECT_EQ(u["notes"], "Closed");
    EXPECT_EQ(u["business_name"], "Acme");
    EXPECT_EQ(u["tax_home_state"], "CA");

    // The list defaults to active profiles only. p was just made inactive, so only the empty-body
    // profile remains.
    Record active = ok_json(get("/api/compliance/profiles"), "list");
    EXPECT_EQ(active["ok"], true);
    ASSERT_EQ(active["profiles"].size(), 1u);
    EXPECT_EQ(active["profiles"][0]["id"], empty["id"]);
    // With active_only=0 both profiles come back, and the inactive one is ordered after the active
    // one.
    Record all = ok_json(get("/api/compliance/profiles?active_only=0"), "list all");
    ASSERT_EQ(all["profiles"].size(), 2u);
    EXPECT_EQ(all["profiles"][1]["id"], p["id"]) << "inactive last";
    // An empty active_only value behaves like the default and lists active profiles only.
    EXPECT_EQ(ok_json(get("/api/compliance/profiles?active_only="), "empty means the default")["profiles"].size(), 1u);
}

TEST_F(ComplianceHttp, DeadlinesCreateUpdateArchiveAndList) {
    const std::int64_t profile = ok_json(post("/api/compliance/profiles", "{}"), "profile")["id"];
    // Both amount_due_cents (1000) and amount_due (50) are sent, and cents wins. amount_due is
    // reported as 1000 / 100 = 10.0, not 50. With nothing paid, the balance equals the amount due.
    Record d = ok_json(post_json("/api/compliance/deadlines", Record{{"title", "County license"},
                                                                     {"due_date", "2025-07-01"},
                                                                     {"deadline_type", "Business License"},
                                                                     {"profile_id", profile},
                                                                     {"amount_due_cents", 1000},
                                                                     {"amount_due", 50},
                                                                     {"frequency", "annual"}}),
                       "create");
    EXPECT_EQ(d["amount_due_cents"], 1000);
    EXPECT_EQ(d["amount_due"], 10.0);
    EXPECT_EQ(d["balance_due_cents"], 1000);
    EXPECT_EQ(d["deadline_type"], "business_license");
    EXPECT_EQ(d["deadline_type_label"], "Business license");
    EXPECT_EQ(d["profile_id"], profile);
    EXPECT_EQ(d["status"], "upcoming");
    EXPECT_TRUE(d["completed_at"].is_null());
    const std::string path = "/api/compliance/deadlines/" + std::to_string(d["id"].get<std::int64_t>());

    // The clock is moved to the due day. Marking the deadline paid stamps completed_at from the
    // clock, and amount_paid "10" becomes 1000 cents, leaving a balance of 1000 - 1000 = 0.
    base::set_fixed_clock("2025-07-01T10:00:00");
    Record paid = ok_json(
        post_json(path, Record{{"status", "paid"}, {"amount_paid", "10"}, {"confirmation_ref", "R1"}}), "mark paid");
    EXPECT_EQ(paid["completed_at"], "2025-07-01T10:00:00");
    EXPECT_EQ(paid["balance_due_cents"], 0);
    EXPECT_EQ(paid["confirmation_ref"], "R1");
    // One day later, setting the status back to upcoming keeps the old completed_at. Only
    // clear_completed_at nulls it, and updated_at takes the new clock value.
    base::set_fixed_clock("2025-07-02T10:00:00");
    Record back = ok_json(post_json(path, Record{{"status", "upcoming"}}), "back to upcoming");
    EXPECT_EQ(back["completed_at"], "2025-07-01T10:00:00");
    Record cleared = ok_json(post_json(path, Record{{"status", "upcoming"}, {"clear_completed_at", true}}), "clear");
    EXPECT_TRUE(cleared["completed_at"].is_null());
    EXPECT_EQ(cleared["updated_at"], "2025-07-02T10:00:00");

    // A seeded row of the catalogue's own type "tax" can be archived.
    EXPECT_EQ(seed("tx"), 0) << "deadlines exist already: nothing is seeded";
    {
        auto conn = store::get_conn();
        conn.exec("DELETE FROM compliance_deadlines");
    }
    ASSERT_EQ(seed("tx"), 11);
    Record listed = ok_json(get("/api/compliance/deadlines"), "list");
    // The default page is limit 200, offset 0. Rows come back ordered by due date, so the federal
    // Q1 estimate on 2025-04-15 is first.
    EXPECT_EQ(listed["total"], 11);
    EXPECT_EQ(listed["limit"], 200);
    EXPECT_EQ(listed["offset"], 0);
    EXPECT_EQ(listed["deadlines"][0]["title"], "Federal Estimated Tax — Q1");
    EXPECT_EQ(listed["deadlines"][0]["due_date"], "2025-04-15");
    const std::int64_t tax_row = listed["deadlines"][0]["id"];
    Record archived = ok_json(post("/api/compliance/deadlines/" + std::to_string(tax_row) + "/archive", ""), "archive");
    // Archiving sets both status archived and is_active false.
    EXPECT_EQ(archived["status"], "archived");
    EXPECT_EQ(archived["is_active"], false);
    EXPECT_EQ(archived["deadline_type"], "tax");
    EXPECT_EQ(archived["deadline_type_label"], "tax");
    // Archived rows drop out of the default list: 11 - 1 = 10. include_archived=1 brings the count
    // back to 11, and status=archived counts just the one row.
    EXPECT_EQ(ok_json(get("/api/compliance/deadlines"), "open")["total"], 10);
    EXPECT_EQ(ok_json(get("/api/compliance/deadlines?include_archived=1"), "with archived")["total"], 11);
    EXPECT_EQ(ok_json(get("/api/compliance/deadlines?status=archived"), "archived only")["total"], 1);

    // With offset 1 the Q1 federal row (04-15) is skipped, so TX Q1 (04-20) comes first. total
    // still counts every match (11), not just the 2 rows on the page.
    Record page = ok_json(get("/api/compliance/deadlines?limit=2&offset=1&include_archived=1"), "page");
    EXPECT_EQ(page["deadlines"].size(), 2u);
    EXPECT_EQ(page["deadlines"][0]["title"], "TX Sales Tax — Q1") << "by due date: 2025-04-20 after 04-15";
    EXPECT_EQ(page["total"], 11);
    // The limit is clamped: 1000 becomes the maximum of 500, 0 falls back to the default of 200,
    // and a negative limit becomes 1. A negative offset is accepted rather than refused.
    EXPECT_EQ(ok_json(get("/api/compliance/deadlines?limit=1000"), "limit 1000")["limit"], 500);
    EXPECT_EQ(ok_json(get("/api/compliance/deadlines?limit=0"), "limit 0")["limit"], 200);
    EXPECT_EQ(ok_json(get("/api/compliance/deadlines?limit=-4&offset=-2"), "negative")["limit"], 1);
    // The type filter accepts a hyphenated spelling, and the seeded rows include exactly one
    // annual report.
    EXPECT_EQ(ok_json(get("/api/compliance/deadlines?deadline_type=annual-report"), "type")["total"], 1);

    const std::int64_t p2 = ok_json(post("/api/compliance/profiles", "{}"), "profile 2")["id"];
    // Uses the second row of the earlier list. Its id is still valid after the first row was
    // archived.
    const std::string q1 =
        "/api/compliance/deadlines/" + std::to_string(listed["deadlines"][1]["id"].get<std::int64_t>());
    // profile_id sent as text is accepted and links the deadline. The profile filter then finds
    // exactly that one row.
    ok_json(post_json(q1, Record{{"profile_id", std::to_string(p2)}}), "link profile");
    Record by_profile = ok_json(get("/api/compliance/deadlines?profile_id=" + std::to_string(p2)), "by profile");
    ASSERT_EQ(by_profile["total"], 1);
    EXPECT_EQ(by_profile["deadlines"][0]["profile_id"], p2);
}

TEST_F(ComplianceHttp, BodiesAreReadAsTheScreensSendThem) {
    // Profiles: choices in any case and spelling, texts trimmed, switches and
    // date-times as the owner's forms send them.
    Record p =
        ok_json(post("/api/compliance/profiles", R"({"entity_type": " Single Member LLC ", "tax_basis": "Accrual",
        "legal_name": "  ", "business_name": " Acme Studio ", "tax_home_state": " ca ", "has_ein": "yes",
        "is_active": "0", "fiscal_year_start": "2025-01-01T00:00:00", "fiscal_year_end": "2025-12-31",
        "accountant_phone": 5551234})"),
                "create profile");
    // Besides the trimming and case rules, a whitespace-only legal_name is stored as null. "yes"
    // reads as true, "0" as false, and the numeric accountant_phone is kept as the text "5551234".
    EXPECT_EQ(p["entity_type"], "single_member_llc");
    EXPECT_EQ(p["tax_basis"], "accrual");
    EXPECT_TRUE(p["legal_name"].is_null());
    EXPECT_EQ(p["business_name"], "Acme Studio");
    EXPECT_EQ(p["tax_home_state"], "CA");
    EXPECT_EQ(p["has_ein"], true);
    EXPECT_EQ(p["is_active"], false);
    EXPECT_EQ(p["fiscal_year_start"], "2025-01-01");
    EXPECT_EQ(p["fiscal_year_end"], "2025-12-31");
    EXPECT_EQ(p["accountant_phone"], "5551234");
    // Hyphens in a choice are read like spaces, and has_ein accepts the number 1.
    EXPECT_EQ(ok_json(post("/api/compliance/profiles", R"({"entity_type": "multi-member-llc", "has_ein": 1})"),
                      "hyphens")["entity_type_label"],
              "Multi-member LLC");

    // An update changes what the body names; an empty or null member clears
    // its field, an empty type takes the default.
    const std::string profile = "/api/compliance/profiles/" + std::to_string(p["id"].get<std::int64_t>());
    // An empty entity_type falls back to sole_proprietor. An empty state and a null
    // fiscal_year_start become null, and "yes" reactivates the profile. Members the body does not
    // name (tax_basis, business_name, fiscal_year_end) are left unchanged.
    Record u = ok_json(post(profile, R"({"entity_type": "", "tax_home_state": "", "fiscal_year_start": null,
        "has_ein": false, "is_active": "yes", "notes": null})"),
                       "update profile");
    EXPECT_EQ(u["entity_type"], "sole_proprietor");
    EXPECT_TRUE(u["tax_home_state"].is_null());
    EXPECT_TRUE(u["fiscal_year_start"].is_null());
    EXPECT_EQ(u["has_ein"], false);
    EXPECT_EQ(u["is_active"], true);
    EXPECT_EQ(u["tax_basis"], "accrual");
    EXPECT_EQ(u["business_name"], "Acme Studio");
    EXPECT_EQ(u["fiscal_year_end"], "2025-12-31");

    // Deadlines: amounts as money (half up) or as cents, ids as text.
    const std::int64_t profile_id = p["id"];
    // Creating with status "Paid" stamps completed_at with the pinned NOW. "12.505" rounds half up
    // to 1251 cents, and amount_paid_cents is accepted as the text "2000".
    Record d = ok_json(post_json("/api/compliance/deadlines", Record{{"title", "  Q2 sales tax  "},
                                                                     {"due_date", "2025-07-31T12:00:00"},
                                                                     {"deadline_type", "Sales Tax"},
                                                                     {"status", "Paid"},
                                                                     {"frequency", "Quarterly"},
                                                                     {"profile_id", std::to_string(profile_id)},
                                                                     {"jurisdiction", " California "},
                                                                     {"agency", ""},
                                                                     {"period_start", "2025-04-01 00:00"},
                                                                     {"amount_due", "12.505"},
                                                                     {"amount_paid_cents", "2000"},
                                                                     {"confirmation_ref", " ABC-1 "}}),
                       "create deadline");
    EXPECT_EQ(d["title"], "Q2 sales tax");
    EXPECT_EQ(d["due_date"], "2025-07-31");
    EXPECT_EQ(d["deadline_type"], "sales_tax");
    EXPECT_EQ(d["status"], "paid");
    EXPECT_EQ(d["completed_at"], NOW);
    EXPECT_EQ(d["frequency"], "quarterly");
    EXPECT_EQ(d["profile_id"], profile_id);
    EXPECT_EQ(d["jurisdiction"], "California");
    EXPECT_TRUE(d["agency"].is_null());
    EXPECT_EQ(d["period_start"], "2025-04-01");
    EXPECT_EQ(d["amount_due_cents"], 1251) << "half up";
    EXPECT_EQ(d["amount_paid_cents"], 2000);
    EXPECT_EQ(d["confirmation_ref"], "ABC-1");
    EXPECT_EQ(d["is_active"], true);
    // An empty profile_id means no profile, "false" means inactive, and 120.5 becomes 12050 cents.
    // Type and frequency default to other and once.
    Record plain = ok_json(post("/api/compliance/deadlines", R"({"title": "T", "due_date": "2025-05-01",
        "profile_id": "", "is_active": "false", "amount_paid": 120.5})"),
                           "create plain");
    EXPECT_TRUE(plain["profile_id"].is_null());
    EXPECT_EQ(plain["is_active"], false);
    EXPECT_EQ(plain["amount_paid_cents"], 12050);
    EXPECT_EQ(plain["deadline_type"], "other");
    EXPECT_EQ(plain["frequency"], "once");

    const std::string deadline = "/api/compliance/deadlines/" + std::to_string(d["id"].get<std::int64_t>());
    // One update body, the reply member it affects, and that member's expected value. The steps
    // all hit the same deadline in order, so each one sees what the earlier steps left behind.
    struct Step {
        const char* body;
        const char* member;
        Record expected;
    };
    // Worked through: due becomes 30000 cents, then a payment of 12050 leaves 30000 - 12050 =
    // 17950. Repeating the same payment leaves the balance at 17950 because amount_paid is set,
    // not added. clear_completed_at "0" keeps NOW and "1" clears it. The final step checks that
    // the title trimmed in the previous step survives an unrelated update.
    const Step steps[] = {
        {R"({"amount_due": "300"})", "amount_due_cents", 30000},
        {R"({"amount_paid": 120.5})", "amount_due_cents", 30000},
        {R"({"amount_paid": 120.5})", "balance_due_cents", 17950},
        {R"({"status": "Upcoming", "clear_completed_at": "0"})", "completed_at", NOW},
        {R"({"clear_completed_at": "1"})", "completed_at", nullptr},
        {R"({"profile_id": ""})", "profile_id", nullptr},
        {R"({"agency": "  ", "notes": "n"})", "agency", nullptr},
        {R"({"deadline_type": "annual-report"})", "deadline_type", "annual_report"},
        {R"({"deadline_type": null})", "deadline_type", "other"},
        {R"({"frequency": "AS NEEDED"})", "frequency", "as_needed"},
        {R"({"is_active": "no"})", "is_active", false},
        {R"({"due_date": "2025-08-01T00:00:00", "title": " Renamed "})", "due_date", "2025-08-01"},
        {R"({"notes": "kept"})", "title", "Renamed"},
    };
    // Each step's body doubles as the label on its failure message.
    for (const auto& step : steps) {
        Record after = ok_json(post(deadline, step.body), step.body);
        EXPECT_EQ(after[step.member], step.expected) << step.body;
    }
}

TEST_F(ComplianceHttp, SeedingUnknownStateCodesAddsOnlyFederalRows) {
    // An unrecognised code, even with surrounding spaces, seeds only the 6 federal IRS rows, each
    // annual and active.
    EXPECT_EQ(seed(" pr "), 6);
    Record listed = ok_json(get("/api/compliance/deadlines"), "list");
    EXPECT_EQ(listed["total"], 6);
    for (const auto& d : listed["deadlines"]) {
        EXPECT_EQ(d["jurisdiction"], "Federal");
        EXPECT_EQ(d["agency"], "IRS");
        EXPECT_EQ(d["frequency"], "annual");
        EXPECT_EQ(d["is_active"], true);
    }
    // The fourth row by due date falls in January of the year after the pinned 2025.
    EXPECT_EQ(listed["deadlines"][3]["due_date"], "2026-01-15");
    // A second seed adds nothing because deadlines now exist, whatever state is given.
    EXPECT_EQ(seed("WA"), 0) << "seeding happens once per database";
}

TEST_F(ComplianceHttp, SummaryCountsAndVocabularies) {
    seed("CA");
    ok_json(post("/api/compliance/profiles", "{}"), "profile");
    {
        // Inserts mileage and checklist rows directly, one in each of 2024 and 2025, to check the
        // yearly filters. The deductible total adds tolls to the mileage amount: 6700 + 300 + 700
        // + 0 = 7700 cents, reported as 77.0.
        auto conn = store::get_conn();
        conn.exec(
            "INSERT INTO mileage_logs (trip_date, miles, rate_cents, deductible_cents, parking_tolls_cents, "
            "created_at, updated_at) VALUES ('2024-05-02', 100, 67, 6700, 300, 'x', 'x'), "
            "('2025-01-02', 10, 70, 700, 0, 'x', 'x')");
        conn.exec(
            "INSERT INTO tax_checklist_items (tax_year, status, title, created_at, updated_at) VALUES "
            "(2024, 'ready', 'a', 'x', 'x'), (2025, 'needed', 'b', 'x', 'x')");
    }
    Record all = ok_json(get("/api/compliance/summary"), "summary");
    EXPECT_EQ(all["ok"], true);
    EXPECT_TRUE(all["tax_year"].is_null());
    EXPECT_EQ(all["active_profiles"], 1);
    EXPECT_EQ(all["deadline_statuses"], (Record{{"upcoming", 13}}));
    EXPECT_EQ(all["deadline_types"], (Record{{"annual_report", 1}, {"tax", 12}}));
    EXPECT_EQ(all["checklist_statuses"], (Record{{"needed", 1}, {"ready", 1}}));
    EXPECT_EQ(all["mileage_total_miles"], 110.0);
    EXPECT_EQ(all["mileage_deductible_cents"], 7700);
    EXPECT_EQ(all["mileage_deductible"], 77.0);
    EXPECT_EQ(all["entity_types"][0], (Record{{"entity_type", "sole_proprietor"}, {"label", "Sole proprietor"}}));
    EXPECT_EQ(all["deadline_types_available"][9], (Record{{"deadline_type", "other"}, {"label", "Other"}}));
    EXPECT_EQ(all["mileage_purposes"][0], "business");
    EXPECT_EQ(all["checklist_areas"][0], "schedule_c");
    EXPECT_EQ(all["export_types"][0], "profit_loss");

    // With tax_year=2024, checklist and mileage figures cover only that year: 6700 + 300 = 7000
    // cents over 100 miles.
    Record y2024 = ok_json(get("/api/compliance/summary?tax_year=2024"), "summary 2024");
    EXPECT_EQ(y2024["tax_year"], 2024);
    EXPECT_EQ(y2024["checklist_statuses"], (Record{{"ready", 1}}));
    EXPECT_EQ(y2024["mileage_deductible_cents"], 7000);
    EXPECT_EQ(y2024["mileage_total_miles"], 100.0);
}

TEST_F(ComplianceHttp, RefusedRequestsAnswer400AndChangeNothing) {
    seed("TX");
    const std::int64_t profile =
        ok_json(post_json("/api/compliance/profiles", Record{{"business_name", "Acme"}}), "profile")["id"];
    // The smallest seeded deadline id gives a real row to aim updates at.
    const std::int64_t deadline = number("SELECT MIN(id) FROM compliance_deadlines");
    const std::string profile_path = "/api/compliance/profiles/" + std::to_string(profile);
    const std::string deadline_path = "/api/compliance/deadlines/" + std::to_string(deadline);
    // Snapshot of rows and snapshot count, compared at the end to prove nothing changed.
    const std::string before = state();

    // The choice list in the error text leaves out the catalogue's own "tax" type, so a request
    // naming "tax" is refused.
    const std::string types =
        "deadline_type must be one of: federal_income_tax, state_income_tax, estimated_tax, sales_tax, payroll_tax, "
        "annual_report, business_license, 1099, local_tax, other";
    const std::string statuses =
        "status must be one of: upcoming, in_progress, filed, paid, completed, missed, waived, archived";
    // Refusals, in order of where they arise. When two fields are bad, the expected error names
    // the field checked first: entity_type before fiscal_year_start, tax_basis before
    // fiscal_year_end. Unknown or malformed ids answer 400; only unrouted methods and paths answer
    // 404. An empty error means just that some error member exists, as for broken JSON.
    const Refusal cases[] = {
        // summary and lists
        {"GET", "/api/compliance/summary?tax_year=abc", "", 400, "tax_year must be a whole number."},
        {"GET", "/api/compliance/deadlines?limit=ten", "", 400, "limit must be a whole number."},
        {"GET", "/api/compliance/deadlines?offset=1.5", "", 400, "offset must be a whole number."},
        {"GET", "/api/compliance/deadlines?profile_id=x", "", 400, "profile_id must be a whole number."},
        {"GET", "/api/compliance/deadlines?deadline_type=tax", "", 400, types},
        {"GET", "/api/compliance/deadlines?status=late", "", 400, statuses},
        // profiles
        {"POST", "/api/compliance/profiles", R"({"entity_type": "corporation"})", 400,
         "entity_type must be one of: sole_proprietor, single_member_llc, multi_member_llc, other"},
        {"POST", "/api/compliance/profiles", R"({"tax_basis": "hybrid"})", 400,
         "tax_basis must be one of: cash, accrual, unknown"},
        {"POST", "/api/compliance/profiles", R"({"fiscal_year_end": "31.12.2025"})", 400,
         "fiscal_year_end must be a date (YYYY-MM-DD)."},
        {"POST", "/api/compliance/profiles", R"({"entity_type": "x", "fiscal_year_start": "bad"})", 400,
         "entity_type must be one of: sole_proprietor, single_member_llc, multi_member_llc, other"},
        {"POST", "/api/compliance/profiles", R"({"business_name": )", 400, ""},
        {"POST", "/api/compliance/profiles", R"(["business_name"])", 400, "Invalid JSON"},
        {"POST", profile_path, R"({"entity_type": "llc"})", 400,
         "entity_type must be one of: sole_proprietor, single_member_llc, multi_member_llc, other"},
        {"POST", profile_path, R"({"fiscal_year_start": "2025-02-29"})", 400,
         "fiscal_year_start must be a date (YYYY-MM-DD)."},
        {"POST", profile_path, R"({"tax_basis": "hybrid"})", 400, "tax_basis must be one of: cash, accrual, unknown"},
        {"POST", profile_path, R"({"fiscal_year_end": "bad", "tax_basis": "x"})", 400,
         "tax_basis must be one of: cash, accrual, unknown"},
        {"POST", "/api/compliance/profiles/999", R"({"notes": "x"})", 400, "Compliance profile 999 not found."},
        {"POST", "/api/compliance/profiles/abc", R"({"notes": "x"})", 400, "Invalid id in path: 'abc'"},
        // deadlines
        {"POST", "/api/compliance/deadlines", R"({"due_date": "2025-04-15"})", 400, "Deadline title is required."},
        {"POST", "/api/compliance/deadlines", "", 400, "Deadline title is required."},
        {"POST", "/api/compliance/deadlines", R"({"title": "T"})", 400, "Deadline due_date is required."},
        {"POST", "/api/compliance/deadlines", R"({"title": "T", "due_date": "April 15"})", 400,
         "due_date must be a date (YYYY-MM-DD)."},
        {"POST", "/api/compliance/deadlines", R"({"title": "T", "due_date": "2025-04-31"})", 400,
         "due_date must be a date (YYYY-MM-DD)."},
        {"POST", "/api/compliance/deadlines", R"({"title": "T", "due_date": "2025-04-15", "period_end": "x"})", 400,
         "period_end must be a date (YYYY-MM-DD)."},
        {"POST", "/api/compliance/deadlines", R"({"title": "T", "due_date": "2025-04-15", "frequency": "weekly"})", 400,
         "frequency must be one of: once, monthly, quarterly, annual, as_needed"},
        {"POST", "/api/compliance/deadlines", R"({"title": "T", "due_date": "2025-04-15", "deadline_type": "tax"})",
         400, types},
        {"POST", "/api/compliance/deadlines", R"({"title": "T", "due_date": "2025-04-15", "amount_due": -1})", 400,
         "amount_due cannot be negative."},
        {"POST", "/api/compliance/deadlines", R"({"title": "T", "due_date": "2025-04-15", "amount_paid": "-0.5"})", 400,
         "amount_paid cannot be negative."},
        {"POST", "/api/compliance/deadlines", R"({"title": "T", "due_date": "2025-04-15", "amount_due": "lots"})", 400,
         "'lots' is not a valid amount."},
        {"POST", "/api/compliance/deadlines", R"({"title": "T", "due_date": "2025-04-15", "amount_due_cents": "1.5"})",
         400, "amount_due_cents must be a whole number."},
        {"POST", "/api/compliance/deadlines", R"({"title": "T", "due_date": "2025-04-15", "amount_paid_cents": "-5"})",
         400, "amount_paid cannot be negative."},
        {"POST", "/api/compliance/deadlines", R"({"title": "T", "due_date": "2025-04-15", "status": "done"})", 400,
         statuses},
        {"POST", "/api/compliance/deadlines", R"({"title": "T", "due_date": "2025-04-15", "profile_id": 4242})", 400,
         "Compliance profile 4242 not found."},
        {"POST", "/api/compliance/deadlines", R"({"title": "T", "due_date": "2025-04-15", "profile_id": "one"})", 400,
         "profile_id must be a whole number."},
        {"POST", deadline_path, R"({"title": ""})", 400, "Deadline title is required."},
        {"POST", deadline_path, R"({"due_date": ""})", 400, "Deadline due_date is required."},
        {"POST", deadline_path, R"({"due_date": "2025-00-10"})", 400, "due_date must be a date (YYYY-MM-DD)."},
        {"POST", deadline_path, R"({"status": "done"})", 400, statuses},
        {"POST", deadline_path, R"({"deadline_type": "tax"})", 400, types},
        {"POST", deadline_path, R"({"frequency": "weekly"})", 400,
         "frequency must be one of: once, monthly, quarterly, annual, as_needed"},
        {"POST", deadline_path, R"({"amount_due": "-0.01"})", 400, "amount_due cannot be negative."},
        {"POST", deadline_path, R"({"amount_due_cents": "1.5"})", 400, "amount_due_cents must be a whole number."},
        {"POST", deadline_path, R"({"amount_paid": "ten"})", 400, "'ten' is not a valid amount."},
        {"POST", deadline_path, R"({"profile_id": "abc"})", 400, "profile_id must be a whole number."},
        {"POST", deadline_path, R"({"profile_id": 4242})", 400, "Compliance profile 4242 not found."},
        {"POST", deadline_path, R"({"amount_paid_cents": -1})", 400, "amount_paid cannot be negative."},
        {"POST", deadline_path, "not json", 400, ""},
        {"POST", "/api/compliance/deadlines/31337", R"({"notes": "x"})", 400, "Compliance deadline 31337 not found."},
        {"POST", "/api/compliance/deadlines/31337/archive", "", 400, "Compliance deadline 31337 not found."},
        {"POST", "/api/compliance/deadlines/x/archive", "", 400, "Invalid id in path: 'x'"},
        {"POST", "/api/compliance/deadlines/1.5", "{}", 400, "Invalid id in path: '1.5'"},
        // methods and paths without a route
        {"GET", deadline_path, "", 404, "Not found"},
        {"GET", "/api/compliance/deadlines/1/archive", "", 404, "Not found"},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.method) + " " + c.target + " " + c.body;
        // Only GET and POST are sent; every case that is not GET is posted with its body.
        Answer a = std::string(c.method) == "GET" ? get(c.target) : post(c.target, c.body);
        EXPECT_EQ(a.status, c.status) << what << " -> " << a.body;
        // The body is parsed with exceptions off (the false argument). A body that is not JSON
        // then fails the object check below instead of throwing.
        Record body = Record::parse(a.body, nullptr, false);
        // ASSERT stops the test at the first answer that is not a JSON object, since indexing its
        // error member would mean nothing.
        ASSERT_TRUE(body.is_object()) << what << " -> " << a.body;
        if (!c.error.empty()) {
            EXPECT_EQ(body["error"], c.error) << what;
        } else {
            EXPECT_TRUE(body.contains("error")) << what;
        }
    }
    EXPECT_EQ(state(), before) << "refused requests leave rows and snapshots as they were";
}

}  // namespace
}  // namespace pellix::testing
