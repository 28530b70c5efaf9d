/*
 * Exercises the ledger core against a freshly initialised database with a fixed clock. It covers
 * posting validation, the stored and serialized shape of entries, month totals, commit behaviour
 * inside and outside a caller's transaction, listings of transactions and accounts, owner equity
 * entries and journal entries. The LedgerCore fixture opens one connection after the base
 * fixture's setup and closes it before the base teardown. Its postings helper turns JSON text with
 * "$token" placeholders into Posting lines using live account ids. Most tests run a table of cases
 * in turn on the same database, so later cases see earlier writes and many checks compare
 * before/after counts.
 */
#include "ledger/accounting.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/dates.h"
#include "base/errors.h"
#include "base/money.h"
#include "store/db.h"
#include "support/db_checks.h"
#include "support/temp_data.h"

namespace pellix::ledger {
namespace {

using testing::keys_of;
using testing::snapshot_count;

namespace fs = std::filesystem;
using store::Conn;

// NOW is given to base::set_fixed_clock in SetUp, so every created_at stamp equals it exactly.
// TODAY is its date part, expected wherever an entry is given no date or an empty one.
constexpr const char* NOW = "2031-07-08T09:10:11";
constexpr const char* TODAY = "2031-07-08";

// The accounts the cases refer to by a short token ("$cash").
const std::map<std::string, std::string> ACCOUNT_TOKENS = {
    {"$cash", "Assets:Cash"},
    {"$checking", "Assets:Bank:Checking"},
    {"$sales", "Income:Product Sales"},
    {"$fees", "Expenses:Merchant Fees"},
    {"$cogs", "COGS:Product COGS"},
    {"$fgi", "Assets:Finished Goods Inventory"},
    {"$raw", "Assets:Raw Materials Inventory"},
    {"$archived", "Assets:Venmo"},
};

// Runs a single-value query and reads the first column as a 64-bit integer. It is used with both
// the fixture's connection and a second, independent one.
std::int64_t number(Conn& conn, const std::string& sql) { return conn.execAndGet(sql).getInt64(); }

// A fresh database at a fixed moment, with "Assets:Venmo" archived.
class LedgerCore : public pellix::testing::InitializedDb {
protected:
    // The base fixture must run first so the database exists before the clock is fixed and the
    // connection is opened. Assets:Venmo is archived here so the archived-account cases have a
    // target.
    void SetUp() override {
        InitializedDb::SetUp();
        base::set_fixed_clock(NOW);
        conn_.emplace(store::get_conn());
        conn().exec("UPDATE accounts SET is_active = 0 WHERE name = 'Assets:Venmo'");
    }
    // Reverse order of SetUp: the fixture's connection is closed before the base fixture tears
    // down.
    void TearDown() override {
        conn_.reset();
        InitializedDb::TearDown();
    }

    Conn& conn() { return *conn_; }

    // Resolves a full account name through the ledger's own lookup, so tokens and expectations
    // follow whatever ids the seeded chart assigned.
    std::int64_t id(const std::string& name) { return get_account_by_name(conn(), name)["id"].get<std::int64_t>(); }

    // The lines of a JSON list of {account_id, amount_cents, memo}, every
    // account token replaced by its id.
    std::vector<Posting> postings(std::string text) {
        // Every occurrence of each token is replaced. The search resumes at the replacement's
        // position, and the digits written there can never start a "$" token, so the scan always
        // moves on.
        for (const auto& [token, name] : ACCOUNT_TOKENS) {
            for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at))
                text.replace(at, token.size(), std::to_string(id(name)));
        }
        std::vector<Posting> lines;
        // A missing account_id or amount_cents becomes 0 rather than an error. That is how the
        // missing_account and missing_amount cases reach the ledger's own zero checks; a null memo
        // stays unset.
        for (const Record& p : Record::parse(text)) {
            Posting line{.account_id = p.value("account_id", std::int64_t{0}),
                         .amount_cents = p.value("amount_cents", std::int64_t{0})};
            if (p.contains("memo") && !p["memo"].is_null()) line.memo = p["memo"].get<std::string>();
            lines.push_back(line);
        }
        return lines;
    }

    // Writes the entry and reads back its record.
    Record create(const NewTransaction& txn) {
        return serialize_transaction(conn(), create_transaction_with_postings(conn(), txn));
    }

    // A null source becomes no source module at all, which is not the same as an empty string.
    Record post(const char* postings_text, const char* date = "2024-03-05", const char* source = "journal") {
        return create({.txn_date = date,
                       .description = "entry",
                       .source_module = source ? std::optional<std::string>(source) : std::nullopt,
                       .postings = postings(postings_text)});
    }

    // The table name is spliced into the SQL, so only the test's literal table names are passed.
    std::int64_t count(const char* table) { return number(conn(), std::string("SELECT COUNT(*) FROM ") + table); }

private:
    std::optional<Conn> conn_;
};

// ---------------------------------------------------------------- create_transaction_with_postings

