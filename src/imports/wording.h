#pragma once
// The words of the import screens: the legacy personal profile keeps its
// personal-finance wording, every other profile gets the business one.

#include <cstdint>
#include <string_view>

#include "base/record.h"
#include "store/db.h"

namespace pellix::imports {

enum class Wording { Business, Personal };

// Personal while the stored user_profile is the legacy "personal".
Wording wording_of(store::Conn& conn);

// {import_noun, review_noun, money_in, money_out, category}.
Record _profile_labels(Wording wording);
// "in" above zero, "out" below, "zero".
std::string_view _amount_direction(std::int64_t amount_cents);
// "Deposit / Inflow", "Payment / Outflow" ("Money In", "Money Out" in the
// personal wording), "Zero".
std::string_view _amount_direction_label(std::int64_t amount_cents, Wording wording);

// Adds user_profile ("personal" or "business"), is_personal and labels to a
// preview, an import result or a listing.
void add_wording(Record& out, Wording wording);

}  // namespace pellix::imports
