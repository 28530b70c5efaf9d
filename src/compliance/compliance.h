#pragma once
// Compliance profiles (the owner's tax and entity facts) and filing deadlines,
// the seeding of deadlines from the built-in catalogue, the compliance
// summary, and the schema step and vocabularies of the whole compliance
// module (mileage log, tax checklist and accountant packets included).
//
// Operations open their own connection and run the schema step first. Writes
// validate the input, take a snapshot (store::backup_db) and then run in one
// immediate write transaction. Input the owner can fix throws
// ValidationError; nothing is written then.

#include <array>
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
// nothing. Runs inside the caller's transaction when one is open. The first
// call in the process (the start-up one) also settles the catalogue's base
// year (catalogue_base_year).
void ensure_compliance_schema(store::Conn& conn);

// ---- seeding ---------------------------------------------------------------

// Seeds the filing deadlines once per database, for first-run setup: on the
// caller's connection and inside its open write transaction, without
// committing and without a snapshot (the caller owns both). Runs the schema
// step; when compliance_deadlines holds any row at all (archived or typed by
// hand included) it writes nothing and returns 0. Otherwise it writes the six
// federal rows and then the rows of `state` (trimmed, upper-cased; an empty
// code or one outside the catalogue adds none) for the catalogue's base year,
// each "upcoming", active, without profile, amounts or period, and returns
// the number of rows written.
int seed_deadlines_for_state(store::Conn& conn, std::string_view state);

// ---- profiles --------------------------------------------------------------

// The profile record of a compliance_profiles row: every column, has_ein and
// is_active as booleans, plus entity_type_label.
Record serialize_profile(const Record& row);

// {"ok": true, "profiles": [...]}: active first, then business name and legal
// name ignoring letter case, then newest id first. `active_only` keeps the
// active ones.
Record list_profiles(bool active_only = true);

// Creates a profile from the body and returns its record. entity_type and
// tax_basis are normalised (defaults "sole_proprietor", "cash"); texts are
// trimmed, empty as null; the two state codes upper-cased; has_ein through
// boolish (absent: false); is_active through boolish (absent: true); the
// fiscal year dates through _optional_date and must then be real dates.
Record create_profile(const Record& payload);

// Changes the fields whose keys are present, with the rules of
// create_profile; the types are normalised from the sent or stored value.
// Throws "Compliance profile {id} not found." for an unknown id.
Record update_profile(std::int64_t profile_id, const Record& payload);

// ---- deadlines -------------------------------------------------------------

// The deadline record of a compliance_deadlines row: every column, is_active
// as a boolean, plus deadline_type_label, amount_due, amount_paid,
// balance_due_cents (due less paid, never below zero) and balance_due.
Record serialize_deadline(const Record& row);

struct DeadlineQuery {
    std::optional<std::string> status;         // normalised; lists only that status
    std::optional<std::string> deadline_type;  // normalised against DEADLINE_TYPES
    std::optional<std::int64_t> profile_id;
    bool include_archived = false;  // without `status`, "archived" is left out unless true
    std::int64_t limit = 200;       // 0 means the default 200; held between 1 and 500
    std::int64_t offset = 0;        // negative counts as 0
};

// {"ok": true, "deadlines": [...], "total", "limit", "offset"}: ordered by
// due_date, then id; `total` counts every match regardless of the page. A
// status or type outside its vocabulary throws the vocabulary message.
Record list_deadlines(const DeadlineQuery& query = {});

// Creates a deadline from the body and returns its record. Requires a title
// ("Deadline title is required.") and a due_date ("Deadline due_date is
// required."); dates must be real dates; a profile_id must name a profile
// ("Compliance profile {id} not found."); amounts never negative. A done
// status sets completed_at now.
Record create_deadline(const Record& payload);

// Changes the fields whose keys are present. status and frequency are
// normalised from the sent or stored value; deadline_type only when sent (a
// stored type outside the list, like the catalogue's "tax", is kept).
// completed_at is set now when the new status is done and it is empty, and
// cleared when the status is not done and clear_completed_at is true. A
// present title or due_date must not be empty. updated_at is always set.
// Throws "Compliance deadline {id} not found." for an unknown id.
Record update_deadline(std::int64_t deadline_id, const Record& payload);

// An update to status "archived" with is_active false.
Record archive_deadline(std::int64_t deadline_id);

// ---- summary ---------------------------------------------------------------

// The compliance summary: ok, tax_year (null when none), active_profiles,
// deadline_statuses and deadline_types (counts over every deadline),
// checklist_statuses (counts, of that tax year when given), the mileage
// totals (mileage_total_miles to two decimals, mileage_deductible_cents
// including parking and tolls, mileage_deductible; trips of that year when
// given) and the vocabularies entity_types, deadline_types_available,
// mileage_purposes, checklist_areas and export_types.
Record compliance_summary(std::optional<std::int64_t> tax_year);

}  // namespace pellix::compliance
