#pragma once
// Compliance profiles and filing deadlines.

#include "store/db.h"

namespace pellix::compliance {

// Creates the compliance module's tables and indexes when missing.
void ensure_compliance_schema(store::Conn& conn);

}  // namespace pellix::compliance
