#include "fulfillment/module.h"

#include "fulfillment/fulfillment.h"

namespace pellix::fulfillment {

const http::Module& module() {
    static const http::Module m{
        .name = "fulfillment", .ensure_schema = ensure_fulfillment_schema, .add_routes = add_routes};
    return m;
}

}  // namespace pellix::fulfillment
