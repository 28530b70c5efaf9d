#include "expenses/module.h"

namespace pellix::expenses {

namespace {

constexpr http::Screen SCREENS[] = {
    {.id = "receipts", .label = "Receipt capture", .area = "Books", .setting = "enable_receipts"},
};

}  // namespace

const http::Module& module() {
    static const http::Module m{.name = "expenses", .add_routes = add_routes, .screens = SCREENS};
    return m;
}

}  // namespace pellix::expenses
