// Customers on a real database: the refusals (which write nothing), the
// trimming rules of create and update, order history and lifetime value,
// search and typeahead, deletion that keeps the orders, and linking orders.

#include "customers/customers.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/dates.h"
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

// Fixed clock value installed in SetUp; created_at, and updated_at until a later clock change, are
// expected to equal it exactly, so it must be pinned before any customer is written.
constexpr const char* NOW = "2025-03-10T09:00:00";

// Text of the rows in the customers and orders tables followed by the snapshot count; comparing it
// before and after a refused call shows any partial row change or extra snapshot as a difference.
std::string customers_state() {
    auto conn = store::get_conn();
    return rows_text(conn, {"customers", "orders"}) + "snapshots: " + std::to_string(snapshot_count());
}

// Fixture on an initialized database with a pinned clock and one Widget product (100 in stock,
// sale price 10.0) that every order helper sells; each helper opens its own connection through
// store::get_conn.
class Customers : public testing::InitializedDb {
protected:
    void SetUp() override {
        InitializedDb::SetUp();
        // Pinned before the product or any customer is written, so every created_at in these tests
        // is NOW.
        base::set_fixed_clock(NOW);
        auto conn = store::get_conn();
        // Only the id is kept; order() needs it for each order line.
        product_ =
            products::create_product(
                conn, {.sku = "W-1", .name = "Widget", .starting_qty = 100, .unit_cost = 4.0, .sale_price = 10.0})["id"]
                .get<std::int64_t>();
    }
    void TearDown() override {
        // Unpins the clock before the base teardown.
        base::set_fixed_clock(std::nullopt);
        InitializedDb::TearDown();
    }

    // Returns the full record create_customer builds, including the computed order fields, so
    // tests can compare it with a later read.
    static Record create(const CustomerFields& fields) {
        auto conn = store::get_conn();
        return create_customer(conn, fields);
    }
    // Shortcut for tests that only need an id to link orders to or look up; every other field is
    // left unset.
    static std::int64_t customer(const std::string& name, std::optional<std::string> email = std::nullopt) {
        return create({.name = name, .email = std::move(email)})["id"].get<std::int64_t>();
    }
    static Record update(std::int64_t id, const CustomerFields& fields) {
        auto conn = store::get_conn();
        return update_customer(conn, id, fields);
    }
    static Record read(std::int64_t id) {
        auto conn = store::get_conn();
        return get_customer(conn, id);
    }
    // No search means every customer; the search test shows an empty string lists every customer
    // as well.
    static Record list(std::optional<std::string> search = std::nullopt) {
        auto conn = store::get_conn();
        return list_customers(conn, search);
    }
    // Keeps the list's own order, so comparing the result checks the sorting as well as the
    // membership.
    static std::vector<std::string> names(const Record& list) {
        std::vector<std::string> out;
        for (const auto& c : list) out.push_back(c["name"].get<std::string>());
        return out;
    }
    // An order of `quantity` widgets at $10.00 on `date`, linked to `customer_id` when given.
    std::int64_t order(const std::string& date, std::int64_t quantity, std::optional<std::int64_t> customer_id) {
        auto conn = store::get_conn();
        // One line of `quantity` widgets at 10.00 each, so 3 widgets give a 3000 cent order; cash
        // keeps the payment method valid.
        const auto id = orders::create_order(conn, {.items = {{.product_id = product_, .quantity = quantity}},
                                                    .payment_method = "cash",
                                                    .order_date = date})["id"]
                            .get<std::int64_t>();
        // Without a customer the order keeps a NULL customer_id, which is how the unlinked and
        // refused-link cases are set up.
        if (customer_id) link_order_to_customer(conn, id, customer_id);
        return id;
    }
    // Reads customer_id straight from the orders table, bypassing the customers module, and maps
    // SQL NULL to nullopt so an unlinked order compares equal to std::nullopt.
    static std::optional<std::int64_t> linked_customer(std::int64_t order_id) {
        auto conn = store::get_conn();
        SQLite::Statement q(conn, "SELECT customer_id FROM orders WHERE id = ?");
        q.bind(1, order_id);
        q.executeStep();
        return q.getColumn(0).isNull() ? std::nullopt : std::optional<std::int64_t>(q.getColumn(0).getInt64());
    }

private:
    // Zero until SetUp stores the Widget's id.
    std::int64_t product_ = 0;
};

