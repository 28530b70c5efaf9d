#pragma once
// Likely transfers between the owner's own accounts among the pending rows:
// money out of one account and the same money into another a few days
// apart, so that the owner posts one leg as a transfer and ignores the
// other.

#include <cstdint>

#include "base/record.h"
#include "store/db.h"

namespace pellix::imports {

// Pairs of pending rows of opposite equal amounts at most `max_day_gap` days
// apart: each money-out row in date order takes the closest unpaired
// money-in row (the earlier on a tie); a row whose date cannot be read never
// pairs. The scan stops at `limit` pairs (at least one). Returns {"ok":
// true, "count", "pairs"}: each pair {amount_cents, day_gap, cross_account,
// confidence ("high" across accounts, else "medium"), money_out, money_in},
// cross-account pairs first, then by day gap. Reads only.
Record detect_transfer_pairs(store::Conn& conn, std::int64_t max_day_gap = 3, std::int64_t limit = 200);

}  // namespace pellix::imports
