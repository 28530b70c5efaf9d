#include "ledger/routes.h"

#include <cmath>

#include "errors.h"
#include "ledger/accounting.h"
#include "store/util.h"

namespace pellix::ledger {

using app::json_response;
using app::Request;

namespace {

Record body_member(const Record& body, const char* key) { return body.contains(key) ? body[key] : Record(); }

// Owner equity takes `amount` as a money number (cents rounded half to even)
// or else `amount_cents` as a whole number.
std::int64_t owner_equity_cents(const Record& body) {
    if (body.contains("amount")) {
        const Record& amount = body["amount"];
        double value = 0;
        if (amount.is_number()) {
            value = amount.get<double>();
        } else if (!util::is_blank(amount)) {
            std::string text = util::trim(util::text_of(amount));
            size_t used = 0;
            try {
                value = std::stod(text, &used);
            } catch (const std::exception&) {
                used = 0;
            }
            if (used != text.size() || used == 0) throw ValidationError("amount must be a number.");
        }
        if (!std::isfinite(value) || std::fabs(value) > 9e15) throw ValidationError("amount must be a number.");
        return util::round_half_even(value * 100);
    }
    return util::whole_number(body_member(body, "amount_cents"), "amount_cents");
}

std::optional<std::string> first_text(const Record& body, const char* a, const char* b) {
    std::string v = util::text_of(body_member(body, a));
    if (v.empty()) v = util::text_of(body_member(body, b));
    if (v.empty()) return std::nullopt;
    return v;
}

}  // namespace

void add_routes(app::Router& router) {
    router.get("/api/accounts", [](const Request&) {
        auto conn = store::get_conn();
        return json_response(list_accounts_with_balances(conn));
    });
    router.get("/api/journal", [](const Request&) {
        auto conn = store::get_conn();
        return json_response(Record{{"ok", true}, {"accounts", list_accounts_with_balances(conn)}});
    });
    router.get("/api/ledger", [](const Request& r) {
        auto account_id = r.query_int("account_id");
        auto date_from = r.query_date("date_from");
        auto date_to = r.query_date("date_to");
        std::int64_t limit = r.query_int("limit").value_or(100);
        std::int64_t offset = r.query_int("offset").value_or(0);
        if (limit < 0) throw ValidationError("limit cannot be negative.");
        if (offset < 0) throw ValidationError("offset cannot be negative.");
        auto conn = store::get_conn();
        return json_response(list_transactions(conn, account_id, date_from, date_to, limit, offset));
    });
    router.post("/api/journal", [](const Request& r) {
        Record body = r.json();
        try {
            return json_response(create_journal_entry(body));
        } catch (const ValidationError&) {
            throw;
        } catch (const std::exception& e) {
            // The journal form shows the failure itself; it is not logged.
            throw HttpError(500, Record{{"error", e.what()}});
        }
    });
    router.post("/api/owner-equity", [](const Request& r) {
        Record body = r.json();
        std::int64_t cents = owner_equity_cents(body);
        return json_response(record_owner_equity(util::text_of(body_member(body, "kind")), cents,
                                                 util::trim(util::text_of(body_member(body, "asset_account"))),
                                                 first_text(body, "date", "entry_date"),
                                                 first_text(body, "memo", "notes")));
    });
}

}  // namespace pellix::ledger
