/*
 * Wraps a request's JSON body. The constructor parses it once into json_, or throws the
 * ValidationError that the BodyRules pick. Every accessor then looks a key up through member and
 * converts what it finds with the base helpers, so a missing key and a null member read alike.
 */
#include "http/body.h"

#include <fmt/format.h>

#include "base/input.h"
#include "base/money.h"
#include "base/text.h"

namespace pellix::http {

Body::Body(const Request& request, const BodyRules& rules) {
    // Only the Object rule turns a blank body into an empty object; under Invalid a blank body
    // goes to the parser like any other text.
    if (rules.empty == EmptyBody::Object && base::trim(request.body).empty()) {
        json_ = Record::object();
        return;
    }
    json_ = base::parse_json(request.body);
    if (json_.is_discarded()) throw base::ValidationError(std::string(rules.invalid), rules.shape);
    if (!json_.is_object()) throw base::ValidationError(std::string(rules.not_object), rules.shape);
}

// A member present with a null value counts as absent here.
bool Body::has(std::string_view key) const { return !member(key).is_null(); }

const Record& Body::member(std::string_view key) const {
    // A static null lets member hand back a reference for an absent key that stays valid after the
    // call.
    static const Record null_value;
    auto it = json_.find(std::string(key));
    return it == json_.end() ? null_value : *it;
}

std::string Body::text(std::string_view key) const { return base::trim(base::text_of(member(key))); }

std::optional<std::string> Body::optional_text(std::string_view key) const { return base::_optional_text(member(key)); }

std::int64_t Body::whole(std::string_view key, std::int64_t empty_value) const {
    return base::whole_number(member(key), key, empty_value);
}

std::optional<std::int64_t> Body::optional_whole(std::string_view key) const {
    // Checked first so that a blank member gives nullopt, where whole would give its empty value
    // of 0.
    if (base::is_blank(member(key))) return std::nullopt;
    return whole(key);
}

std::optional<std::int64_t> Body::cents(std::string_view key) const {
    const Record& value = member(key);
    if (base::is_blank(value)) return std::nullopt;
    std::optional<std::int64_t> cents;
    // A JSON number is read from the text it was written as, so 1.015 is
    // exactly one cent and a half.
    if (value.is_number()) cents = base::decimal_text_to_cents(value.dump(), base::Rounding::HalfEven, 18);
    if (value.is_string()) cents = base::decimal_text_to_cents(value.get<std::string>(), base::Rounding::HalfEven, 18);
    // Reached both when the text does not convert and when the member is neither number nor
    // string, such as true or an array.
    if (!cents) throw base::ValidationError(fmt::format("{} must be a number.", key));
    return cents;
}

bool Body::flag(std::string_view key) const { return base::boolish(member(key)) != 0; }

}  // namespace pellix::http
