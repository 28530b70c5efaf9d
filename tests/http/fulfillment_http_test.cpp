// The fulfillment endpoints through the real server: profiles, product
// configurations, records, the lists and the summary, their refusals, and
// that refused requests change nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/dates.h"
#include "store/db.h"
#include "support/db_checks.h"
#include "support/live_server.h"

namespace pellix::testing {
namespace {

// Drives the fulfillment routes of a running server through HTTP requests and checks the JSON each
// one returns. The fixture pins the clock to NOW for each test, so stored created_at, updated_at
// and fulfilled_at values can be compared as plain text. Tests move the clock forward partway
// through to tell a creation time from an update time. Each test builds its own rows through the
// routes and reads them back through the read, list and summary routes. The last test captures the
// module's tables, the ledger, stock movements and the snapshot count as one string, runs a table
// of refused requests, and compares the string afterwards so that any refusal that wrote something
// shows up as a difference.
constexpr const char* NOW = "2025-05-02T10:00:00";

class FulfillmentHttp : public LiveServer {
protected:
    // The base fixture's SetUp runs before the clock is pinned, so timestamps written by the
    // routes during a test read NOW until the test moves the clock.
    void SetUp() override {
        LiveServer::SetUp();
        base::set_fixed_clock(NOW);
    }
    // The clock is unpinned before the base TearDown, so a fixed time set by one test, including
    // the later dates some tests switch to, does not carry into the next test.
    void TearDown() override {
        base::set_fixed_clock(std::nullopt);
        LiveServer::TearDown();
    }

    // The module's rows, the ledger, stock and the snapshots, as one text.
    std::string state() {
        // Concatenates rows_text over the three fulfillment tables plus transactions, postings and
        // inventory_movements, then appends the snapshot count. Two calls give equal strings only
        // when none of these changed.
        auto conn = store::get_conn();
        return rows_text(conn, {"fulfillment_profiles", "product_fulfillment", "fulfillment_records", "transactions",
                                "postings", "inventory_movements"}) +
               "snapshots: " + std::to_string(snapshot_count());
    }

    // When the status is not 200, this records a failed expectation naming the step and the
    // response body, and returns an empty object instead of parsing. Later lookups in the test
    // then run against that empty record rather than against an error body.
    Record ok_json(const Answer& a, const std::string& what) {
        EXPECT_EQ(a.status, 200) << what << ": " << a.body;
        return a.status == 200 ? a.json() : Record::object();
    }
};

TEST_F(FulfillmentHttp, ProfilesCreateUpdateArchiveAndList) {
    // Padding spaces around the name, a mixed-case hyphenated profile_type, an empty website and
    // "yes" for is_active exercise the create route's normalising. The assertions below give the
    // stored forms.
    const Record shop = ok_json(post("/api/fulfillment/profiles",
                                     R"({"name": " Gamma Print ", "profile_type": "Print-On-Demand",
                                         "website": "", "is_active": "yes"})"),
                                "create");
    EXPECT_EQ(shop["name"], "Gamma Print");
    EXPECT_EQ(shop["profile_type"], "print_on_demand");
    EXPECT_TRUE(shop["website"].is_null());
    EXPECT_EQ(shop["is_active"], true);
    // The update and the archive below address this profile by its numeric id in the path.
    const std::string path = "/api/fulfillment/profiles/" + std::to_string(shop["id"].get<std::int64_t>());

    ok_json(post("/api/fulfillment/profiles", R"({"name": "beta hall", "profile_type": "venue event"})"), "second");
    // This profile is created inactive, so only the active_only=0 listing includes it.
    ok_json(post("/api/fulfillment/profiles", R"({"name": "Alpha depot", "is_active": false})"), "inactive");

    // The update sends only two fields, and the unsent name and is_active come back unchanged, so
    // an update merges into the stored profile rather than replacing it.
    const Record changed = ok_json(post(path, R"({"contact_name": "Ida", "profile_type": "warehouse"})"), "update");
    EXPECT_EQ(changed["contact_name"], "Ida");
    EXPECT_EQ(changed["profile_type"], "warehouse");
    EXPECT_EQ(changed["name"], "Gamma Print");
    EXPECT_EQ(changed["is_active"], true) << "kept unless sent";

