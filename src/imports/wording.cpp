/*
 * Picks one of two wordings from the stored profile and turns it into the labels and direction
 * words that import results carry. wording_of is the only function that reads the database, so a
 * caller reads the wording once and passes it to add_wording or the label helpers.
 */
#include "imports/wording.h"

#include "store/profile.h"

namespace pellix::imports {

Wording wording_of(store::Conn& conn) {
    return store::stored_profile(conn) == store::Profile::Personal ? Wording::Personal : Wording::Business;
}

Record _profile_labels(Wording wording) {
    const bool personal = wording == Wording::Personal;
    Record labels;
    labels["import_noun"] = personal ? "transactions" : "rows";
    labels["review_noun"] = personal ? "review queue" : "reconcile queue";
    labels["money_in"] = "money in";
    labels["money_out"] = "money out";
    labels["category"] = personal ? "category" : "account";
    return labels;
}

std::string_view _amount_direction(std::int64_t amount_cents) {
    // Zero gets its own word, so a zero amount is never reported as money in or money out.
    return amount_cents > 0 ? "in" : amount_cents < 0 ? "out" : "zero";
}

std::string_view _amount_direction_label(std::int64_t amount_cents, Wording wording) {
    const bool personal = wording == Wording::Personal;
    if (amount_cents > 0) return personal ? "Money In" : "Deposit / Inflow";
    if (amount_cents < 0) return personal ? "Money Out" : "Payment / Outflow";
    return "Zero";
}

void add_wording(Record& out, Wording wording) {
    out["user_profile"] = wording == Wording::Personal ? "personal" : "business";
    out["is_personal"] = wording == Wording::Personal;
    out["labels"] = _profile_labels(wording);
}

}  // namespace pellix::imports
