/*
 * Creates, renames, retypes and deactivates chart-of-accounts rows, and shapes the account record
 * that the ledger listing also uses. Each change passes three stages. First come plain checks on
 * code, type and name. Next comes a trial that applies the change in a write that is never
 * committed, reruns every shipped chart seeding and reads the row back; a change the seeding would
 * rewrite is refused. Last, a snapshotting write repeats the database checks and applies the
 * change for real.
 */
#include "ledger/chart.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "base/dates.h"
#include "base/errors.h"
#include "base/input.h"
#include "base/money.h"
#include "base/text.h"
#include "ledger/accounting.h"
#include "store/charts.h"
#include "store/row.h"

namespace pellix::ledger {

using store::Conn;

namespace {

// The canonical account types that stored account_type text takes.
constexpr std::array<std::string_view, 5> ACCOUNT_TYPES = {"asset", "liability", "equity", "income", "expense"};
constexpr std::size_t MAX_NAME = 100;

// Pairs an account type with a name prefix that an account of that type must start with.
struct Root {
    std::string_view type;
    std::string_view prefix;
};
// Cost-of-goods accounts are expense accounts under their own root.
constexpr std::array<Root, 6> ROOTS = {{{"asset", "Assets:"},
                                        {"liability", "Liabilities:"},
                                        {"equity", "Equity:"},
                                        {"income", "Income:"},
                                        {"expense", "Expenses:"},
                                        {"expense", "COGS:"}}};

// The type is normalized before the name check, so check_name compares roots against the canonical
// type.
std::string account_type_of(const std::string& text) {
    return base::_normalize_choice(Record(text), ACCOUNT_TYPES, "", "account_type");
}

// Exactly four ASCII digits: "6150" and "0100" pass, while "615", "61a0" and "06150" fail.
void check_code(const std::string& code) {
    const bool digits =
        code.size() == 4 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) throw base::ValidationError("code must be four digits, such as 6150.");
}

// The name must sit under its type's root, with text in every part.
void check_name(const std::string& name, std::string_view type) {
    if (name.empty()) throw base::ValidationError("name is required");
    if (name.size() > MAX_NAME)
        throw base::ValidationError(fmt::format("name is too long (at most {} characters).", MAX_NAME));
    // A type can have several roots. An expense name may start with "Expenses:" or "COGS:", and
    // `roots` lists both in the refusal.
    bool under_root = false;
    std::string roots;
    for (const Root& root : ROOTS) {
        if (root.type != type) continue;
        roots += roots.empty() ? fmt::format("\"{}\"", root.prefix) : fmt::format(" or \"{}\"", root.prefix);
        under_root = under_root || name.starts_with(root.prefix);
    }
    if (!under_root)
        throw base::ValidationError(
            fmt::format("name must start with {} for {} {} account.", roots,
                        type.front() == 'a' || type.front() == 'e' || type.front() == 'i' ? "an" : "a", type));
    std::size_t start = 0;
    // Because the loop runs while start <= size, a trailing colon yields an empty last part that
    // is refused. For example, "Expenses:" fails, and "Expenses: Office" fails for its leading
    // blank.
    for (std::size_t colon = name.find(':'); start <= name.size(); colon = name.find(':', start)) {
        const std::string_view part =
            std::string_view(name).substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (base::trim(part).empty() || base::trim(part).size() != part.size())
            throw base::ValidationError("Every part of the name needs text, without blanks around it.");
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
}

void check_name_free(Conn& conn, const std::string& name, std::int64_t except_id) {
    // The comparison ignores case and skips `except_id`, so renaming an account to a new case of
    // its own name passes. create_account passes 0 to check every row.
    SQLite::Statement q(conn, "SELECT name FROM accounts WHERE lower(name) = lower(?) AND id <> ?");
    q.bind(1, name);
    q.bind(2, except_id);
    if (q.executeStep())
        throw base::ValidationError(fmt::format("An account named {} already exists.", q.getColumn(0).getString()));
}

struct AccountRow {
    std::string code;
    std::string name;
    std::string account_type;
    bool is_system = false;
    bool is_active = true;
};

std::optional<AccountRow> read_account(Conn& conn, std::int64_t id) {
    SQLite::Statement q(conn, "SELECT code, name, account_type, is_system, is_active FROM accounts WHERE id = ?");
    q.bind(1, id);
    if (!q.executeStep()) return std::nullopt;
    return AccountRow{q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                      q.getColumn(3).getInt64() != 0, q.getColumn(4).getInt64() != 0};
}

std::int64_t balance_of(Conn& conn, std::int64_t id) {
    // An account without postings has a balance of 0, not null.
    SQLite::Statement q(conn, "SELECT COALESCE(SUM(amount_cents), 0) FROM postings WHERE account_id = ?");
    q.bind(1, id);
    q.executeStep();
    return q.getColumn(0).getInt64();
}

bool has_postings(Conn& conn, std::int64_t id) {
    SQLite::Statement q(conn, "SELECT 1 FROM postings WHERE account_id = ? LIMIT 1");
    q.bind(1, id);
    return q.executeStep();
}

// What the seeding of every shipped chart would make of account `id` once
// `write_candidate` has stored it: the seeding finds its accounts by code and
// by name and rewrites the row it finds, so a changed row means a shipped
// chart claims the code or the name. Nothing of this stays: the write is
// never committed.
template <typename Write>
AccountRow as_seeding_leaves_it(Conn& conn, Write write_candidate, std::int64_t& id) {
    // The probe write is never committed, so neither the candidate row nor anything the seedings
    // change is kept.
    store::Write probe(conn);
    id = write_candidate();
    // All three seedings run, so a code or name claimed by any shipped chart is caught, whichever
    // chart is in use.
    store::seed_accounts(conn);
    store::seed_contractor_accounts(conn);
    store::seed_landlord_accounts(conn);
    auto row = read_account(conn, id);
    // A row that is gone after seeding reads as an empty AccountRow. Its empty name and code never
    // equal the checked ones, so the change is refused.
    return row ? *row : AccountRow{};
}

}  // namespace

Record account_record(std::int64_t id, const Record& code, const std::string& name, const Record& account_type,
                      const Record& is_system, std::int64_t balance_cents) {
    const std::string display = _display_account_name(name);
    Record r;
    r["id"] = id;
    r["code"] = code;
    r["name"] = name;
    r["display_name"] = display;
    r["label"] = display;
    r["account_type"] = account_type;
    r["display_type"] = account_type;
    r["category_role"] = account_type;
    r["is_system"] = is_system;
    r["balance_cents"] = balance_cents;
    r["balance"] = base::cents_to_money(balance_cents);
    // This is always the business wording, whatever the stored profile.
    r["user_profile"] = "business";
    r["is_personal"] = false;
    return r;
}

Record serialize_account(Conn& conn, std::int64_t account_id) {
    SQLite::Statement q(conn, "SELECT code, name, account_type, is_system FROM accounts WHERE id = ?");
    q.bind(1, account_id);
    if (!q.executeStep()) throw base::NotFound(fmt::format("Account {} not found.", account_id));
    return account_record(account_id, store::column_value(q.getColumn(0)), q.getColumn(1).getString(),
                          store::column_value(q.getColumn(2)), store::column_value(q.getColumn(3)),
                          balance_of(conn, account_id));
}

Record create_account(Conn& conn, const NewAccount& account) {
    const std::string code = base::trim(account.code);
    const std::string name = base::trim(account.name);
    check_code(code);
    const std::string type = account_type_of(account.account_type);
    check_name(name, type);
    // Checked before the snapshot, so that a refusal takes none, and again
    // inside the write, where no other change can come between.
    auto check_free = [&] {
        // Codes are compared exactly, while names are compared ignoring case through
        // check_name_free.
        SQLite::Statement q(conn, "SELECT name FROM accounts WHERE code = ?");
        q.bind(1, code);
        if (q.executeStep())
            throw base::ValidationError(
                fmt::format("Code {} is already used by {}.", code, q.getColumn(0).getString()));
        check_name_free(conn, name, 0);
    };
    check_free();

    const std::string stamp = base::now_iso();
    // Used twice: once as the trial inside the probe and once as the real insert.
    auto insert = [&] {
        SQLite::Statement ins(conn,
                              "INSERT INTO accounts (code, name, account_type, parent_id, is_active, is_system, notes, "
                              "created_at, updated_at) VALUES (?, ?, ?, NULL, 1, 0, ?, ?, ?)");
        ins.bind(1, code);
        ins.bind(2, name);
        ins.bind(3, type);
        store::bind_value(ins, 4, account.notes && !account.notes->empty() ? account.notes : std::nullopt);
        ins.bind(5, stamp);
        ins.bind(6, stamp);
        ins.exec();
        return conn.getLastInsertRowid();
    };
    std::int64_t probe_id = 0;
    const AccountRow seeded = as_seeding_leaves_it(conn, insert, probe_id);
    // The seeding renamed the new row, which means it found the row by its code, so a shipped
    // account owns that code.
    if (seeded.name != name)
        throw base::ValidationError(
            fmt::format("Code {} is kept for an account that comes with Pellix; choose another code.", code));
    // The seeding kept the name but changed the code or type, which means a shipped account owns
    // that name.
    if (seeded.code != code || seeded.account_type != type)
        throw base::ValidationError(fmt::format("{} is an account that comes with Pellix; choose another name.", name));

    // The snapshot is taken only after the trial passes.
    store::Write write(conn, store::Snapshot::Take);
    check_free();
    const std::int64_t id = insert();
    write.commit();
    return Record{{"ok", true}, {"account", serialize_account(conn, id)}};
}

Record update_account(Conn& conn, std::int64_t account_id, const AccountChange& change) {
    const auto current = read_account(conn, account_id);
    if (!current) throw base::NotFound(fmt::format("Account {} not found.", account_id));
    // System accounts are refused before any field of the change is looked at.
    if (current->is_system) throw base::ValidationError("System accounts cannot be changed.");
    // is_active counts as a change when it is present, even if it is false.
    if (!change.name && !change.account_type && !change.is_active)
        throw base::ValidationError("Nothing to change: send a name, an account_type or is_active.");

    const std::string type = change.account_type ? account_type_of(*change.account_type) : current->account_type;
    const std::string name = change.name ? base::trim(*change.name) : current->name;
    check_name(name, type);
    // Checked before the snapshot and again inside the write, where no entry
    // can come between the check and the change.
    auto check_entries = [&] {
        if (type != current->account_type && has_postings(conn, account_id))
            throw base::ValidationError("An account with entries keeps its type.");
        if (name != current->name) check_name_free(conn, name, account_id);
        // The optional equals false only when is_active was sent as false, so an absent value
        // never deactivates.
        if (change.is_active == false && current->is_active && balance_of(conn, account_id) != 0)
            throw base::ValidationError("Only an account with a zero balance can be deactivated.");
    };
    check_entries();

    // Keeps the current state when is_active is absent.
    const bool active = change.is_active.value_or(current->is_active);
    auto apply = [&] {
        SQLite::Statement u(
            conn, "UPDATE accounts SET name = ?, account_type = ?, is_active = ?, updated_at = ? WHERE id = ?");
        u.bind(1, name);
        u.bind(2, type);
        u.bind(3, active ? 1 : 0);
        u.bind(4, base::now_iso());
        u.bind(5, account_id);
        u.exec();
        return account_id;
    };
    // The trial runs only when the name or type changes. Changing only is_active skips it.
    if (name != current->name || type != current->account_type) {
        std::int64_t probe_id = 0;
        const AccountRow seeded = as_seeding_leaves_it(conn, apply, probe_id);
        if (seeded.name != name) throw base::ValidationError("Accounts that come with Pellix keep their names.");
        // The code is compared with the current one because the update never changes a code.
        if (seeded.code != current->code || seeded.account_type != type)
            throw base::ValidationError(
                fmt::format("{} is an account that comes with Pellix; choose another name.", name));
    }

    // The snapshot is taken only after the plain checks and the trial have passed.
    store::Write write(conn, store::Snapshot::Take);
    check_entries();
    apply();
    write.commit();
    return Record{{"ok", true}, {"account", serialize_account(conn, account_id)}};
}

}  // namespace pellix::ledger
