/*
 * Tests the mileage rules: the standard rate for a date, the exact reading of mileage numbers, how
 * a trip is created, how bad trips are refused, how trips are listed, and how the compliance
 * summary adds them up. The Mileage fixture starts from an initialized database and pins the clock
 * to NOW, so a missing date means 2025-03-10. Each helper opens its own connection through
 * store::get_conn. state() renders the trip and ledger tables plus the snapshot count as one text,
 * so a test can check that a failed call wrote nothing. The rate tests use plain TEST, so each one
 * pins and then clears the clock itself.
 */
#include "compliance/mileage.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/dates.h"
#include "base/errors.h"
#include "compliance/compliance.h"
#include "store/db.h"
#include "support/db_checks.h"
#include "support/temp_data.h"

namespace pellix::compliance {
namespace {

using testing::keys_of;
using testing::rows_text;
using testing::snapshot_count;
using testing::validation_error_of;

// The pinned clock value. An empty or unreadable date falls back to this year's rate (700 tenths),
// and a new record's created_at must equal this text.
constexpr const char* NOW = "2025-03-10T09:00:00";

// Reads a value the same way a trip's miles are read and unwraps the result. It is only used with
// values these tests expect to be readable.
Number num(const Record& value) { return *number_member(value, "miles"); }

// A trip of `miles` on `date` with nothing else set.
TripFields trip(const Record& miles, const std::string& date) { return {.trip_date = date, .miles = num(miles)}; }

// Fixture for tests that write trips. It needs the initialized schema and the fixed clock.
class Mileage : public pellix::testing::InitializedDb {
protected:
    // The base setup runs first, then the clock is pinned for every test in the fixture.
    void SetUp() override {
        InitializedDb::SetUp();
        base::set_fixed_clock(NOW);
    }

    // Runs a query that yields a single value and reads it as a 64-bit integer.
    static std::int64_t number(const std::string& sql) {
        auto conn = store::get_conn();
        return conn.execAndGet(sql).getInt64();
    }

    // Creates a trip through the public entry point on a fresh connection and returns the record
    // it answers with.
    static Record create(const TripFields& fields) {
        auto conn = store::get_conn();
        return create_mileage_log(conn, fields);
    }

    // Lists trips on a fresh connection with the given filters and paging.
    static Record list(const MileageQuery& query) {
        auto conn = store::get_conn();
        return list_mileage_logs(conn, query);
    }

