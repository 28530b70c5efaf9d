/*
 * Finds pending queued rows that look like the two legs of one transfer: a money-out and a
 * money-in of equal size whose dates lie within max_day_gap days. All pending non-zero rows are
 * read in date order and split by sign, and money-in legs are indexed by amount. Each money-out
 * then takes the nearest unused money-in leg, so every leg sits in at most one pair. Pairs between
 * different source or source_detail values are rated high and listed first, then ordered by gap.
 * It only reads.
 */
#include "imports/transfers.h"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/dates.h"
#include "imports/queue.h"
#include "imports/suggestions.h"
#include "store/row.h"

namespace pellix::imports {

Record detect_transfer_pairs(store::Conn& conn, std::int64_t max_day_gap, std::int64_t limit) {
    struct Leg {
        Record record;  // {id, source, source_detail, date, amount_cents, notes} as stored
        std::int64_t cents = 0;
        std::optional<std::int64_t> day = {};
        bool used = false;
    };
    std::vector<Leg> outs, ins;
    SQLite::Statement q(conn,
                        "SELECT id, source, source_detail, external_date, amount_cents, notes FROM imported_raw_data "
                        "WHERE status = ? AND amount_cents != 0 ORDER BY external_date, id");
    q.bind(1, std::string(text_of(RowStatus::Pending)));
    while (q.executeStep()) {
        Leg leg;
        leg.cents = q.getColumn(4).getInt64();
        const Record date = store::column_value(q.getColumn(3));
        // The day comes from the first 10 characters of a text date. A leg without a text date has
        // no day and is never paired.
        if (date.is_string()) leg.day = base::day_number(date.get_ref<const std::string&>().substr(0, 10));
        leg.record["id"] = q.getColumn(0).getInt64();
        leg.record["source"] = store::column_value(q.getColumn(1));
        leg.record["source_detail"] = store::column_value(q.getColumn(2));
        leg.record["date"] = date;
        leg.record["amount_cents"] = leg.cents;
        leg.record["notes"] = store::column_value(q.getColumn(5));
        (leg.cents < 0 ? outs : ins).push_back(std::move(leg));
    }
    // Money-in legs by amount, in scan order.
    std::map<std::int64_t, std::vector<size_t>> ins_by_amount;
    for (size_t i = 0; i < ins.size(); ++i) ins_by_amount[ins[i].cents].push_back(i);

    struct Pair {
        Record record;
        bool cross;
        std::int64_t gap;
    };
    std::vector<Pair> pairs;
    // A limit below 1 counts as 1. The scan stops once this many pairs are found, so the pairs
    // returned are the first ones found in date order, not the best across all rows.
    const size_t wanted = static_cast<size_t>(std::max<std::int64_t>(limit, 1));
    for (Leg& out : outs) {
        if (pairs.size() >= wanted) break;
        if (out.used || !out.day) continue;
        // A money-out of -2500 looks up money-in legs of exactly 2500.
        auto candidates = ins_by_amount.find(-out.cents);
        if (candidates == ins_by_amount.end()) continue;
        Leg* best = nullptr;
        std::int64_t best_gap = 0;
        for (size_t index : candidates->second) {
            Leg& in = ins[index];
            if (in.used || !in.day) continue;
            // For example, with the money-out on day 100 and money-in legs on days 103 and 98, the
            // gaps are 3 and 2, so day 98 wins. Because the test is strictly less than, a tie
            // keeps the earlier leg in scan order.
            const std::int64_t gap = std::llabs(*in.day - *out.day);
            if (gap > max_day_gap) continue;
            if (!best || gap < best_gap) {
                best = &in;
                best_gap = gap;
            }
        }
        if (!best) continue;
        // Marking both legs used keeps them out of every later pair.
        out.used = best->used = true;
        // Two null source_detail values compare equal, so only a real difference in source or
        // detail makes a pair cross-account.
        const bool cross = out.record["source"] != best->record["source"] ||
                           out.record["source_detail"] != best->record["source_detail"];
        Record pair;
        pair["amount_cents"] = -out.cents;
        pair["day_gap"] = best_gap;
        pair["cross_account"] = cross;
        pair["confidence"] = text_of(cross ? Confidence::High : Confidence::Medium);
        pair["money_out"] = out.record;
        pair["money_in"] = best->record;
        pairs.push_back({std::move(pair), cross, best_gap});
    }
    // The stable sort keeps the order of discovery among pairs with the same kind and gap.
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
        if (a.cross != b.cross) return a.cross;
        return a.gap < b.gap;
    });
    Record list = Record::array();
    for (auto& p : pairs) list.push_back(std::move(p.record));
    Record out;
    out["ok"] = true;
    out["count"] = list.size();
    out["pairs"] = std::move(list);
    return out;
}

}  // namespace pellix::imports
