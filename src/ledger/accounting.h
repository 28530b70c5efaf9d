#pragma once
// The double-entry ledger: the one write operation every module posts
// through, the account list with balances, the transaction listing, and the
// owner's contributions and draws.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "record.h"
#include "store/db.h"

namespace pellix::ledger {

// Writes one transaction with its postings (a JSON array of {account_id,
// amount_cents, memo}; ids and amounts may be numbers or numeric text) and
// returns its transaction record. Every double-entry rule is checked before
// anything is written; a broken rule throws ValidationError. When no
// transaction is open on `conn` the entry commits by itself; otherwise the
// caller commits (and a rollback by the caller removes the entry too).
// `property_id` and `job_id` of 0 are stored as null.
Record create_transaction_with_postings(store::Conn& conn, std::string_view txn_date,
                                        const std::optional<std::string>& description,
                                        const std::optional<std::string>& reference_id,
                                        const std::optional<std::string>& source_module,
                                        std::optional<std::int64_t> source_id, const Record& postings,
                                        std::optional<std::int64_t> property_id = std::nullopt,
                                        std::optional<std::int64_t> job_id = std::nullopt);

// The transaction record of `transaction_id` with its postings in line order
// and its receipts oldest first. Throws when it does not exist.
Record serialize_transaction(store::Conn& conn, std::int64_t transaction_id);

// The account row with exactly this name, active or not: {id, code, name,
// account_type, is_active, ...}. Throws ValidationError "Account not found: {name}".
Record get_account_by_name(store::Conn& conn, std::string_view name);

// "Assets:Bank:Checking" -> "Bank:Checking", "COGS:Product COGS" -> "COGS: Product COGS".
std::string _display_account_name(std::string_view name);

// Every active account with its balance, ordered by code (a JSON array).
Record list_accounts_with_balances(store::Conn& conn);

// {total, offset, limit, transactions}: newest first (txn_date, then id).
// `account_id` keeps transactions with a line on that account; the dates are
// inclusive and compared as text.
Record list_transactions(store::Conn& conn, std::optional<std::int64_t> account_id,
                         const std::optional<std::string>& date_from, const std::optional<std::string>& date_to,
                         std::int64_t limit = 100, std::int64_t offset = 0);

// The manual journal entry: validates the body {date, description, reference,
// postings}, snapshots the database and writes the entry with source module
// "journal". Returns {"ok": true, "transaction": record}.
Record create_journal_entry(const Record& body);

// An owner contribution or draw between `asset_account_name` and the owner
// equity account. Refusals a person can act on come back as {"ok": false,
// "error"}; kind and amount errors throw ValidationError.
Record record_owner_equity(std::string_view kind, std::int64_t amount_cents, std::string_view asset_account_name,
                           const std::optional<std::string>& entry_date = std::nullopt,
                           const std::optional<std::string>& memo = std::nullopt);

}  // namespace pellix::ledger
