#pragma once
// The records of receipt files attached to expenses and ledger transactions.

#include <SQLiteCpp/Statement.h>

#include "base/record.h"

namespace pellix::store {

// The receipt record of the current row of `row` (a statement over receipts
// selecting id, file_path, label, expense_id, transaction_id, notes,
// created_at in that order). Stored names are served under /receipts/.
Record serialize_receipt(SQLite::Statement& row);

}  // namespace pellix::store
