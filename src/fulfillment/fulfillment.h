#pragma once
// How each product reaches the buyer, and the fulfillment work still open:
// fulfillment profiles (the partners), one fulfillment configuration per
// product, and fulfillment records that follow single jobs through a small
// list of statuses.
//
// Nothing here posts to the ledger or moves stock. The product, order and
// order-item ids stored on configurations and records are references only
// and are not checked against their tables.
//
// Every write the owner starts checks its whole input first, then takes a
// snapshot and writes in one store::Write. Input the owner can fix throws
// ValidationError; nothing is written and no snapshot is taken then.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/record.h"
#include "store/db.h"

namespace pellix::fulfillment {

// ---- closed sets ---------------------------------------------------------
//
// Each is an enum with its texts in one array, in the order of the enum.
// Reading a text (`…_of`) treats it as every choice of the owner is read:
// trimmed, any letter case, blanks and hyphens as underscores, an empty text
// as the set's default; anything else throws ValidationError
// "{field} must be one of: " and the list joined with ", ".

enum class Mode { SelfFulfilled, PrintOnDemand, ThirdParty, Digital, Service, PickupEvent };
inline constexpr std::array<std::string_view, 6> FULFILLMENT_MODES = {
    "self_fulfilled", "print_on_demand", "third_party", "digital", "service", "pickup_event"};
std::string_view text_of(Mode mode);
// Empty is SelfFulfilled; the field is named "fulfillment_mode".
Mode mode_of(std::string_view text);
// "Print on demand" for "print_on_demand"; a text outside the set is its own label.
std::string mode_label(std::string_view mode);

// What a new product configuration of a mode starts with.
struct ModeDefaults {
    bool track_local_inventory = true;
    bool requires_shipping = true;
    bool requires_production = false;
    bool is_digital = false;
    bool auto_mark_fulfilled = false;
};
ModeDefaults defaults_of(Mode mode);

enum class ProfileType { InHouse, PrintOnDemand, Warehouse, Marketplace, DigitalPlatform, VenueEvent, Other };
inline constexpr std::array<std::string_view, 7> FULFILLMENT_PROFILE_TYPES = {
    "in_house", "print_on_demand", "warehouse", "marketplace", "digital_platform", "venue_event", "other"};
std::string_view text_of(ProfileType type);
// Empty is Other; the field is named "profile_type".
ProfileType profile_type_of(std::string_view text);

enum class Status { NotStarted, Queued, InProduction, Ready, Fulfilled, Cancelled, Exception };
inline constexpr std::array<std::string_view, 7> FULFILLMENT_STATUSES = {
    "not_started", "queued", "in_production", "ready", "fulfilled", "cancelled", "exception"};
std::string_view text_of(Status status);
// Empty is NotStarted; the field is named "status".
Status status_of(std::string_view text);

// ---- schema --------------------------------------------------------------

// Creates, when missing, fulfillment_profiles, product_fulfillment and
// fulfillment_records with their indexes; running it again changes nothing.
void ensure_fulfillment_schema(store::Conn& conn);

// ---- vocabularies --------------------------------------------------------

// {"ok": true, "modes": [...]}: each mode in order with `mode`, `label` and
// its defaults track_local_inventory, requires_shipping, requires_production
// and is_digital.
Record list_fulfillment_modes();
// {"ok": true, "statuses": [...]}: the status texts in order.
Record list_fulfillment_statuses();

// ---- profiles ------------------------------------------------------------

// A profile as created. Requires a name ("Fulfillment profile name is
// required."); texts are stored without surrounding blanks, an empty one as
// null.
struct ProfileFields {
    std::string name = {};
    ProfileType profile_type = ProfileType::Other;
    std::optional<std::string> vendor_name = {};
    std::optional<std::string> contact_name = {};
    std::optional<std::string> email = {};
    std::optional<std::string> phone = {};
    std::optional<std::string> website = {};
    std::optional<std::string> notes = {};
    bool is_active = true;
};

// A change to a profile: nullopt leaves a field as stored; a present value
// replaces it with the rules of ProfileFields (an empty name is refused, any
// other empty text clears its field).
struct ProfileChanges {
    std::optional<std::string> name = {};
    std::optional<ProfileType> profile_type = {};
    std::optional<std::string> vendor_name = {};
    std::optional<std::string> contact_name = {};
    std::optional<std::string> email = {};
    std::optional<std::string> phone = {};
    std::optional<std::string> website = {};
    std::optional<std::string> notes = {};
    std::optional<bool> is_active = {};
};

// The profile record of a fulfillment_profiles row: every column, is_active
// as a boolean.
Record serialize_profile(const Record& row);

enum class ActiveFilter { ActiveOnly, All };

// {"ok": true, "profiles": [...]} ordered by name ignoring letter case, then id.
Record list_profiles(store::Conn& conn, ActiveFilter filter = ActiveFilter::ActiveOnly);

// Checks the profile, takes a snapshot, writes it and returns its record.
Record create_profile(store::Conn& conn, const ProfileFields& profile);

// Applies the changes; a type that is not sent is read again from the stored
// text. Throws ValidationError "Valid profile_id is required." for an id
// below 1 and "Fulfillment profile {id} not found." for an unknown one.
Record update_profile(store::Conn& conn, std::int64_t profile_id, const ProfileChanges& changes);

// An update with is_active false.
Record archive_profile(store::Conn& conn, std::int64_t profile_id);

// ---- product configurations ----------------------------------------------

// A configuration upsert: nullopt takes the stored value or, for a product
// without configuration, the default (the mode "self_fulfilled"; the four
// flags and auto_mark_fulfilled from the mode's defaults; is_active true; the
// rest empty or 0). A present profile_id of nullopt (or 0) links no profile;
// another must name a profile ("Fulfillment profile {id} not found."). Costs
// and lead_time_days are never negative ("{money key} cannot be negative.",
// "lead_time_days cannot be negative."); texts are stored without
// surrounding blanks, empty as null.
struct ProductFulfillmentChanges {
    std::optional<Mode> fulfillment_mode = {};
    std::optional<std::optional<std::int64_t>> profile_id = {};
    std::optional<std::string> external_sku = {};
    std::optional<std::string> vendor_product_id = {};
    std::optional<std::int64_t> production_cost_cents = {};
    std::optional<std::int64_t> packaging_cost_cents = {};
    std::optional<std::int64_t> shipping_cost_cents = {};
    std::optional<std::int64_t> handling_fee_cents = {};
    std::optional<bool> track_local_inventory = {};
    std::optional<bool> requires_shipping = {};
    std::optional<bool> requires_production = {};
    std::optional<bool> is_digital = {};
    std::optional<bool> auto_mark_fulfilled = {};
    std::optional<std::optional<std::int64_t>> lead_time_days = {};
    std::optional<std::string> notes = {};
    std::optional<bool> is_active = {};
};

// The configuration record of a product_fulfillment row: every column, the
// flags as booleans, then each cost as money (production_cost,
// packaging_cost, shipping_cost, handling_fee), total_expected_cost_cents and
// total_expected_cost (the four costs summed) and fulfillment_label.
Record serialize_product_fulfillment(const Record& row);

// The product's configuration, or nullopt when it has none.
std::optional<Record> get_product_fulfillment(store::Conn& conn, std::int64_t product_id);

// {"ok": true, "products": [...]} ordered by product id; `mode` lists only
// that mode.
Record list_product_fulfillment(store::Conn& conn, std::optional<Mode> mode = std::nullopt,
                                ActiveFilter filter = ActiveFilter::ActiveOnly);

// Writes the product's one configuration, inserting it or changing the
// stored one, and returns it. Throws ValidationError "Valid product_id is
// required." for an id below 1.
Record upsert_product_fulfillment(store::Conn& conn, std::int64_t product_id, const ProductFulfillmentChanges& changes);

// ---- fulfillment records -------------------------------------------------

// A record as created. A quantity of 0 means 1; below 0 it is refused
// ("quantity cannot be negative."). The profile as for configurations. Ids
// are stored as sent; texts without surrounding blanks, empty as null.
// Created as Fulfilled, fulfilled_at is set now.
struct RecordFields {
    std::optional<std::int64_t> product_id = {};
    std::optional<std::int64_t> order_id = {};
    std::optional<std::int64_t> order_item_id = {};
    Mode fulfillment_mode = Mode::SelfFulfilled;
    std::optional<std::int64_t> profile_id = {};
    Status status = Status::NotStarted;
    std::int64_t quantity = 1;
    std::optional<std::string> external_order_id = {};
    std::optional<std::string> tracking_number = {};
    std::optional<std::string> carrier = {};
    std::optional<std::string> pickup_location = {};
    std::optional<std::string> digital_delivery_ref = {};
    std::optional<std::string> notes = {};
};

// A change to a record: nullopt leaves a field as stored; a present value
// replaces it with the rules of RecordFields (a present id of nullopt
// empties it, a present profile_id of nullopt or 0 unlinks the profile).
struct RecordChanges {
    std::optional<std::optional<std::int64_t>> product_id = {};
    std::optional<std::optional<std::int64_t>> order_id = {};
    std::optional<std::optional<std::int64_t>> order_item_id = {};
    std::optional<Mode> fulfillment_mode = {};
    std::optional<std::optional<std::int64_t>> profile_id = {};
    std::optional<Status> status = {};
    std::optional<std::int64_t> quantity = {};
    std::optional<std::string> external_order_id = {};
    std::optional<std::string> tracking_number = {};
    std::optional<std::string> carrier = {};
    std::optional<std::string> pickup_location = {};
    std::optional<std::string> digital_delivery_ref = {};
    std::optional<std::string> notes = {};
    // With a status other than Fulfilled, empties fulfilled_at.
    bool clear_fulfilled_at = false;
};

// The record of a fulfillment_records row: every column plus fulfillment_label.
Record serialize_fulfillment_record(const Record& row);

struct RecordQuery {
    std::optional<Status> status = {};
    std::optional<std::int64_t> order_id = {};
    std::optional<std::int64_t> product_id = {};
    std::int64_t limit = 100;  // held between 1 and 500
    std::int64_t offset = 0;   // negative counts as 0
};

// {"ok": true, "records", "total", "limit", "offset"}: newest created_at
// first, then highest id; `total` counts every match regardless of the page.
Record list_fulfillment_records(store::Conn& conn, const RecordQuery& query = {});

// Checks the record, takes a snapshot, writes it and returns it.
Record create_fulfillment_record(store::Conn& conn, const RecordFields& record);

// Applies the changes. fulfilled_at is set now when the status is Fulfilled
// and it is empty, emptied when the status is another and
// clear_fulfilled_at is true, and kept otherwise. Throws ValidationError
// "Valid record_id is required." for an id below 1 and "Fulfillment record
// {id} not found." for an unknown one.
Record update_fulfillment_record(store::Conn& conn, std::int64_t record_id, const RecordChanges& changes);

// ---- summary -------------------------------------------------------------

// ok; modes (each mode, then any other stored one, with its number of active
// configurations); statuses (each status, then any other stored one, with its
// number of records); open_count (records neither fulfilled nor cancelled);
// available_modes and available_statuses as the two lists give them.
Record fulfillment_summary(store::Conn& conn);

}  // namespace pellix::fulfillment
