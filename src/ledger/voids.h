#pragma once
// Correcting a posted entry: a void writes the reversing entry (the same
// lines with opposite signs) rather than deleting anything, so the books keep
// both and every later entry stays as it was. Only entries the owner wrote
// directly in the ledger (manual journal entries, owner contributions and
// draws) and posted import rows can be voided; every other entry belongs to
// a module that reverses it by its own rules.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/record.h"
#include "store/db.h"

namespace pellix::ledger {

// What voiding an entry of `source_module` also does to the module's own
// rows, inside the void's write (`txn` is the voided entry's transaction
// record). A module whose entries can be voided registers it once at
// start-up, before any request; a later registration for the same source
// module replaces the earlier one.
using VoidHook = std::function<void(store::Conn& conn, const Record& txn)>;
void on_void(std::string_view source_module, VoidHook hook);

// The source module of reversing entries.
inline constexpr std::string_view VOID_SOURCE = "void";

struct VoidEntry {
    std::int64_t transaction_id = 0;
    std::optional<std::string> date = {};    // "YYYY-MM-DD"; the voided entry's date when absent
    std::optional<std::string> reason = {};  // kept as the reversing entry's notes
};

// Writes the reversing entry of `transaction_id` (description "Void:
// {description}", source module "void", source id the voided entry) after a
// snapshot, and runs the source module's hook in the same write. Returns
// {"ok": true, "transaction": the reversing entry's record}. Throws NotFound
// when there is no such entry, and ValidationError (writing nothing) for a
// bad date, an entry already voided, a reversing entry, or an entry that a
// module owns ("This entry belongs to {module}; change it there.").
Record void_transaction(store::Conn& conn, const VoidEntry& entry);

}  // namespace pellix::ledger