// Each refused write must raise its exact validation message and leave the customers, orders and
// snapshot count unchanged.
TEST_F(Customers, RefusedCustomerWritesWriteNothing) {
    const auto ada = customer("Ada");
    // An existing order, so the link case with an unknown customer fails only on the customer.
    const auto o = order("2025-03-01", 1, std::nullopt);
    struct Case {
        std::function<void(store::Conn&)> write;
        std::string message;
    };
    // Covers a missing or all-space name (refused even when an email is given), ids of zero or
    // below, and unknown ids, across create, update, delete and link; ada and o make sure the link
    // cases each fail on a single unknown id.
    const std::vector<Case> cases = {
        {[](store::Conn& c) { create_customer(c, {}); }, "Customer name is required."},
        {[](store::Conn& c) { create_customer(c, {.name = "  ", .email = "a@b.c"}); }, "Customer name is required."},
        {[](store::Conn& c) { update_customer(c, 0, {.name = "B"}); }, "Valid customer_id is required."},
        {[](store::Conn& c) { update_customer(c, -4, {.name = "B"}); }, "Valid customer_id is required."},
        {[](store::Conn& c) { update_customer(c, 999, {.name = "B"}); }, "Customer 999 not found."},
        {[](store::Conn& c) { delete_customer(c, 0); }, "Valid customer_id is required."},
        {[](store::Conn& c) { delete_customer(c, 999); }, "Customer 999 not found."},
        {[o](store::Conn& c) { link_order_to_customer(c, 0, 1); }, "Valid order_id is required."},
        {[ada](store::Conn& c) { link_order_to_customer(c, 999, ada); }, "Order 999 not found."},
        {[o](store::Conn& c) { link_order_to_customer(c, o, 999); }, "Customer 999 not found."},
    };
    // Taken after ada and o exist, so only the refused calls themselves can change the state.
    const std::string before = customers_state();
    for (const auto& c : cases) {
        // Each write gets a fresh connection inside the lambda; validation_error_of returns the
        // message it raised.
        EXPECT_EQ(validation_error_of([&] {
                      auto conn = store::get_conn();
                      c.write(conn);
                  }),
                  c.message)
            << c.message;
        // Checked after every case, not once at the end, so a write left by one case cannot hide
        // behind another.
        EXPECT_EQ(customers_state(), before) << c.message;
    }
}

TEST_F(Customers, ANewCustomerIsTrimmedWithTheStateUpperCasedAndTheCountryDefaulted) {
    // Baseline for the closing check that creating a customer adds no snapshot.
    const auto snapshots = snapshot_count();
    // Every text is trimmed; whitespace-only or empty texts become null, the state is upper-cased,
    // and a blank country falls back to US.
    const Record c = create({.name = "  Ada Lovelace ",
                             .email = " ada@example.com ",
                             .phone = "",
                             .address_line1 = " 1 Main St ",
                             .city = "  ",
                             .state = " pa ",
                             .zip = "19104",
                             .country = "  ",
                             .notes = " regular "});
    // Exact key order, including the computed orders, order_count, lifetime_cents and
    // lifetime_value that a stored row alone does not hold.
    EXPECT_EQ(keys_of(c),
              (std::vector<std::string>{"id", "name", "email", "phone", "address_line1", "address_line2", "city",
                                        "state", "zip", "country", "notes", "created_at", "updated_at", "orders",
                                        "order_count", "lifetime_cents", "lifetime_value"}));
    EXPECT_EQ(c["name"], "Ada Lovelace");
    EXPECT_EQ(c["email"], "ada@example.com");
    EXPECT_TRUE(c["phone"].is_null());
    EXPECT_EQ(c["address_line1"], "1 Main St");
    EXPECT_TRUE(c["address_line2"].is_null());
    EXPECT_TRUE(c["city"].is_null());
    EXPECT_EQ(c["state"], "PA");
    EXPECT_EQ(c["country"], "US");
    EXPECT_EQ(c["notes"], "regular");
    EXPECT_EQ(c["created_at"], NOW);
    EXPECT_EQ(c["orders"], Record::array());
    EXPECT_EQ(c["order_count"], 0);
    // With no orders the value is 0.0.
    EXPECT_EQ(c["lifetime_value"], 0.0);
    // A fresh read must rebuild the very same record that create returned.
    EXPECT_EQ(read(c["id"].get<std::int64_t>()), c);
    EXPECT_EQ(snapshot_count(), snapshots);  // a new contact replaces nothing
}