    // Collects profile names in the order the list route returns them. The expected vectors show
    // the order is by name ignoring case (Alpha, beta, Gamma), which a byte-wise sort would not
    // give.
    auto names = [&](const std::string& target) {
        std::vector<std::string> out;
        const Record listed = ok_json(get(target), target);
        for (const auto& p : listed["profiles"]) out.push_back(p["name"]);
        return out;
    };
    // Without the query parameter only active profiles are listed, which leaves out Alpha depot,
    // created inactive.
    EXPECT_EQ(names("/api/fulfillment/profiles"), (std::vector<std::string>{"beta hall", "Gamma Print"}));
    EXPECT_EQ(names("/api/fulfillment/profiles?active_only=0"),
              (std::vector<std::string>{"Alpha depot", "beta hall", "Gamma Print"}));

    // Archiving takes an empty body, clears is_active and leaves other fields such as contact_name
    // as they were.
    const Record archived = ok_json(post(path + "/archive", ""), "archive");
    EXPECT_EQ(archived["is_active"], false);
    EXPECT_EQ(archived["contact_name"], "Ida");
    // After the archive, active_only=1 hides Gamma Print as well, leaving only beta hall.
    EXPECT_EQ(names("/api/fulfillment/profiles?active_only=1"), (std::vector<std::string>{"beta hall"}));
}

TEST_F(FulfillmentHttp, ProductConfigurationsUpsertAndRead) {
    // Before any configuration exists, reading one answers 404 with an error that names the
    // product id.
    const Answer missing = get("/api/fulfillment/product/42");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json(), Record::parse(R"({"error": "No fulfillment config for product 42"})"));

    const std::int64_t shop =
        ok_json(post("/api/fulfillment/profiles", R"({"name": "Shop"})"), "profile")["id"].get<std::int64_t>();
    // Amounts arrive in several forms: a decimal string in currency units (production_cost),
    // integer cents (shipping_cost_cents) and a number in units (packaging_cost). profile_id and
    // lead_time_days arrive as strings, while the mode and the SKU arrive with padding the route
    // must trim.
    const Record pod =
        ok_json(post("/api/fulfillment/product/42", R"({"fulfillment_mode": " Print on demand ", "profile_id": ")" +
                                                        std::to_string(shop) +
                                                        R"(", "production_cost": "7.505", "shipping_cost_cents": 450,
                                        "packaging_cost": 0.5, "lead_time_days": "5", "external_sku": " G-1 "})"),
                "upsert");
    EXPECT_EQ(pod["fulfillment_mode"], "print_on_demand");
    // Print-on-demand mode sets requires_production and leaves track_local_inventory off, even
    // though neither flag was sent.
    EXPECT_EQ(pod["requires_production"], true);
    EXPECT_EQ(pod["track_local_inventory"], false);
    EXPECT_EQ(pod["profile_id"], shop);
    // 7.505 units is 750.5 cents, which rounds up to 751.
    EXPECT_EQ(pod["production_cost_cents"], 751) << "money is rounded half up";
    // The total adds production, shipping and packaging: 751 + 450 + 50 (0.5 units) = 1251 cents,
    // which the next line expects as 12.51 in units.
    EXPECT_EQ(pod["total_expected_cost_cents"], 751 + 450 + 50);
    EXPECT_EQ(pod["total_expected_cost"], 12.51);
    EXPECT_EQ(pod["lead_time_days"], 5);
    EXPECT_EQ(pod["external_sku"], "G-1");
    // Reading the configuration back returns exactly what the upsert answered.
    EXPECT_EQ(ok_json(get("/api/fulfillment/product/42"), "read"), pod);

    // Moving the clock a day lets the second upsert be told apart: created_at must stay NOW while
    // updated_at takes the new time.
    base::set_fixed_clock("2025-05-03T10:00:00");
    // A profile_id of "0" and an empty lead_time_days clear those fields to null, and "0" for
    // is_active reads as false. Fields left out, such as the costs, keep their earlier values.
    const Record unlinked =
        ok_json(post("/api/fulfillment/product/42", R"({"profile_id": "0", "lead_time_days": "", "is_active": "0"})"),
                "unlink");
    EXPECT_TRUE(unlinked["profile_id"].is_null());
    EXPECT_TRUE(unlinked["lead_time_days"].is_null());
    EXPECT_EQ(unlinked["is_active"], false);
    EXPECT_EQ(unlinked["production_cost_cents"], 751) << "costs not sent stay";
    EXPECT_EQ(unlinked["created_at"], NOW);
    EXPECT_EQ(unlinked["updated_at"], "2025-05-03T10:00:00");

    // Product 7 gets only a mode, and product 3 an empty body that the route accepts with
    // defaults. Both stay active, unlike product 42 after the update above.
    ok_json(post("/api/fulfillment/product/7", R"({"fulfillment_mode": "digital"})"), "digital");
    ok_json(post("/api/fulfillment/product/3", ""), "defaults");
    // Gathers product_id values in list order, which the expectations below show as ascending.
    auto products = [&](const std::string& target) {
        std::vector<std::int64_t> out;
        const Record listed = ok_json(get(target), target);
        for (const auto& p : listed["products"]) out.push_back(p["product_id"]);
        return out;
    };
    // Product 42 was deactivated, so only the default listing leaves it out.
    EXPECT_EQ(products("/api/fulfillment/products"), (std::vector<std::int64_t>{3, 7}));
    EXPECT_EQ(products("/api/fulfillment/products?active_only=0"), (std::vector<std::int64_t>{3, 7, 42}));
    // The mode filter is normalised the same way as stored modes, so the URL-encoded "Print on
    // demand" matches print_on_demand.
    EXPECT_EQ(products("/api/fulfillment/products?mode=Print%20on%20demand&active_only=0"),
              (std::vector<std::int64_t>{42}));
    EXPECT_EQ(products("/api/fulfillment/products?mode=digital"), (std::vector<std::int64_t>{7}));
}

