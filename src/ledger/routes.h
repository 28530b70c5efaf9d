#pragma once

#include "app/router.h"

namespace pellix::ledger {

// Accounts, the ledger listing, the manual journal and owner equity.
void add_routes(app::Router& router);

}  // namespace pellix::ledger
