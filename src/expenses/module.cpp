#include "expenses/module.h"

#include "expenses/expenses.h"
#include "expenses/recurring.h"

namespace pellix::expenses {

namespace {

// The module's step at start-up, and again after a restore or a reset: the
// expense list's index (the table is in the base schema) and the recurring
// templates' table.
void prepare(store::Conn& conn) {
    ensure_expenses_schema(conn);
    ensure_recurring_schema(conn);
}

constexpr http::Screen SCREENS[] = {
    {.id = "expenses", .label = "Expenses", .area = "Books"},
    {.id = "recurring", .label = "Recurring", .area = "Books"},
    {.id = "receipts", .label = "Receipt capture", .area = "Books", .setting = "enable_receipts"},
};

}  // namespace

const http::Module& module() {
    static const http::Module m{
        .name = "expenses", .ensure_schema = prepare, .add_routes = add_routes, .screens = SCREENS};
    return m;
}

}  // namespace pellix::expenses
