#pragma once
// The mileage log: business trips with their miles, the rate applied,
// parking and tolls and the deductible amount, and the IRS standard mileage
// rate for a date. A trip is a record for tax time: nothing here writes to
// the ledger. Trips are never changed or deleted through the service.

#include <cstdint>
#include <optional>
#include <string>

#include "base/decimal.h"
#include "base/record.h"
#include "store/db.h"

namespace pellix::compliance {

// The standard rate in tenths of a cent per mile, so 62.5 cents is exactly
// 625. Years before the table take its first rate, years after it its last.
// The date's year and month are read from its first ten characters split at
// hyphens; a date that cannot be read (or an empty one) means today.
std::int64_t standard_mileage_rate_tenths(std::string_view date);

// GET /api/compliance/mileage-rate: ok, date (as sent, null when absent),
// rate_cents (62.5 for July-December 2022) and rate in dollars to four
// places (0.625). A date that is sent must be a real ISO date (its first ten
// characters); ValidationError "date must be a date (YYYY-MM-DD)." otherwise.
Record standard_mileage_rate_cents(const std::optional<std::string>& date);

// A number as the owner wrote it: exact for the deductible, and as a double
// for the REAL columns.
struct Number {
    base::Decimal exact;
    double value = 0;
};
// Reads a JSON number or numeric text exactly; nullopt when null or blank.
// Throws ValidationError "{field} must be a number." for anything else.
std::optional<Number> number_member(const Record& value, std::string_view field);

struct TripFields {
    std::string trip_date = {};  // empty: today; else its first ten characters must be a real date
    std::string purpose = {};    // one of MILEAGE_PURPOSES; empty: "business"
    std::optional<std::int64_t> project_id = {};
    std::optional<std::int64_t> event_id = {};
    std::optional<std::string> start_location = {};
    std::optional<std::string> end_location = {};
    std::optional<std::string> business_purpose = {};
    std::optional<Number> miles = {};
    std::optional<std::int64_t> rate_cents = {};  // nullopt or 0: the standard rate of the trip date
    std::int64_t parking_tolls_cents = 0;
    std::optional<std::int64_t> deductible_cents = {};  // nullopt: miles x rate, a half cent to the even cent
    std::optional<Number> odometer_start = {};
    std::optional<Number> odometer_end = {};
    std::optional<std::string> notes = {};
};

// Checks the whole trip, then takes a snapshot and writes the row; returns
// the mileage record. Throws ValidationError (nothing written, no snapshot)
// for: miles missing or zero ("Mileage log miles must be greater than
// zero."), negative miles, odometer, rate, parking or deductible ("{field}
// cannot be negative."), a purpose outside the list, a trip_date that is not
// a date, a deductible too large to hold in cents.
Record create_mileage_log(store::Conn& conn, const TripFields& trip);

struct MileageQuery {
    std::optional<std::string> date_from = {};  // first ten characters, a real date
    std::optional<std::string> date_to = {};
    std::optional<std::int64_t> project_id = {};
    std::optional<std::int64_t> event_id = {};
    std::int64_t limit = 0;  // 0: 200; held between 1 and 500
    std::int64_t offset = 0;
};

// The trips matching the query, newest trip date first, then newest id:
// ok, mileage_logs, total (all matches), limit, offset and the totals of the
// returned page only (visible_total_miles to two places,
// visible_total_deductible_cents and visible_total_deductible, deductible
// plus parking and tolls). A bound that is not a date is a ValidationError.
Record list_mileage_logs(store::Conn& conn, const MileageQuery& query);

}  // namespace pellix::compliance
