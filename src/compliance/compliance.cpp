#include "compliance/compliance.h"

namespace pellix::compliance {

void ensure_compliance_schema(store::Conn&) {}

}  // namespace pellix::compliance
