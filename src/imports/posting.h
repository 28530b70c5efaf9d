#pragma once
// Posting queued rows to the ledger: one row to the accounts the owner
// names, or (for the profiles that get suggestions) every pending row whose
// suggestion is sure enough. Each post is one two-line entry between the
// bank or cash account (the row's signed amount: a deposit debits it) and
// the category account (the negation), with source module "reconcile".

#include <cstdint>
#include <optional>
#include <string>

#include "base/record.h"
#include "imports/suggestions.h"
#include "store/db.h"

namespace pellix::imports {

struct ImportPost {
    std::int64_t import_id = 0;
    std::string bank_account_name = {};  // any active account, by exact name
    std::int64_t category_account_id = 0;
    std::string description = {};
    std::optional<std::string> memo = {};  // the description when none
    store::Snapshot snapshot = store::Snapshot::Take;
};

// Posts pending row `import_id`, dated with its external date, marks it
// posted with the entry's id, and remembers the row's vendor for the
// category. Returns {"ok": true, "transaction", "user_profile",
// "category_label", "is_transfer"}. Throws ValidationError in the {"ok":
// false} shape when the row is not pending ("Import row not found or
// already processed."), an account is not found or the ledger refuses the
// entry; a refusal writes nothing. Two posts of one row write one entry.
Record post_import_row(store::Conn& conn, const ImportPost& post);

struct BulkAccept {
    // The first active asset account (personal checking, other personal
    // accounts, business checking, cash, then by code) when none.
    std::optional<std::string> bank_account_name = {};
    Confidence min_confidence = Confidence::Medium;
};

// Posts every pending row whose suggestion is at least `min_confidence`,
// newest first, after one snapshot and in one write; a row refused by a
// check is skipped (its message kept, at most 5) and the others post.
// Returns {"ok": true, "posted", "skipped", "errors", "bank_account"}, or
// {"ok": false, "error"} when the profile gets no suggestions or there is no
// account to post against. A database fault escapes and posts nothing.
Record accept_suggested_imports(store::Conn& conn, const BulkAccept& accept);

// Makes voiding a posted row's entry put the row back in the queue: pending
// and unlinked, so that it can be posted again to another category.
void register_void_hook();

}  // namespace pellix::imports
