/*
 * Checks a mileage trip, works out its deductible and writes it to mileage_logs. It also lists
 * stored trips and looks up the standard rate for a date. On create, checked_trip validates
 * everything and computes the deductible exactly from the decimal miles the owner typed,
 * multiplied by a rate in tenths of a cent. Only after that does a snapshot write insert the row.
 * The row is then read back through MILEAGE_SELECT and serialize_mileage_log before commit.
 * list_mileage_logs reuses the same select and serializer, so created and listed trips have the
 * same shape, and it adds page totals.
 */
#include "compliance/mileage.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "base/dates.h"
#include "base/errors.h"
#include "base/input.h"
#include "base/money.h"
#include "base/text.h"
#include "compliance/vocabulary.h"
#include "store/row.h"

namespace pellix::compliance {

namespace {

using base::ValidationError;

// Tenths of a cent per mile, by year: half cents stay exact.
constexpr std::array<std::pair<int, std::int64_t>, 6> STANDARD_MILEAGE_RATE_TENTHS = {
    {{2021, 560}, {2022, 585}, {2023, 655}, {2024, 670}, {2025, 700}, {2026, 725}}};
// July to December 2022 had a rate of its own.
constexpr std::int64_t STANDARD_MILEAGE_RATE_2022_H2_TENTHS = 625;

// A limit of 0 means DEFAULT_LIMIT; any other value is clamped to 1..MAX_LIMIT, so 1000 becomes
// 500 and -5 becomes 1.
constexpr std::int64_t DEFAULT_LIMIT = 200;
constexpr std::int64_t MAX_LIMIT = 500;

// The first ten characters of a date field, which must then be a real
// calendar day: a trip dated "2024-02-30" would sort and sum into the wrong
// tax year without anyone noticing.
std::string checked_date(std::string_view text, std::string_view field) {
    // date_only keeps the first ten characters, so "2024-03-05T10:00" is checked and stored as
    // "2024-03-05".
    std::string date = base::date_only(base::trim(text));
    if (!base::is_iso_date(date)) throw ValidationError(fmt::format("{} must be a date (YYYY-MM-DD).", field));
    return date;
}

// The product of two runs of decimal digits, without leading zeros.
std::string multiply_digits(const std::string& a, const std::string& b) {
    // An empty run gives an empty result, not "0"; checked_trip refuses miles with no digits
    // before this is reached.
    if (a.empty() || b.empty()) return {};
    // Long multiplication: out has a.size()+b.size() slots, enough for any product. a[i]*b[j]
    // lands in slot i+j+1 with its carry in the slot before. Example "12" x "5": 2*5 puts 0 in
    // slot 2 and carries 1; then 1*5+1 gives 6 in slot 1, so the result is "60".
    std::vector<int> out(a.size() + b.size(), 0);
    for (size_t i = a.size(); i-- > 0;)
        for (size_t j = b.size(); j-- > 0;) {
            const size_t at = i + j + 1;
            const int sum = out[at] + (a[i] - '0') * (b[j] - '0');
            out[at] = sum % 10;
            out[at - 1] += sum / 10;
        }
    std::string digits;
    for (int d : out)
        if (!(digits.empty() && d == 0)) digits.push_back(static_cast<char>('0' + d));
    return digits;
}

// Miles times the rate (tenths of a cent), in whole cents with an exact half
// going to the even cent, computed on the decimal the owner wrote.
std::int64_t deductible_of(const base::Decimal& miles, std::int64_t rate_tenths) {
    // The rate is in tenths of a cent, so lowering the exponent by one divides the product by ten
    // and leaves cents. Example: 1 mile at 625 tenths gives digits "625" with exponent -1, which
    // is 62.5 cents and rounds half-even to 62. negative is fixed to false because checked_trip
    // has already refused negative miles.
    const base::Decimal product = {.negative = false,
                                   .digits = multiply_digits(miles.digits, std::to_string(rate_tenths)),
                                   .exponent = miles.exponent - 1};
    auto cents = base::scaled_round(product, 0, base::Rounding::HalfEven, 15);
    // An empty result from scaled_round is reported as a deductible too large to hold.
    if (!cents) throw ValidationError("Mileage log deductible is too large.");
    return *cents;
}

// Absent stays absent and negatives are refused; only the double is kept, because odometers are
// stored as plain numbers.
std::optional<double> checked_number(const std::optional<Number>& n, std::string_view field) {
    if (!n) return std::nullopt;
    if (n->value < 0) throw ValidationError(fmt::format("{} cannot be negative.", field));
    return n->value;
}

// The row as the service answers it. A stored rate may hold a half cent
// (62.5); rate_cents shows its whole-cent part.
Record serialize_mileage_log(const Record& row) {
    // bind_rate stores either an integer or a real such as 62.5, and a non-number reads as 0.
    // Flooring gives 62, which both rate_cents and rate then show.
    const double stored_rate = row["rate_cents"].is_number() ? row["rate_cents"].get<double>() : 0.0;
    const auto rate_cents = static_cast<std::int64_t>(std::floor(stored_rate));
    const std::int64_t deductible = row["deductible_cents"].get<std::int64_t>();
    const std::int64_t parking = row["parking_tolls_cents"].get<std::int64_t>();
    Record out;
    // Every column is copied under its own key. The three cents columns also get a money companion
    // ("rate", "deductible", "parking_tolls").
    for (const auto& [key, value] : row.items()) {
        if (key == "miles") {
            // A non-numeric miles value becomes 0.0, so list_mileage_logs can always add it to its
            // total.
            out[key] = value.is_number() ? value.get<double>() : 0.0;
        } else if (key == "rate_cents") {
            out[key] = rate_cents;
            out["rate"] = base::cents_to_money(rate_cents);
        } else if (key == "deductible_cents") {
            out[key] = deductible;
            out["deductible"] = base::cents_to_money(deductible);
        } else if (key == "parking_tolls_cents") {
            out[key] = parking;
            out["parking_tolls"] = base::cents_to_money(parking);
        } else {
            out[key] = value;
        }
    }
    // This is deductible plus parking and tolls, and it is the figure list_mileage_logs adds up
    // for the page.
    out["total_deductible_cents"] = deductible + parking;
    out["total_deductible"] = base::cents_to_money(deductible + parking);
    return out;
}

// Shared by read_mileage_log and list_mileage_logs so both hand the serializer the same columns;
// callers append the WHERE clause.
constexpr const char* MILEAGE_SELECT =
    "SELECT id, trip_date, purpose, project_id, event_id, start_location, end_location, business_purpose, miles, "
    "rate_cents, deductible_cents, parking_tolls_cents, odometer_start, odometer_end, notes, created_at, updated_at "
    "FROM mileage_logs";

Record read_mileage_log(store::Conn& conn, std::int64_t id) {
    // Called with the id just inserted on the same connection, before commit, so the row it reads
    // is the one this write created.
    SQLite::Statement q(conn, std::string(MILEAGE_SELECT) + " WHERE id = ?");
    q.bind(1, id);
    q.executeStep();
    return serialize_mileage_log(store::row_record(q));
}

// A trip checked whole and ready to insert.
struct TripRow {
    std::string trip_date;
    std::string purpose;
    double miles = 0;
    // Tenths of a cent: a caller's whole-cent rate is multiplied by 10, and a standard rate such
    // as 625 keeps its half cent.
    std::int64_t rate_tenths = 0;
    std::int64_t deductible_cents = 0;
    std::int64_t parking_tolls_cents = 0;
    std::optional<double> odometer_start;
    std::optional<double> odometer_end;
};

TripRow checked_trip(const TripFields& trip) {
    // The digits test lets "-0" through as zero, so it gets the "greater than zero" message below
    // instead of this one.
    if (trip.miles && trip.miles->exact.negative && !trip.miles->exact.digits.empty())
        throw ValidationError("miles cannot be negative.");
    // 1e-400 is above zero as written but 0 as the stored number.
    if (!trip.miles || trip.miles->exact.digits.empty() || trip.miles->value <= 0)
        throw ValidationError("Mileage log miles must be greater than zero.");
    TripRow row;
    row.miles = trip.miles->value;
    // The date is settled before the rate because the standard rate is looked up by the trip date.
    row.trip_date = trip.trip_date.empty() ? base::today() : checked_date(trip.trip_date, "trip_date");
    if (trip.rate_cents && *trip.rate_cents < 0) throw ValidationError("rate cannot be negative.");
    // Accepted rates run up to 100,000,000 cents, so rate_tenths is at most 1,000,000,000.
    if (trip.rate_cents && *trip.rate_cents > 100'000'000) throw ValidationError("rate is too large.");
    // A rate of 0 is no rate: the standard one applies.
    row.rate_tenths =
        trip.rate_cents && *trip.rate_cents > 0 ? *trip.rate_cents * 10 : standard_mileage_rate_tenths(row.trip_date);
    if (trip.parking_tolls_cents < 0) throw ValidationError("parking_tolls cannot be negative.");
    row.parking_tolls_cents = trip.parking_tolls_cents;
    // A deductible that is sent is stored as given and is not compared with miles times rate.
    if (trip.deductible_cents) {
        if (*trip.deductible_cents < 0) throw ValidationError("deductible cannot be negative.");
        row.deductible_cents = *trip.deductible_cents;
    } else {
        row.deductible_cents = deductible_of(trip.miles->exact, row.rate_tenths);
    }
    // An empty purpose becomes "business"; a value outside MILEAGE_PURPOSES throws.
    row.purpose = base::_normalize_choice(Record(trip.purpose), MILEAGE_PURPOSES, "business", "purpose");
    row.odometer_start = checked_number(trip.odometer_start, "odometer_start");
    row.odometer_end = checked_number(trip.odometer_end, "odometer_end");
    return row;
}

// An absent value binds SQL NULL, not 0.
void bind_number(SQLite::Statement& q, int index, std::optional<double> value) {
    if (value)
        q.bind(index, *value);
    else
        q.bind(index);
}

// Whole-cent rates are stored as integers; a half cent as the real 62.5.
void bind_rate(SQLite::Statement& q, int index, std::int64_t tenths) {
    // Example: 670 tenths is stored as the integer 67, while 625 tenths is stored as the real
    // 62.5.
    if (tenths % 10 == 0)
        q.bind(index, tenths / 10);
    else
        q.bind(index, static_cast<double>(tenths) / 10.0);
}

}  // namespace

std::int64_t standard_mileage_rate_tenths(std::string_view date) {
    int year = 0;
    int month = 0;
    bool read = false;
    const std::string head(date.substr(0, 10));
    const auto first = head.find('-');
    // first > 0 requires a non-empty year before the first hyphen.
    if (first != std::string::npos && first > 0) {
        const auto second = head.find('-', first + 1);
        auto y = base::parse_whole_number(std::string_view(head).substr(0, first));
        // The month runs from the first hyphen to the second, or to the end of the ten characters
        // when there is no second hyphen.
        auto m = base::parse_whole_number(std::string_view(head).substr(
            first + 1, second == std::string::npos ? std::string::npos : second - first - 1));
        // Only the year's range is checked. A month such as 13 is kept and simply fails the 2022
        // second-half test.
        if (y && m && *y > 0 && *y < 10000) {
            year = static_cast<int>(*y);
            month = static_cast<int>(*m);
            read = true;
        }
    }
    if (!read) {
        // When the date cannot be read, base::today is taken apart at fixed positions, year at
        // 0..3 and month at 5..6.
        const std::string today = base::today();
        year = std::stoi(today.substr(0, 4));
        month = std::stoi(today.substr(5, 2));
    }
    // Example: "2022-08-15" gives 625, while "2022-03-01" falls through to the table's 585.
    if (year == 2022 && month >= 7 && month <= 12) return STANDARD_MILEAGE_RATE_2022_H2_TENTHS;
    // Years before 2021 get the first rate and years after 2026 get the last; any year in between
    // matches its row exactly.
    if (year < STANDARD_MILEAGE_RATE_TENTHS.front().first) return STANDARD_MILEAGE_RATE_TENTHS.front().second;
    for (const auto& [y, tenths] : STANDARD_MILEAGE_RATE_TENTHS)
        if (y == year) return tenths;
    return STANDARD_MILEAGE_RATE_TENTHS.back().second;
}

Record standard_mileage_rate_cents(const std::optional<std::string>& date) {
    // The result is only a check; the lookup and the reply use the date as sent, not its trimmed
    // ten-character form.
    if (date) checked_date(*date, "date");
    const std::int64_t tenths = standard_mileage_rate_tenths(date.value_or(""));
    // Tenths divided by 10 give cents and divided by 1000 give dollars: 625 becomes 62.5 and
    // 0.625.
    return Record{{"ok", true},
                  {"date", date ? Record(*date) : Record(nullptr)},
                  {"rate_cents", static_cast<double>(tenths) / 10.0},
                  {"rate", base::round_places(static_cast<double>(tenths) / 1000.0, 4)}};
}

std::optional<Number> number_member(const Record& value, std::string_view field) {
    if (base::is_blank(value)) return std::nullopt;
    std::optional<std::string> text;
    // A JSON number is printed back to text, so its exact decimal and its double are both read
    // from the same characters.
    if (value.is_number()) text = value.dump();
    if (value.is_string()) text = base::trim(value.get<std::string>());
    std::optional<base::Decimal> exact = text ? base::parse_decimal(*text) : std::nullopt;
    // The double is parsed only when the exact parse succeeded. Text whose double is not finite is
    // refused, and so are booleans, arrays and objects, which leave text empty.
    double number = exact ? std::strtod(text->c_str(), nullptr) : 0.0;
    if (!exact || !std::isfinite(number)) throw ValidationError(fmt::format("{} must be a number.", field));
    return Number{.exact = std::move(*exact), .value = number};
}

Record create_mileage_log(store::Conn& conn, const TripFields& trip) {
    const TripRow row = checked_trip(trip);  // refused input takes no snapshot
    // Taken only after checked_trip returns; commit comes after the read-back, so the returned
    // record is part of this write.
    store::Write write(conn, store::Snapshot::Take);
    const std::string now = base::now_iso();
    SQLite::Statement q(conn,
                        "INSERT INTO mileage_logs (trip_date, purpose, project_id, event_id, start_location, "
                        "end_location, business_purpose, miles, rate_cents, deductible_cents, parking_tolls_cents, "
                        "odometer_start, odometer_end, notes, created_at, updated_at) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    q.bind(1, row.trip_date);
    q.bind(2, row.purpose);
    store::bind_value(q, 3, trip.project_id);
    store::bind_value(q, 4, trip.event_id);
    // Absent text is passed in as empty, and _optional_text decides what is stored for it.
    store::bind_value(q, 5, base::_optional_text(Record(trip.start_location.value_or(""))));
    store::bind_value(q, 6, base::_optional_text(Record(trip.end_location.value_or(""))));
    store::bind_value(q, 7, base::_optional_text(Record(trip.business_purpose.value_or(""))));
    q.bind(8, row.miles);
    bind_rate(q, 9, row.rate_tenths);
    q.bind(10, row.deductible_cents);
    q.bind(11, row.parking_tolls_cents);
    bind_number(q, 12, row.odometer_start);
    bind_number(q, 13, row.odometer_end);
    store::bind_value(q, 14, base::_optional_text(Record(trip.notes.value_or(""))));
    // A new trip's created_at and updated_at carry the same instant.
    q.bind(15, now);
    q.bind(16, now);
    q.exec();
    Record out = read_mileage_log(conn, conn.getLastInsertRowid());
    write.commit();
    return out;
}

Record list_mileage_logs(store::Conn& conn, const MileageQuery& query) {
    const std::int64_t limit = std::clamp<std::int64_t>(query.limit == 0 ? DEFAULT_LIMIT : query.limit, 1, MAX_LIMIT);
    const std::int64_t offset = std::max<std::int64_t>(0, query.offset);
    std::optional<std::string> from, to;
    // A bound that is blank after trimming means no bound; anything else must be a real date.
    if (query.date_from && !base::trim(*query.date_from).empty()) from = checked_date(*query.date_from, "date_from");
    if (query.date_to && !base::trim(*query.date_to).empty()) to = checked_date(*query.date_to, "date_to");

    // "1 = 1" lets each filter be appended with AND whether or not any filter comes before it.
    std::string where = " WHERE 1 = 1";
    if (from) where += " AND trip_date >= ?";
    if (to) where += " AND trip_date <= ?";
    if (query.project_id) where += " AND project_id = ?";
    if (query.event_id) where += " AND event_id = ?";
    // Binds in the order the clauses were appended, so the count and the page get the same values.
    // It returns the next free index so LIMIT and OFFSET follow the filters.
    auto bind_filters = [&](SQLite::Statement& q) {
        int i = 1;
        if (from) q.bind(i++, *from);
        if (to) q.bind(i++, *to);
        if (query.project_id) q.bind(i++, *query.project_id);
        if (query.event_id) q.bind(i++, *query.event_id);
        return i;
    };

    SQLite::Statement count(conn, "SELECT COUNT(*) FROM mileage_logs" + where);
    bind_filters(count);
    count.executeStep();
    // The count of every match, unaffected by limit and offset.
    const std::int64_t total = count.getColumn(0).getInt64();

    SQLite::Statement page(conn,
                           std::string(MILEAGE_SELECT) + where + " ORDER BY trip_date DESC, id DESC LIMIT ? OFFSET ?");
    const int next = bind_filters(page);
    page.bind(next, limit);
    page.bind(next + 1, offset);
    Record trips = Record::array();
    double miles = 0;
    std::int64_t deductible = 0;
    while (page.executeStep()) {
        Record trip = serialize_mileage_log(store::row_record(page));
        // These sums cover the returned page only, not every match.
        miles += trip["miles"].get<double>();
        deductible += trip["total_deductible_cents"].get<std::int64_t>();
        trips.push_back(std::move(trip));
    }
    return Record{{"ok", true},
                  {"mileage_logs", std::move(trips)},
                  {"total", total},
                  {"limit", limit},
                  {"offset", offset},
                  {"visible_total_miles", base::round_places(miles, 2)},
                  {"visible_total_deductible_cents", deductible},
                  {"visible_total_deductible", base::cents_to_money(deductible)}};
}

}  // namespace pellix::compliance
