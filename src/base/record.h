#pragma once
// The one record type of the program: operations take and return ordered JSON
// objects whose keys keep the order they were written in.

#include <nlohmann/json.hpp>

namespace pellix {

using Record = nlohmann::ordered_json;

}  // namespace pellix
