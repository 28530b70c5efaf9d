#pragma once
// Whether a newer version of the program has been published. The check never
// fails: any problem reports that no update is available.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"
#include "http/router.h"

namespace pellix::app {

// The manifest address: PELLIX_UPDATE_URL when set, else the build's
// setting (empty: no request is made).
std::string manifest_url();

// {ok, current, update_available[, latest][, download_url, notes]}.
Record check_for_update(std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The version key: leading "v"/"V" removed, split at ".", each piece the
// number formed by its digits (0 when none). "" gives {0}.
std::vector<std::int64_t> _parse_version(std::string_view text);
// True when the key of `latest` is greater than that of `current`; a longer
// key with an equal prefix is greater.
bool is_newer(std::string_view latest, std::string_view current);

// GET /api/version-check.
void add_update_routes(http::Router& router);

}  // namespace pellix::app
