#pragma once
// Accounts the owner adds to the chart, renames and deactivates. The shipped
// charts stay the program's: an owner's account never takes a code or a name
// that one of them uses (the next start's seeding would take the account
// over), the shipped accounts keep their names (the modules find them by
// name), and system accounts are not changed at all.

#include <cstdint>
#include <optional>
#include <string>

#include "base/record.h"
#include "store/db.h"

namespace pellix::ledger {

// The account record as the account list shows it, from one row's columns.
Record account_record(std::int64_t id, const Record& code, const std::string& name, const Record& account_type,
                      const Record& is_system, std::int64_t balance_cents);

// The account record of `account_id`, active or not, with its balance.
// Throws NotFound "Account {id} not found." when there is none.
Record serialize_account(store::Conn& conn, std::int64_t account_id);

struct NewAccount {
    std::string code = {};          // four digits
    std::string name = {};          // under its type's root: "Expenses:Utilities"
    std::string account_type = {};  // "asset", "liability", "equity", "income" or "expense"
    std::optional<std::string> notes = {};
};

// Adds an active account after a snapshot; {"ok": true, "account": record}.
// Throws ValidationError, writing nothing, for a bad code, type or name, a
// code or name already used (names compared without regard to case), or one
// that a shipped chart keeps.
Record create_account(store::Conn& conn, const NewAccount& account);

struct AccountChange {
    std::optional<std::string> name = {};
    std::optional<std::string> account_type = {};
    std::optional<bool> is_active = {};
};

// Renames, retypes or (de)activates an account the owner may change, after a
// snapshot; {"ok": true, "account": record}. An account with entries keeps
// its type and is deactivated only at a zero balance. Throws NotFound for an
// unknown account and ValidationError, writing nothing, for every refusal.
Record update_account(store::Conn& conn, std::int64_t account_id, const AccountChange& change);

}  // namespace pellix::ledger
