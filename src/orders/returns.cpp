// PLACEHOLDER ON THE orders-base BRANCH ONLY: replaced by the real
// implementation before anything reaches main.
#include "orders/returns.h"

#include "base/errors.h"

namespace pellix::orders {

Record refund_order(store::Conn&, std::int64_t, const Refund&) { throw base::Failure(base::FailureKind::Internal, "refund_order not built yet"); }
Record return_order(store::Conn&, std::int64_t, const Return&) { throw base::Failure(base::FailureKind::Internal, "return_order not built yet"); }
Record delete_order(store::Conn&, std::int64_t) { throw base::Failure(base::FailureKind::Internal, "delete_order not built yet"); }
std::vector<std::string> cancel_sale(store::Conn&, std::int64_t, const std::string&, const std::string&) {
    throw base::Failure(base::FailureKind::Internal, "cancel_sale not built yet");
}

}  // namespace pellix::orders
