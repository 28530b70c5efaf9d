#pragma once
// The business profile of the data folder: which chart, categories and
// wording the owner gets.

#include <optional>
#include <string_view>

#include "store/db.h"

namespace pellix::store {

enum class Profile {
    Business,
    Contractor,
    Landlord,
    // The legacy name of Contractor. Start-up rewrites it; until then (a
    // snapshot of an older version just restored) a few screens keep their
    // personal-finance wording for it.
    Personal,
};

// "business", "contractor", "landlord", "personal".
std::string_view text_of(Profile profile);
// The profile a text names, surrounding blanks and case ignored; nullopt
// for anything else.
std::optional<Profile> profile_named(std::string_view text);
// The stored user_profile; Business when it is unset or names no profile.
Profile stored_profile(Conn& conn);

}  // namespace pellix::store
