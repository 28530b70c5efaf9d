/*
 * Guards JSON parsing against deep nesting: nests_deeper_than scans the raw text counting open
 * brackets outside strings, and parse_json refuses too-deep text before nlohmann builds anything,
 * returning a discarded record for it just as for invalid JSON.
 */
#include "base/record.h"

namespace pellix::base {

bool nests_deeper_than(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') {
                // Skips the escaped character so \" does not end the string.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

Record parse_json(std::string_view text) {
    if (nests_deeper_than(text, MAX_JSON_DEPTH)) return Record(Record::value_t::discarded);
    return Record::parse(text, nullptr, false);
}

}  // namespace pellix::base
