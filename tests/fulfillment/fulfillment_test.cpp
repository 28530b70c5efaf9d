/*
 * Exercises the fulfillment module directly on a test database with a fixed clock: choice parsing
 * and per-mode defaults, profiles, one configuration per product, fulfillment records with their
 * fulfilled-date stamp, paged listing and the summary. Refusals here surface as validation errors
 * read through validation_error_of, not as ok-false records. Several tests move the clock with
 * base::set_fixed_clock mid-test to tell created_at, updated_at and fulfilled_at apart. The
 * fixture's state() joins module, ledger and stock tables with the snapshot count, so a test can
 * show that a call changed nothing. The last test shows that fulfillment work books no ledger or
 * stock rows.
 */
#include "fulfillment/fulfillment.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/dates.h"
#include "base/errors.h"
#include "store/db.h"
#include "support/db_checks.h"
#include "support/temp_data.h"

namespace pellix::fulfillment {
namespace {

using testing::keys_of;
using testing::rows_text;
using testing::snapshot_count;
using testing::validation_error_of;

// Starting clock; created_at, updated_at and fulfilled_at equal this until a test moves it.
constexpr char NOW[] = "2025-05-02T10:00:00";

class Fulfillment : public testing::ClockedDb<NOW> {
protected:
    // The module's rows, the ledger and stock, and the snapshots, as one
    // text: equal texts, nothing written.
    std::string state() {
        // Includes transactions, postings and inventory_movements beside the module's three
        // tables, so the comparison also catches a stray ledger or stock write.
        auto conn = store::get_conn();
        return rows_text(conn, {"fulfillment_profiles", "product_fulfillment", "fulfillment_records", "transactions",
                                "postings", "inventory_movements"}) +
               "snapshots: " + std::to_string(snapshot_count());
    }

