/*
 * Registers the expense and recurring-template HTTP endpoints on a router, after the receipt
 * routes. Each handler reads its query parameters or JSON body, opens a store connection, calls
 * one expense or recurring operation and returns that operation's record as JSON. Bodies are read
 * through http::Body with BODY or RECURRING_BODY, so an empty body reads as an empty object and
 * recurring refusals come back in the ok-false shape. The delete and post forms are registered
 * before the plain id route.
 */
#include "base/input.h"
#include "base/money.h"
#include "expenses/expenses.h"
#include "expenses/module.h"
#include "expenses/recurring.h"
#include "http/body.h"
#include "store/db.h"

namespace pellix::expenses {

using http::json_response;
using http::Request;

namespace {

// An empty body is an empty object: the rules then name what is missing.
constexpr http::BodyRules BODY = {.empty = http::EmptyBody::Object};
// The recurring endpoints answer in the ok-false shape.
constexpr http::BodyRules RECURRING_BODY = {.empty = http::EmptyBody::Object, .shape = base::Shape::OkFalse};

// Builds a NewExpense from the body. either() prefers the first key and falls back to the second,
// so a body with only "date" fills expense_date from it, and a body with neither gives an empty
// date. personal is true only when user_profile is exactly "personal".
NewExpense expense_of(const http::Body& body) {
    const auto either = [&body](std::string_view key, std::string_view fallback) {
        auto text = body.optional_text(key);
        return text ? text : body.optional_text(fallback);
    };
    return {.expense_date = either("expense_date", "date").value_or(""),
            .vendor = body.optional_text("vendor"),
            .description = either("description", "notes"),
            .account_id = body.whole("account_id"),
            .amount_cents = base::money_to_cents(body.member("amount")),
            .payment_method = body.text("payment_method"),
            .reference = body.optional_text("reference"),
            .job_id = base::_require_nonnegative_int(body.member("job_id"), "job_id"),
            .property_id = base::_require_nonnegative_int(body.member("property_id"), "property_id"),
            .personal = body.text("user_profile") == "personal"};
}

// Copies each member as sent, with no checks or conversions, so create_recurring and
// update_recurring make every refusal themselves and keep the ok-false shape.
TemplateFields template_of(const http::Body& body) {
    return {.name = body.member("name"),
            .kind = body.member("kind"),
            .cadence = body.member("cadence"),
            .amount_cents = body.member("amount_cents"),
            .amount = body.member("amount"),
            .account_id = body.member("account_id"),
            .payment_account_id = body.member("payment_account_id"),
            .next_due = body.member("next_due"),
            .vendor = body.member("vendor"),
            .notes = body.member("notes"),
            .is_active = body.member("is_active")};
}

}  // namespace

void add_routes(http::Router& router, const http::Context& context) {
    add_receipt_routes(router, context);

    router.get("/api/expenses", [](const Request& r) {
        // Absent paging parameters give the first 50 expenses from offset 0.
        const auto limit = r.query_int("limit").value_or(50);
        const auto offset = r.query_int("offset").value_or(0);
        auto conn = store::get_conn();
        return json_response(list_expenses(conn, limit, offset));
    });
    router.post("/api/expenses", [](const Request& r) {
        const auto expense = expense_of(http::Body(r, BODY));
        auto conn = store::get_conn();
        return json_response(create_expense(conn, expense));
    });

    router.get("/api/recurring", [](const Request& r) {
        // Only the exact text "0" turns the filter off. An absent parameter, or any other value
        // such as "false", keeps active templates only.
        const bool active_only = r.query("active_only").value_or("1") != "0";
        auto conn = store::get_conn();
        return json_response(list_recurring(conn, active_only));
    });
    router.get("/api/recurring/due", [](const Request&) {
        auto conn = store::get_conn();
        // No as_of is passed, so the due list is computed as of today.
        return json_response(due_recurring(conn));
    });
    router.post("/api/recurring", [](const Request& r) {
        const auto fields = template_of(http::Body(r, RECURRING_BODY));
        auto conn = store::get_conn();
        return json_response(create_recurring(conn, fields));
    });
    // The suffixed and prefixed forms come before the plain "/api/recurring/{id}".
    router.post("/api/recurring/delete/{id}", [](const Request& r) {
        const auto id = r.id();
        auto conn = store::get_conn();
        return json_response(delete_recurring(conn, id));
    });
    router.post("/api/recurring/{id}/post", [](const Request& r) {
        // This path ends in the literal "post", so the id is read from the segment before it and
        // not through id().
        const auto id = r.id_at(-2);
        const http::Body body(r, RECURRING_BODY);
        auto conn = store::get_conn();
        // An absent post_date lets post_recurring fall back to the stored next_due, then to today.
        return json_response(post_recurring(conn, id, body.optional_text("post_date")));
    });
    router.post("/api/recurring/{id}", [](const Request& r) {
        const auto id = r.id();
        const auto fields = template_of(http::Body(r, RECURRING_BODY));
        auto conn = store::get_conn();
        return json_response(update_recurring(conn, id, fields));
    });
}

}  // namespace pellix::expenses
