#pragma once
// The double-entry ledger: the one write operation every module posts
// through, the account list with balances, the transaction listing, and the
// owner's contributions and draws.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"
#include "store/db.h"

namespace pellix::ledger {

// One line of a ledger entry: a positive amount is a debit, a negative one a credit.
struct Posting {
    std::int64_t account_id = 0;
    std::int64_t amount_cents = 0;
    std::optional<std::string> memo = {};
};

// A ledger entry to write. An empty `txn_date` is today; a longer text is
// cut to its date. An empty description or notes is stored as null, and so
// are `property_id` and `job_id` of 0.
struct NewTransaction {
    std::string txn_date = {};
    std::optional<std::string> description = {};
    std::optional<std::string> reference_id = {};
    std::optional<std::string> source_module = {};
    std::optional<std::int64_t> source_id = {};
    std::optional<std::int64_t> property_id = {};
    std::optional<std::int64_t> job_id = {};
    std::vector<Posting> postings = {};
    std::optional<std::string> notes = {};
};

// Writes one transaction with its postings and returns its id. Every
// double-entry rule is checked before anything is written; a broken rule
// throws ValidationError. The write is a store::Write: on its own it commits
// by itself, inside a caller's write it is part of it (and a rollback by the
// caller removes the entry too). Takes no snapshot: the owner's write that
// calls it does.
std::int64_t create_transaction_with_postings(store::Conn& conn, const NewTransaction& txn);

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

// The owner's manual journal entry.
struct JournalEntry {
    std::string date = {};
    std::string description = {};
    std::optional<std::string> reference = {};
    std::vector<Posting> postings = {};
};

// Checks the entry ("date is required", "description is required", "At least
// two posting lines are required"), snapshots the database and writes it with
// source module "journal". Returns {"ok": true, "transaction": record}.
Record create_journal_entry(store::Conn& conn, const JournalEntry& entry);

enum class EquityKind { Contribution, Draw };

// "contribution" / "draw" (any case, surrounding blanks ignored); throws
// ValidationError "kind must be 'draw' or 'contribution'." otherwise.
EquityKind equity_kind_of(std::string_view text);
std::string_view text_of(EquityKind kind);

struct OwnerEquity {
    EquityKind kind = EquityKind::Contribution;
    std::int64_t amount_cents = 0;
    std::string asset_account = {};  // the cash or bank account, by name
    std::optional<std::string> date = {};
    std::optional<std::string> memo = {};
};

// An owner contribution or draw between the asset account and the owner
// equity account, after a snapshot. Refusals a person can act on (an unknown
// or non-asset account, a missing equity account, an entry the ledger
// refuses) come back as {"ok": false, "error"}; an amount of zero or less
// throws ValidationError.
Record record_owner_equity(store::Conn& conn, const OwnerEquity& entry);

}  // namespace pellix::ledger