    // Returns only the id; passing active false makes an already archived profile for the listing
    // filters.
    std::int64_t profile(const std::string& name, bool active = true) {
        auto conn = store::get_conn();
        return create_profile(conn, {.name = name, .is_active = active})["id"].get<std::int64_t>();
    }
};

// ---------------------------------------------------------------- vocabularies

TEST(FulfillmentVocabulary, ChoicesAreReadAsTheOwnerTypesThem) {
    // Parsing trims, ignores case and reads spaces and hyphens as underscores; an empty text picks
    // each vocabulary's default.
    EXPECT_EQ(mode_of(" Print on demand "), Mode::PrintOnDemand);
    EXPECT_EQ(mode_of("PICKUP-EVENT"), Mode::PickupEvent);
    EXPECT_EQ(mode_of(""), Mode::SelfFulfilled);
    EXPECT_EQ(profile_type_of("Digital Platform"), ProfileType::DigitalPlatform);
    EXPECT_EQ(profile_type_of(""), ProfileType::Other);
    EXPECT_EQ(status_of("In production"), Status::InProduction);
    EXPECT_EQ(status_of(""), Status::NotStarted);

    // Unknown choices are refused with every accepted value listed, in the same order the list
    // functions return them.
    EXPECT_EQ(validation_error_of([] { mode_of("dropship"); }),
              "fulfillment_mode must be one of: self_fulfilled, print_on_demand, third_party, digital, service, "
              "pickup_event");
    EXPECT_EQ(validation_error_of([] { profile_type_of("printer"); }),
              "profile_type must be one of: in_house, print_on_demand, warehouse, marketplace, digital_platform, "
              "venue_event, other");
    EXPECT_EQ(validation_error_of([] { status_of("done"); }),
              "status must be one of: not_started, queued, in_production, ready, fulfilled, cancelled, exception");

    EXPECT_EQ(mode_label("third_party"), "Third-party fulfillment");
    // A label for an unknown mode falls back to the text itself instead of being refused.
    EXPECT_EQ(mode_label("consignment"), "consignment");
}

TEST(FulfillmentVocabulary, ModesListTheirDefaults) {
    struct Case {
        const char* mode;
        const char* label;
        bool track, ship, produce, digital;
    };
    // Rows follow the order list_fulfillment_modes returns, because entry i of the list is checked
    // against row i.
    static const Case cases[] = {
        {"self_fulfilled", "Self fulfilled", true, true, false, false},
        {"print_on_demand", "Print on demand", false, true, true, false},
        {"third_party", "Third-party fulfillment", false, true, false, false},
        {"digital", "Digital delivery", false, false, false, true},
        {"service", "Service / time-based work", false, false, false, false},
        {"pickup_event", "Event pickup", true, false, false, false},
    };
    const Record modes = list_fulfillment_modes()["modes"];
    ASSERT_EQ(modes.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const Record& m = modes[i];
        // Pins the key set and key order of each mode entry.
        EXPECT_EQ(keys_of(m), (std::vector<std::string>{"mode", "label", "track_local_inventory", "requires_shipping",
                                                        "requires_production", "is_digital"}));
        EXPECT_EQ(m["mode"], c.mode);
        EXPECT_EQ(m["label"], c.label) << c.mode;
        EXPECT_EQ(m["track_local_inventory"], c.track) << c.mode;
        EXPECT_EQ(m["requires_shipping"], c.ship) << c.mode;
        EXPECT_EQ(m["requires_production"], c.produce) << c.mode;
        EXPECT_EQ(m["is_digital"], c.digital) << c.mode;
    }
    // Compared as parsed JSON, so the whole array, order included, must match.
    EXPECT_EQ(list_fulfillment_statuses()["statuses"],
              Record::parse(R"(["not_started","queued","in_production","ready","fulfilled","cancelled","exception"])"));
}

// ---------------------------------------------------------------- refusals

TEST_F(Fulfillment, RefusedInputWritesNothingAndTakesNoSnapshot) {
    // The profile, product 5's configuration and a default record exist before state is taken, so
    // update cases hit real rows and only the refusals fall between the two state texts.
    const std::int64_t p = profile("Print Shop");
    auto conn = store::get_conn();
    // Product 5 now has a configuration and product 6 has none, so cases on 5 reach the update
    // path of the upsert and cases on 6 the insert path; both must refuse.
    upsert_product_fulfillment(conn, 5, {});
    const std::int64_t record = create_fulfillment_record(conn, {})["id"];
    const std::string before = state();

    struct Case {
        const char* what;
        // Each call gets the one connection opened above, the same store state() later reads.
        std::function<void(store::Conn&)> call;
        std::string message;
    };
    // Ids 0 and -1 are refused as invalid, while a positive unknown id gets not found with that id
    // in the message; costs, fees, lead time and quantity may not be negative. Each case changes
    // one thing.
    const Case cases[] = {
        {"blank profile name", [](auto& c) { create_profile(c, {.name = "  "}); },
         "Fulfillment profile name is required."},
        {"emptied profile name", [&](auto& c) { update_profile(c, p, {.name = ""}); },
         "Fulfillment profile name is required."},
        {"profile id 0", [](auto& c) { update_profile(c, 0, {.notes = "x"}); }, "Valid profile_id is required."},
        {"unknown profile", [](auto& c) { update_profile(c, 77, {.notes = "x"}); },
         "Fulfillment profile 77 not found."},
        {"archive id -1", [](auto& c) { archive_profile(c, -1); }, "Valid profile_id is required."},
        {"archive unknown", [](auto& c) { archive_profile(c, 78); }, "Fulfillment profile 78 not found."},
        {"config product 0", [](auto& c) { upsert_product_fulfillment(c, 0, {}); }, "Valid product_id is required."},
        {"config missing profile", [](auto& c) { upsert_product_fulfillment(c, 6, {.profile_id = 99}); },
         "Fulfillment profile 99 not found."},
        {"config negative cost", [](auto& c) { upsert_product_fulfillment(c, 5, {.shipping_cost_cents = -1}); },
         "shipping_cost cannot be negative."},
        {"config negative fee", [](auto& c) { upsert_product_fulfillment(c, 6, {.handling_fee_cents = -5}); },
         "handling_fee cannot be negative."},
        {"config negative lead time", [](auto& c) { upsert_product_fulfillment(c, 5, {.lead_time_days = -2}); },
         "lead_time_days cannot be negative."},
        {"record missing profile", [](auto& c) { create_fulfillment_record(c, {.profile_id = 99}); },
         "Fulfillment profile 99 not found."},
        {"record negative quantity", [](auto& c) { create_fulfillment_record(c, {.quantity = -1}); },
         "quantity cannot be negative."},
        {"record id 0", [](auto& c) { update_fulfillment_record(c, 0, {.notes = "x"}); },
         "Valid record_id is required."},
        {"unknown record", [](auto& c) { update_fulfillment_record(c, 4040, {.notes = "x"}); },
         "Fulfillment record 4040 not found."},
        {"record update negative quantity", [&](auto& c) { update_fulfillment_record(c, record, {.quantity = -3}); },
         "quantity cannot be negative."},
        {"record update missing profile", [&](auto& c) { update_fulfillment_record(c, record, {.profile_id = 31}); },
         "Fulfillment profile 31 not found."},
    };
    for (const auto& c : cases) {
        // validation_error_of yields the refusal message of the call; the case name tags any
        // mismatch.
        EXPECT_EQ(validation_error_of([&] { c.call(conn); }), c.message) << c.what;
    }
    EXPECT_EQ(state(), before) << "refused input leaves rows and snapshots as they were";
}

// ---------------------------------------------------------------- profiles

TEST_F(Fulfillment, ProfilesAreCreatedChangedArchivedAndListedByName) {
    auto conn = store::get_conn();
    const std::size_t snapshots = snapshot_count();
    // Name and vendor are trimmed, the blank email is stored as null and is_active defaults to
    // true.
    const Record created = create_profile(conn, {.name = "  zeta Prints ",
                                                 .profile_type = ProfileType::PrintOnDemand,
                                                 .vendor_name = " Zeta ",
                                                 .email = "  ",
                                                 .notes = "rush ok"});
    // Checked right after the first write: one snapshot per profile create.
    EXPECT_EQ(snapshot_count(), snapshots + 1) << "the owner's write takes a snapshot first";
    EXPECT_EQ(keys_of(created),
              (std::vector<std::string>{"id", "name", "profile_type", "vendor_name", "contact_name", "email", "phone",
                                        "website", "notes", "is_active", "created_at", "updated_at"}));
    EXPECT_EQ(created["name"], "zeta Prints");
    EXPECT_EQ(created["profile_type"], "print_on_demand");
    EXPECT_EQ(created["vendor_name"], "Zeta");
    EXPECT_TRUE(created["email"].is_null());
    EXPECT_EQ(created["is_active"], true);
    EXPECT_EQ(created["created_at"], NOW);
    const std::int64_t id = created["id"];

    // Moving the clock separates updated_at from created_at.
    base::set_fixed_clock("2025-05-03T08:00:00");
    // The name is replaced by its capitalised form; profile_type and vendor_name are not sent.
    const Record changed = update_profile(conn, id, {.name = "Zeta Prints", .notes = ""});
    EXPECT_EQ(changed["name"], "Zeta Prints");
    EXPECT_EQ(changed["profile_type"], "print_on_demand") << "a type not sent stays";
    EXPECT_EQ(changed["vendor_name"], "Zeta");
    EXPECT_TRUE(changed["notes"].is_null()) << "an empty text clears its field";
    EXPECT_EQ(changed["created_at"], NOW);
    EXPECT_EQ(changed["updated_at"], "2025-05-03T08:00:00");

    profile("alpha warehouse");
    profile("Beta market", false);
    // Collects names in list order, so the expectations check sorting as well as filtering.
    auto names = [&](ActiveFilter filter) {
        std::vector<std::string> out;
        const Record listed = list_profiles(conn, filter);
        for (const auto& p : listed["profiles"]) out.push_back(p["name"]);
        return out;
    };
    // Names sort without regard to case: "alpha" first and "Beta" between it and "Zeta", where
    // byte order would put both capitals first. The archived Beta profile shows only under
    // ActiveFilter::All.
    EXPECT_EQ(names(ActiveFilter::ActiveOnly), (std::vector<std::string>{"alpha warehouse", "Zeta Prints"}));
    EXPECT_EQ(names(ActiveFilter::All), (std::vector<std::string>{"alpha warehouse", "Beta market", "Zeta Prints"}));

    // Archiving only clears is_active; the row and its name remain while it drops out of the
    // active list.
    const Record archived = archive_profile(conn, id);
    EXPECT_EQ(archived["is_active"], false);
    EXPECT_EQ(archived["name"], "Zeta Prints");
    EXPECT_EQ(names(ActiveFilter::ActiveOnly), (std::vector<std::string>{"alpha warehouse"}));
    // Sending is_active true through update brings an archived profile back.
    EXPECT_EQ(update_profile(conn, id, {.is_active = true})["is_active"], true);
}

// ---------------------------------------------------------------- product configurations

TEST_F(Fulfillment, NewConfigurationsTakeTheDefaultsOfTheirMode) {
    struct Case {
        Mode mode;
        bool track, ship, produce, digital, auto_mark;
    };
    // Defaults per mode for a new configuration; only digital and service auto-mark fulfilled.
    static const Case cases[] = {
        {Mode::SelfFulfilled, true, true, false, false, false}, {Mode::PrintOnDemand, false, true, true, false, false},
        {Mode::ThirdParty, false, true, false, false, false},   {Mode::Digital, false, false, false, true, true},
        {Mode::Service, false, false, false, false, true},      {Mode::PickupEvent, true, false, false, false, false},
    };
    auto conn = store::get_conn();
    // Starts at 100 and is pre-incremented, so products 101 to 106 are each configured once, every
    // upsert here is an insert and gets its mode's defaults.
    std::int64_t product = 100;
    for (const auto& c : cases) {
        const Record r = upsert_product_fulfillment(conn, ++product, {.fulfillment_mode = c.mode});
        const std::string what(text_of(c.mode));
        EXPECT_EQ(r["fulfillment_mode"], what);
        EXPECT_EQ(r["track_local_inventory"], c.track) << what;
        EXPECT_EQ(r["requires_shipping"], c.ship) << what;
        EXPECT_EQ(r["requires_production"], c.produce) << what;
        EXPECT_EQ(r["is_digital"], c.digital) << what;
        EXPECT_EQ(r["auto_mark_fulfilled"], c.auto_mark) << what;
        EXPECT_EQ(r["is_active"], true) << what;
        EXPECT_TRUE(r["profile_id"].is_null()) << what;
        EXPECT_TRUE(r["lead_time_days"].is_null()) << what;
        // No costs are sent, so the total is 0 and profile and lead time stay null.
        EXPECT_EQ(r["total_expected_cost_cents"], 0) << what;
    }
    // An upsert that sends nothing still creates a configuration, in self_fulfilled mode.
    const Record plain = upsert_product_fulfillment(conn, 200, {});
    EXPECT_EQ(plain["fulfillment_mode"], "self_fulfilled") << "no mode sent is self fulfilled";
    EXPECT_EQ(plain["fulfillment_label"], "Self fulfilled");
}

TEST_F(Fulfillment, AnUpsertChangesOnlyWhatItSends) {
    const std::int64_t shop = profile("Shop");
    auto conn = store::get_conn();
    // Digital mode with requires_shipping sent as true: a sent flag overrides the mode's default
    // of false.
    const Record first = upsert_product_fulfillment(conn, 7,
                                                    {.fulfillment_mode = Mode::Digital,
                                                     .profile_id = shop,
                                                     .external_sku = " SKU-1 ",
                                                     .production_cost_cents = 125,
                                                     .packaging_cost_cents = 30,
                                                     .shipping_cost_cents = 0,
                                                     .handling_fee_cents = 45,
                                                     .requires_shipping = true,
                                                     .lead_time_days = 3});
    // Pins the stored fields first, then the dollar, total and label fields that follow them.
    EXPECT_EQ(keys_of(first), (std::vector<std::string>{"id",
                                                        "product_id",
                                                        "fulfillment_mode",
                                                        "profile_id",
                                                        "external_sku",
                                                        "vendor_product_id",
                                                        "production_cost_cents",
                                                        "packaging_cost_cents",
                                                        "shipping_cost_cents",
                                                        "handling_fee_cents",
                                                        "track_local_inventory",
                                                        "requires_shipping",
                                                        "requires_production",
                                                        "is_digital",
                                                        "auto_mark_fulfilled",
                                                        "lead_time_days",
                                                        "notes",
                                                        "is_active",
                                                        "created_at",
                                                        "updated_at",
                                                        "production_cost",
                                                        "packaging_cost",
                                                        "shipping_cost",
                                                        "handling_fee",
                                                        "total_expected_cost_cents",
                                                        "total_expected_cost",
                                                        "fulfillment_label"}));
    EXPECT_EQ(first["external_sku"], "SKU-1");
    EXPECT_EQ(first["requires_shipping"], true) << "a sent flag wins over the mode's default";
    EXPECT_EQ(first["production_cost"], 1.25);
    EXPECT_EQ(first["handling_fee"], 0.45);
    // 125 production + 30 packaging + 0 shipping + 45 handling = 200 cents, shown as 2.0 dollars;
    // each cents field has a dollar twin, so 125 becomes 1.25.
    EXPECT_EQ(first["total_expected_cost_cents"], 200);
    EXPECT_EQ(first["total_expected_cost"], 2.0);
    EXPECT_EQ(first["fulfillment_label"], "Digital delivery");

    // Moves the clock so only notes and updated_at differ from the first record.
    base::set_fixed_clock("2025-05-04T12:00:00");
    const Record notes_only = upsert_product_fulfillment(conn, 7, {.notes = "emailed link"});
    Record expected = first;
    expected["notes"] = "emailed link";
    expected["updated_at"] = "2025-05-04T12:00:00";
    // Compares the whole record, so every field the update leaves out must come back unchanged.
    EXPECT_EQ(notes_only, expected) << "a digital configuration keeps its mode, flags, costs and profile";

    // A new mode keeps the stored flags: the owner set them for this product.
    const Record pod = upsert_product_fulfillment(conn, 7, {.fulfillment_mode = Mode::PrintOnDemand});
    EXPECT_EQ(pod["fulfillment_mode"], "print_on_demand");
    EXPECT_EQ(pod["is_digital"], true);
    EXPECT_EQ(pod["requires_production"], false);

    // Profile 0 unlinks, and an explicitly sent empty lead time clears the stored 3, whereas a
    // field left out, as in the notes-only call, keeps its value.
    const Record unlinked = upsert_product_fulfillment(
        conn, 7, {.profile_id = std::optional<std::int64_t>(0), .lead_time_days = std::optional<std::int64_t>()});
    EXPECT_TRUE(unlinked["profile_id"].is_null()) << "profile 0 links none";
    EXPECT_TRUE(unlinked["lead_time_days"].is_null());
    // Four upserts on product 7 kept the same row id.
    EXPECT_EQ(unlinked["id"], first["id"]) << "one configuration per product";

    // Counts rows with a direct SQLiteCpp query, so the one-row-per-product rule is checked in the
    // table itself, not only through returned ids.
    auto count = [&] { return conn.execAndGet("SELECT COUNT(*) FROM product_fulfillment").getInt64(); };
    EXPECT_EQ(count(), 1);
}

TEST_F(Fulfillment, ConfigurationsAreFoundAndListedByProduct) {
    auto conn = store::get_conn();
    // A product without a configuration yields an empty optional, not a refusal.
    EXPECT_FALSE(get_product_fulfillment(conn, 3).has_value());
    // Configured out of id order, with product 4 inactive, so the listings below show sorting by
    // product id and the active filter.
    upsert_product_fulfillment(conn, 9, {.fulfillment_mode = Mode::Digital});
    upsert_product_fulfillment(conn, 3, {.fulfillment_mode = Mode::Digital});
    upsert_product_fulfillment(conn, 5, {.fulfillment_mode = Mode::Service});
    upsert_product_fulfillment(conn, 4, {.fulfillment_mode = Mode::Digital, .is_active = false});
    EXPECT_EQ((*get_product_fulfillment(conn, 3))["fulfillment_mode"], "digital");

    auto products = [&](std::optional<Mode> mode, ActiveFilter filter) {
        std::vector<std::int64_t> out;
        const Record listed = list_product_fulfillment(conn, mode, filter);
        for (const auto& p : listed["products"]) out.push_back(p["product_id"]);
        return out;
    };
    // Ascending product id whatever the insert order; inactive product 4 is left out.
    EXPECT_EQ(products(std::nullopt, ActiveFilter::ActiveOnly), (std::vector<std::int64_t>{3, 5, 9}));
    EXPECT_EQ(products(Mode::Digital, ActiveFilter::ActiveOnly), (std::vector<std::int64_t>{3, 9}));
    // ActiveFilter::All brings product 4 back between 3 and 9.
    EXPECT_EQ(products(Mode::Digital, ActiveFilter::All), (std::vector<std::int64_t>{3, 4, 9}));
    // A mode with no configurations gives an empty list.
    EXPECT_EQ(products(Mode::ThirdParty, ActiveFilter::All), (std::vector<std::int64_t>{}));
}

// ---------------------------------------------------------------- records

TEST_F(Fulfillment, RecordsStampTheFirstFulfilledDate) {
    const std::int64_t shop = profile("Shop");
    auto conn = store::get_conn();
    // Quantity 0 is sent to show it is stored as 1, and the carrier carries spaces to show
    // trimming.
    const Record created = create_fulfillment_record(conn, {.product_id = 12,
                                                            .order_id = 40,
                                                            .order_item_id = 41,
                                                            .fulfillment_mode = Mode::ThirdParty,
                                                            .profile_id = shop,
                                                            .quantity = 0,
                                                            .carrier = " UPS "});
    EXPECT_EQ(keys_of(created),
              (std::vector<std::string>{"id", "product_id", "order_id", "order_item_id", "fulfillment_mode",
                                        "profile_id", "status", "quantity", "external_order_id", "tracking_number",
                                        "carrier", "pickup_location", "digital_delivery_ref", "notes", "created_at",
                                        "updated_at", "fulfilled_at", "fulfillment_label"}));
    EXPECT_EQ(created["quantity"], 1) << "quantity 0 means one";
    EXPECT_EQ(created["status"], "not_started");
    EXPECT_EQ(created["carrier"], "UPS");
    EXPECT_EQ(created["order_id"], 40);
    EXPECT_EQ(created["fulfillment_label"], "Third-party fulfillment");
    EXPECT_TRUE(created["fulfilled_at"].is_null());
    const std::int64_t id = created["id"];

    // One step is the clock to set, the changes to apply and the fulfilled_at expected afterwards.
    struct Step {
        const char* when;
        RecordChanges changes;
        const char* fulfilled_at;  // nullptr: empty
    };
    // fulfilled_at is stamped on the first move to fulfilled (6 May) and kept through a repeat, a
    // tracking-only change and an exception. clear_fulfilled_at has no effect while the status set
    // is fulfilled, but with queued it empties the stamp, and the next move to fulfilled stamps
    // the new time (12 May).
    const Step steps[] = {
        {"2025-05-05T09:00:00", {.status = Status::Queued}, nullptr},
        {"2025-05-06T09:00:00", {.status = Status::Fulfilled}, "2025-05-06T09:00:00"},
        {"2025-05-07T09:00:00", {.status = Status::Fulfilled}, "2025-05-06T09:00:00"},
        {"2025-05-08T09:00:00", {.tracking_number = "1Z"}, "2025-05-06T09:00:00"},
        {"2025-05-09T09:00:00", {.status = Status::Exception}, "2025-05-06T09:00:00"},
        {"2025-05-10T09:00:00", {.status = Status::Fulfilled, .clear_fulfilled_at = true}, "2025-05-06T09:00:00"},
        {"2025-05-11T09:00:00", {.status = Status::Queued, .clear_fulfilled_at = true}, nullptr},
        {"2025-05-12T09:00:00", {.status = Status::Fulfilled}, "2025-05-12T09:00:00"},
    };
    for (const auto& s : steps) {
        base::set_fixed_clock(s.when);
        const Record r = update_fulfillment_record(conn, id, s.changes);
        if (s.fulfilled_at)
            EXPECT_EQ(r["fulfilled_at"], s.fulfilled_at) << s.when;
        else
            EXPECT_TRUE(r["fulfilled_at"].is_null()) << s.when << " " << r.dump();
        // updated_at follows every step's clock, even the one that changes only the tracking
        // number.
        EXPECT_EQ(r["updated_at"], s.when);
        EXPECT_EQ(r["carrier"], "UPS") << "fields not sent stay";
        EXPECT_EQ(r["profile_id"], shop);
    }

    // An explicitly empty order_id clears it, profile 0 unlinks, quantity 0 becomes 1 again, and
    // product_id, not sent, stays 12.
    const Record moved = update_fulfillment_record(
        conn, id,
        {.order_id = std::optional<std::int64_t>(), .profile_id = std::optional<std::int64_t>(0), .quantity = 0});
    EXPECT_TRUE(moved["order_id"].is_null());
    EXPECT_TRUE(moved["profile_id"].is_null());
    EXPECT_EQ(moved["quantity"], 1);
    EXPECT_EQ(moved["product_id"], 12);

    // The clock is still at the last step's 12 May, so a record created already fulfilled is
    // stamped with it; with no mode sent it is self_fulfilled.
    const Record done = create_fulfillment_record(conn, {.status = Status::Fulfilled, .quantity = 4});
    EXPECT_EQ(done["fulfilled_at"], "2025-05-12T09:00:00") << "created fulfilled, stamped now";
    EXPECT_EQ(done["quantity"], 4);
    EXPECT_EQ(done["fulfillment_mode"], "self_fulfilled");
}

TEST_F(Fulfillment, RecordsListNewestFirstWithFiltersAndPages) {
    auto conn = store::get_conn();
    // Creation times: record 0 on 1 May, records 1 and 2 both on 3 May, record 3 on 2 May.
    const char* days[] = {"2025-05-01T09:00:00", "2025-05-03T09:00:00", "2025-05-03T09:00:00", "2025-05-02T09:00:00"};
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 4; ++i) {
        base::set_fixed_clock(days[i]);
        // Products alternate 1, 2, 1, 2; the first two records belong to order 10 and the last two
        // to order 20; only record 3 is fulfilled.
        ids.push_back(create_fulfillment_record(conn, {.product_id = i % 2 == 0 ? 1 : 2,
                                                       .order_id = i < 2 ? 10 : 20,
                                                       .status = i == 3 ? Status::Fulfilled : Status::Queued})["id"]);
    }
    auto listed = [&](const RecordQuery& q) {
        const Record out = list_fulfillment_records(conn, q);
        std::vector<std::int64_t> got;
        for (const auto& r : out["records"]) got.push_back(r["id"]);
        // total is returned beside the page because it counts every match regardless of limit and
        // offset.
        return std::make_pair(got, out["total"].get<std::int64_t>());
    };
    using Ids = std::vector<std::int64_t>;
    struct Case {
        const char* what;
        RecordQuery query;
        Ids ids;
        std::int64_t total;
    };
    // Newest first gives records 2, 1, 3, 0: records 1 and 2 share a creation time and the
    // later-created one comes first. Limit 0 is raised to 1, a negative offset to 0, and an offset
    // past the end returns no rows while total still counts 4.
    const Case cases[] = {
        {"all", {}, {ids[2], ids[1], ids[3], ids[0]}, 4},
        {"queued", {.status = Status::Queued}, {ids[2], ids[1], ids[0]}, 3},
        {"order 20", {.order_id = 20}, {ids[2], ids[3]}, 2},
        {"product 1 of order 10", {.order_id = 10, .product_id = 1}, {ids[0]}, 1},
        {"page 2 of 2", {.limit = 2, .offset = 2}, {ids[3], ids[0]}, 4},
        {"limit 0 is 1", {.limit = 0}, {ids[2]}, 4},
        {"negative offset is 0", {.limit = 1, .offset = -5}, {ids[2]}, 4},
        {"past the end", {.offset = 10}, {}, 4},
    };
    for (const auto& c : cases) {
        auto [got, total] = listed(c.query);
        EXPECT_EQ(got, c.ids) << c.what;
        EXPECT_EQ(total, c.total) << c.what;
    }
    // A limit of 9999 is capped at 500 and offset -1 raised to 0; the result echoes the values it
    // used.
    const Record big = list_fulfillment_records(conn, {.limit = 9999, .offset = -1});
    EXPECT_EQ(big["limit"], 500);
    EXPECT_EQ(big["offset"], 0);
}

// ---------------------------------------------------------------- summary

TEST_F(Fulfillment, SummaryCountsActiveConfigurationsAndOpenWork) {
    auto conn = store::get_conn();
    // Products 1 and 2 are digital and active; product 3 is service but inactive.
    upsert_product_fulfillment(conn, 1, {.fulfillment_mode = Mode::Digital});
    upsert_product_fulfillment(conn, 2, {.fulfillment_mode = Mode::Digital});
    upsert_product_fulfillment(conn, 3, {.fulfillment_mode = Mode::Service, .is_active = false});
    // These records take the default self_fulfilled mode, yet the modes count below shows 0 for
    // it: modes counts active configurations, statuses counts records.
    for (Status s : {Status::Queued, Status::Queued, Status::Fulfilled, Status::Cancelled, Status::Exception})
        create_fulfillment_record(conn, {.status = s});
    const Record s = fulfillment_summary(conn);
    EXPECT_EQ(keys_of(s), (std::vector<std::string>{"ok", "modes", "statuses", "open_count", "available_modes",
                                                    "available_statuses"}));
    EXPECT_EQ(s["modes"], Record::parse(R"({"self_fulfilled":0,"print_on_demand":0,"third_party":0,"digital":2,
                                             "service":0,"pickup_event":0})"));
    EXPECT_EQ(s["statuses"], Record::parse(R"({"not_started":0,"queued":2,"in_production":0,"ready":0,
                                                "fulfilled":1,"cancelled":1,"exception":1})"));
    // Two queued records plus the exception make 3; the fulfilled and cancelled records are not
    // counted as open.
    EXPECT_EQ(s["open_count"], 3);
    // The summary embeds the same lists the two list functions return.
    EXPECT_EQ(s["available_modes"], list_fulfillment_modes()["modes"]);
    EXPECT_EQ(s["available_statuses"], list_fulfillment_statuses()["statuses"]);
}

TEST_F(Fulfillment, NothingReachesTheLedgerOrStock) {
    const std::int64_t shop = profile("Shop");
    auto conn = store::get_conn();
    // A production cost, a quantity of 3 and a move to fulfilled are all present, so any booking
    // of cost or stock would show up below.
    upsert_product_fulfillment(conn, 1, {.profile_id = shop, .production_cost_cents = 900});
    const std::int64_t id = create_fulfillment_record(conn, {.product_id = 1, .quantity = 3})["id"];
    update_fulfillment_record(conn, id, {.status = Status::Fulfilled});
    // rows_text gives an empty text when none of the named tables holds a row.
    EXPECT_EQ(rows_text(conn, {"transactions", "postings", "inventory_movements"}), "");
}

}  // namespace
}  // namespace pellix::fulfillment