TEST_F(LedgerCore, BrokenRulesAreRefusedBeforeAnythingIsWritten) {
    // Each case gives postings JSON and the exact ValidationError text expected. The source is
    // passed through so the inventory rules can be checked per module.
    struct Case {
        const char* label;
        const char* source;  // nullptr: no source module
        const char* postings;
        const char* message;
    };
    static const Case cases[] = {
        {"one_posting", "journal", R"([{"account_id": $cash, "amount_cents": 500}])",
         "A transaction needs at least two postings."},
        {"no_postings", "journal", "[]", "A transaction needs at least two postings."},
        {"missing_account", "journal", R"([{"amount_cents": 500}, {"account_id": $sales, "amount_cents": -500}])",
         "Every posting needs an account."},
        {"account_zero", "journal",
         R"([{"account_id": 0, "amount_cents": 500}, {"account_id": $sales, "amount_cents": -500}])",
         "Every posting needs an account."},
        {"negative_account", "journal",
         R"([{"account_id": -3, "amount_cents": 500}, {"account_id": $sales, "amount_cents": -500}])",
         "Every posting needs an account."},
        {"unknown_account", "journal",
         R"([{"account_id": $cash, "amount_cents": 500}, {"account_id": 99999, "amount_cents": -500}])",
         "One posting account was not found."},
        {"archived_account", "journal",
         R"([{"account_id": $archived, "amount_cents": 500}, {"account_id": $sales, "amount_cents": -500}])",
         "Transactions cannot post to archived accounts."},
        {"inventory_from_journal", "journal",
         R"([{"account_id": $fgi, "amount_cents": 500}, {"account_id": $checking, "amount_cents": -500}])",
         "Inventory asset accounts require a quantity-tracked inventory or material receiving workflow."},
        {"raw_materials_without_source", nullptr,
         R"([{"account_id": $checking, "amount_cents": -500}, {"account_id": $raw, "amount_cents": 500}])",
         "Inventory asset accounts require a quantity-tracked inventory or material receiving workflow."},
        {"inventory_from_expenses", "expenses",
         R"([{"account_id": $raw, "amount_cents": 500}, {"account_id": $checking, "amount_cents": -500}])",
         "Inventory asset accounts require a quantity-tracked inventory or material receiving workflow."},
        {"zero_line", "journal",
         R"([{"account_id": $cash, "amount_cents": 500}, {"account_id": $sales, "amount_cents": -500},
             {"account_id": $fees, "amount_cents": 0}])",
         "Transactions cannot contain zero-amount postings."},
        {"missing_amount", "journal", R"([{"account_id": $cash, "amount_cents": 500}, {"account_id": $sales}])",
         "Transactions cannot contain zero-amount postings."},
        {"no_credit", "journal",
         R"([{"account_id": $cash, "amount_cents": 500}, {"account_id": $sales, "amount_cents": 300}])",
         "Transactions need at least one debit and one credit."},
        {"no_debit", "journal",
         R"([{"account_id": $cash, "amount_cents": -500}, {"account_id": $sales, "amount_cents": -300}])",
         "Transactions need at least one debit and one credit."},
        {"same_account_twice", "journal",
         R"([{"account_id": $cash, "amount_cents": 500}, {"account_id": $cash, "amount_cents": -500}])",
         "Transactions need at least two different accounts."},
        {"not_netting_to_zero", "journal",
         R"([{"account_id": $cash, "amount_cents": 500}, {"account_id": $sales, "amount_cents": -300}])",
         "Transaction postings must net to zero."},
        {"off_by_one_cent", "journal",
         R"([{"account_id": $cash, "amount_cents": 500}, {"account_id": $sales, "amount_cents": -300},
             {"account_id": $fees, "amount_cents": -199}])",
         "Transaction postings must net to zero."},
        // The lines sum to 2^64, which a 64-bit running total would see as 0.
        {"sum_beyond_64_bits", "journal",
         R"([{"account_id": $cash, "amount_cents": 9223372036854775807},
             {"account_id": $fees, "amount_cents": 9223372036854775807},
             {"account_id": $checking, "amount_cents": 3}, {"account_id": $sales, "amount_cents": -1}])",
         "Transaction postings must net to zero."},
    };
    // Cases run one after another on the same database. After each refusal the counts must still
    // be zero and no SQL transaction may be left open, so a refusal leaves neither a partial entry
    // nor an open transaction behind.
    for (const Case& c : cases) {
        // Stays "<no error>" if the call unexpectedly succeeds, so the mismatch shows in the
        // failure message.
        std::string message = "<no error>";
        try {
            create_transaction_with_postings(
                conn(), {.txn_date = "2024-03-05",
                         .description = "refused",
                         .reference_id = "R-1",
                         .source_module = c.source ? std::optional<std::string>(c.source) : std::nullopt,
                         .postings = postings(c.postings)});
        } catch (const base::ValidationError& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.message) << c.label;
        EXPECT_EQ(count("transactions"), 0) << c.label;
        EXPECT_EQ(count("postings"), 0) << c.label;
        EXPECT_FALSE(store::in_transaction(conn())) << c.label;
    }
}

