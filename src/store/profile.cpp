/*
 * Converts between the Profile enum and its lowercase stored name, and reads the owner's profile
 * from the user_profile setting, falling back to Business when that setting is absent or names no
 * profile.
 */
#include "store/profile.h"

#include "base/text.h"

namespace pellix::store {

std::string_view text_of(Profile profile) {
    switch (profile) {
        case Profile::Business:
            return "business";
        case Profile::Contractor:
            return "contractor";
        case Profile::Landlord:
            return "landlord";
        case Profile::Personal:
            return "personal";
    }
    // Reached only for a value outside the four enumerators, which a cast from an integer can
    // produce.
    return "business";
}

std::optional<Profile> profile_named(std::string_view text) {
    const std::string name = base::lower(base::trim(text));
    for (Profile p : {Profile::Business, Profile::Contractor, Profile::Landlord, Profile::Personal})
        if (name == text_of(p)) return p;
    return std::nullopt;
}

Profile stored_profile(Conn& conn) {
    return profile_named(get_setting(conn, "user_profile", "").value_or("")).value_or(Profile::Business);
}

}  // namespace pellix::store
