#pragma once

#include <filesystem>

#include "app/router.h"

namespace pellix::imports {

// CSV import, staging, categorisation and posting of imports. The sample
// data is read from `resource_dir`/sample_data.
void add_routes(app::Router& router, const std::filesystem::path& resource_dir);

}  // namespace pellix::imports
