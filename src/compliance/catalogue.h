#pragma once
// The built-in catalogue of filing deadlines: six federal rows and the rows of
// each state (the 50 states and "DC"). Due dates are fixed month-days written
// relative to a base year Y; no date is moved for weekends or holidays.
//
// - Federal: estimated tax Q1 Y-04-15, Q2 Y-06-17, Q3 Y-09-16, Q4 Y+1-01-15;
//   the return Y+1-04-15 and the extension deadline Y+1-10-15.
// - State rows without a quarter are "annual" and fall due in Y+1.
// - Quarterly rows come in fours ("{name} — Q1" … "— Q4"): Q1 to Q3 fall due
//   in Y, Q4 in January or February of Y+1.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compliance/vocabulary.h"

namespace pellix::compliance {

// One catalogue row, ready to be written as a deadline.
struct CatalogueDeadline {
    std::string title = {};
    DeadlineType deadline_type = DeadlineType::Tax;  // AnnualReport or Tax
    std::string jurisdiction = {};
    std::string agency = {};
    std::string due_date = {};                // "YYYY-MM-DD"
    Frequency frequency = Frequency::Annual;  // Annual or Quarterly
    std::string filing_url = {};
    std::string notes = {};
};

// The six federal rows for base year `base_year`, in calendar order.
std::vector<CatalogueDeadline> federal_deadlines(int base_year);

// The rows of the state with this two-letter code (exact, upper-case) for
// base year `base_year`: the entity report first, the other annual rows, then
// the quarterly rows by group and quarter. Empty for a code that is not in the
// catalogue.
std::vector<CatalogueDeadline> state_deadlines(std::string_view state_code, int base_year);

// The codes of the state catalogue in catalogue order (51 of them).
std::vector<std::string_view> catalogue_state_codes();

// The catalogue's base year: the calendar year (of base::today()) in which the
// service process started, fixed for the life of the process, so that a
// service running over New Year seeds the dates it would have seeded the day
// before. The module's start-up step settles it (module.cpp); should anything
// ask before that, the first call settles it.
int catalogue_base_year();

// Settles the base year from base::today() unless it is settled already.
void settle_catalogue_base_year();

// Tests only: pins the base year, or with nullopt forgets it so that the next
// call of catalogue_base_year reads the clock again.
void _set_catalogue_base_year(std::optional<int> year);

}  // namespace pellix::compliance
