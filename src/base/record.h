#pragma once
// The one record type of the program: operations take and return ordered JSON
// objects whose keys keep the order they were written in.

#include <nlohmann/json.hpp>
#include <string_view>

namespace pellix {

using Record = nlohmann::ordered_json;

namespace base {

// No body of the API nests deeper than a few levels; far deeper text is an
// attack on the stack (writing or comparing a value recurses per level).
inline constexpr int MAX_JSON_DEPTH = 64;

// JSON text from outside (a request, a stored text, a peer) read into a
// record: a discarded record when the text is not JSON or nests deeper than
// MAX_JSON_DEPTH. The depth is checked before anything is built.
Record parse_json(std::string_view text);

// True when arrays and objects in `text` nest deeper than `limit` (strings
// are skipped; the text need not be valid JSON).
bool nests_deeper_than(std::string_view text, int limit);

}  // namespace base

}  // namespace pellix
