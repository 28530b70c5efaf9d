/*
 * Turns pending import-queue rows into two-line ledger entries and puts a row back in the queue
 * when its entry is voided. post_import_row runs the checks before opening a write. It then opens
 * a write that may take a snapshot. Inside the write, post_pending_row checks the row again,
 * creates the entry and marks the row posted. The vendor rule is saved, and only then is the write
 * committed. accept_suggested_imports works out a plan from the suggestions first. It then posts
 * each row of the plan in its own savepoint inside one outer write. The rows of imported_raw_data
 * are shared by all of these. Status, linked_transaction_id and processed_at change together, and
 * the void hook matches a row on its id and its linked entry.
 */
#include "imports/posting.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <string_view>
#include <utility>
#include <vector>

#include "base/dates.h"
#include "base/errors.h"
#include "imports/queue.h"
#include "ledger/accounting.h"
#include "ledger/voids.h"

namespace pellix::imports {

using store::Conn;

namespace {

constexpr std::string_view NOT_PENDING = "Import row not found or already processed.";

// Raises a ValidationError in the {"ok": false} shape. Because it never returns, callers need no
// else branch after a check.
[[noreturn]] void refuse(const std::string& message) { throw base::ValidationError(message, base::Shape::OkFalse); }

// Looks for an exact, case-sensitive name among active accounts only. An inactive account with
// that name counts as not found.
std::optional<std::int64_t> active_account_by_name(Conn& conn, std::string_view name) {
    SQLite::Statement q(conn, "SELECT id FROM accounts WHERE name = ? AND is_active = 1");
    q.bind(1, std::string(name));
    if (!q.executeStep()) return std::nullopt;
    return q.getColumn(0).getInt64();
}

// Looks up by id and returns the name, so that the caller can check the category and build its
// label with one query.
std::optional<std::string> active_account_name(Conn& conn, std::int64_t id) {
    SQLite::Statement q(conn, "SELECT name FROM accounts WHERE id = ? AND is_active = 1");
    q.bind(1, id);
    if (!q.executeStep()) return std::nullopt;
    return q.getColumn(0).getString();
}

// Inside the caller's open write: checks again that the row is pending,
// writes its ledger entry and marks it posted. Returns the row and the
// entry's id. Throws ValidationError on any refusal.
std::pair<QueueRow, std::int64_t> post_pending_row(Conn& conn, std::int64_t import_id, std::int64_t bank_id,
                                                   std::int64_t category_id, const std::string& description,
                                                   const std::string& memo) {
    // The row is read again inside the caller's write, so a post that commits between the caller's
    // first check and this one is caught here.
    auto row = read_queue_row(conn, import_id);
    // The error is thrown without a shape. post_import_row re-throws it in the {"ok": false}
    // shape, and the bulk path keeps only its message.
    if (!row || row->status != RowStatus::Pending) throw base::ValidationError(std::string(NOT_PENDING));
    // The bank line carries the signed amount and the category line its negation, so the entry
    // balances. For example, a 1250-cent deposit debits the bank by +1250 and puts -1250 on the
    // category.
    const std::int64_t cents = row->amount_cents;
    // source_id is the import id. The void hook reads it back to find the row this entry posted.
    const std::int64_t txn_id = ledger::create_transaction_with_postings(
        conn, {.txn_date = row->external_date,
               .description = description,
               .reference_id = std::to_string(import_id),
               .source_module = "reconcile",
               .source_id = import_id,
               .postings = {{bank_id, cents, memo}, {category_id, -cents, memo}}});
    // The row becomes posted, is linked to the new entry and gets a processed time in one
    // statement. The void hook undoes exactly these three columns.
    SQLite::Statement u(conn,
                        "UPDATE imported_raw_data SET status = ?, linked_transaction_id = ?, processed_at = ? "
                        "WHERE id = ?");
    u.bind(1, std::string(text_of(RowStatus::Posted)));
    u.bind(2, txn_id);
    u.bind(3, base::now_iso());
    u.bind(4, import_id);
    u.exec();
    return {std::move(*row), txn_id};
}

// Ranks active asset accounts: exactly Personal:Checking, then any name starting with "Personal:",
// then Assets:Bank:Checking, then Assets:Cash, then the rest. Ties go by code and then id. With
// only Assets:Cash and Personal:Savings present, Personal:Savings is chosen.
std::optional<std::string> default_bank_account(Conn& conn) {
    SQLite::Statement q(conn,
                        "SELECT name FROM accounts WHERE is_active = 1 AND account_type = 'asset' ORDER BY "
                        "CASE WHEN name = 'Personal:Checking' THEN 0 WHEN substr(name, 1, 9) = 'Personal:' THEN 1 "
                        "WHEN name = 'Assets:Bank:Checking' THEN 2 WHEN name = 'Assets:Cash' THEN 3 ELSE 4 END, "
                        "code, id LIMIT 1");
    if (!q.executeStep()) return std::nullopt;
    return q.getColumn(0).getString();
}

}  // namespace

// A refusal before the write opens costs neither a snapshot nor a write.
Record post_import_row(Conn& conn, const ImportPost& post) {
    // Checked before the snapshot, so that a refusal takes none; the pending
    // status again inside the write.
    const auto row = read_queue_row(conn, post.import_id);
    if (!row || row->status != RowStatus::Pending) refuse(std::string(NOT_PENDING));
    const auto bank_id = active_account_by_name(conn, post.bank_account_name);
    if (!bank_id) refuse(fmt::format("Bank account not found: {}", post.bank_account_name));
    const auto category_name = active_account_name(conn, post.category_account_id);
    if (!category_name) refuse(fmt::format("Category account not found: {}", post.category_account_id));
    // A memo that is missing and a memo that is empty both fall back to the description.
    const std::string memo = post.memo && !post.memo->empty() ? *post.memo : post.description;

    // The snapshot is taken or skipped as the caller's post.snapshot says.
    store::Write write(conn, post.snapshot);
    std::pair<QueueRow, std::int64_t> posted;
    try {
        posted = post_pending_row(conn, post.import_id, *bank_id, post.category_account_id, post.description, memo);
    } catch (const base::ValidationError& e) {
        // The post answers every refusal in one shape, the ledger's own included.
        refuse(e.what());
    }
    // The owner's choice is remembered under the vendor text that the next
    // rows of this vendor show, so their suggestion finds it.
    const std::string vendor = _row_description(posted.first);
    // The rule is keyed on the vendor text that _row_description derives from the payload. Only
    // when that text is empty does it fall back to the description the owner typed.
    const std::string remembered = vendor.empty() ? post.description : vendor;
    // The rule is saved inside the same write, so it commits with the entry or not at all.
    _remember_vendor_rule(conn, posted.first.source, remembered, post.category_account_id);
    write.commit();

    Record out;
    out["ok"] = true;
    // This runs after the commit, so the suggestions it offers already see the new rule.
    out["offer_suggestions"] = offer_suggestions_after_post(conn, posted.first.source, remembered);
    out["transaction"] = ledger::serialize_transaction(conn, posted.second);
    out["user_profile"] = "business";
    out["category_label"] = ledger::_display_account_name(*category_name);
    out["is_transfer"] = false;
    return out;
}

Record accept_suggested_imports(Conn& conn, const BulkAccept& accept) {
    // One Suggester serves every row. When it is not enabled, nothing is read or written.
    const Suggester suggester(conn);
    if (!suggester.enabled()) return base::ok_false("Bulk accept is available in contractor mode.");

    // A name that is given but empty is treated like no name, and the default account is used.
    std::string bank_name = accept.bank_account_name.value_or("");
    if (bank_name.empty()) {
        auto chosen = default_bank_account(conn);
        if (!chosen) return base::ok_false("No bank or cash account found to post against.");
        bank_name = *chosen;
    }

    struct Planned {
        std::int64_t id;
        std::int64_t account_id;
        std::string description;
    };
    // The plan is built before any write, from suggestions read outside it. A row whose status
    // changes in the meantime is caught by the check inside the savepoint.
    std::vector<Planned> plan;
    for (const QueueRow& row : pending_queue_rows(conn)) {
        std::string description = _row_description(row);
        const auto suggestion = suggester.suggest(row.source, description, row.amount_cents);
        // A row with no suggestion, or with one below min_confidence, stays pending and is not
        // counted in skipped.
        if (!suggestion || suggestion->confidence < accept.min_confidence) continue;
        // The suggestion was asked for with the blank description. The placeholder only becomes
        // the entry's text and memo.
        if (description.empty()) description = "Imported transaction";
        plan.push_back({row.id, suggestion->account_id, std::move(description)});
    }

    std::int64_t posted = 0, skipped = 0;
    Record errors = Record::array();
    // With an empty plan, no snapshot is taken and no write is opened. The answer then reports
    // zero posted and zero skipped.
    if (!plan.empty()) {
        // One snapshot and one write for the batch; each row is a savepoint
        // of its own, so a refused row leaves nothing and the others go on.
        store::Write write(conn, store::Snapshot::Take);
        // The bank is looked up once. If it is missing, every planned row is skipped with the same
        // message instead of the whole call failing.
        const auto bank_id = active_account_by_name(conn, bank_name);
        for (const Planned& p : plan) {
            try {
                // A Write nested in the outer write serves as this row's savepoint. If an
                // exception leaves it uncommitted, this row's changes are dropped and the batch
                // goes on.
                store::Write row_write(conn);
                auto row = read_queue_row(conn, p.id);
                if (!row || row->status != RowStatus::Pending) throw base::ValidationError(std::string(NOT_PENDING));
                if (!bank_id) throw base::ValidationError(fmt::format("Bank account not found: {}", bank_name));
                if (!active_account_name(conn, p.account_id))
                    throw base::ValidationError(fmt::format("Category account not found: {}", p.account_id));
                // The description is also used as the memo of both lines.
                post_pending_row(conn, p.id, *bank_id, p.account_id, p.description, p.description);
                row_write.commit();
                ++posted;
            } catch (const base::ValidationError& e) {
                ++skipped;
                // Every refusal counts in skipped, but only the first five messages are kept. Any
                // exception other than ValidationError leaves both writes uncommitted.
                if (errors.size() < 5) errors.push_back(fmt::format("Row {}: {}", p.id, e.what()));
            }
        }
        write.commit();
    }
    Record out;
    out["ok"] = true;
    out["posted"] = posted;
    out["skipped"] = skipped;
    out["errors"] = std::move(errors);
    out["bank_account"] = bank_name;
    return out;
}

void register_void_hook() {
    // Registered under "reconcile", the same source module that post_pending_row gives every entry
    // it creates.
    ledger::on_void("reconcile", [](Conn& conn, const Record& txn) {
        // Only the row this entry posted: a row already re-queued and posted
        // again is linked to its newer entry and stays as it is.
        SQLite::Statement u(
            conn,
            "UPDATE imported_raw_data SET status = ?, linked_transaction_id = NULL, processed_at = NULL "
            "WHERE id = ? AND linked_transaction_id = ?");
        u.bind(1, std::string(text_of(RowStatus::Pending)));
        // A null source_id binds 0, so the update only changes a row whose id is 0.
        u.bind(2, txn["source_id"].is_null() ? std::int64_t{0} : txn["source_id"].get<std::int64_t>());
        u.bind(3, txn["id"].get<std::int64_t>());
        u.exec();
    });
}

}  // namespace pellix::imports
