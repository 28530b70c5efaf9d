#pragma once
// The one record type of the program: operations take and return ordered JSON
// objects whose keys keep the order they were written in.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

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

// Builds an object member by member without the search for an existing key
// that Record's own insertion makes on every key (a linear scan in an
// ordered object): for answers of thousands of records. The caller writes
// each key once.
class RecordBuilder {
public:
    explicit RecordBuilder(std::size_t members) : record_(Record::object()) {
        record_.get_ref<Record::object_t&>().reserve(members);
    }
    RecordBuilder& add(std::string_view key, Record value) {
        record_.get_ref<Record::object_t&>().emplace_back(std::string(key), std::move(value));
        return *this;
    }
    Record done() && { return std::move(record_); }

private:
    Record record_;
};

}  // namespace base

}  // namespace pellix
