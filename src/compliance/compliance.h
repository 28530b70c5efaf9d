#pragma once
// Compliance profiles (the owner's tax and entity facts) and filing deadlines,
// the seeding of deadlines from the built-in catalogue, the compliance
// summary, and the schema step of the whole compliance module (mileage log,
// tax checklist and accountant packets included).
//
// Every write the owner starts checks its whole input first, then takes a
// snapshot and writes in one store::Write. Input the owner can fix throws
// ValidationError; nothing is written then.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/record.h"
#include "compliance/vocabulary.h"
#include "store/db.h"

namespace pellix::compliance {

// ---- schema ----------------------------------------------------------------

// Creates, when missing, compliance_profiles, compliance_deadlines,
// mileage_logs, tax_checklist_items, accountant_packets and
// accountant_packet_exports with their indexes; running it again changes
// nothing. Runs inside the caller's transaction when one is open.
void ensure_compliance_schema(store::Conn& conn);

// ---- seeding ---------------------------------------------------------------

// Seeds the filing deadlines once per database, for first-run setup: on the
// caller's connection and inside its open write, as a savepoint of it (the
// caller commits, and owns the snapshot; without an open write it makes one
// of its own, without snapshot). When compliance_deadlines holds any row at
// all (archived or typed by hand included) it writes nothing and returns 0.
// Otherwise it writes the six federal rows and then the rows of `state`
// (trimmed, upper-cased; an empty code or one outside the catalogue adds
// none) for the catalogue's base year, each "upcoming", active, without
// profile, amounts or period, and returns the number of rows written.
int seed_deadlines_for_state(store::Conn& conn, std::string_view state);

// ---- profiles --------------------------------------------------------------

// A compliance profile as created. Texts are stored without surrounding
// blanks, an empty one as null; the two state codes upper-cased; the fiscal
// year dates must be real "YYYY-MM-DD" days ("{field} must be a date
// (YYYY-MM-DD).").
struct ProfileFields {
    EntityType entity_type = EntityType::SoleProprietor;
    TaxBasis tax_basis = TaxBasis::Cash;
    std::optional<std::string> legal_name = {};
    std::optional<std::string> business_name = {};
    std::optional<std::string> dba_name = {};
    std::optional<std::string> owner_name = {};
    std::optional<std::string> tax_home_state = {};
    std::optional<std::string> filing_state = {};
    std::optional<std::string> local_jurisdiction = {};
    std::optional<std::string> federal_ein_last_four = {};
    bool has_ein = false;
    std::optional<std::string> fiscal_year_start = {};
    std::optional<std::string> fiscal_year_end = {};
    std::optional<std::string> accountant_name = {};
    std::optional<std::string> accountant_email = {};
    std::optional<std::string> accountant_phone = {};
    std::optional<std::string> notes = {};
    bool is_active = true;
};

// A change to a profile: nullopt leaves a field as stored; a present text
// replaces it (an empty one clears it), with the rules of ProfileFields.
struct ProfileChanges {
    std::optional<EntityType> entity_type = {};
    std::optional<TaxBasis> tax_basis = {};
    std::optional<std::string> legal_name = {};
    std::optional<std::string> business_name = {};
    std::optional<std::string> dba_name = {};
    std::optional<std::string> owner_name = {};
    std::optional<std::string> tax_home_state = {};
    std::optional<std::string> filing_state = {};
    std::optional<std::string> local_jurisdiction = {};
    std::optional<std::string> federal_ein_last_four = {};
    std::optional<bool> has_ein = {};
    std::optional<std::string> fiscal_year_start = {};
    std::optional<std::string> fiscal_year_end = {};
    std::optional<std::string> accountant_name = {};
    std::optional<std::string> accountant_email = {};
    std::optional<std::string> accountant_phone = {};
    std::optional<std::string> notes = {};
    std::optional<bool> is_active = {};
};

// The profile record of a compliance_profiles row: every column, has_ein and
// is_active as booleans, plus entity_type_label.
Record serialize_profile(const Record& row);

enum class ProfileFilter { ActiveOnly, All };

// {"ok": true, "profiles": [...]}: active first, then business name and legal
// name ignoring letter case, then newest id first.
Record list_profiles(store::Conn& conn, ProfileFilter filter = ProfileFilter::ActiveOnly);

// Checks the profile, takes a snapshot, writes it and returns its record.
// Refused input writes nothing and takes no snapshot.
Record create_profile(store::Conn& conn, const ProfileFields& profile);

// Writes the first profile, for first-run setup, with the rules of
// create_profile: on the caller's connection and inside its open write, as a
// savepoint of it (the caller commits and owns the snapshot). When
// compliance_profiles holds any row at all, the owner's tax facts are already
// there: it writes nothing and returns false.
bool seed_profile(store::Conn& conn, const ProfileFields& profile);

// Applies the changes with the rules of create_profile. A type that is not
// sent is read again from the stored text, which must name one of its set
// (the vocabulary message otherwise); updated_at is always set. Throws
// ValidationError "Compliance profile {id} not found." for an unknown id.
// Refused input writes nothing and takes no snapshot.
Record update_profile(store::Conn& conn, std::int64_t profile_id, const ProfileChanges& changes);

// ---- deadlines -------------------------------------------------------------

// A deadline as created. Requires a title ("Deadline title is required.")
// and a due date ("Deadline due_date is required."); the dates must be real
// "YYYY-MM-DD" days ("{field} must be a date (YYYY-MM-DD)."); a profile_id
// must name a profile ("Compliance profile {id} not found."); the amounts are
// never negative ("amount_due cannot be negative.", "amount_paid cannot be
// negative."). Texts are stored without surrounding blanks, empty as null.
struct DeadlineFields {
    std::string title = {};
    std::string due_date = {};
    DeadlineStatus status = DeadlineStatus::Upcoming;
    DeadlineType deadline_type = DeadlineType::Other;
    Frequency frequency = Frequency::Once;
    std::optional<std::int64_t> profile_id = {};
    std::int64_t amount_due_cents = 0;
    std::int64_t amount_paid_cents = 0;
    std::optional<std::string> jurisdiction = {};
    std::optional<std::string> agency = {};
    std::optional<std::string> confirmation_ref = {};
    std::optional<std::string> filing_url = {};
    std::optional<std::string> notes = {};
    std::optional<std::string> period_start = {};
    std::optional<std::string> period_end = {};
    bool is_active = true;
};

// A change to a deadline: nullopt leaves a field as stored; a present value
// replaces it with the rules of DeadlineFields (an empty title or due date is
// refused, any other empty text clears its field; a present profile_id of
// nullopt unlinks the profile).
struct DeadlineChanges {
    std::optional<std::string> title = {};
    std::optional<std::string> due_date = {};
    std::optional<DeadlineStatus> status = {};
    std::optional<DeadlineType> deadline_type = {};
    std::optional<Frequency> frequency = {};
    std::optional<std::optional<std::int64_t>> profile_id = {};
    std::optional<std::int64_t> amount_due_cents = {};
    std::optional<std::int64_t> amount_paid_cents = {};
    std::optional<std::string> jurisdiction = {};
    std::optional<std::string> agency = {};
    std::optional<std::string> confirmation_ref = {};
    std::optional<std::string> filing_url = {};
    std::optional<std::string> notes = {};
    std::optional<std::string> period_start = {};
    std::optional<std::string> period_end = {};
    std::optional<bool> is_active = {};
    // With a status that is not done, empties completed_at.
    bool clear_completed_at = false;
};

// The deadline record of a compliance_deadlines row: every column, is_active
// as a boolean, plus deadline_type_label, amount_due, amount_paid,
// balance_due_cents (due less paid, never below zero) and balance_due.
Record serialize_deadline(const Record& row);

struct DeadlineQuery {
    std::optional<DeadlineStatus> status = {};  // lists only that status
    std::optional<DeadlineType> deadline_type = {};
    std::optional<std::int64_t> profile_id = {};
    bool include_archived = false;  // without `status`, "archived" is left out unless true
    std::int64_t limit = 200;       // 0 means the default 200; held between 1 and 500
    std::int64_t offset = 0;        // negative counts as 0
};

// {"ok": true, "deadlines": [...], "total", "limit", "offset"}: ordered by
// due_date, then id; `total` counts every match regardless of the page.
Record list_deadlines(store::Conn& conn, const DeadlineQuery& query = {});

// Checks the deadline, takes a snapshot, writes it and returns its record. A
// done status sets completed_at now. Refused input writes nothing and takes
// no snapshot.
Record create_deadline(store::Conn& conn, const DeadlineFields& deadline);

// Applies the changes. A status or frequency that is not sent is read again
// from the stored text, which must name one of its set; a type that is not
// sent stays as stored, unchecked (the catalogue's "tax" among others).
// completed_at is set now when the new status is done and it is empty, and
// emptied when the status is not done and clear_completed_at is true;
// updated_at is always set. Throws ValidationError "Compliance deadline {id}
// not found." for an unknown id. Refused input writes nothing and takes no
// snapshot.
Record update_deadline(store::Conn& conn, std::int64_t deadline_id, const DeadlineChanges& changes);

// An update to status "archived" with is_active false.
Record archive_deadline(store::Conn& conn, std::int64_t deadline_id);

// ---- summary ---------------------------------------------------------------

// The compliance summary: ok, tax_year (null when none), active_profiles,
// deadline_statuses and deadline_types (counts over every deadline),
// checklist_statuses (counts, of that tax year when given), the mileage
// totals (mileage_total_miles to two decimals, mileage_deductible_cents
// including parking and tolls, mileage_deductible; trips of that year when
// given) and the vocabularies entity_types, deadline_types_available,
// mileage_purposes, checklist_areas and export_types.
Record compliance_summary(store::Conn& conn, std::optional<std::int64_t> tax_year);

}  // namespace pellix::compliance