TEST_F(FulfillmentHttp, RecordsListsAndSummary) {
    // The input exercises the record checks. The string order_id is parsed as a number, the empty
    // product_id becomes null, and quantity 0 is raised to 1. The status is lowercased, and the
    // blank tracking_number is stored as null.
    const Record created = ok_json(post("/api/fulfillment/records",
                                        R"({"order_id": "12", "order_item_id": 3, "product_id": "",
                                            "quantity": 0, "status": "Queued", "fulfillment_mode": "service",
                                            "tracking_number": " "})"),
                                   "create");
    EXPECT_EQ(created["quantity"], 1);
    EXPECT_EQ(created["status"], "queued");
    EXPECT_EQ(created["order_id"], 12);
    EXPECT_TRUE(created["product_id"].is_null());
    EXPECT_TRUE(created["tracking_number"].is_null());
    // The record carries a label derived from its mode; service maps to this text.
    EXPECT_EQ(created["fulfillment_label"], "Service / time-based work");
    const std::string path = "/api/fulfillment/records/" + std::to_string(created["id"].get<std::int64_t>());

    // fulfilled_at is stamped from the clock the first time the status becomes fulfilled. The
    // second post, at a later time with the same status, keeps the first stamp.
    base::set_fixed_clock("2025-05-04T10:00:00");
    EXPECT_EQ(ok_json(post(path, R"({"status": "fulfilled"})"), "fulfil")["fulfilled_at"], "2025-05-04T10:00:00");
    base::set_fixed_clock("2025-05-05T10:00:00");
    EXPECT_EQ(ok_json(post(path, R"({"status": "fulfilled", "notes": "again"})"), "again")["fulfilled_at"],
              "2025-05-04T10:00:00");
    // The stamp is cleared through the explicit clear_fulfilled_at flag, while notes and order_id
    // set by earlier posts survive the update.
    const Record back = ok_json(post(path, R"({"status": "queued", "clear_fulfilled_at": true})"), "back");
    EXPECT_TRUE(back["fulfilled_at"].is_null());
    EXPECT_EQ(back["notes"], "again");
    EXPECT_EQ(back["order_id"], 12);

    // These calls add a second record for order 12, a record for order 13 with default values, and
    // a digital product configuration.
    ok_json(post("/api/fulfillment/records", R"({"order_id": 12, "status": "fulfilled", "quantity": "2"})"), "done");
    ok_json(post("/api/fulfillment/records", R"({"order_id": 13})"), "other order");
    ok_json(post("/api/fulfillment/product/9", R"({"fulfillment_mode": "digital"})"), "config");

    // order_id=12 matches the two records of that order. total counts all the matches, while
    // limit=1 returns only the newest, the fulfilled record created last.
    const Record listed = ok_json(get("/api/fulfillment/records?order_id=12&limit=1&offset=0"), "list");
    EXPECT_EQ(listed["total"], 2);
    EXPECT_EQ(listed["limit"], 1);
    EXPECT_EQ(listed["offset"], 0);
    ASSERT_EQ(listed["records"].size(), 1u);
    EXPECT_EQ(listed["records"][0]["status"], "fulfilled") << "newest first";
    // The status filter accepts "Queued" in any case; it finds only the first record, the one
    // still queued.
    const Record queued = ok_json(get("/api/fulfillment/records?status=Queued"), "queued");
    EXPECT_EQ(queued["total"], 1);
    EXPECT_EQ(queued["records"][0]["id"], created["id"]);
    // A limit of 0 is raised to 1 rather than refused or returning nothing.
    EXPECT_EQ(ok_json(get("/api/fulfillment/records?limit=0"), "limit 0")["limit"], 1);

    // Three records exist: queued, not_started (the default given to order 13's record) and
    // fulfilled. The expected open_count of 2 matches the first two but not the fulfilled one.
    const Record summary = ok_json(get("/api/fulfillment/summary"), "summary");
    EXPECT_EQ(summary["ok"], true);
    EXPECT_EQ(summary["open_count"], 2);
    EXPECT_EQ(summary["statuses"]["queued"], 1);
    EXPECT_EQ(summary["statuses"]["not_started"], 1);
    EXPECT_EQ(summary["statuses"]["fulfilled"], 1);
    // One digital entry is expected; product 9 was configured as digital above.
    EXPECT_EQ(summary["modes"]["digital"], 1);
    const Record modes = ok_json(get("/api/fulfillment/modes"), "modes");
    EXPECT_EQ(modes["ok"], true);
    // The summary must embed the same six modes and seven statuses that the dedicated routes list,
    // compared as whole arrays.
    EXPECT_EQ(modes["modes"].size(), 6u);
    EXPECT_EQ(summary["available_modes"], modes["modes"]);
    const Record statuses = ok_json(get("/api/fulfillment/statuses"), "statuses");
    EXPECT_EQ(statuses["statuses"].size(), 7u);
    EXPECT_EQ(summary["available_statuses"], statuses["statuses"]);

    // None of the fulfillment calls in this test may write to the ledger or stock tables, so
    // rows_text over them is empty.
    auto conn = store::get_conn();
    EXPECT_EQ(rows_text(conn, {"transactions", "postings", "inventory_movements"}), "")
        << "fulfillment posts nothing and moves no stock";
}