TEST_F(LedgerCore, GoodEntriesKeepTheirLinesInTheGivenOrder) {
    struct Line {
        const char* account;
        std::int64_t amount_cents;
        // The memo is a Record so an absent memo (null) and an empty one ("") can be told apart.
        // The empty_memo_kept case expects "" to survive, unlike an empty description, which is
        // stored as null.
        Record memo;
    };
    struct Case {
        const char* label;
        const char* source;
        const char* postings;
        std::vector<Line> lines;
    };
    const Case cases[] = {
        {"three_lines",
         "journal",
         R"([{"account_id": $sales, "amount_cents": -300, "memo": "sale"},
             {"account_id": $cash, "amount_cents": 500, "memo": "cash"},
             {"account_id": $fees, "amount_cents": -200, "memo": "fee"}])",
         {{"Income:Product Sales", -300, "sale"},
          {"Assets:Cash", 500, "cash"},
          {"Expenses:Merchant Fees", -200, "fee"}}},
        {"inventory_from_orders",
         "orders",
         R"([{"account_id": $cogs, "amount_cents": 700}, {"account_id": $fgi, "amount_cents": -700}])",
         {{"COGS:Product COGS", 700, nullptr}, {"Assets:Finished Goods Inventory", -700, nullptr}}},
        {"raw_materials_from_materials_receipt",
         "materials_receipt",
         R"([{"account_id": $raw, "amount_cents": 1000}, {"account_id": $checking, "amount_cents": -1000}])",
         {{"Assets:Raw Materials Inventory", 1000, nullptr}, {"Assets:Bank:Checking", -1000, nullptr}}},
        {"empty_memo_kept",
         "journal",
         R"([{"account_id": $cash, "amount_cents": 250, "memo": "12"},
             {"account_id": $sales, "amount_cents": -250, "memo": ""}])",
         {{"Assets:Cash", 250, "12"}, {"Income:Product Sales", -250, ""}}},
    };
    for (const Case& c : cases) {
        // Each case creates its own entry. The last check reads it back by id and demands the
        // identical record, so the record create returns and a later serialization agree.
        const Record txn = post(c.postings, "2024-03-05", c.source);
        const Record& lines = txn["postings"];
        ASSERT_EQ(lines.size(), c.lines.size()) << c.label;
        for (size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(lines[i]["account_name"], c.lines[i].account) << c.label << " line " << i;
            // The id is checked against the live lookup and the name against the case, so both the
            // stored id and the joined account name are verified.
            EXPECT_EQ(lines[i]["account_id"], id(c.lines[i].account)) << c.label << " line " << i;
            EXPECT_EQ(lines[i]["amount_cents"], c.lines[i].amount_cents) << c.label << " line " << i;
            EXPECT_EQ(lines[i]["memo"], c.lines[i].memo) << c.label << " line " << i;
        }
        // The module is echoed back. Here "orders" and "materials_receipt" are the modules that
        // may post to inventory accounts, which journal, expenses and no module may not.
        EXPECT_EQ(txn["source_module"], c.source) << c.label;
        EXPECT_EQ(serialize_transaction(conn(), txn["id"].get<std::int64_t>()), txn) << c.label;
    }
}

// The month totals that reports read in place of the postings stay equal to
// the postings, whichever way the entries change.
TEST_F(LedgerCore, MonthTotalsFollowTheEntries) {
    // Renders each row as "month account debit credit" so two result sets, ordering included,
    // compare as one string.
    const auto text_of = [&](const std::string& sql) {
        std::string out;
        SQLite::Statement q(conn(), sql);
        while (q.executeStep())
            out += fmt::format("{} {} {} {}\n", q.getColumn(0).getString(), q.getColumn(1).getInt64(),
                               q.getColumn(2).getInt64(), q.getColumn(3).getInt64());
        return out;
    };
    // Rows whose debit and credit are both zero are skipped, so a month total left at zero after
    // its postings move or vanish counts the same as an absent row.
    const auto totals = [&] {
        return text_of(
            "SELECT month, account_id, debit_cents, credit_cents FROM ledger_month_totals "
            "WHERE debit_cents <> 0 OR credit_cents <> 0 ORDER BY 1, 2");
    };
    // Recomputes the same figures straight from postings: debits sum the positive amounts and
    // credits the negative ones, so credit_cents is expected negative. February cash, for example,
    // has lines -100 and -20, giving debit 0 and credit -120.
    const auto recomputed = [&] {
        return text_of(
            "SELECT substr(t.txn_date, 1, 7), p.account_id, SUM(MAX(p.amount_cents, 0)), SUM(MIN(p.amount_cents, 0)) "
            "FROM postings p JOIN transactions t ON t.id = p.transaction_id GROUP BY 1, 2 "
            "HAVING SUM(MAX(p.amount_cents, 0)) <> 0 OR SUM(MIN(p.amount_cents, 0)) <> 0 ORDER BY 1, 2");
    };
    // Two January entries and one February entry. The February entry posts two separate lines to
    // cash, so one account-month row collects several postings.
    const std::int64_t jan = post(R"([{"account_id": $cash, "amount_cents": 500},
                                      {"account_id": $sales, "amount_cents": -500}])",
                                  "2024-01-31", "journal")["id"];
    post(R"([{"account_id": $cash, "amount_cents": 300}, {"account_id": $sales, "amount_cents": -300}])", "2024-01-02",
         "journal");
    const std::int64_t feb = post(R"([{"account_id": $fees, "amount_cents": 120},
                                      {"account_id": $cash, "amount_cents": -100},
                                      {"account_id": $cash, "amount_cents": -20}])",
                                  "2024-02-01", "journal")["id"];
    ASSERT_EQ(totals(), recomputed());
    // January cash debits are 500 + 300 = 800, which pins the sign convention and the summing
    // across entries on different days.
    EXPECT_EQ(number(conn(), fmt::format("SELECT debit_cents FROM ledger_month_totals WHERE month = '2024-01' AND "
                                         "account_id = {}",
                                         id("Assets:Cash"))),
              800);

    // Each change is plain SQL on transactions or postings, not a ledger call, so the totals must
    // follow writes made at the database level. Changes apply cumulatively and are checked after
    // each one. "one line changed" moves a line to checking and alters its amount, affecting two
    // accounts at once.
    const struct {
        const char* label;
        std::string sql;
    } changes[] = {
        {"entry moved to another month",
         fmt::format("UPDATE transactions SET txn_date = '2024-03-01' WHERE id = {}", jan)},
        {"one line changed",
         fmt::format("UPDATE postings SET amount_cents = -120, account_id = {} WHERE transaction_id = {} "
                     "AND amount_cents = -100",
                     id("Assets:Bank:Checking"), feb)},
        {"one line removed", fmt::format("DELETE FROM postings WHERE transaction_id = {} AND amount_cents = -20", feb)},
        {"entry removed with its lines", fmt::format("DELETE FROM transactions WHERE id = {}", feb)},
    };
    for (const auto& c : changes) {
        conn().exec(c.sql);
        EXPECT_EQ(totals(), recomputed()) << c.label;
    }
}

