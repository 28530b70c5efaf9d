/*
 * Registers the "ledger" module once, on first call, with its route adder and its two screens in
 * the Books area.
 */
#include "ledger/module.h"

namespace pellix::ledger {

namespace {

constexpr http::Screen SCREENS[] = {
    {.id = "accounts", .label = "Accounts", .area = "Books"},
    {.id = "journal", .label = "Journal entry", .area = "Books"},
};

}  // namespace

const http::Module& module() {
    static const http::Module m{.name = "ledger", .add_routes = add_routes, .screens = SCREENS};
    return m;
}

}  // namespace pellix::ledger