    // The trips and the ledger as one text, with the number of snapshots.
    static std::string state() {
        // Covers the mileage_logs, transactions and postings tables, so a refused create must
        // leave the trip rows and the ledger rows the same.
        auto conn = store::get_conn();
        return rows_text(conn, {"mileage_logs", "transactions", "postings"}) +
               "snapshots: " + std::to_string(snapshot_count());
    }
};

// ---------------------------------------------------------------- rates

TEST(MileageRate, TheTableByDateWithTheSecondHalfOf2022AndBothEnds) {
    // This test does not use the fixture, so it pins the clock itself to make "today" mean 2025.
    base::set_fixed_clock(NOW);
    // A dated case and its expected rate in tenths of a cent per mile; for example, 585 is 58.5
    // cents.
    struct Case {
        const char* date;
        std::int64_t tenths;
    };
    // The cases sit on both sides of each change, including the mid-2022 step from 585 to 625.
    // Dates before the first entry take the first rate, and dates after the last entry take the
    // last rate. A date that is empty, unreadable or has no year falls back to today's rate.
    static const Case cases[] = {
        {"2019-03-01", 560},  // before the table: its first rate
        {"2021-12-31", 560},
        {"2022-01-01", 585},
        {"2022-06-30", 585},
        {"2022-07-01", 625},
        {"2022-12-31", 625},
        {"2023-01-01", 655},
        {"2024-05-02", 670},
        {"2025-11-30", 700},
        {"2026-02-01", 725},
        {"2030-01-01", 725},  // after the table: its last rate
        {"2024-5", 670},      // year and month are read from the hyphenated parts
        {"2022-08-15T10:00:00", 625},
        {"", 700},         // today (2025)
        {"someday", 700},  // unreadable: today
        {"-07-01", 700},
    };
    // The date is streamed into each check so a failure names its case.
    for (const auto& c : cases) EXPECT_EQ(standard_mileage_rate_tenths(c.date), c.tenths) << c.date;
    // Clears the fixed clock so later tests do not inherit it.
    base::set_fixed_clock(std::nullopt);
}

TEST(MileageRate, TheRateAnswerKeepsTheHalfCentAndRefusesADateThatIsNotOne) {
    base::set_fixed_clock(NOW);
    Record june = standard_mileage_rate_cents(std::string("2022-06-30"));
    EXPECT_EQ(keys_of(june), (std::vector<std::string>{"ok", "date", "rate_cents", "rate"}));
    EXPECT_EQ(june["ok"], true);
    EXPECT_EQ(june["date"], "2022-06-30");
    EXPECT_EQ(june["rate_cents"], 58.5);
    EXPECT_EQ(june["rate"], 0.585);
    Record july = standard_mileage_rate_cents(std::string("2022-07-01"));
    EXPECT_EQ(july["rate_cents"], 62.5);
    EXPECT_EQ(july["rate"], 0.625);
    // With no date, the answer echoes a null date and uses today's 2025 rate.
    Record today = standard_mileage_rate_cents(std::nullopt);
    EXPECT_TRUE(today["date"].is_null());
    EXPECT_EQ(today["rate_cents"], 70.0);
    EXPECT_EQ(today["rate"], 0.7);
    // February 30, month 13 and plain text all raise the same validation message.
    for (const char* bad : {"2024-02-30", "someday", "2024-13-01"})
        EXPECT_EQ(validation_error_of([&] { standard_mileage_rate_cents(std::string(bad)); }),
                  "date must be a date (YYYY-MM-DD).")
            << bad;
    base::set_fixed_clock(std::nullopt);
}

// number_member returns nothing for null or blank input. A decimal string keeps its exact digits
// and exponent, so "1.15" is 115 times ten to the minus two, with a double beside it. Text with
// units, booleans, objects, arrays, an overflowing "1e999" and "nan" are refused with a message
// that names the member.
TEST(MileageNumbers, ReadExactlyOrRefused) {
    EXPECT_FALSE(number_member(Record(nullptr), "miles"));
    EXPECT_FALSE(number_member(Record("  "), "miles"));
    Number n = num(Record("1.15"));
    EXPECT_EQ(n.exact.digits, "115");
    EXPECT_EQ(n.exact.exponent, -2);
    EXPECT_DOUBLE_EQ(n.value, 1.15);
    EXPECT_DOUBLE_EQ(num(Record(12.5)).value, 12.5);
    EXPECT_TRUE(num(Record(-3)).exact.negative);
    for (const Record& bad : {Record("abc"), Record("12 miles"), Record(true), Record::object(), Record("1e999"),
                              Record("nan"), Record::array()})
        EXPECT_EQ(validation_error_of([&] { number_member(bad, "odometer_end"); }), "odometer_end must be a number.")
            << bad.dump();
}

// ---------------------------------------------------------------- trips

TEST_F(Mileage, DeductibleIsMilesTimesTheRateExactlyWithAHalfCentToTheEvenCent) {
    // rate_cents is the whole-cent rate the record answers with. stored_rate is the rate_cents
    // column, which keeps the half cent, such as 62.5.
    struct Case {
        const char* what;
        TripFields fields;
        std::int64_t rate_cents;  // as answered: the whole-cent part
        double stored_rate;
        std::int64_t deductible_cents;
    };
    // Takes a copy of the trip, applies one change and returns it.
    auto with = [](TripFields t, const std::function<void(TripFields&)>& change) {
        change(t);
        return t;
    };
    // Traces: 3 × 62.5 = 187.5 rounds to the even 188; 1 × 62.5 = 62.5 rounds to 62; 2.25 × 10 =
    // 22.5 rounds to 22; 0.0001 × 67 = 0.0067 rounds to 0. A rate of 0 means the standard rate,
    // and a deductible that is sent replaces the computed one.
    const std::vector<Case> cases = {
        {"standard 2024", trip(100, "2024-05-02"), 67, 67, 6700},
        {"second half of 2022", trip(10, "2022-08-15"), 62, 62.5, 625},
        {"62.5 x 1: half to even", trip(1, "2022-08-15"), 62, 62.5, 62},
        {"62.5 x 3: half to even", trip(3, "2022-08-15"), 62, 62.5, 188},
        {"before the table", trip(10, "2019-03-01"), 56, 56, 560},
        {"after the table", trip(10, "2030-01-01"), 72, 72.5, 725},
        {"rate as money", with(trip(10, "2024-05-02"), [](auto& t) { t.rate_cents = 60; }), 60, 60, 600},
        {"rate 0 is the standard", with(trip(10, "2024-05-02"), [](auto& t) { t.rate_cents = 0; }), 67, 67, 670},
        // 1.15 is 1.1499999... as a double: only the decimal gives 11.5 -> 12.
        {"1.15 x 10 exactly", with(trip("1.15", "2024-05-02"), [](auto& t) { t.rate_cents = 10; }), 10, 10, 12},
        {"1.15 as a JSON number", with(trip(1.15, "2024-05-02"), [](auto& t) { t.rate_cents = 10; }), 10, 10, 12},
        {"2.25 x 10: half to even", with(trip(2.25, "2024-05-02"), [](auto& t) { t.rate_cents = 10; }), 10, 10, 22},
        {"0.0001 miles", trip("0.0001", "2024-05-02"), 67, 67, 0},
        {"deductible sent", with(trip(500, "2024-05-02"), [](auto& t) { t.deductible_cents = 1234; }), 67, 67, 1234},
    };
    // The returned record shows only whole cents, so each trip's stored rate is read straight from
    // mileage_logs by its id.
    for (const auto& c : cases) {
        Record r = create(c.fields);
        EXPECT_EQ(r["rate_cents"], c.rate_cents) << c.what;
        EXPECT_EQ(r["deductible_cents"], c.deductible_cents) << c.what;
        auto conn = store::get_conn();
        SQLite::Statement q(conn, "SELECT rate_cents FROM mileage_logs WHERE id = ?");
        q.bind(1, r["id"].get<std::int64_t>());
        q.executeStep();
        EXPECT_EQ(q.getColumn(0).getDouble(), c.stored_rate) << c.what;
    }
}

// A full trip record trims text, turns blank strings into null, cuts a date-time down to its date,
// and normalizes " Supply-Run " to supply_run. The total deductible is the deductible plus parking
// and tolls: 625 + 350 = 975 cents. The test also checks that a trip adds no ledger rows and takes
// exactly one snapshot.
TEST_F(Mileage, TheRecordHasEveryColumnWithMoneyFormsAndWritesNothingToTheLedger) {
    // Captures the ledger text before any trip is created, for the comparison at the end.
    const std::string ledger_before = [] {
        auto conn = store::get_conn();
        return rows_text(conn, {"transactions", "postings"});
    }();
    const auto snapshots = snapshot_count();
    Record r = create({.trip_date = "2022-08-15T08:30:00",
                       .purpose = " Supply-Run ",
                       .project_id = 4,
                       .event_id = std::nullopt,
                       .start_location = "  Studio ",
                       .end_location = "",
                       .business_purpose = "Clay and glaze",
                       .miles = num("10"),
                       .parking_tolls_cents = 350,
                       .odometer_start = num("12000.5"),
                       .notes = "  "});
    EXPECT_EQ(keys_of(r), (std::vector<std::string>{"id",
                                                    "trip_date",
                                                    "purpose",
                                                    "project_id",
                                                    "event_id",
                                                    "start_location",
                                                    "end_location",
                                                    "business_purpose",
                                                    "miles",
                                                    "rate_cents",
                                                    "rate",
                                                    "deductible_cents",
                                                    "deductible",
                                                    "parking_tolls_cents",
                                                    "parking_tolls",
                                                    "odometer_start",
                                                    "odometer_end",
                                                    "notes",
                                                    "created_at",
                                                    "updated_at",
                                                    "total_deductible_cents",
                                                    "total_deductible"}));
    EXPECT_EQ(r["trip_date"], "2022-08-15");
    EXPECT_EQ(r["purpose"], "supply_run");
    EXPECT_EQ(r["project_id"], 4);
    EXPECT_TRUE(r["event_id"].is_null());
    EXPECT_EQ(r["start_location"], "Studio");
    EXPECT_TRUE(r["end_location"].is_null());
    EXPECT_TRUE(r["notes"].is_null());
    EXPECT_EQ(r["miles"], 10.0);
    // The answered rate drops the half cent (62, 0.62), but the deductible uses 62.5: 10 × 62.5 =
    // 625.
    EXPECT_EQ(r["rate_cents"], 62);
    EXPECT_EQ(r["rate"], 0.62);
    EXPECT_EQ(r["deductible_cents"], 625);
    EXPECT_EQ(r["deductible"], 6.25);
    EXPECT_EQ(r["parking_tolls_cents"], 350);
    EXPECT_EQ(r["parking_tolls"], 3.5);
    EXPECT_EQ(r["total_deductible_cents"], 975);
    EXPECT_EQ(r["total_deductible"], 9.75);
    EXPECT_EQ(r["odometer_start"], 12000.5);
    EXPECT_TRUE(r["odometer_end"].is_null());
    EXPECT_EQ(r["created_at"], NOW);

    // With only miles set, the date becomes today, the purpose becomes business, and the
    // deductible is 2 × 70 = 140.
    Record undated = create({.miles = num(2)});
    EXPECT_EQ(undated["trip_date"], "2025-03-10") << "an empty date is today";
    EXPECT_EQ(undated["purpose"], "business");
    EXPECT_EQ(undated["deductible_cents"], 140);

    EXPECT_EQ(snapshot_count(), snapshots + 2) << "one snapshot per trip";
    auto conn = store::get_conn();
    EXPECT_EQ(rows_text(conn, {"transactions", "postings"}), ledger_before) << "a trip is no ledger entry";
}

TEST_F(Mileage, RefusedTripsWriteNothingAndTakeNoSnapshot) {
    // An existing trip is saved first, so the before-and-after comparison also covers rows that
    // are already there.
    create(trip(5, "2024-01-02"));
    const std::string before = state();
    auto with = [](const std::function<void(TripFields&)>& change) {
        TripFields t = trip(10, "2024-05-02");
        change(t);
        return t;
    };
    struct Case {
        TripFields fields;
        const char* message;
    };
    // Each case changes one field of a valid 10-mile trip. Missing miles, zero miles, "0.000" and
    // an underflowing "1e-400" all get the greater-than-zero message, while negative miles get
    // their own message. 1e17 miles × 67 cents is too large for the deductible, and a rate near
    // the int64 limit is refused.
    const std::vector<Case> cases = {
        {with([](auto& t) { t.miles.reset(); }), "Mileage log miles must be greater than zero."},
        {with([](auto& t) { t.miles = num(0); }), "Mileage log miles must be greater than zero."},
        {with([](auto& t) { t.miles = num("0.000"); }), "Mileage log miles must be greater than zero."},
        {with([](auto& t) { t.miles = num("1e-400"); }), "Mileage log miles must be greater than zero."},
        {with([](auto& t) { t.miles = num(-3); }), "miles cannot be negative."},
        {with([](auto& t) { t.odometer_start = num(-1); }), "odometer_start cannot be negative."},
        {with([](auto& t) { t.odometer_end = num("-0.5"); }), "odometer_end cannot be negative."},
        {with([](auto& t) { t.rate_cents = -1; }), "rate cannot be negative."},
        {with([](auto& t) { t.parking_tolls_cents = -1; }), "parking_tolls cannot be negative."},
        {with([](auto& t) { t.deductible_cents = -1; }), "deductible cannot be negative."},
        {with([](auto& t) { t.purpose = "joyride"; }),
         "purpose must be one of: business, event, project, supply_run, client_meeting, bank_post_office, other"},
        {with([](auto& t) { t.trip_date = "2024-02-30"; }), "trip_date must be a date (YYYY-MM-DD)."},
        {with([](auto& t) { t.trip_date = "last tuesday"; }), "trip_date must be a date (YYYY-MM-DD)."},
        {with([](auto& t) { t.miles = num("1e17"); }), "Mileage log deductible is too large."},
        {with([](auto& t) { t.rate_cents = 9'000'000'000'000'000'000; }), "rate is too large."},
    };
    // Every case runs first, then the state is compared once against the snapshot taken before.
    for (const auto& c : cases) EXPECT_EQ(validation_error_of([&] { create(c.fields); }), c.message);
    EXPECT_EQ(state(), before);
}

// ---------------------------------------------------------------- listing

TEST_F(Mileage, ListingFiltersPagesAndTotalsTheVisibleTrips) {
    // Creates a dated trip with the given project, event and parking, and returns its id.
    auto dated = [](const char* date, const Record& miles, std::optional<std::int64_t> project,
                    std::optional<std::int64_t> event, std::int64_t parking) {
        TripFields t = trip(miles, date);
        t.project_id = project;
        t.event_id = event;
        t.parking_tolls_cents = parking;
        return create(t)["id"].get<std::int64_t>();
    };
    // The trailing numbers are each trip's deductible in cents, with parking added after a plus.
    // 5.004 × 67 = 335.268 rounds to 335, and 1.25 × 67 = 83.75 rounds to 84.
    const auto a = dated("2024-01-01", 10, 1, std::nullopt, 0);                 // 670
    const auto b = dated("2024-03-15", 5.004, 1, 7, 100);                       // 335 + 100
    const auto c = dated("2024-03-15", 20, std::nullopt, 7, 0);                 // 1340
    const auto d = dated("2024-12-31", 1.25, std::nullopt, std::nullopt, 250);  // 84 + 250
    const auto e = dated("2025-01-01", 3, 2, std::nullopt, 0);                  // 210

    auto ids = [](const Record& r) {
        std::vector<std::int64_t> out;
        for (const auto& t : r["mileage_logs"]) out.push_back(t["id"].get<std::int64_t>());
        return out;
    };
    // With no filters, the default limit is 200. Order is newest date first, so c, created after b
    // on the same day, comes first. The miles add up to 39.254, and the check expects 39.25.
    Record all = list({});
    EXPECT_EQ(keys_of(all),
              (std::vector<std::string>{"ok", "mileage_logs", "total", "limit", "offset", "visible_total_miles",
                                        "visible_total_deductible_cents", "visible_total_deductible"}));
    EXPECT_EQ(ids(all), (std::vector<std::int64_t>{e, d, c, b, a})) << "newest date first, then newest id";
    EXPECT_EQ(all["total"], 5);
    EXPECT_EQ(all["limit"], 200);
    EXPECT_EQ(all["visible_total_miles"], 39.25);
    // With parking included: 670 + 435 + 1340 + 334 + 210 = 2989 cents, which is 29.89 dollars.
    EXPECT_EQ(all["visible_total_deductible_cents"], 670 + 435 + 1340 + 334 + 210);
    EXPECT_EQ(all["visible_total_deductible"], 29.89);

    // A date_to carrying a time still includes the whole of 2024-12-31, and date_from includes its
    // own day.
    Record year = list({.date_from = "2024-03-15", .date_to = "2024-12-31T23:59:59"});
    EXPECT_EQ(ids(year), (std::vector<std::int64_t>{d, c, b})) << "bounds are inclusive";
    EXPECT_EQ(ids(list({.project_id = 1})), (std::vector<std::int64_t>{b, a}));
    EXPECT_EQ(ids(list({.event_id = 7})), (std::vector<std::int64_t>{c, b}));

    // Skipping one trip and taking two gives d and c. The total still counts all five matches, but
    // the visible totals cover only the page: 1.25 + 20 miles.
    Record page = list({.limit = 2, .offset = 1});
    EXPECT_EQ(ids(page), (std::vector<std::int64_t>{d, c}));
    EXPECT_EQ(page["total"], 5) << "total counts every match";
    EXPECT_EQ(page["visible_total_miles"], 21.25);
    EXPECT_EQ(page["visible_total_deductible_cents"], 334 + 1340) << "only the page's trips";

    // The limit is clamped to between 1 and 500, and a negative offset becomes 0. An offset past
    // the end gives an empty list with zero totals.
    EXPECT_EQ(list({.limit = 1000})["limit"], 500);
    EXPECT_EQ(list({.limit = -5})["limit"], 1);
    EXPECT_EQ(list({.offset = -3})["offset"], 0);
    EXPECT_EQ(list({.offset = 10})["mileage_logs"].size(), 0u);
    EXPECT_EQ(list({.offset = 10})["visible_total_deductible_cents"], 0);

    // Impossible or unreadable date bounds are refused with a message that names the bound.
    EXPECT_EQ(validation_error_of([] { list({.date_from = "2024-02-30"}); }), "date_from must be a date (YYYY-MM-DD).");
    EXPECT_EQ(validation_error_of([] { list({.date_to = "soon"}); }), "date_to must be a date (YYYY-MM-DD).");
}

// Across all years the miles are 10 + 2.5 + 1 = 13.5, and the deductible includes the 500 cents of
// parking. 2.5 × 62.5 = 156.25 rounds to 156.
TEST_F(Mileage, TheComplianceSummaryCountsTheLoggedTrips) {
    TripFields parked = trip(10, "2024-05-02");
    parked.parking_tolls_cents = 500;
    create(parked);                     // 670 + 500
    create(trip("2.5", "2022-08-15"));  // 156.25 -> 156
    create(trip(1, "2025-01-05"));      // 70
    auto conn = store::get_conn();
    Record all = compliance_summary(conn, std::nullopt);
    EXPECT_EQ(all["mileage_total_miles"], 13.5);
    EXPECT_EQ(all["mileage_deductible_cents"], 670 + 500 + 156 + 70);
    // Only the 2024 trip falls in that year: 670 + 500 = 1170 cents, which is 11.7 dollars.
    Record y2024 = compliance_summary(conn, 2024);
    EXPECT_EQ(y2024["mileage_total_miles"], 10.0);
    EXPECT_EQ(y2024["mileage_deductible_cents"], 1170);
    EXPECT_EQ(y2024["mileage_deductible"], 11.7);
}

}  // namespace
}  // namespace pellix::compliance
