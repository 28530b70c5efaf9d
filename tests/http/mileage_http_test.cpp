// The mileage endpoints through the real server: body decoding (money as
// cents or dollars, miles as numbers or text), the rate for a date, the
// listing's query, every refusal, and that refused requests change nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/dates.h"
#include "store/db.h"
#include "support/db_checks.h"
#include "support/live_server.h"

namespace pellix::testing {
namespace {

class MileageHttp : public LiveServer {
protected:
    // The fixed clock makes the rate for an undated trip, and for the rate endpoint without a
    // date, that of 2025-03-10.
    void SetUp() override {
        LiveServer::SetUp();
        base::set_fixed_clock("2025-03-10T09:00:00");
    }

    // Checks for 200 and returns the parsed body. On any other status it returns an empty object
    // instead of parsing the error body.
    Record ok_json(const Answer& a, const std::string& what) {
        EXPECT_EQ(a.status, 200) << what << ": " << a.body;
        return a.status == 200 ? a.json() : Record::object();
    }

    // The trips and the ledger, with the number of snapshots.
    static std::string state() {
        auto conn = store::get_conn();
        return rows_text(conn, {"mileage_logs", "transactions", "postings"}) +
               "snapshots: " + std::to_string(snapshot_count());
    }
};

TEST_F(MileageHttp, TripsAreLoggedFromCentsOrDollarsAndListedWithTotals) {
    // No rate is sent, so the rate for the trip date, 67 cents, applies: 100 × 67 = 6700. "Client
    // Meeting" is stored as client_meeting.
    Record standard =
        ok_json(post_json("/api/compliance/mileage",
                          Record{{"trip_date", "2024-05-02"}, {"miles", 100}, {"purpose", "Client Meeting"}}),
                "standard rate");
    EXPECT_FALSE(standard.contains("ok")) << "the bare record";
    EXPECT_EQ(standard["rate_cents"], 67);
    EXPECT_EQ(standard["deductible_cents"], 6700);
    EXPECT_EQ(standard["purpose"], "client_meeting");

    // Everything as text: rate "0.60" becomes 60 cents and 10 miles × 60 gives 600. Tolls of 4.25
    // become 425, for a total of 1025. project_id "3" becomes 3.
    Record dollars = ok_json(post("/api/compliance/mileage",
                                  R"({"trip_date":"2024-06-01","miles":"10","rate":"0.60","parking_tolls":"4.25",)"
                                  R"("odometer_start":"100","odometer_end":110,"project_id":"3"})"),
                             "dollar amounts");
    EXPECT_EQ(dollars["rate_cents"], 60);
    EXPECT_EQ(dollars["rate"], 0.6);
    EXPECT_EQ(dollars["deductible_cents"], 600);
    EXPECT_EQ(dollars["parking_tolls_cents"], 425);
    EXPECT_EQ(dollars["total_deductible_cents"], 1025);
    EXPECT_EQ(dollars["odometer_end"], 110.0);
    EXPECT_EQ(dollars["project_id"], 3);

    // A rate_cents of 0 counts as unset. The stored rate_cents shows 62, while the deductible uses
    // the date's 62.5: 10 × 62.5 = 625.
    Record zero_rate = ok_json(
        post_json("/api/compliance/mileage", Record{{"trip_date", "2022-08-15"}, {"miles", 10}, {"rate_cents", 0}}),
        "rate 0");
    EXPECT_EQ(zero_rate["rate_cents"], 62);
    EXPECT_EQ(zero_rate["deductible_cents"], 625);

    // A deductible that is sent overrides the computed one: 12.34 becomes 1234 cents, and the
    // blank rate is ignored.
    Record fixed =
        ok_json(post_json("/api/compliance/mileage",
                          Record{{"trip_date", "2024-06-02"}, {"miles", 1}, {"deductible", 12.34}, {"rate", ""}}),
                "deductible sent");
    EXPECT_EQ(fixed["deductible_cents"], 1234);
    Record blank = ok_json(
        post_json("/api/compliance/mileage", Record{{"trip_date", "2024-06-03"}, {"miles", 1}, {"deductible", ""}}),
        "blank deductible");
    // With the deductible blank, it is computed as 1 mile × 67.
    EXPECT_EQ(blank["deductible_cents"], 67) << "a blank deductible is computed, not 0";

    // The inclusive window holds three trips: 05-02, 06-01 and 06-02. limit=2 shows the two
    // newest, 06-02 then 06-01.
    Record list = ok_json(get("/api/compliance/mileage?date_from=2024-05-02&date_to=2024-06-02&limit=2"), "list");
    EXPECT_EQ(list["total"], 3);
    ASSERT_EQ(list["mileage_logs"].size(), 2u);
    EXPECT_EQ(list["mileage_logs"][0]["id"], fixed["id"]);
    EXPECT_EQ(list["mileage_logs"][1]["id"], dollars["id"]);
    // Visible totals cover only the rows shown: 1 + 10 miles, and 1234 + 1025 = 2259 cents, or
    // 22.59.
    EXPECT_EQ(list["visible_total_miles"], 11.0);
    EXPECT_EQ(list["visible_total_deductible_cents"], 1234 + 1025);
    EXPECT_EQ(list["visible_total_deductible"], 22.59);
    EXPECT_EQ(ok_json(get("/api/compliance/mileage?project_id=3"), "by project")["total"], 1);
    // Empty parameters are ignored, so all five trips are counted.
    EXPECT_EQ(ok_json(get("/api/compliance/mileage?date_from=&limit="), "empty parameters")["total"], 5);

    // 2022-07-01 and 2022-06-30 get different rates, and the rate is not rounded here. Without a
    // date, date is null and the rate is the one for the fixed clock's day.
    Record rate = ok_json(get("/api/compliance/mileage-rate?date=2022-07-01"), "rate");
    EXPECT_EQ(rate.dump(), R"({"ok":true,"date":"2022-07-01","rate_cents":62.5,"rate":0.625})");
    EXPECT_EQ(ok_json(get("/api/compliance/mileage-rate?date=2022-06-30"), "june").dump(),
              R"({"ok":true,"date":"2022-06-30","rate_cents":58.5,"rate":0.585})");
    EXPECT_EQ(ok_json(get("/api/compliance/mileage-rate"), "today").dump(),
              R"({"ok":true,"date":null,"rate_cents":70.0,"rate":0.7})");

    Record summary = ok_json(get("/api/compliance/summary?tax_year=2024"), "summary");
    // Only 2024 trips count: 100 + 10 + 1 + 1 = 112 miles; the 2022 trip is left out.
    EXPECT_EQ(summary["mileage_total_miles"], 112.0);
    EXPECT_EQ(summary["mileage_deductible_cents"], 6700 + 1025 + 1234 + 67);
}

TEST_F(MileageHttp, RefusalsAre400WithTheirMessageAndChangeNothing) {
    // A trip logged first, so the state compared below is not empty.
    ok_json(post_json("/api/compliance/mileage", Record{{"miles", 3}}), "a first trip");
    const std::string before = state();
    struct Case {
        std::string body;
        std::string error;
    };
    // Missing, 0 and "" miles all give the same "greater than zero" message; a negative value and
    // the boolean true get their own. rate_cents -50 is reported as rate. 2025-02-29 is refused
    // because 2025 is not a leap year.
    const std::vector<Case> posts = {
        {R"({})", "Mileage log miles must be greater than zero."},
        {R"({"miles": 0})", "Mileage log miles must be greater than zero."},
        {R"({"miles": ""})", "Mileage log miles must be greater than zero."},
        {R"({"miles": -2})", "miles cannot be negative."},
        {R"({"miles": "ten"})", "miles must be a number."},
        {R"({"miles": true})", "miles must be a number."},
        {R"({"miles": 5, "odometer_start": "abc"})", "odometer_start must be a number."},
        {R"({"miles": 5, "odometer_end": -1})", "odometer_end cannot be negative."},
        {R"({"miles": 5, "rate": -0.5})", "rate cannot be negative."},
        {R"({"miles": 5, "rate_cents": -50})", "rate cannot be negative."},
        {R"({"miles": 5, "parking_tolls": "-1"})", "parking_tolls cannot be negative."},
        {R"({"miles": 5, "deductible_cents": -1})", "deductible cannot be negative."},
        {R"({"miles": 5, "purpose": "vacation"})",
         "purpose must be one of: business, event, project, supply_run, client_meeting, bank_post_office, other"},
        {R"({"miles": 5, "trip_date": "2025-02-29"})", "trip_date must be a date (YYYY-MM-DD)."},
        {R"({"miles": 5, "rate_cents": "lots"})", "rate_cents must be a whole number."},
        {R"({"miles": 5, "project_id": "x"})", "project_id must be a whole number."},
        {R"([1, 2])", "Invalid JSON"},
        {R"({"miles": )", "Invalid JSON"},
    };
    for (const auto& c : posts) {
        Answer a = post("/api/compliance/mileage", c.body);
        EXPECT_EQ(a.status, 400) << c.body << ": " << a.body;
        // The whole body is compared, so an error answer carries no field besides error.
        EXPECT_EQ(a.body, Record({{"error", c.error}}).dump()) << c.body;
    }
    // In this list the body field holds the request path.
    const std::vector<Case> gets = {
        {"/api/compliance/mileage?date_from=2024-13-01", "date_from must be a date (YYYY-MM-DD)."},
        {"/api/compliance/mileage?date_to=tomorrow", "date_to must be a date (YYYY-MM-DD)."},
        {"/api/compliance/mileage?limit=ten", "limit must be a whole number."},
        {"/api/compliance/mileage-rate?date=2024-02-30", "date must be a date (YYYY-MM-DD)."},
    };
    for (const auto& c : gets) {
        Answer a = get(c.body);
        EXPECT_EQ(a.status, 400) << c.body << ": " << a.body;
        EXPECT_EQ(a.body, Record({{"error", c.error}}).dump()) << c.body;
    }
    // No refusal changed a row or added a snapshot.
    EXPECT_EQ(state(), before);
}

}  // namespace
}  // namespace pellix::testing
