#include "ledger/voids.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <utility>
#include <vector>

#include "base/dates.h"
#include "base/errors.h"
#include "ledger/accounting.h"

namespace pellix::ledger {

using store::Conn;

namespace {

// The source modules whose entries the owner wrote in the ledger itself or
// posted from the import queue: nothing else keeps a record of them that a
// reversing entry would leave out of step.
constexpr std::array<std::string_view, 3> VOIDABLE = {"journal", "owner_equity", "reconcile"};

// The owner-facing name of the part of the program that owns an entry, for
// the refusal that sends the owner there.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> OWNER_NAMES = {{
    {"orders", "Orders"},
    {"orders_refund", "Orders"},
    {"orders_return", "Orders"},
    {"inventory", "Products"},
    {"materials", "Materials"},
    {"materials_receipt", "Materials"},
    {"shipments", "Shipments"},
    {"custom_orders", "Custom orders"},
    {"event_settlement", "Events"},
    {"expenses", "Expenses"},
    {"spending", "Expenses"},
    {"receipt_expense", "Receipts"},
    {"recurring", "Recurring"},
    {"jobs_deposit", "Jobs"},
    {"jobs_payment", "Jobs"},
    {"jobs_earn_deposit", "Jobs"},
    {"rent", "Rent"},
    {"rent_deposit", "Rent"},
}};

std::string owner_name(std::string_view source_module) {
    for (const auto& [module, name] : OWNER_NAMES)
        if (module == source_module) return std::string(name);
    return source_module.empty() ? "another part of Pellix" : std::string(source_module);
}

// Hooks are registered at start-up, before the server's threads exist, and
// only read afterwards.
std::map<std::string, VoidHook, std::less<>>& hooks() {
    static std::map<std::string, VoidHook, std::less<>> registry;
    return registry;
}

struct Voided {
    std::string source_module;
    std::string txn_date;
    std::string description;
};

std::optional<Voided> read_entry(Conn& conn, std::int64_t id) {
    SQLite::Statement q(conn,
                        "SELECT COALESCE(source_module, ''), txn_date, COALESCE(description, '') FROM transactions "
                        "WHERE id = ?");
    q.bind(1, id);
    if (!q.executeStep()) return std::nullopt;
    return Voided{q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString()};
}

bool already_voided(Conn& conn, std::int64_t id) {
    SQLite::Statement q(conn, "SELECT 1 FROM transactions WHERE source_module = ? AND source_id = ? LIMIT 1");
    q.bind(1, std::string(VOID_SOURCE));
    q.bind(2, id);
    return q.executeStep();
}

// The entry when it can be voided; throws the refusal otherwise.
Voided voidable_entry(Conn& conn, std::int64_t id) {
    auto entry = read_entry(conn, id);
    if (!entry) throw base::NotFound(fmt::format("Transaction {} not found.", id));
    if (entry->source_module == VOID_SOURCE)
        throw base::ValidationError("This entry is a void; it cannot be voided itself.");
    if (std::find(VOIDABLE.begin(), VOIDABLE.end(), entry->source_module) == VOIDABLE.end())
        throw base::ValidationError(
            fmt::format("This entry belongs to {}; change it there.", owner_name(entry->source_module)));
    if (already_voided(conn, id)) throw base::ValidationError("This entry has already been voided.");
    return *entry;
}

std::vector<Posting> reversed_lines(Conn& conn, std::int64_t id) {
    SQLite::Statement q(conn,
                        "SELECT account_id, amount_cents, memo FROM postings WHERE transaction_id = ? ORDER BY id");
    q.bind(1, id);
    std::vector<Posting> out;
    while (q.executeStep()) {
        const auto memo = q.getColumn(2);
        out.push_back({.account_id = q.getColumn(0).getInt64(),
                       .amount_cents = -q.getColumn(1).getInt64(),
                       .memo = memo.isNull() ? std::nullopt : std::optional(memo.getString())});
    }
    return out;
}

}  // namespace

void on_void(std::string_view source_module, VoidHook hook) { hooks()[std::string(source_module)] = std::move(hook); }

Record void_transaction(Conn& conn, const VoidEntry& entry) {
    const std::string date = entry.date.value_or("");
    if (!date.empty() && !base::is_iso_date(date)) throw base::ValidationError("date must be a date (YYYY-MM-DD).");
    // Checked before the snapshot so that a refusal takes none, and again
    // inside the write, where no other void can come between.
    voidable_entry(conn, entry.transaction_id);

    store::Write write(conn, store::Snapshot::Take);
    const Voided voided = voidable_entry(conn, entry.transaction_id);
    const std::int64_t id =
        create_transaction_with_postings(conn, {.txn_date = date.empty() ? voided.txn_date : date,
                                                .description = "Void: " + voided.description,
                                                .source_module = std::string(VOID_SOURCE),
                                                .source_id = entry.transaction_id,
                                                .postings = reversed_lines(conn, entry.transaction_id),
                                                .notes = entry.reason});
    const auto hook = hooks().find(voided.source_module);
    if (hook != hooks().end()) hook->second(conn, serialize_transaction(conn, entry.transaction_id));
    write.commit();
    return Record{{"ok", true}, {"transaction", serialize_transaction(conn, id)}};
}

}  // namespace pellix::ledger
