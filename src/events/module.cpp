#include "events/module.h"

#include "events/capture.h"
#include "events/events.h"

namespace pellix::events {

namespace {

constexpr std::string_view SELLER[] = {"business"};

// Markets and fairs are a product seller's.
constexpr http::Screen SCREENS[] = {
    {.id = "events", .label = "Events", .area = "Products and orders", .profiles = SELLER},
};

// The events tables, then the import log.
void ensure_schema(store::Conn& conn) {
    ensure_events_schema(conn);
    ensure_event_capture_schema(conn);
}

}  // namespace

const http::Module& module() {
    static const http::Module m{
        .name = "events", .ensure_schema = ensure_schema, .add_routes = add_routes, .screens = SCREENS};
    return m;
}

}  // namespace pellix::events
