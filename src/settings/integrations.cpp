#include "settings/integrations.h"

namespace pellix::settings {

void ensure_settings_schema(store::Conn&) {}

}  // namespace pellix::settings