TEST_F(Customers, AnUpdateChangesOnlyTheFieldsSent) {
    const auto id =
        create(
            {.name = "Ada", .email = "ada@x.com", .phone = "555", .state = "PA", .country = "UK", .notes = "n"})["id"]
            .get<std::int64_t>();
    // Taken after the create, so only the updates are counted.
    const auto snapshots = snapshot_count();
    // A later clock, so updated_at moves while created_at stays at NOW.
    base::set_fixed_clock("2025-03-11T10:00:00");
    Record c = update(id, {.name = "  ", .email = "", .state = " ny ", .country = "", .notes = " vip "});
    EXPECT_EQ(c["name"], "Ada");        // an empty name keeps the old one
    EXPECT_TRUE(c["email"].is_null());  // a sent empty text clears
    EXPECT_EQ(c["phone"], "555");       // not sent: kept
    EXPECT_EQ(c["state"], "NY");
    EXPECT_EQ(c["country"], "UK");  // an empty country keeps the old one
    EXPECT_EQ(c["notes"], "vip");
    EXPECT_EQ(c["created_at"], NOW);
    EXPECT_EQ(c["updated_at"], "2025-03-11T10:00:00");
    // Each update adds exactly one snapshot.
    EXPECT_EQ(snapshot_count(), snapshots + 1);

    // A whitespace-only phone clears it, as the empty email did above; notes is not sent this time
    // and stays vip.
    c = update(id, {.name = " Ada L ", .phone = " ", .country = " CA "});
    EXPECT_EQ(c["name"], "Ada L");
    EXPECT_TRUE(c["phone"].is_null());
    EXPECT_EQ(c["country"], "CA");
    EXPECT_EQ(c["notes"], "vip");
    EXPECT_EQ(read(id), c);
}