// Every case in the table must answer with a JSON object carrying an error, and the combined state
// taken before the cases must be unchanged after all of them.
TEST_F(FulfillmentHttp, RefusedRequestsAnswer400AndChangeNothing) {
    // One profile, one product configuration and one record exist, so the update routes have real
    // targets to refuse.
    const Record profile = ok_json(post("/api/fulfillment/profiles", R"({"name": "Shop"})"), "profile");
    ok_json(post("/api/fulfillment/product/5", "{}"), "config");
    const Record record = ok_json(post("/api/fulfillment/records", "{}"), "record");
    const std::string profile_path = "/api/fulfillment/profiles/" + std::to_string(profile["id"].get<std::int64_t>());
    const std::string record_path = "/api/fulfillment/records/" + std::to_string(record["id"].get<std::int64_t>());
    // The state is taken after setup, so only the refused requests could alter it.
    const std::string before = state();

    // The enumeration messages list the allowed values in a fixed order and are compared as whole
    // strings.
    const std::string modes =
        "fulfillment_mode must be one of: self_fulfilled, print_on_demand, third_party, digital, service, "
        "pickup_event";
    const std::string statuses =
        "status must be one of: not_started, queued, in_production, ready, fulfilled, cancelled, exception";
    struct Refusal {
        const char* method;
        std::string target;
        std::string body;
        int status;
        std::string error;  // "" : only the status is checked
    };
    // The refusals cover unparsable numbers and ids, values outside an enumeration, negative
    // amounts and unknown profiles. They also cover bodies that are valid JSON but not objects,
    // and routes that do not exist. An id of 0 or below is reported as invalid, while an
    // unparsable id echoes the path text back.
    const Refusal cases[] = {
        // lists
        {"GET", "/api/fulfillment/products?mode=drop", "", 400, modes},
        {"GET", "/api/fulfillment/records?status=late", "", 400, statuses},
        {"GET", "/api/fulfillment/records?limit=ten", "", 400, "limit must be a whole number."},
        {"GET", "/api/fulfillment/records?offset=1.5", "", 400, "offset must be a whole number."},
        {"GET", "/api/fulfillment/records?order_id=x", "", 400, "order_id must be a whole number."},
        {"GET", "/api/fulfillment/records?product_id=x", "", 400, "product_id must be a whole number."},
        {"GET", "/api/fulfillment/product/abc", "", 400, "Invalid id in path: 'abc'"},
        // profiles
        {"POST", "/api/fulfillment/profiles", "", 400, "Fulfillment profile name is required."},
        {"POST", "/api/fulfillment/profiles", R"({"name": "  "})", 400, "Fulfillment profile name is required."},
        {"POST", "/api/fulfillment/profiles", R"({"name": "X", "profile_type": "printer"})", 400,
         "profile_type must be one of: in_house, print_on_demand, warehouse, marketplace, digital_platform, "
         "venue_event, other"},
        {"POST", "/api/fulfillment/profiles", R"(["name"])", 400, "Invalid JSON"},
        {"POST", "/api/fulfillment/profiles", R"({"name": )", 400, ""},
        {"POST", profile_path, R"({"name": ""})", 400, "Fulfillment profile name is required."},
        {"POST", profile_path, R"({"profile_type": "x"})", 400, ""},
        {"POST", profile_path, "42", 400, "Invalid JSON"},
        {"POST", "/api/fulfillment/profiles/0", R"({"notes": "x"})", 400, "Valid profile_id is required."},
        {"POST", "/api/fulfillment/profiles/999", R"({"notes": "x"})", 400, "Fulfillment profile 999 not found."},
        {"POST", "/api/fulfillment/profiles/abc", R"({"notes": "x"})", 400, "Invalid id in path: 'abc'"},
        {"POST", "/api/fulfillment/profiles/999/archive", "", 400, "Fulfillment profile 999 not found."},
        {"POST", "/api/fulfillment/profiles/-2/archive", "", 400, "Valid profile_id is required."},
        {"POST", "/api/fulfillment/profiles/x/archive", "", 400, "Invalid id in path: 'x'"},
        // product configurations
        {"POST", "/api/fulfillment/product/0", "{}", 400, "Valid product_id is required."},
        {"POST", "/api/fulfillment/product/abc", "{}", 400, "Invalid id in path: 'abc'"},
        {"POST", "/api/fulfillment/product/6", "[]", 400, "Invalid JSON"},
        {"POST", "/api/fulfillment/product/6", R"({"fulfillment_mode": "drop"})", 400, modes},
        {"POST", "/api/fulfillment/product/6", R"({"profile_id": 99})", 400, "Fulfillment profile 99 not found."},
        {"POST", "/api/fulfillment/product/6", R"({"profile_id": "shop"})", 400, "profile_id must be a whole number."},
        {"POST", "/api/fulfillment/product/5", R"({"production_cost": -1})", 400,
         "production_cost cannot be negative."},
        {"POST", "/api/fulfillment/product/5", R"({"packaging_cost_cents": "-5"})", 400,
         "packaging_cost cannot be negative."},
        {"POST", "/api/fulfillment/product/5", R"({"shipping_cost": "lots"})", 400, "'lots' is not a valid amount."},
        {"POST", "/api/fulfillment/product/5", R"({"handling_fee_cents": "1.5"})", 400,
         "handling_fee_cents must be a whole number."},
        {"POST", "/api/fulfillment/product/5", R"({"lead_time_days": "soon"})", 400,
         "lead_time_days must be a whole number."},
        {"POST", "/api/fulfillment/product/5", R"({"lead_time_days": 2.5})", 400,
         "lead_time_days must be a whole number."},
        {"POST", "/api/fulfillment/product/5", R"({"lead_time_days": -1})", 400, "lead_time_days cannot be negative."},
        // records
        {"POST", "/api/fulfillment/records", R"({"status": "done"})", 400, statuses},
        {"POST", "/api/fulfillment/records", R"({"fulfillment_mode": "x"})", 400, modes},
        {"POST", "/api/fulfillment/records", R"({"quantity": -1})", 400, "quantity cannot be negative."},
        {"POST", "/api/fulfillment/records", R"({"quantity": "two"})", 400, "quantity must be a whole number."},
        {"POST", "/api/fulfillment/records", R"({"quantity": 1.5})", 400, "quantity must be a whole number."},
        {"POST", "/api/fulfillment/records", R"({"order_id": "A-12"})", 400, "order_id must be a whole number."},
        {"POST", "/api/fulfillment/records", R"({"product_id": "x"})", 400, "product_id must be a whole number."},
        {"POST", "/api/fulfillment/records", R"({"order_item_id": "x"})", 400, "order_item_id must be a whole number."},
        {"POST", "/api/fulfillment/records", R"({"profile_id": 99})", 400, "Fulfillment profile 99 not found."},
        {"POST", "/api/fulfillment/records", R"("text")", 400, "Invalid JSON"},
        {"POST", record_path, R"({"status": "done"})", 400, statuses},
        {"POST", record_path, R"({"quantity": -4})", 400, "quantity cannot be negative."},
        {"POST", record_path, R"({"quantity": "x"})", 400, "quantity must be a whole number."},
        {"POST", record_path, R"({"profile_id": 99})", 400, "Fulfillment profile 99 not found."},
        {"POST", record_path, R"({"order_id": "x"})", 400, "order_id must be a whole number."},
        {"POST", record_path, "not json", 400, ""},
        {"POST", "/api/fulfillment/records/0", "{}", 400, "Valid record_id is required."},
        {"POST", "/api/fulfillment/records/4040", R"({"notes": "x"})", 400, "Fulfillment record 4040 not found."},
        {"POST", "/api/fulfillment/records/1.5", "{}", 400, "Invalid id in path: '1.5'"},
        // methods and paths without a route
        {"GET", record_path, "", 404, "Not found"},
        {"GET", "/api/fulfillment/profiles/1/archive", "", 404, "Not found"},
    };
    // GET cases send no body; every other case here is a POST with the case's body.
    for (const auto& c : cases) {
        const std::string what = std::string(c.method) + " " + c.target + " " + c.body;
        Answer a = std::string(c.method) == "GET" ? get(c.target) : post(c.target, c.body);
        EXPECT_EQ(a.status, c.status) << what << " -> " << a.body;
        // The parse is called with a null callback and false, so a body that is not JSON fails the
        // is_object check below rather than ending the test inside the parse.
        Record body = Record::parse(a.body, nullptr, false);
        ASSERT_TRUE(body.is_object()) << what << " -> " << a.body;
        // Cases with an empty error string, such as truncated or non-JSON bodies, only require
        // that some error field exists.
        if (!c.error.empty()) {
            EXPECT_EQ(body["error"], c.error) << what;
        } else {
            EXPECT_TRUE(body.contains("error")) << what;
        }
    }
    // The state is compared once after all the cases, so a change shows as a difference in the
    // combined text without naming the request that caused it.
    EXPECT_EQ(state(), before) << "refused requests leave rows and snapshots as they were";
}

}  // namespace
}  // namespace pellix::testing
