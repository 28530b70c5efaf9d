#pragma once
// Shared by the orders tests: the state a refused order request must leave
// as it was, and the real server at a fixed clock with a product maker.

#include <cstdint>
#include <optional>
#include <string>

#include "base/dates.h"
#include "base/record.h"
#include "store/db.h"
#include "support/db_checks.h"
#include "support/live_server.h"

namespace pellix::testing {

inline constexpr const char* ORDERS_NOW = "2025-03-10T09:00:00";

// Every row an order, its refunds and returns write (import rows lose their
// link when an order is deleted), and the number of snapshots, as one text.
inline std::string orders_state() {
    auto conn = store::get_conn();
    return rows_text(conn, {"orders", "order_items", "order_cost_components", "inventory_movements", "transactions",
                            "postings", "imported_raw_data"}) +
           "snapshots: " + std::to_string(snapshot_count());
}

class OrdersServer : public LiveServer {
protected:
    void SetUp() override {
        LiveServer::SetUp();
        base::set_fixed_clock(ORDERS_NOW);
    }
    void TearDown() override {
        base::set_fixed_clock(std::nullopt);
        LiveServer::TearDown();
    }

    // A product at $10.00 costing $4.00, made through the API.
    std::int64_t product(const std::string& sku, int starting_qty) {
        const Answer a = post_json("/api/products", Record{{"sku", sku},
                                                           {"name", "Item " + sku},
                                                           {"unit_cost", "4.00"},
                                                           {"sale_price", 10},
                                                           {"starting_qty", starting_qty}});
        EXPECT_EQ(a.status, 200) << a.body;
        return a.json()["id"].get<std::int64_t>();
    }
};

}  // namespace pellix::testing