// Ada has five orders worth 10.00 to 50.00, one cancelled and one refunded; Bob and an unlinked
// order are there to show they do not leak into her figures.
TEST_F(Customers, HistoryCountsEveryOrderButValuesOnlyTheKeptOnes) {
    const auto ada = customer("Ada");
    const auto bob = customer("Bob");
    const auto kept_old = order("2025-01-05", 1, ada);   // 10.00
    const auto kept_new = order("2025-02-01", 2, ada);   // 20.00
    const auto same_day = order("2025-02-01", 3, ada);   // 30.00, higher id
    const auto cancelled = order("2025-01-20", 4, ada);  // 40.00
    const auto refunded = order("2025-01-10", 5, ada);   // 50.00
    // Bob's single order is 6 widgets, 60.00; the unlinked 7-widget order belongs to nobody.
    order("2025-01-15", 6, bob);
    order("2025-01-16", 7, std::nullopt);
    {
        auto conn = store::get_conn();
        // Cancelling and refunding go through the orders module, so the customer figures must
        // follow the status those calls set.
        orders::update_order(conn, cancelled, {.status = "cancelled"});
        orders::refund_order(conn, refunded, {.refund_date = "2025-01-11"});
    }
    const Record c = read(ada);
    // All five linked orders count, the cancelled and refunded ones included.
    EXPECT_EQ(c["order_count"], 5);
    // 1000 + 2000 + 3000 cents from the kept orders; the cancelled 4000 and refunded 5000 add
    // nothing.
    EXPECT_EQ(c["lifetime_cents"], 6000);
    EXPECT_EQ(c["lifetime_value"], 60.0);
    std::vector<std::int64_t> ids;
    for (const auto& o : c["orders"]) ids.push_back(o["id"].get<std::int64_t>());
    // Newest order date first; the two 2025-02-01 orders tie and the higher id comes first, then
    // 01-20, 01-10 and 01-05.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{same_day, kept_new, cancelled, refunded, kept_old}));
    const Record& first = c["orders"][0];
    EXPECT_EQ(keys_of(first), (std::vector<std::string>{"id", "order_number", "order_date", "channel", "status",
                                                        "total_cents", "total"}));
    EXPECT_EQ(first["order_date"], "2025-02-01");
    // The order helper sends no channel, yet the history reports in_person.
    EXPECT_EQ(first["channel"], "in_person");
    EXPECT_EQ(first["total_cents"], 3000);
    EXPECT_EQ(first["total"], 30.0);
    // The cancelled order stays in the history, showing its status.
    EXPECT_EQ(c["orders"][2]["status"], "cancelled");

    // The list carries the same figures for each customer.
    const Record all = list();
    // Ada sorts before Bob by name.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["order_count"], 5);
    EXPECT_EQ(all[0]["lifetime_cents"], 6000);
    EXPECT_EQ(all[1]["order_count"], 1);
    // Bob's 6 widgets also give 60.0, matching Ada's kept total by value only.
    EXPECT_EQ(all[1]["lifetime_value"], 60.0);
    // The list carries the figures but not the per-customer order history.
    EXPECT_FALSE(all[0].contains("orders"));
}

TEST_F(Customers, TheListIsByNameAndSearchLooksInNameEmailAndPhone) {
    create({.name = "bob", .phone = "555-0101"});
    create({.name = "Zed", .email = "zed@shop.test"});
    create({.name = "Anna"});
    create({.name = "50% Club"});
    // Plain byte order: digits before capitals before lower case, so bob sorts after Zed.
    EXPECT_EQ(names(list()), (std::vector<std::string>{"50% Club", "Anna", "Zed", "bob"}));  // plain text order
    struct Case {
        std::optional<std::string> search;
        std::vector<std::string> names;
    };
    // Search is a case-insensitive substring match over name (NN finds Anna), email (SHOP. finds
    // Zed) and phone (0101 finds bob); % and _ are matched as literal characters, so % finds only
    // 50% Club and _ finds nobody.
    const std::vector<Case> cases = {
        {std::nullopt, {"50% Club", "Anna", "Zed", "bob"}},
        {"", {"50% Club", "Anna", "Zed", "bob"}},
        {"NN", {"Anna"}},
        {"SHOP.", {"Zed"}},
        {"0101", {"bob"}},
        {"%", {"50% Club"}},  // wildcards are looked for as they are
        {"_", {}},
        {"nobody", {}},
    };
    // value_or only labels a failing case.
    for (const auto& c : cases) EXPECT_EQ(names(list(c.search)), c.names) << c.search.value_or("(none)");
}

