#pragma once
// One ordered chain of routes per method. The first route whose test matches
// the normalised path handles the request, so a subsystem adds its exact and
// "…/{id}/verb" forms before its generic "…/{id}" form.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.h"

namespace pellix::http {

using Handler = std::function<Response(const Request&)>;
using PathTest = std::function<bool(const std::string& path)>;

class Router {
public:
    // Pattern syntax: literal segments, "{name}" for any one non-empty
    // segment, and a final "*" for one or more remaining segments. "" is the
    // root. "/api/orders/{id}" matches "/api/orders/7" (and "/api/orders/x":
    // the handler's id parsing answers 400).
    void get(std::string_view pattern, Handler handler);
    void post(std::string_view pattern, Handler handler);
    // Routes whose test is not a pattern (paths named by what they contain).
    void get_if(PathTest test, Handler handler);
    void post_if(PathTest test, Handler handler);

    // The answer of the first matching route, or nullopt when none matches.
    std::optional<Response> dispatch(const Request& request) const;

    static bool matches(std::string_view pattern, std::string_view path);

private:
    struct Route {
        PathTest test;
        Handler handler;
    };
    std::vector<Route> get_;
    std::vector<Route> post_;
};

}  // namespace pellix::http