TEST_F(LedgerCore, TransactionRecordShape) {
    const Record txn = create({.txn_date = "2024-03-05",
                               .description = "Market day",
                               .reference_id = "M-7",
                               .source_module = "orders",
                               .source_id = 42,
                               .postings = postings(R"([{"account_id": $cash, "amount_cents": 1250, "memo": "till"},
                     {"account_id": $sales, "amount_cents": -1250, "memo": "sales"}])")});
    auto line = [&](std::int64_t line_id, const std::string& name, std::int64_t cents, double amount,
                    const char* memo) {
        const Record account = get_account_by_name(conn(), name);
        return Record{{"id", line_id},
                      {"account_id", account["id"]},
                      {"account_code", account["code"]},
                      {"account_name", name},
                      {"account_type", account["account_type"]},
                      {"amount_cents", cents},
                      {"amount", amount},
                      {"memo", memo}};
    };
    const Record expected = {
        {"id", 1},
        {"txn_date", "2024-03-05"},
        {"description", "Market day"},
        {"reference_id", "M-7"},
        {"source_module", "orders"},
        {"source_id", 42},
        {"property_id", nullptr},
        {"created_at", NOW},
        {"notes", nullptr},
        {"postings", Record::array({line(1, "Assets:Cash", 1250, 12.5, "till"),
                                    line(2, "Income:Product Sales", -1250, -12.5, "sales")})},
        {"receipts", Record::array()},
    };
    // Compared as dumped JSON text, so key order and value types count too. The amount must be the
    // double 12.5, and the id is 1 because the database is fresh.
    EXPECT_EQ(txn.dump(), expected.dump());
    // Both postings carry the same fixed-clock created_at as their entry.
    EXPECT_EQ(number(conn(), "SELECT COUNT(*) FROM postings WHERE created_at = '2031-07-08T09:10:11'"), 2);

    // Receipts attached to the entry come back oldest first.
    conn().exec(
        "INSERT INTO receipts (file_path, label, transaction_id, created_at) VALUES "
        "('b.jpg', 'second', 1, '2031-07-02T00:00:00'), ('a.jpg', 'first', 1, '2031-07-01T00:00:00')");
    const Record again = serialize_transaction(conn(), 1);
    ASSERT_EQ(again["receipts"].size(), 2u);
    EXPECT_EQ(again["receipts"][0]["label"], "first");
    EXPECT_EQ(again["receipts"][1]["label"], "second");
}

TEST_F(LedgerCore, DatesAndDescriptionsAsStored) {
    struct Case {
        const char* txn_date;
        std::optional<std::string> description;
        const char* stored_date;
        Record stored_description;
    };
    // A time part after the date is dropped, an empty date becomes TODAY, and an empty description
    // is stored as null just like an absent one.
    const Case cases[] = {
        {"2024-03-05T10:11:12", "Sale", "2024-03-05", "Sale"},
        {"2024-03-05", "Sale", "2024-03-05", "Sale"},
        {"", "Sale", TODAY, "Sale"},
        {"2024-03-05", "", "2024-03-05", nullptr},
        {"2024-03-05", std::nullopt, "2024-03-05", nullptr},
    };
    for (const Case& c : cases) {
        const Record txn = create(
            {.txn_date = c.txn_date,
             .description = c.description,
             .source_module = "journal",
             .postings = postings(
                 R"([{"account_id": $cash, "amount_cents": 100}, {"account_id": $sales, "amount_cents": -100}])")});
        EXPECT_EQ(txn["txn_date"], c.stored_date) << '"' << c.txn_date << '"';
        EXPECT_EQ(txn["description"], c.stored_description) << '"' << c.txn_date << '"';
        // created_at always comes from the fixed clock, whatever txn_date is given.
        EXPECT_EQ(txn["created_at"], NOW);
    }
}

TEST_F(LedgerCore, CommitsOnlyWhenItOpenedTheTransaction) {
    const char* lines = R"([{"account_id": $cash, "amount_cents": 100}, {"account_id": $sales, "amount_cents": -100}])";
    // A second connection sees only committed rows, so its counts tell committed work apart from
    // work that is merely written.
    Conn other = store::get_conn();

    // No transaction open: the entry is durable when the call returns.
    post(lines);
    EXPECT_FALSE(store::in_transaction(conn()));
    EXPECT_EQ(number(other, "SELECT COUNT(*) FROM transactions"), 1);

    // The caller's transaction: the caller decides, and its rollback removes the entry.
    {
        // The transaction is opened by the test. Leaving the block without commit rolls it back,
        // as the counts after the block show, and the posted entry goes away together with the
        // caller's marker.
        store::Write tx(conn());
        conn().exec("INSERT INTO settings (key, value) VALUES ('marker', 'caller')");
        post(lines);
        // post neither committed nor closed the caller's transaction: the entry is visible on this
        // connection but not yet on the other one.
        EXPECT_TRUE(store::in_transaction(conn()));
        EXPECT_EQ(count("transactions"), 2);
        EXPECT_EQ(number(other, "SELECT COUNT(*) FROM transactions"), 1);
    }
    EXPECT_EQ(count("transactions"), 1);
    EXPECT_EQ(count("postings"), 2);
    EXPECT_EQ(number(conn(), "SELECT COUNT(*) FROM settings WHERE key = 'marker'"), 0);

    // A refused entry leaves the caller's own writes and transaction alone.
    {
        store::Write tx(conn());
        conn().exec("INSERT INTO settings (key, value) VALUES ('marker', 'caller')");
        // The refused entry throws without rolling back the caller's transaction, so the caller
        // can still commit its own marker afterwards.
        EXPECT_THROW(post(R"([{"account_id": $cash, "amount_cents": 100}])"), base::ValidationError);
        EXPECT_TRUE(store::in_transaction(conn()));
        tx.commit();
    }
    EXPECT_EQ(number(other, "SELECT COUNT(*) FROM settings WHERE key = 'marker'"), 1);
    EXPECT_EQ(number(other, "SELECT COUNT(*) FROM transactions"), 1);
}

TEST_F(LedgerCore, PropertyAndJobTags) {
    // In the fresh database this property gets id 1, which the {1, 42} case relies on.
    conn().exec("INSERT INTO properties (name) VALUES ('Elm Street')");
    struct Case {
        std::optional<std::int64_t> property_id;
        std::optional<std::int64_t> job_id;
        const char* stored;  // quote(property_id) | quote(job_id)
    };
    // An id of 0 is treated like no id and stored as NULL. quote() renders NULL as the text NULL,
    // so both columns compare as one string.
    static const Case cases[] = {
        {std::nullopt, std::nullopt, "NULL|NULL"},
        {0, 0, "NULL|NULL"},
        {1, 42, "1|42"},
        {0, 7, "NULL|7"},
    };
    for (const Case& c : cases) {
        const Record txn = create(
            {.txn_date = "2024-03-05",
             .description = "Rent",
             .source_module = "rent",
             .source_id = 3,
             .property_id = c.property_id,
             .job_id = c.job_id,
             .postings = postings(
                 R"([{"account_id": $cash, "amount_cents": 100}, {"account_id": $sales, "amount_cents": -100}])")});
        const std::int64_t txn_id = txn["id"].get<std::int64_t>();
        EXPECT_EQ(conn()
                      .execAndGet("SELECT quote(property_id) || '|' || quote(job_id) FROM transactions WHERE id = " +
                                  std::to_string(txn_id))
                      .getString(),
                  c.stored)
            << c.stored;
        // The serialized record reports property_id (null for 0 or absent), while job_id is stored
        // but never appears in the record.
        EXPECT_EQ(txn["property_id"], c.property_id && *c.property_id ? Record(*c.property_id) : Record(nullptr))
            << c.stored;
        EXPECT_FALSE(txn.contains("job_id"));
    }
}

// ---------------------------------------------------------------- listings

TEST_F(LedgerCore, ListTransactions) {
    // Created out of date order, so that date order and id order differ.
    const std::int64_t feb_a = post(R"([{"account_id": $checking, "amount_cents": 100},
                                        {"account_id": $sales, "amount_cents": -100}])",
                                    "2024-02-15")["id"];
    const std::int64_t mar = post(R"([{"account_id": $fees, "amount_cents": 200},
                                      {"account_id": $checking, "amount_cents": -200}])",
                                  "2024-03-01")["id"];
    const std::int64_t feb_b = post(R"([{"account_id": $cash, "amount_cents": 300},
                                        {"account_id": $sales, "amount_cents": -250},
                                        {"account_id": $fees, "amount_cents": -50}])",
                                    "2024-02-15")["id"];
    const std::int64_t jan = post(R"([{"account_id": $cash, "amount_cents": 400},
                                      {"account_id": $sales, "amount_cents": -400}])",
                                  "2024-01-10")["id"];

    // total is the number of matches before limit and offset apply; ids is the expected page, in
    // order.
    struct Case {
        const char* label;
        const char* account;  // nullptr: all
        std::optional<std::string> date_from, date_to;
        std::int64_t limit, offset;
        std::int64_t total;
        std::vector<std::int64_t> ids;
    };
    // Listings run newest date first and, within a date, higher id first, so feb_b (created after
    // feb_a on the same day) comes before it. Date bounds are inclusive at both ends. In
    // all_filters, Sales appears in feb_a, feb_b and jan; the 2024-01-11 bound drops jan, giving
    // total 2, and offset 1 with limit 1 returns feb_a.
    const Case cases[] = {
        {"all", nullptr, std::nullopt, std::nullopt, 100, 0, 4, {mar, feb_b, feb_a, jan}},
        {"cash", "Assets:Cash", std::nullopt, std::nullopt, 100, 0, 2, {feb_b, jan}},
        {"fees", "Expenses:Merchant Fees", std::nullopt, std::nullopt, 100, 0, 2, {mar, feb_b}},
        {"unused_account", "Assets:Square", std::nullopt, std::nullopt, 100, 0, 0, {}},
        {"one_day_inclusive", nullptr, "2024-02-15", "2024-02-15", 100, 0, 2, {feb_b, feb_a}},
        {"from", nullptr, "2024-02-01", std::nullopt, 100, 0, 3, {mar, feb_b, feb_a}},
        {"to", nullptr, std::nullopt, "2024-02-14", 100, 0, 1, {jan}},
        {"page", nullptr, std::nullopt, std::nullopt, 2, 1, 4, {feb_b, feb_a}},
        {"page_of_account", "Assets:Bank:Checking", std::nullopt, std::nullopt, 1, 0, 2, {mar}},
        {"past_the_end", nullptr, std::nullopt, std::nullopt, 10, 10, 4, {}},
        {"all_filters", "Income:Product Sales", "2024-01-11", "2024-03-01", 1, 1, 2, {feb_a}},
        {"short_page_of_account", "Income:Product Sales", std::nullopt, std::nullopt, 1, 1, 3, {feb_a}},
        {"short_page_of_account_and_dates", "Income:Product Sales", "2024-02-01", std::nullopt, 1, 0, 2, {feb_b}},
    };
    for (const Case& c : cases) {
        std::optional<std::int64_t> account;
        if (c.account) account = id(c.account);
        const Record page = list_transactions(conn(), account, c.date_from, c.date_to, c.limit, c.offset);
        // keys_of also checks the order of the keys.
        EXPECT_EQ(keys_of(page), (std::vector<std::string>{"total", "offset", "limit", "transactions"})) << c.label;
        EXPECT_EQ(page["total"], c.total) << c.label;
        EXPECT_EQ(page["limit"], c.limit) << c.label;
        EXPECT_EQ(page["offset"], c.offset) << c.label;
        std::vector<std::int64_t> ids;
        for (const Record& t : page["transactions"]) {
            ids.push_back(t["id"].get<std::int64_t>());
            // Whole transactions: every line, not only the filtered account's.
            EXPECT_EQ(t, serialize_transaction(conn(), ids.back())) << c.label;
        }
        EXPECT_EQ(ids, c.ids) << c.label;
    }
    // With default paging the newest cash entry is feb_b. All three of its lines come back even
    // though only one touches cash.
    const Record cash_only = list_transactions(conn(), id("Assets:Cash"), std::nullopt, std::nullopt);
    EXPECT_EQ(cash_only["transactions"][0]["postings"].size(), 3u);
}