// Joanna contains an but starts with Jo and Bea's email has an only after the @, so only Anna
// (name start) and Zoe (email start andy) match.
TEST_F(Customers, TypeaheadMatchesTheStartOfNameOrEmail) {
    create({.name = "Joanna", .email = "jo@x.com", .state = "pa"});
    create({.name = "Anna"});
    create({.name = "Zoe", .email = "andy@x.com", .state = "NY"});
    create({.name = "Bea", .email = "bea@an.com"});
    auto conn = store::get_conn();
    // The query is trimmed and matched without regard to case.
    const Record found = search_customers_typeahead(conn, " AN ");
    ASSERT_EQ(found.size(), 2u) << found.dump();
    // Ids follow creation order; a null email or state comes back as an empty string here, unlike
    // the full customer record.
    EXPECT_EQ(found[0], (Record{{"id", 2}, {"name", "Anna"}, {"email", ""}, {"state", ""}}));
    EXPECT_EQ(found[1], (Record{{"id", 3}, {"name", "Zoe"}, {"email", "andy@x.com"}, {"state", "NY"}}));
    EXPECT_EQ(search_customers_typeahead(conn, "   "), Record::array());
    // A % is matched literally, and no name or email starts with it.
    EXPECT_EQ(search_customers_typeahead(conn, "%"), Record::array());

    // Twelve names, Many 10 to Many 21; two-digit numbers keep text order equal to numeric order.
    for (int i = 0; i < 12; ++i) create_customer(conn, {.name = "Many " + std::to_string(10 + i)});
    const Record many = search_customers_typeahead(conn, "many");
    // Capped at ten results, taken in name order, so Many 20 and Many 21 are left out.
    ASSERT_EQ(many.size(), 10u);
    EXPECT_EQ(many[0]["name"], "Many 10");
    EXPECT_EQ(many[9]["name"], "Many 19");
}

TEST_F(Customers, DeletingACustomerKeepsTheOrdersUnlinked) {
    const auto ada = customer("Ada");
    const auto bob = customer("Bob");
    const auto a1 = order("2025-03-01", 1, ada);
    const auto b1 = order("2025-03-02", 1, bob);
    // Order count and sum of total_cents, as text, to show the delete touches no order row or
    // amount.
    const auto orders_before = [] {
        auto conn = store::get_conn();
        SQLite::Statement q(conn, "SELECT COUNT(*), SUM(total_cents) FROM orders");
        q.executeStep();
        return std::to_string(q.getColumn(0).getInt64()) + "/" + std::to_string(q.getColumn(1).getInt64());
    };
    const std::string totals = orders_before();
    const auto snapshots = snapshot_count();
    auto conn = store::get_conn();
    // The reply carries only the deleted flag and the name, and the delete adds one snapshot.
    EXPECT_EQ(delete_customer(conn, ada), (Record{{"deleted", true}, {"name", "Ada"}}));
    EXPECT_EQ(snapshot_count(), snapshots + 1);
    // Ada was the first customer created, so her id is 1.
    EXPECT_EQ(validation_error_of([&] { get_customer(conn, ada); }), "Customer 1 not found.");
    // Ada's order loses its link; Bob's order keeps his.
    EXPECT_EQ(linked_customer(a1), std::nullopt);
    EXPECT_EQ(linked_customer(b1), bob);
    EXPECT_EQ(orders_before(), totals);
    // The unlinked order keeps its completed status.
    EXPECT_EQ(orders::get_order(conn, a1)["status"], "completed");
}

TEST_F(Customers, LinkingAnOrderSetsAndClearsItsCustomer) {
    const auto ada = customer("Ada");
    const auto o = order("2025-03-01", 1, std::nullopt);
    auto conn = store::get_conn();
    // The reply echoes both ids with ok set.
    EXPECT_EQ(link_order_to_customer(conn, o, ada), (Record{{"ok", true}, {"order_id", o}, {"customer_id", ada}}));
    EXPECT_EQ(linked_customer(o), ada);
    EXPECT_EQ(get_customer(conn, ada)["order_count"], 1);
    // A customer id of 0 clears the link rather than being refused, unlike update and delete.
    EXPECT_EQ(link_order_to_customer(conn, o, 0), (Record{{"ok", true}, {"order_id", o}, {"customer_id", nullptr}}));
    EXPECT_EQ(linked_customer(o), std::nullopt);
    link_order_to_customer(conn, o, ada);
    // Passing no customer clears the link as well.
    link_order_to_customer(conn, o, std::nullopt);
    EXPECT_EQ(linked_customer(o), std::nullopt);
    // The order count follows the link, dropping back to zero.
    EXPECT_EQ(get_customer(conn, ada)["order_count"], 0);
}

}  // namespace
}  // namespace pellix::customers
