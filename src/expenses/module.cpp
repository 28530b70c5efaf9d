#include "expenses/module.h"

namespace pellix::expenses {

const http::Module& module() {
    static const http::Module m{.name = "expenses", .add_routes = add_routes};
    return m;
}

}  // namespace pellix::expenses