TEST_F(LedgerCore, AccountsWithBalances) {
    post(R"([{"account_id": $cash, "amount_cents": 500}, {"account_id": $sales, "amount_cents": -500}])");
    post(R"([{"account_id": $fees, "amount_cents": 30}, {"account_id": $cash, "amount_cents": -30}])");
    // Square is archived here and Venmo in SetUp. Archived accounts drop out of the list, hence
    // the count minus 2.
    conn().exec("UPDATE accounts SET is_active = 0 WHERE name = 'Assets:Square'");

    const Record accounts = list_accounts_with_balances(conn());
    EXPECT_EQ(static_cast<std::int64_t>(accounts.size()), count("accounts") - 2);  // Venmo and Square archived
    std::vector<std::string> codes;
    std::map<std::string, Record> by_name;
    for (const Record& a : accounts) {
        codes.push_back(a["code"].get<std::string>());
        by_name[a["name"].get<std::string>()] = a;
    }
    // Accounts come back ordered by code.
    EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
    EXPECT_EQ(by_name.count("Assets:Venmo"), 0u);
    EXPECT_EQ(by_name.count("Assets:Square"), 0u);

    struct Case {
        const char* name;
        const char* display;
        std::int64_t balance_cents;
        double balance;
    };
    // Balances are signed sums of postings with debits positive: cash 500 - 30 = 470, sales -500,
    // fees 30, and untouched accounts 0. Display names drop the type prefix, except the COGS
    // account, which keeps it as "COGS: ".
    static const Case cases[] = {
        {"Assets:Cash", "Cash", 470, 4.7},
        {"Assets:Bank:Checking", "Bank:Checking", 0, 0.0},
        {"Income:Product Sales", "Product Sales", -500, -5.0},
        {"Expenses:Merchant Fees", "Merchant Fees", 30, 0.3},
        {"COGS:Product COGS", "COGS: Product COGS", 0, 0.0},
        {"Liabilities:Customer Deposits", "Customer Deposits", 0, 0.0},
        {"Equity:Owner Draws", "Owner Draws", 0, 0.0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(by_name.count(c.name), 1u) << c.name;
        const Record& a = by_name[c.name];
        const Record row = get_account_by_name(conn(), c.name);
        const Record expected = {
            {"id", row["id"]},
            {"code", row["code"]},
            {"name", c.name},
            {"display_name", c.display},
            {"label", c.display},
            {"account_type", row["account_type"]},
            {"display_type", row["account_type"]},
            {"category_role", row["account_type"]},
            {"is_system", row["is_system"]},
            {"balance_cents", c.balance_cents},
            {"balance", c.balance},
            {"user_profile", "business"},
            {"is_personal", false},
        };
        // Compared as dumped text, so key order and the double balance must match exactly.
        EXPECT_EQ(a.dump(), expected.dump()) << c.name;
    }
}

// ---------------------------------------------------------------- owner equity and the journal

TEST_F(LedgerCore, OwnerContributionsAndDraws) {
    struct Line {
        const char* account;
        std::int64_t cents;
    };
    // A case either writes an entry (stored_kind through lines), is refused with {"ok": false}
    // (refusal), or throws (error).
    struct Case {
        const char* label;
        const char* before;  // SQL run first, or nullptr
        const char* kind;
        std::int64_t amount_cents;
        const char* asset;
        std::optional<std::string> date;
        std::optional<std::string> memo;
        // ok answers
        const char* stored_kind;
        const char* txn_date;
        const char* description;
        std::vector<Line> lines;
        // refusals ({"ok": false}) and failures (ValidationError)
        const char* refusal;
        const char* error;
    };
    // The kind is matched ignoring case and surrounding spaces. A contribution debits the asset
    // and credits Equity:Owner Contributions; a draw debits Equity:Owner Draws and credits the
    // asset. A missing or empty memo gives the default description, a date-time keeps only its
    // date, and no date gives TODAY. Account problems are refusals, while a bad kind or a
    // non-positive amount throws.
    const Case cases[] = {
        {"contribution",
         nullptr,
         "contribution",
         12345,
         "Assets:Bank:Checking",
         "2024-05-06",
         std::nullopt,
         "contribution",
         "2024-05-06",
         "Owner contribution",
         {{"Assets:Bank:Checking", 12345}, {"Equity:Owner Contributions", -12345}},
         nullptr,
         nullptr},
        {"draw_with_memo",
         nullptr,
         " DRAW ",
         5000,
         "Assets:Cash",
         std::nullopt,
         "Rent money",
         "draw",
         TODAY,
         "Rent money",
         {{"Equity:Owner Draws", 5000}, {"Assets:Cash", -5000}},
         nullptr,
         nullptr},
        {"empty_memo_and_date_time",
         nullptr,
         "Contribution",
         1,
         "Assets:Cash",
         "2024-05-06T08:00:00",
         "",
         "contribution",
         "2024-05-06",
         "Owner contribution",
         {{"Assets:Cash", 1}, {"Equity:Owner Contributions", -1}},
         nullptr,
         nullptr},
        {"liability_account",
         nullptr,
         "contribution",
         100,
         "Liabilities:Sales Tax Payable",
         std::nullopt,
         std::nullopt,
         nullptr,
         nullptr,
         nullptr,
         {},
         "Choose a cash or bank (asset) account.",
         nullptr},
        {"expense_account",
         nullptr,
         "draw",
         100,
         "Expenses:Merchant Fees",
         std::nullopt,
         std::nullopt,
         nullptr,
         nullptr,
         nullptr,
         {},
         "Choose a cash or bank (asset) account.",
         nullptr},
        {"unknown_account",
         nullptr,
         "draw",
         100,
         "Assets:Nope",
         std::nullopt,
         std::nullopt,
         nullptr,
         nullptr,
         nullptr,
         {},
         "Account not found: Assets:Nope",
         nullptr},
        {"archived_account",
         nullptr,
         "draw",
         100,
         "Assets:Venmo",
         std::nullopt,
         std::nullopt,
         nullptr,
         nullptr,
         nullptr,
         {},
         "Account not found: Assets:Venmo",
         nullptr},
        {"bad_kind",
         nullptr,
         "gift",
         100,
         "Assets:Cash",
         std::nullopt,
         std::nullopt,
         nullptr,
         nullptr,
         nullptr,
         {},
         nullptr,
         "kind must be 'draw' or 'contribution'."},
        {"empty_kind",
         nullptr,
         "",
         100,
         "Assets:Cash",
         std::nullopt,
         std::nullopt,
         nullptr,
         nullptr,
         nullptr,
         {},
         nullptr,
         "kind must be 'draw' or 'contribution'."},
        {"zero_amount",
         nullptr,
         "draw",
         0,
         "Assets:Cash",
         std::nullopt,
         std::nullopt,
         nullptr,
         nullptr,
         nullptr,
         {},
         nullptr,
         "Amount must be greater than zero."},
        {"negative_amount",
         nullptr,
         "contribution",
         -5,
         "Assets:Cash",
         std::nullopt,
         std::nullopt,
         nullptr,
         nullptr,
         nullptr,
         {},
         nullptr,
         "Amount must be greater than zero."},
        {"equity_account_archived",
         "UPDATE accounts SET is_active = 0 WHERE name = 'Equity:Owner Draws'",
         "draw",
         100,
         "Assets:Cash",
         std::nullopt,
         std::nullopt,
         nullptr,
         nullptr,
         nullptr,
         {},
         "Equity account missing: Equity:Owner Draws",
         nullptr},
    };
    for (const Case& c : cases) {
        // The before SQL is never undone, which is why it sits on the last case, where archiving
        // Owner Draws cannot affect any other case.
        if (c.before) conn().exec(c.before);
        const std::int64_t transactions_before = count("transactions");
        const std::size_t snapshots_before = snapshot_count();
        Record result;
        std::string error = "<no error>";
        try {
            // equity_kind_of runs inside the try, so the bad-kind error is caught whether it comes
            // from it or from record_owner_equity.
            result = record_owner_equity(conn(), {.kind = equity_kind_of(c.kind),
                                                  .amount_cents = c.amount_cents,
                                                  .asset_account = c.asset,
                                                  .date = c.date,
                                                  .memo = c.memo});
        } catch (const base::ValidationError& e) {
            error = e.what();
        }
        if (c.error) {
            EXPECT_EQ(error, c.error) << c.label;
        } else if (c.refusal) {
            EXPECT_EQ(result.dump(), (Record{{"ok", false}, {"error", c.refusal}}).dump()) << c.label;
        } else {
            EXPECT_EQ(keys_of(result),
                      (std::vector<std::string>{"ok", "kind", "transaction", "amount_cents", "amount"}))
                << c.label;
            EXPECT_EQ(result["ok"], true) << c.label;
            EXPECT_EQ(result["kind"], c.stored_kind) << c.label;
            EXPECT_EQ(result["amount_cents"], c.amount_cents) << c.label;
            EXPECT_EQ(result["amount"], base::cents_to_money(c.amount_cents)) << c.label;
            const Record& txn = result["transaction"];
            EXPECT_EQ(txn["txn_date"], c.txn_date) << c.label;
            EXPECT_EQ(txn["description"], c.description) << c.label;
            EXPECT_EQ(txn["source_module"], "owner_equity") << c.label;
            EXPECT_EQ(txn["source_id"], nullptr) << c.label;
            EXPECT_EQ(txn["reference_id"], nullptr) << c.label;
            ASSERT_EQ(txn["postings"].size(), c.lines.size()) << c.label;
            for (size_t i = 0; i < c.lines.size(); ++i) {
                EXPECT_EQ(txn["postings"][i]["account_name"], c.lines[i].account) << c.label;
                EXPECT_EQ(txn["postings"][i]["amount_cents"], c.lines[i].cents) << c.label;
                // Both lines carry the entry's description as their memo, so a custom memo labels
                // both sides.
                EXPECT_EQ(txn["postings"][i]["memo"], c.description) << c.label;
            }
        }
        // Only written cases add one transaction and exactly one snapshot. Refusals and thrown
        // errors add neither.
        const bool wrote = !c.error && !c.refusal;
        EXPECT_EQ(count("transactions"), transactions_before + (wrote ? 1 : 0)) << c.label;
        // The snapshot is taken only once the entry is known to be good.
        EXPECT_EQ(snapshot_count(), snapshots_before + (wrote ? 1 : 0)) << c.label;
    }
}

TEST_F(LedgerCore, JournalEntry) {
    const char* two_lines =
        R"([{"account_id": $cash, "amount_cents": 100}, {"account_id": $checking, "amount_cents": -100}])";
    struct Case {
        const char* label;
        const char* date;
        const char* description;
        std::optional<std::string> reference;
        const char* postings;
        const char* error;  // nullptr: written
    };
    // Date and description are checked before the postings: no_date also has no postings yet
    // reports the date. The posting count has its own message, different from the core's, while
    // the inventory refusal comes from the core unchanged.
    const Case cases[] = {
        {"written", "2024-04-01", "Fix float", "R-9", two_lines, nullptr},
        {"no_reference", "2024-04-01", "Move", std::nullopt, two_lines, nullptr},
        {"no_date", "", "x", std::nullopt, "[]", "date is required"},
        {"no_description", "2024-04-01", "", std::nullopt, two_lines, "description is required"},
        {"no_postings", "2024-04-01", "x", std::nullopt, "[]", "At least two posting lines are required"},
        {"one_posting", "2024-04-01", "x", std::nullopt, R"([{"account_id": $cash, "amount_cents": 1}])",
         "At least two posting lines are required"},
        {"inventory", "2024-04-01", "x", std::nullopt,
         R"([{"account_id": $fgi, "amount_cents": 100}, {"account_id": $checking, "amount_cents": -100}])",
         "Inventory asset accounts require a quantity-tracked inventory or material receiving workflow."},
    };
    for (const Case& c : cases) {
        const std::int64_t before = count("transactions");
        std::string error = "<no error>";
        Record result;
        try {
            result = create_journal_entry(conn(), {.date = c.date,
                                                   .description = c.description,
                                                   .reference = c.reference,
                                                   .postings = postings(c.postings)});
        } catch (const base::ValidationError& e) {
            error = e.what();
        }
        // Every case, whether written or refused, must leave no SQL transaction open.
        EXPECT_FALSE(store::in_transaction(conn())) << c.label;
        if (c.error) {
            EXPECT_EQ(error, c.error) << c.label;
            EXPECT_EQ(count("transactions"), before) << c.label;
            continue;
        }
        EXPECT_EQ(keys_of(result), (std::vector<std::string>{"ok", "transaction"})) << c.label;
        const Record& txn = result["transaction"];
        EXPECT_EQ(txn["txn_date"], "2024-04-01") << c.label;
        EXPECT_EQ(txn["source_module"], "journal") << c.label;
        EXPECT_EQ(txn["source_id"], nullptr) << c.label;
        // A missing reference is stored as null.
        EXPECT_EQ(txn["reference_id"], c.reference ? Record(*c.reference) : Record(nullptr)) << c.label;
        EXPECT_EQ(count("transactions"), before + 1) << c.label;
    }
    // Only the written and no_reference cases add entries.
    EXPECT_EQ(count("transactions"), 2);
    // Snapshots are checked only as a lower bound of one per written entry.
    EXPECT_GE(snapshot_count(), 2u);
}

}  // namespace
}  // namespace pellix::ledger
