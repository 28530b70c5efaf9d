/*
 * Checks that detect_transfer_pairs matches pending staged rows of equal and opposite amounts a
 * few days apart, and reports each pair's amount, day gap, account relation and confidence. The
 * single test stages rows step by step on one database, so each later call sees every row staged
 * before it.
 */
#include "imports/transfers.h"

#include <gtest/gtest.h>

#include "imports/import_support.h"

namespace pellix::imports {
namespace {

class Transfers : public fixtures::ImportDb {};

TEST_F(Transfers, PairsOfOppositeAmountsAFewDaysApart) {
    const auto out = stage("Checking", "2024-03-01", -10000, "Transfer to savings");
    const auto in = stage("Savings", "2024-03-03", 10000, "Transfer from checking");
    Record found = detect_transfer_pairs(conn());
    ASSERT_EQ(found["count"], 1);
    Record pair = found["pairs"][0];
    EXPECT_EQ(pair["amount_cents"], 10000);
    EXPECT_EQ(pair["day_gap"], 2);
    EXPECT_EQ(pair["cross_account"], true);
    EXPECT_EQ(pair["confidence"], "high");
    EXPECT_EQ(pair["money_out"], (Record{{"id", out},
                                         {"source", "Checking"},
                                         {"source_detail", "csv"},
                                         {"date", "2024-03-01"},
                                         {"amount_cents", -10000},
                                         {"notes", nullptr}}));
    EXPECT_EQ(pair["money_in"]["id"], in);
    // The second argument bounds the day gap. With 1, the 2-day pair no longer qualifies, so
    // nothing pairs.
    EXPECT_EQ(detect_transfer_pairs(conn(), 1)["count"], 0);

    const auto closer = stage("Savings", "2024-03-02", 10000, "Another");
    // The new inflow lands one day after the outflow, so it displaces the 2-day match as the
    // outflow's partner.
    EXPECT_EQ(detect_transfer_pairs(conn())["pairs"][0]["money_in"]["id"], closer);
    EXPECT_EQ(detect_transfer_pairs(conn())["pairs"][0]["day_gap"], 1);

    // Same-account refund (medium) after cross-account pairs; then by gap.
    stage("Checking", "2024-05-01", -999, "Charge");
    stage("Checking", "2024-05-01", 999, "Refund");
    stage("Card", "2024-06-01", -500, "Pay card", "plaid");
    stage("Card", "2024-06-04", 500, "Card payment", "Stripe");  // same source, other detail: cross-account
    Record all = detect_transfer_pairs(conn());
    ASSERT_EQ(all["count"], 3);
    // Pairs are ordered cross-account first by gap (checking/savings at 1 day, card at 3 days),
    // then the same-day, same-account refund ranked medium.
    EXPECT_EQ(all["pairs"][0]["day_gap"], 1);
    EXPECT_EQ(all["pairs"][1]["amount_cents"], 500);
    EXPECT_EQ(all["pairs"][1]["confidence"], "high");
    EXPECT_EQ(all["pairs"][2]["amount_cents"], 999);
    EXPECT_EQ(all["pairs"][2]["confidence"], "medium");
    EXPECT_EQ(detect_transfer_pairs(conn(), 3, 0)["count"], 1) << "a limit below 1 still yields the first pair";
    EXPECT_EQ(detect_transfer_pairs(conn(), 3, 2)["count"], 2);

    // Only pending rows with readable dates pair; detection writes nothing.
    exec("UPDATE imported_raw_data SET status = 'ignored' WHERE ABS(amount_cents) = 999");
    exec("UPDATE imported_raw_data SET external_date = 'soon' WHERE amount_cents = 500");
    // Ignoring both 999 rows and giving both 500 rows an unreadable date leaves only the
    // checking/savings pair.
    EXPECT_EQ(detect_transfer_pairs(conn())["count"], 1);
    // Five of the seven staged rows are still pending. The two ignored by the test are the only
    // status change, so detection changed none.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM imported_raw_data WHERE status = 'pending'"), 5);
}

}  // namespace
}  // namespace pellix::imports
