/*
 * Writes and reads the double-entry ledger held in the transactions, postings and accounts tables.
 * Every write path ends in create_transaction_with_postings, which checks all rules under one
 * write lock and then inserts the entry and its lines. The journal and owner-equity paths wrap
 * that call in their own snapshotting write and turn its result into a record. Reads go through
 * serialize_transactions, which builds records for a list of ids with three batched queries, so
 * listings and single lookups share one shape. list_transactions first counts its matches, then
 * picks one of two forms of the account filter from a cost estimate before fetching its page of
 * ids.
 */
#include "ledger/accounting.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "base/dates.h"
#include "base/errors.h"
#include "base/money.h"
#include "base/text.h"
#include "ledger/chart.h"
#include "ledger/constants.h"
#include "store/receipts.h"
#include "store/row.h"

namespace pellix::ledger {

using store::column_value;
using store::Conn;

namespace {

// An exact, case-sensitive match against the fixed list, so a name that differs only in case is
// not treated as an inventory account.
bool is_inventory_account(std::string_view name) {
    return std::find(INVENTORY_ASSET_ACCOUNTS.begin(), INVENTORY_ASSET_ACCOUNTS.end(), name) !=
           INVENTORY_ASSET_ACCOUNTS.end();
}

// A transaction without a source module is checked under the empty name.
bool may_post_inventory(std::string_view source_module) {
    return std::find(INVENTORY_SOURCE_MODULES.begin(), INVENTORY_SOURCE_MODULES.end(), source_module) !=
           INVENTORY_SOURCE_MODULES.end();
}

// Builds the bind list for an IN clause: n = 3 gives "?,?,?", and n = 0 gives an empty string.
std::string placeholders(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += i ? ",?" : "?";
    return s;
}

// Transaction records for `ids`, in the order given: one query for the
// transactions, one for all their lines and one for their receipts.
Record serialize_transactions(Conn& conn, const std::vector<std::int64_t>& ids) {
    Record out = Record::array();
    // No query is run for an empty id list.
    if (ids.empty()) return out;
    std::string in = placeholders(ids.size());
    std::map<std::int64_t, Record> by_id;

    SQLite::Statement t(conn,
                        "SELECT id, txn_date, description, reference_id, source_module, source_id, property_id, "
                        "created_at, notes FROM transactions WHERE id IN (" +
                            in + ")");
    // All three queries reuse the same IN list, so the ids bind to positions 1..n in each of them
    // in the same order.
    for (size_t i = 0; i < ids.size(); ++i) t.bind(static_cast<int>(i + 1), static_cast<std::int64_t>(ids[i]));
    while (t.executeStep()) {
        Record r = store::row_record(t);
        r["postings"] = Record::array();
        r["receipts"] = Record::array();
        // The records are keyed by id so that lines and receipts can be attached whatever order
        // their rows arrive in. Output order is set later by the caller's list.
        by_id[t.getColumn(0).getInt64()] = std::move(r);
    }

    SQLite::Statement p(conn,
                        "SELECT p.transaction_id, p.id, p.account_id, a.code, a.name, a.account_type, "
                        "p.amount_cents, p.memo FROM postings p JOIN accounts a ON a.id = p.account_id "
                        "WHERE p.transaction_id IN (" +
                            in + ") ORDER BY p.id");
    for (size_t i = 0; i < ids.size(); ++i) p.bind(static_cast<int>(i + 1), static_cast<std::int64_t>(ids[i]));
    while (p.executeStep()) {
        std::int64_t cents = p.getColumn(6).getInt64();
        Record line;
        line["id"] = p.getColumn(1).getInt64();
        line["account_id"] = p.getColumn(2).getInt64();
        line["account_code"] = column_value(p.getColumn(3));
        line["account_name"] = column_value(p.getColumn(4));
        line["account_type"] = column_value(p.getColumn(5));
        line["amount_cents"] = cents;
        line["amount"] = base::cents_to_money(cents);
        line["memo"] = column_value(p.getColumn(7));
        // Because of ORDER BY p.id, each entry's lines come back in the order they were inserted,
        // which is the caller's posting order.
        by_id[p.getColumn(0).getInt64()]["postings"].push_back(std::move(line));
    }

    SQLite::Statement rc(conn,
                         "SELECT id, file_path, label, expense_id, transaction_id, notes, created_at FROM receipts "
                         "WHERE transaction_id IN (" +
                             in + ") ORDER BY created_at, id");
    // Receipts are attached oldest first, with id breaking ties on created_at, and are shaped by
    // store::serialize_receipt from this column order.
    for (size_t i = 0; i < ids.size(); ++i) rc.bind(static_cast<int>(i + 1), static_cast<std::int64_t>(ids[i]));
    while (rc.executeStep()) by_id[rc.getColumn(4).getInt64()]["receipts"].push_back(store::serialize_receipt(rc));

    // Walks the requested ids rather than the map, so the output follows the caller's order. An id
    // with no transaction row is left out, and serialize_transaction detects a missing id from the
    // resulting empty array.
    for (auto id : ids) {
        auto it = by_id.find(id);
        if (it != by_id.end()) out.push_back(std::move(it->second));
    }
    return out;
}

// Sets `id` only when an active account with exactly this name exists. A missing or archived
// account gives nullopt and leaves `id` untouched.
std::optional<std::string> active_account_type(Conn& conn, std::string_view name, std::int64_t& id) {
    SQLite::Statement q(conn, "SELECT id, account_type FROM accounts WHERE name = ? AND is_active = 1");
    q.bind(1, std::string(name));
    if (!q.executeStep()) return std::nullopt;
    id = q.getColumn(0).getInt64();
    return q.getColumn(1).getString();
}

}  // namespace

std::int64_t create_transaction_with_postings(Conn& conn, const NewTransaction& txn) {
    // The posting count is checked before the write lock, because it needs no database.
    if (txn.postings.size() < 2) throw base::ValidationError("A transaction needs at least two postings.");

    // Take the write lock before the checks so that they and the inserts see
    // the same database.
    store::Write write(conn);

    // The sum is 128-bit, so adding many int64 amounts cannot overflow before the net-zero check.
    __int128 total = 0;
    bool has_debit = false, has_credit = false;
    std::set<std::int64_t> accounts;
    const std::string module = txn.source_module.value_or("");

    // One prepared statement is reset and rebound for each posting instead of being prepared per
    // line.
    SQLite::Statement account(conn, "SELECT name, is_active FROM accounts WHERE id = ?");
    for (const Posting& posting : txn.postings) {
        if (posting.account_id <= 0) throw base::ValidationError("Every posting needs an account.");
        account.reset();
        account.bind(1, posting.account_id);
        if (!account.executeStep()) throw base::ValidationError("One posting account was not found.");
        if (account.getColumn(1).getInt64() == 0)
            throw base::ValidationError("Transactions cannot post to archived accounts.");
        if (is_inventory_account(account.getColumn(0).getString()) && !may_post_inventory(module))
            throw base::ValidationError(
                "Inventory asset accounts require a quantity-tracked inventory or material receiving workflow.");
        // A zero amount is refused even though it would keep the net at zero, because it is
        // neither a debit nor a credit.
        if (posting.amount_cents == 0) throw base::ValidationError("Transactions cannot contain zero-amount postings.");
        total += posting.amount_cents;
        (posting.amount_cents > 0 ? has_debit : has_credit) = true;
        // A set, so several lines on one account count once. For example, +500 and -500 on the
        // same account pass the debit/credit and net checks but fail the two-accounts rule below.
        accounts.insert(posting.account_id);
    }
    if (!has_debit || !has_credit) throw base::ValidationError("Transactions need at least one debit and one credit.");
    if (accounts.size() < 2) throw base::ValidationError("Transactions need at least two different accounts.");
    // Checked last. For example, +1000 on one account and -900 on another pass every earlier rule
    // and are refused only here.
    if (total != 0) throw base::ValidationError("Transaction postings must net to zero.");

    const std::string created_at = base::now_iso();
    // A link of 0 is stored as null, not as a reference to id 0.
    auto zero_is_null = [](std::optional<std::int64_t> v) { return v && *v != 0 ? v : std::nullopt; };
    SQLite::Statement ins(conn,
                          "INSERT INTO transactions (txn_date, description, reference_id, source_module, source_id, "
                          "property_id, job_id, created_at, notes) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    ins.bind(1, base::date_only(txn.txn_date));
    store::bind_value(ins, 2, txn.description && !txn.description->empty() ? txn.description : std::nullopt);
    store::bind_value(ins, 3, txn.reference_id);
    store::bind_value(ins, 4, txn.source_module);
    store::bind_value(ins, 5, txn.source_id);
    store::bind_value(ins, 6, zero_is_null(txn.property_id));
    store::bind_value(ins, 7, zero_is_null(txn.job_id));
    ins.bind(8, created_at);
    store::bind_value(ins, 9, txn.notes && !txn.notes->empty() ? txn.notes : std::nullopt);
    ins.exec();
    // Read on the same connection right after the insert, while the write is still open, so it is
    // this entry's id.
    const std::int64_t txn_id = conn.getLastInsertRowid();

    SQLite::Statement line_ins(
        conn,
        "INSERT INTO postings (transaction_id, account_id, amount_cents, memo, created_at) VALUES (?, ?, ?, ?, ?)");
    // Lines are inserted in the caller's order, so their ids, and therefore the line order that
    // serialize_transactions returns, follow that order.
    for (const Posting& p : txn.postings) {
        line_ins.reset();
        line_ins.bind(1, txn_id);
        line_ins.bind(2, p.account_id);
        line_ins.bind(3, p.amount_cents);
        store::bind_value(line_ins, 4, p.memo);
        line_ins.bind(5, created_at);
        line_ins.exec();
    }
    // The lines are inserted before this commit, so the entry and its lines form a single write.
    write.commit();
    return txn_id;
}

Record serialize_transaction(Conn& conn, std::int64_t transaction_id) {
    Record list = serialize_transactions(conn, {transaction_id});
    if (list.empty()) throw std::runtime_error(fmt::format("Transaction {} not found", transaction_id));
    return std::move(list[0]);
}

Record get_account_by_name(Conn& conn, std::string_view name) {
    SQLite::Statement q(conn, "SELECT * FROM accounts WHERE name = ?");
    q.bind(1, std::string(name));
    if (!q.executeStep()) throw base::ValidationError(fmt::format("Account not found: {}", name));
    return store::row_record(q);
}

std::string _display_account_name(std::string_view name) {
    std::string s(name);
    auto replace_all = [&s](std::string_view from, std::string_view to) {
        // The search resumes past the inserted text, so "COGS:" turned into "COGS: " is not
        // matched again. For example, "COGS:Product COGS" becomes "COGS: Product COGS". Root
        // prefixes are removed wherever they occur, not only at the start.
        for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
            s.replace(pos, from.size(), to);
    };
    for (auto prefix : {"Expenses:", "Income:", "Assets:", "Liabilities:", "Equity:"}) replace_all(prefix, "");
    replace_all("COGS:", "COGS: ");
    return base::trim(s);
}

Record list_accounts_with_balances(Conn& conn) {
    // Balances are summed per account first, so the join touches each account once.
    SQLite::Statement q(conn,
                        "SELECT a.id, a.code, a.name, a.account_type, a.is_system, COALESCE(b.total, 0) "
                        "FROM accounts a LEFT JOIN (SELECT account_id, SUM(amount_cents) AS total FROM postings "
                        "GROUP BY account_id) b ON b.account_id = a.id WHERE a.is_active = 1 ORDER BY a.code");
    // Every row is shaped by account_record, the same shaping that serialize_account uses.
    Record out = Record::array();
    while (q.executeStep())
        out.push_back(account_record(q.getColumn(0).getInt64(), column_value(q.getColumn(1)),
                                     q.getColumn(2).getString(), column_value(q.getColumn(3)),
                                     column_value(q.getColumn(4)), q.getColumn(5).getInt64()));
    return out;
}

Record list_transactions(Conn& conn, std::optional<std::int64_t> account_id,
                         const std::optional<std::string>& date_from, const std::optional<std::string>& date_to,
                         std::int64_t limit, std::int64_t offset) {
    // The account filter is written two ways that keep the same entries: as
    // a list of the account's entries (for the count, and the page of an
    // account with few entries, fetched by id and sorted) and as a check per
    // entry (the page of a busy account, found by walking the date index
    // newest first until the page is full).
    const std::string account_list = " AND t.id IN (SELECT transaction_id FROM postings WHERE account_id = ?)";
    const std::string account_check =
        " AND EXISTS (SELECT 1 FROM postings p WHERE p.account_id = ? AND p.transaction_id = t.id)";
    std::string dates;
    if (date_from) dates += " AND t.txn_date >= ?";
    if (date_to) dates += " AND t.txn_date <= ?";
    // The count always uses the list form of the account filter.
    std::string where = " WHERE 1 = 1" + (account_id ? account_list : std::string()) + dates;
    auto bind_filters = [&](SQLite::Statement& q) {
        int i = 1;
        // The binding order must match the order in which the clauses were appended: account, then
        // date_from, then date_to. The return value is the next free index, used for LIMIT and
        // OFFSET.
        if (account_id) q.bind(i++, static_cast<std::int64_t>(*account_id));
        if (date_from) q.bind(i++, *date_from);
        if (date_to) q.bind(i++, *date_to);
        return i;
    };

    SQLite::Statement count(conn, "SELECT COUNT(*) FROM transactions t" + where);
    bind_filters(count);
    count.executeStep();
    std::int64_t total = count.getColumn(0).getInt64();

    // The walk visits about (offset + limit) x entries / total rows (the
    // highest id standing for the number of entries), each at under half the
    // cost of fetching and sorting one of the `total` matches.
    std::string page_where = where;
    // For example, with offset 0, limit 100 and a highest id of 10000: if total is 50, visits =
    // 100 × 200 = 20000, which is not below 100, so the list form stays. If total is 5000, visits
    // = 200, which is below 10000, so the per-entry check is used. A total of 0 skips the estimate
    // and its division.
    if (account_id && total > 0 && limit >= 0) {
        SQLite::Statement last(conn, "SELECT COALESCE(MAX(id), 0) FROM transactions");
        last.executeStep();
        double visits = static_cast<double>(offset) + static_cast<double>(limit);
        visits *= static_cast<double>(last.getColumn(0).getInt64()) / static_cast<double>(total);
        if (visits < 2.0 * static_cast<double>(total)) page_where = " WHERE 1 = 1" + account_check + dates;
    }
    SQLite::Statement page(
        conn, "SELECT t.id FROM transactions t" + page_where + " ORDER BY t.txn_date DESC, t.id DESC LIMIT ? OFFSET ?");
    int next = bind_filters(page);
    page.bind(next, static_cast<std::int64_t>(limit));
    page.bind(next + 1, static_cast<std::int64_t>(offset));
    std::vector<std::int64_t> ids;
    while (page.executeStep()) ids.push_back(page.getColumn(0).getInt64());

    Record out;
    out["total"] = total;
    out["offset"] = offset;
    out["limit"] = limit;
    // The records come back in the order of the page's ids.
    out["transactions"] = serialize_transactions(conn, ids);
    return out;
}

Record create_journal_entry(Conn& conn, const JournalEntry& entry) {
    // These checks run before the write is opened, so a refused form takes no snapshot.
    if (entry.date.empty()) throw base::ValidationError("date is required");
    if (entry.description.empty()) throw base::ValidationError("description is required");
    if (entry.postings.size() < 2) throw base::ValidationError("At least two posting lines are required");

    // One attempt: the owner is at the form, and the connection's busy
    // time-out has already waited for the lock.
    store::Write write(conn, store::Snapshot::Take, {.attempts = 1});
    // This call runs inside the open write, so the entry is committed by write.commit() below,
    // together with the snapshot.
    const std::int64_t id = create_transaction_with_postings(conn, {.txn_date = entry.date,
                                                                    .description = entry.description,
                                                                    .reference_id = entry.reference,
                                                                    .source_module = "journal",
                                                                    .postings = entry.postings});
    write.commit();
    // Serialized after the commit, so the record shows the stored entry.
    return Record{{"ok", true}, {"transaction", serialize_transaction(conn, id)}};
}

EquityKind equity_kind_of(std::string_view text) {
    // For example, " Draw " and "DRAW" both give Draw.
    const std::string kind = base::lower(base::trim(text));
    if (kind == "contribution") return EquityKind::Contribution;
    if (kind == "draw") return EquityKind::Draw;
    throw base::ValidationError("kind must be 'draw' or 'contribution'.");
}

std::string_view text_of(EquityKind kind) {
    switch (kind) {
        case EquityKind::Contribution:
            return "contribution";
        case EquityKind::Draw:
            return "draw";
    }
    // Reached only if `kind` holds neither enumerator.
    return "";
}

Record record_owner_equity(Conn& conn, const OwnerEquity& entry) {
    // This throws, while the later refusals come back as ok_false records.
    if (entry.amount_cents <= 0) throw base::ValidationError("Amount must be greater than zero.");
    const bool contribution = entry.kind == EquityKind::Contribution;

    std::int64_t asset_id = 0, equity_id = 0;
    auto asset_type = active_account_type(conn, entry.asset_account, asset_id);
    if (!asset_type) return base::ok_false(fmt::format("Account not found: {}", entry.asset_account));
    // The type is compared as stored, so only an account whose type text is exactly "asset" is
    // accepted.
    if (*asset_type != "asset") return base::ok_false("Choose a cash or bank (asset) account.");
    std::string_view equity_name = contribution ? ACCT_OWNER_CONTRIBUTIONS : ACCT_OWNER_DRAWS;
    if (!active_account_type(conn, equity_name, equity_id))
        return base::ok_false(fmt::format("Equity account missing: {}", equity_name));

    const std::string description =
        entry.memo && !entry.memo->empty() ? *entry.memo : (contribution ? "Owner contribution" : "Owner draw");
    // A contribution of 5000 cents posts +5000 to the asset account and -5000 to the equity
    // account. A draw reverses both signs.
    const std::int64_t debit = contribution ? asset_id : equity_id;
    const std::int64_t credit = contribution ? equity_id : asset_id;

    // The write opens only after the lookups succeed, so an unknown account takes no snapshot.
    store::Write write(conn, store::Snapshot::Take);
    std::int64_t id = 0;
    try {
        id = create_transaction_with_postings(
            conn, {.txn_date = entry.date.value_or(""),
                   .description = description,
                   .source_module = "owner_equity",
                   .postings = {{debit, entry.amount_cents, description}, {credit, -entry.amount_cents, description}}});
    } catch (const base::ValidationError& e) {
        // The owner's form shows a refused entry in the same way as the
        // refusals above.
        return base::ok_false(e.what());
    }
    write.commit();
    Record out;
    out["ok"] = true;
    out["kind"] = text_of(entry.kind);
    out["transaction"] = serialize_transaction(conn, id);
    out["amount_cents"] = entry.amount_cents;
    // The amount is echoed both in cents and as money text, next to the transaction record.
    out["amount"] = base::cents_to_money(entry.amount_cents);
    return out;
}

}  // namespace pellix::ledger
