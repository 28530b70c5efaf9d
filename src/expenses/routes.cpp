#include "expenses/module.h"
#include "http/files.h"
#include "store/db.h"

namespace pellix::expenses {

void add_routes(http::Router& router, const http::Context&) {
    router.get("/receipts/*", [](const http::Request& r) {
        return http::serve_file(store::receipts_dir(), std::string_view(r.path).substr(10), "Receipt file not found");
    });
}

}  // namespace pellix::expenses
