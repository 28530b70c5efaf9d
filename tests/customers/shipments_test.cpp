// Shipments on a real database: carrier recognition and tracking links, the
// refusals (which write nothing), the postage expense entry, editing, the
// listings, and what deleting the order leaves.

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/dates.h"
#include "customers/customers.h"
#include "orders/orders.h"
#include "orders/returns.h"
#include "products/products.h"
#include "store/db.h"
#include "support/db_checks.h"
#include "support/temp_data.h"

namespace pellix::customers {
namespace {

using testing::keys_of;
using testing::rows_text;
using testing::snapshot_count;
using testing::validation_error_of;

// Fixed clock value installed in SetUp; created_at and a ship date given without a value follow
// it.
constexpr const char* NOW = "2025-03-10T09:00:00";

using Lines = std::map<std::string, std::int64_t>;

// Text of the rows in shipments, transactions, postings and accounts plus the snapshot count; a
// refused call must leave this text unchanged.
std::string shipments_state() {
    auto conn = store::get_conn();
    return rows_text(conn, {"shipments", "transactions", "postings", "accounts"}) +
           "snapshots: " + std::to_string(snapshot_count());
}

// A pure check of detect_carrier with no database; input is trimmed and letters match in either
// case.
TEST(CarrierRecognition, EachShapeNamesItsCarrier) {
    struct Case {
        std::string number;
        std::optional<std::string> carrier;
    };
    // Beyond the noted prefixes: ten digits starting 82 are usps and nine are not; two letters,
    // nine digits and US are usps, but not with a digit in the second place or only eight digits;
    // 1Z needs sixteen letters or digits after it; 12, 15 or 20 digits, or 96 and 20 digits, are
    // fedex, but 13 digits or a letter are not.
    const std::vector<Case> cases = {
        {"9400111899223197428490", "usps"},          // 94 and 20 digits
        {"92001118992231974284", "usps"},            // 92 and 18 digits: also 20 digits, but USPS comes first
        {"940011189922319742849012", std::nullopt},  // 94 and 22 digits
        {"940011189922319742", std::nullopt},        // 94 and 16 digits
        {"8212345678", "usps"},
        {"821234567", std::nullopt},
        {"EC123456789US", "usps"},
        {"ec123456789us", "usps"},
        {"  EC123456789US  ", "usps"},
        {"E1123456789US", std::nullopt},
        {"EC12345678US", std::nullopt},
        {"1Z999AA10123456784", "ups"},
        {"1z999aa10123456784", "ups"},
        {"1Z999AA1012345678", std::nullopt},  // 15 after 1Z
        {"1Z999AA1012345678-", std::nullopt},
        {"123456789012", "fedex"},
        {"123456789012345", "fedex"},
        {"12345678901234567890", "fedex"},
        {"9612345678901234567890", "fedex"},  // 96 and 20 digits
        {"1234567890123", std::nullopt},      // 13 digits
        {"12345678901a", std::nullopt},
        {"", std::nullopt},
        {"tracking", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(detect_carrier(c.number), c.carrier) << c.number;
}

// Carrier and number are both trimmed and the carrier is matched without regard to case before
// choosing a page.
TEST(TrackingLinks, TheStoredCarrierChoosesThePageElseTheNumbersShape) {
    // Expected page prefixes; each expected link is the prefix followed by the number.
    const std::string usps = "https://tools.usps.com/go/TrackConfirmAction?tLabels=";
    const std::string ups = "https://www.ups.com/track?tracknum=";
    const std::string fedex = "https://www.fedex.com/fedextrack/?trknbr=";
    struct Case {
        std::string carrier;
        std::string number;
        std::optional<std::string> url;
    };
    // usps, ups and fedex always use their own page; pirateship, dhl, other and manual fall back
    // to detect_carrier on the number, and get no link when the shape is not recognized; a blank
    // number never gets a link.
    const std::vector<Case> cases = {
        {"usps", "9400111899223197428490", usps + "9400111899223197428490"},
        {" UPS ", " 1Z999AA10123456784 ", ups + "1Z999AA10123456784"},
        {"fedex", "123456789012", fedex + "123456789012"},
        {"fedex", "custom-ref", fedex + "custom-ref"},  // the carrier's page, whatever the number
        {"pirateship", "9400111899223197428490", usps + "9400111899223197428490"},
        {"dhl", "1Z999AA10123456784", ups + "1Z999AA10123456784"},  // no page of its own: the shape decides
        {"other", "123456789012", fedex + "123456789012"},
        {"manual", "EC123456789US", usps + "EC123456789US"},
        {"dhl", "JD0140000000", std::nullopt},
        {"manual", "hand delivered", std::nullopt},
        {"usps", "", std::nullopt},
        {"usps", "   ", std::nullopt},
        {"usps", "a b&x=1#c", usps + "a%20b%26x%3D1%23c"},  // a stored number stays one query value
    };
    for (const auto& c : cases) EXPECT_EQ(tracking_url(c.carrier, c.number), c.url) << c.carrier << " " << c.number;
}

// Same setup as the customer fixture: initialized database, pinned clock and one Widget product
// sold by order().
class Shipments : public testing::InitializedDb {
protected:
    void SetUp() override {
        InitializedDb::SetUp();
        base::set_fixed_clock(NOW);
        auto conn = store::get_conn();
        product_ =
            products::create_product(
                conn, {.sku = "W-1", .name = "Widget", .starting_qty = 100, .unit_cost = 4.0, .sale_price = 10.0})["id"]
                .get<std::int64_t>();
    }
    void TearDown() override {
        base::set_fixed_clock(std::nullopt);
        InitializedDb::TearDown();
    }

    // One widget, so each order totals 10.00; the date matters only for the listing order of
    // orders.
    std::int64_t order(const std::string& date = "2025-03-01") {
        auto conn = store::get_conn();
        return orders::create_order(conn, {.items = {{.product_id = product_, .quantity = 1}},
                                           .payment_method = "cash",
                                           .order_date = date})["id"]
            .get<std::int64_t>();
    }
    // The order number is what the postage entry's description, reference and memos are expected
    // to use.
    static std::string order_number(std::int64_t order_id) {
        auto conn = store::get_conn();
        return orders::get_order(conn, order_id)["order_number"].get<std::string>();
    }
    static Record ship(const NewShipment& s) {
        auto conn = store::get_conn();
        return create_shipment(conn, s);
    }
    // With no order id every shipment is listed, capped at `limit`.
    static Record list(std::optional<std::int64_t> order_id = std::nullopt, std::int64_t limit = 100) {
        auto conn = store::get_conn();
        return list_shipments(conn, order_id, limit);
    }
    static std::vector<std::int64_t> ids(const Record& list) {
        std::vector<std::int64_t> out;
        for (const auto& s : list) out.push_back(s["id"].get<std::int64_t>());
        return out;
    }
    // The postings of the entry with this id, by account name.
    static Lines entry(std::int64_t txn_id) {
        // Amounts are summed per account name, so two postings to the same account would show as
        // one line.
        auto conn = store::get_conn();
        SQLite::Statement q(conn,
                            "SELECT a.name, p.amount_cents FROM postings p JOIN accounts a ON a.id = p.account_id"
                            " WHERE p.transaction_id = ? ORDER BY p.id");
        q.bind(1, txn_id);
        Lines out;
        while (q.executeStep()) out[q.getColumn(0).getString()] += q.getColumn(1).getInt64();
        return out;
    }

private:
    std::int64_t product_ = 0;
};

// Each refused shipment must raise its exact message and leave shipments, ledger, accounts and
// snapshot count unchanged.
TEST_F(Shipments, RefusedShipmentsWriteNothing) {
    const auto o = order();
    struct Case {
        NewShipment shipment;
        std::string message;
    };
    // The carrier is trimmed and lower-cased before checking, and the message shows it that way;
    // pirateship is refused here even though tracking_url knows a page for it, and an unknown
    // payment method is lower-cased in its message too.
    const std::vector<Case> cases = {
        {{.carrier = "usps"}, "order_id is required."},
        {{.order_id = -1, .carrier = "usps"}, "order_id is required."},
        {{.order_id = o, .carrier = "  "}, "carrier is required."},
        {{.order_id = o, .carrier = " Royal Mail "},
         "Invalid carrier 'royal mail'. Valid: dhl, fedex, manual, other, ups, usps."},
        {{.order_id = o, .carrier = "pirateship"},
         "Invalid carrier 'pirateship'. Valid: dhl, fedex, manual, other, ups, usps."},
        {{.order_id = o, .carrier = "usps", .postage_cents = -1}, "Postage cannot be negative."},
        {{.order_id = o, .carrier = "usps", .postage_dollars_cents = -450}, "Postage cannot be negative."},
        {{.order_id = o, .carrier = "usps", .post_expense = true, .payment_method = "cash"},
         "Cannot post a $0 postage expense."},
        // Cents given as 0 win over dollars, so there is nothing to post.
        {{.order_id = o,
          .carrier = "usps",
          .postage_cents = 0,
          .postage_dollars_cents = 325,
          .post_expense = true,
          .payment_method = "cash"},
         "Cannot post a $0 postage expense."},
        {{.order_id = o, .carrier = "usps", .postage_cents = 450, .post_expense = true, .payment_method = "  "},
         "payment_method is required when post_expense is True."},
        {{.order_id = o, .carrier = "usps", .postage_cents = 450, .post_expense = true, .payment_method = " Bitcoin "},
         "Payment method 'bitcoin' has no accounting account mapping."},
        {{.order_id = 999, .carrier = "usps"}, "Order 999 not found."},
    };
    // Taken after the order exists, so only the refused calls can change the state.
    const std::string before = shipments_state();
    for (const auto& c : cases) {
        EXPECT_EQ(validation_error_of([&] { ship(c.shipment); }), c.message) << c.message;
        EXPECT_EQ(shipments_state(), before) << c.message;
    }
}

TEST_F(Shipments, APostageExpenseDebitsPostageAndCreditsThePaymentAccount) {
    const auto o = order();
    const std::string number = order_number(o);
    const auto snapshots = snapshot_count();
    // Inputs are trimmed, the carrier lower-cased, the ship date cut to its date, and postage
    // given as dollar cents; whitespace-only notes become null.
    const Record s = ship({.order_id = o,
                           .ship_date = "2025-03-02T15:00:00",
                           .carrier = " USPS ",
                           .service = " Ground Advantage ",
                           .tracking_number = " 9400111899223197428490 ",
                           .weight_oz = 12.5,
                           .postage_dollars_cents = 450,
                           .dimensions = "10x8x4",
                           .notes = "  ",
                           .post_expense = true,
                           .payment_method = " Venmo "});
    // One snapshot for the shipment together with its postage entry.
    EXPECT_EQ(snapshot_count(), snapshots + 1);
    EXPECT_EQ(keys_of(s), (std::vector<std::string>{"id", "order_id", "ship_date", "carrier", "service",
                                                    "tracking_number", "tracking_url", "weight_oz", "postage_cents",
                                                    "postage", "dimensions", "notes", "postage_txn_id", "created_at"}));
    EXPECT_EQ(s["order_id"], o);
    EXPECT_EQ(s["ship_date"], "2025-03-02");
    EXPECT_EQ(s["carrier"], "usps");
    EXPECT_EQ(s["service"], "Ground Advantage");
    EXPECT_EQ(s["tracking_number"], "9400111899223197428490");
    EXPECT_EQ(s["tracking_url"], "https://tools.usps.com/go/TrackConfirmAction?tLabels=9400111899223197428490");
    EXPECT_EQ(s["weight_oz"], 12.5);
    EXPECT_EQ(s["postage_cents"], 450);
    // 450 cents read back as 4.5.
    EXPECT_EQ(s["postage"], 4.5);
    EXPECT_TRUE(s["notes"].is_null());
    EXPECT_EQ(s["created_at"], NOW);

    const auto txn_id = s["postage_txn_id"].get<std::int64_t>();
    // A balanced pair: the postage account gains 450 and the account mapped to Venmo gives 450.
    EXPECT_EQ(entry(txn_id), (Lines{{"Expenses:Shipping & Postage", 450}, {"Assets:Venmo", -450}}));
    auto conn = store::get_conn();
    // The sixth column counts the entry's postings whose memo equals the entry's reference.
    SQLite::Statement q(conn,
                        "SELECT txn_date, description, reference_id, source_module, source_id,"
                        " (SELECT COUNT(*) FROM postings WHERE transaction_id = t.id AND memo = t.reference_id)"
                        " FROM transactions t WHERE id = ?");
    q.bind(1, txn_id);
    ASSERT_TRUE(q.executeStep());
    // The entry is dated by the ship date, not by the clock.
    EXPECT_EQ(q.getColumn(0).getString(), "2025-03-02");
    EXPECT_EQ(q.getColumn(1).getString(), "Postage — " + number);
    EXPECT_EQ(q.getColumn(2).getString(), number);
    // Source module and id tie the entry to the shipment that made it.
    EXPECT_EQ(q.getColumn(3).getString(), "shipments");
    EXPECT_EQ(q.getColumn(4).getInt64(), s["id"].get<std::int64_t>());
    EXPECT_EQ(q.getColumn(5).getInt64(), 2);  // both memos are the order number
}

TEST_F(Shipments, AnOrdersEntriesIncludeThePostageOfItsOwnShipmentsOnly) {
    const auto o = order();
    const auto other = order();
    // Posts a postage expense in cash for the given order and returns the entry's id.
    const auto postage = [](std::int64_t order_id, std::int64_t cents) {
        return ship({.order_id = order_id,
                     .carrier = "usps",
                     .postage_cents = cents,
                     .post_expense = true,
                     .payment_method = "cash"})["postage_txn_id"]
            .get<std::int64_t>();
    };
    const auto mine = postage(o, 450);
    const auto theirs = postage(other, 700);
    // A shipment without post_expense adds no entry for either order.
    ship({.order_id = o, .carrier = "ups"});  // no postage entry
    auto conn = store::get_conn();
    const auto txn_ids = [&conn](std::int64_t order_id) {
        // order_entries is the orders module's own view; the postage must reach it through the
        // shipment's order.
        const Record entries = orders::order_entries(conn, order_id);
        std::vector<std::int64_t> out;
        for (const auto& t : entries["entries"]) out.push_back(t["id"].get<std::int64_t>());
        return out;
    };
    const auto of_o = txn_ids(o);
    const auto of_other = txn_ids(other);
    ASSERT_FALSE(of_o.empty());
    EXPECT_EQ(of_o.back(), mine);  // after the sale, oldest first
    EXPECT_EQ(std::count(of_o.begin(), of_o.end(), theirs), 0);
    EXPECT_EQ(of_other.back(), theirs);
    EXPECT_EQ(std::count(of_other.begin(), of_other.end(), mine), 0);
    // Both orders have the same sale entries plus exactly one postage entry each, so the lists are
    // equally long.
    EXPECT_EQ(of_o.size(), of_other.size());
}

TEST_F(Shipments, WithoutPostExpenseNothingReachesTheLedger) {
    const auto o = order();
    auto conn = store::get_conn();
    // Counts every ledger entry, so any entry written by a shipment shows up.
    const auto entries = [&conn] {
        SQLite::Statement q(conn, "SELECT COUNT(*) FROM transactions");
        q.executeStep();
        return q.getColumn(0).getInt64();
    };
    const auto before = entries();
    // Cents given as 0 win over the dollars.
    const Record s = ship({.order_id = o, .carrier = "ups", .postage_cents = 0, .postage_dollars_cents = 325});
    EXPECT_EQ(s["postage_cents"], 0);
    EXPECT_TRUE(s["postage_txn_id"].is_null());
    // A ups shipment with no tracking number has no link.
    EXPECT_TRUE(s["tracking_url"].is_null());
    EXPECT_TRUE(s["weight_oz"].is_null());
    EXPECT_EQ(s["ship_date"], "2025-03-10");  // today
    // Without cents the dollar cents are used, 325 here.
    EXPECT_EQ(ship({.order_id = o, .carrier = "ups", .postage_dollars_cents = 325})["postage_cents"], 325);
    // Neither shipment wrote an entry, the one with postage included.
    EXPECT_EQ(entries(), before);
}

TEST_F(Shipments, AFailingPostageEntryLeavesNoShipment) {
    const auto o = order();
    {
        auto conn = store::get_conn();
        // Renaming the postage account makes its lookup by name fail while everything else still
        // works.
        conn.exec("UPDATE accounts SET name = 'Expenses:Postage (old)' WHERE name = 'Expenses:Shipping & Postage'");
    }
    // Taken after the rename, so only the shipment attempt is compared.
    const std::string before = shipments_state();
    EXPECT_EQ(validation_error_of([&] {
                  ship({.order_id = o,
                        .carrier = "usps",
                        .postage_cents = 450,
                        .post_expense = true,
                        .payment_method = "cash"});
              }),
              "Account not found: Expenses:Shipping & Postage");
    // The shipment row is not left behind when its postage entry fails.
    EXPECT_EQ(shipments_state(), before);
}

TEST_F(Shipments, AnEditChangesTheGivenFieldsAndNeverClearsOrMovesMoney) {
    const auto o = order();
    // dhl has no page of its own and JD0140000000 matches no known shape, so there is no tracking
    // link.
    const Record s = ship({.order_id = o,
                           .ship_date = "2025-03-02",
                           .carrier = "dhl",
                           .service = "Express",
                           .tracking_number = "JD0140000000",
                           .weight_oz = 8,
                           .postage_cents = 700,
                           .dimensions = "small",
                           .notes = "fragile",
                           .post_expense = true,
                           .payment_method = "cash"});
    const auto id = s["id"].get<std::int64_t>();
    EXPECT_TRUE(s["tracking_url"].is_null());
    auto conn = store::get_conn();
    const auto snapshots = snapshot_count();

    // Empty or whitespace-only texts keep the stored values rather than clearing them, yet the
    // edit still takes a snapshot.
    Record edited = update_shipment(conn, id, {.service = "  ", .tracking_number = "", .notes = ""});
    EXPECT_EQ(edited, s);  // empty texts keep the stored ones
    EXPECT_EQ(snapshot_count(), snapshots + 1);

    // A datetime ship date is cut to its date and texts are trimmed; the new number has the ups
    // shape, so the link moves to the ups page while the carrier stays dhl.
    edited = update_shipment(conn, id,
                             {.ship_date = "2025-03-04T08:00:00",
                              .tracking_number = " 1Z999AA10123456784 ",
                              .weight_oz = 9.25,
                              .dimensions = " 6x6x6 "});
    EXPECT_EQ(edited["ship_date"], "2025-03-04");
    EXPECT_EQ(edited["tracking_number"], "1Z999AA10123456784");
    EXPECT_EQ(edited["tracking_url"], "https://www.ups.com/track?tracknum=1Z999AA10123456784");
    EXPECT_EQ(edited["weight_oz"], 9.25);
    EXPECT_EQ(edited["dimensions"], "6x6x6");
    EXPECT_EQ(edited["service"], "Express");
    EXPECT_EQ(edited["notes"], "fragile");
    EXPECT_EQ(edited["carrier"], "dhl");
    // The edit leaves the postage amount and its entry untouched.
    EXPECT_EQ(edited["postage_cents"], 700);
    EXPECT_EQ(edited["postage_txn_id"], s["postage_txn_id"]);

    // Refused edits, an id of zero or an unknown id, must change nothing.
    const std::string before = shipments_state();
    EXPECT_EQ(validation_error_of([&] { update_shipment(conn, 0, {.notes = "x"}); }), "Valid shipment_id is required.");
    EXPECT_EQ(validation_error_of([&] { update_shipment(conn, 99, {.notes = "x"}); }), "Shipment 99 not found.");
    EXPECT_EQ(shipments_state(), before);
}

TEST_F(Shipments, ListsAreNewestFirstAndTheOrderListCountsThem) {
    const auto a = order("2025-03-01");
    const auto b = order("2025-03-02");
    // a1 and a2 share a ship date; a3 ships earliest.
    const auto a1 = ship({.order_id = a, .ship_date = "2025-03-03", .carrier = "usps"})["id"].get<std::int64_t>();
    const auto b1 = ship({.order_id = b, .ship_date = "2025-03-05", .carrier = "ups"})["id"].get<std::int64_t>();
    const auto a2 = ship({.order_id = a, .ship_date = "2025-03-03", .carrier = "fedex"})["id"].get<std::int64_t>();
    const auto a3 = ship({.order_id = a, .ship_date = "2025-03-01", .carrier = "other"})["id"].get<std::int64_t>();

    // Newest ship date first, with the higher id first on a tie, so a2 comes before a1.
    EXPECT_EQ(ids(list(a)), (std::vector<std::int64_t>{a2, a1, a3}));
    // With an order id the limit is not applied: all three come back despite a limit of 1.
    EXPECT_EQ(ids(list(a, 1)), (std::vector<std::int64_t>{a2, a1, a3}));  // one order's are all listed
    // Only the all-orders listing adds the order number.
    EXPECT_FALSE(list(a)[0].contains("order_number"));
    EXPECT_EQ(ids(list()), (std::vector<std::int64_t>{b1, a2, a1, a3}));
    // An order id of 0 means no filter, and the limit of 2 then applies.
    EXPECT_EQ(ids(list(0, 2)), (std::vector<std::int64_t>{b1, a2}));
    // A negative limit still lists all four shipments here.
    EXPECT_EQ(ids(list(std::nullopt, -5)), (std::vector<std::int64_t>{b1, a2, a1, a3}));
    EXPECT_EQ(list()[0]["order_number"], order_number(b));
    // An unknown order gives an empty list, not an error.
    EXPECT_EQ(list(999), Record::array());

    auto conn = store::get_conn();
    std::map<std::int64_t, std::int64_t> counts;
    // Builds order id to shipment_count from the orders listing, which counts each order's
    // shipments.
    for (const auto& o : orders::list_orders(conn))
        counts[o["id"].get<std::int64_t>()] = o["shipment_count"].get<std::int64_t>();
    EXPECT_EQ(counts, (std::map<std::int64_t, std::int64_t>{{a, 3}, {b, 1}}));
}

TEST_F(Shipments, DeletingTheOrderTakesItsShipmentsButKeepsThePostageEntries) {
    const auto o = order();
    const auto keep = order();
    const Record s = ship(
        {.order_id = o, .carrier = "usps", .postage_cents = 450, .post_expense = true, .payment_method = "paypal"});
    ship({.order_id = keep, .carrier = "usps"});
    const auto txn_id = s["postage_txn_id"].get<std::int64_t>();
    auto conn = store::get_conn();
    // Deleting through the orders module takes the order's shipments with it.
    orders::delete_order(conn, o);
    EXPECT_EQ(list(o), Record::array());
    // Only the other order's shipment is left.
    EXPECT_EQ(list().size(), 1u);
    // The postage entry is still in the ledger with both of its postings.
    EXPECT_EQ(entry(txn_id), (Lines{{"Expenses:Shipping & Postage", 450}, {"Assets:PayPal", -450}}));
}

}  // namespace
}  // namespace pellix::customers
