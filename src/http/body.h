#pragma once
// The one reader of JSON request bodies. A route reads the body once and
// fills the operation's typed input from it; every member is read with the
// same rules and the same messages everywhere:
//   "{field} must be a whole number."   (whole)
//   "{field} must be a number."         (cents)
// A body that is not a JSON object answers "Invalid JSON".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/record.h"
#include "http/http.h"

namespace pellix::http {

// What an empty (or blank) body means.
enum class EmptyBody { Invalid, Object };

// How a body that is not a JSON object is answered. Endpoints whose answers
// are fixed otherwise say so here; every other endpoint keeps the defaults.
struct BodyRules {
    EmptyBody empty = EmptyBody::Invalid;
    std::string_view invalid = "Invalid JSON";     // malformed JSON or UTF-8
    std::string_view not_object = "Invalid JSON";  // JSON, but not an object
    base::Shape shape = base::Shape::Error;
};

class Body {
public:
    // Reads the request's body as a JSON object; throws ValidationError as
    // `rules` say when it is not one.
    explicit Body(const Request& request, const BodyRules& rules = {});

    const Record& json() const { return json_; }
    // True when `key` is present and not null.
    bool has(std::string_view key) const;
    // The member, or null when absent.
    const Record& member(std::string_view key) const;

    // The text form of the member, trimmed; "" when absent or null.
    std::string text(std::string_view key) const;
    // As text, nullopt when that is empty.
    std::optional<std::string> optional_text(std::string_view key) const;
    // A whole number (a JSON number, fractions cut toward zero, or integer
    // text); `empty_value` when absent, null or blank.
    std::int64_t whole(std::string_view key, std::int64_t empty_value = 0) const;
    // nullopt when absent, null or blank; else as whole.
    std::optional<std::int64_t> optional_whole(std::string_view key) const;
    // A money amount in cents, read exactly from its decimal form (a JSON
    // number as written, or numeric text) with a half cent going to the even
    // cent; nullopt when absent, null or blank.
    std::optional<std::int64_t> cents(std::string_view key) const;
    // True for true, 1, "1", "true", "True", "on", "yes".
    bool flag(std::string_view key) const;

private:
    Record json_;
};

}  // namespace pellix::http
