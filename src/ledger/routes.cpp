/*
 * Maps the ledger's HTTP endpoints onto the account, journal, ledger-listing, void and
 * owner-equity functions. Each handler parses the request body or query into the matching argument
 * struct, opens a store connection, and wraps the returned record in a JSON response. Every check
 * beyond parsing belongs to the called functions, which throw the NotFound or ValidationError that
 * the router turns into a reply. For some fields, the handlers accept either of two member names.
 */
#include "base/errors.h"
#include "base/input.h"
#include "base/text.h"
#include "http/body.h"
#include "ledger/accounting.h"
#include "ledger/chart.h"
#include "ledger/module.h"
#include "ledger/voids.h"

namespace pellix::ledger {

using http::json_response;
using http::Request;

namespace {

// Journal lines: {account_id, amount_cents, memo}, ids and amounts as
// whole numbers or their text.
std::vector<Posting> postings_of(const Record& lines) {
    std::vector<Posting> out;
    // A missing or non-array "postings" gives an empty list, which create_journal_entry is left to
    // refuse.
    if (!lines.is_array()) return out;
    for (const Record& line : lines) {
        // A line that is not an object, or lacks the key, yields a null Record, so whole_number
        // decides how a missing account_id or amount_cents is refused.
        auto member = [&line](const char* key) {
            return line.is_object() && line.contains(key) ? line[key] : Record();
        };
        Record memo = member("memo");
        out.push_back({.account_id = base::whole_number(member("account_id"), "account_id"),
                       .amount_cents = base::whole_number(member("amount_cents"), "amount_cents"),
                       .memo = memo.is_null() ? std::nullopt : std::optional(base::text_of(memo))});
    }
    return out;
}

// The first of two members that has text.
std::optional<std::string> either_text(const http::Body& body, std::string_view a, std::string_view b) {
    // The first name wins whenever it has text, even if the second name also has text.
    auto v = body.optional_text(a);
    return v ? v : body.optional_text(b);
}

}  // namespace

// The shared context is not used by any of these routes.
void add_routes(http::Router& router, const http::Context&) {
    router.get("/api/accounts", [](const Request&) {
        auto conn = store::get_conn();
        return json_response(list_accounts_with_balances(conn));
    });
    router.post("/api/accounts", [](const Request& r) {
        http::Body body(r);
        auto conn = store::get_conn();
        return json_response(
            create_account(conn, {.code = body.text("code"),
                                  .name = body.text("name"),
                                  .account_type = either_text(body, "account_type", "type").value_or(""),
                                  .notes = body.optional_text("notes")}));
    });
    router.post("/api/accounts/{id}", [](const Request& r) {
        const auto id = r.id();
        http::Body body(r);
        auto conn = store::get_conn();
        return json_response(update_account(
            conn, id,
            {.name = body.has("name") ? std::optional(body.text("name")) : std::nullopt,
             .account_type = either_text(body, "account_type", "type"),
             .is_active = body.has("is_active") ? std::optional(body.flag("is_active")) : std::nullopt}));
    });
    router.get("/api/journal", [](const Request&) {
        auto conn = store::get_conn();
        return json_response(Record{{"ok", true}, {"accounts", list_accounts_with_balances(conn)}});
    });
    router.get("/api/ledger", [](const Request& r) {
        // Every filter is optional; an absent account_id or date means no restriction on that
        // field.
        auto account_id = r.query_int("account_id");
        auto date_from = r.query_date("date_from");
        auto date_to = r.query_date("date_to");
        // Without query values, the page is the first 100 rows.
        std::int64_t limit = r.query_int("limit").value_or(100);
        std::int64_t offset = r.query_int("offset").value_or(0);
        // Only negative values are refused here. Zero and very large limits go on to
        // list_transactions unchanged.
        if (limit < 0) throw base::ValidationError("limit cannot be negative.");
        if (offset < 0) throw base::ValidationError("offset cannot be negative.");
        auto conn = store::get_conn();
        return json_response(list_transactions(conn, account_id, date_from, date_to, limit, offset));
    });
    router.post("/api/journal", [](const Request& r) {
        http::Body body(r);
        auto conn = store::get_conn();
        return json_response(create_journal_entry(conn, {.date = body.text("date"),
                                                         .description = body.text("description"),
                                                         .reference = body.optional_text("reference"),
                                                         .postings = postings_of(body.member("postings"))}));
    });
    router.post("/api/journal/{id}/void", [](const Request& r) {
        // Takes the segment before the last one in the path, which is the {id} in
        // /api/journal/{id}/void.
        const auto id = r.id_at(-2);
        http::Body body(r);
        auto conn = store::get_conn();
        return json_response(void_transaction(
            conn, {.transaction_id = id, .date = body.optional_text("date"), .reason = body.optional_text("reason")}));
    });
    router.post("/api/owner-equity", [](const Request& r) {
        http::Body body(r);
        const EquityKind kind = equity_kind_of(body.text("kind"));
        // `amount` is money; without it, `amount_cents` is a whole number.
        const std::int64_t cents = body.has("amount") ? body.cents("amount").value_or(0) : body.whole("amount_cents");
        auto conn = store::get_conn();
        // The asset account is sent by name, not by id; date and memo each accept the older member
        // names "entry_date" and "notes".
        return json_response(record_owner_equity(conn, {.kind = kind,
                                                        .amount_cents = cents,
                                                        .asset_account = body.text("asset_account"),
                                                        .date = either_text(body, "date", "entry_date"),
                                                        .memo = either_text(body, "memo", "notes")}));
    });
}

}  // namespace pellix::ledger
