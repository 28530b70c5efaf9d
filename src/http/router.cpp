/*
 * Matches request paths to handlers kept in two ordered lists, one for POST and one for GET and
 * HEAD. dispatch runs the first route whose test accepts the normalised path, so registration
 * order decides between overlapping patterns.
 */
#include "http/router.h"

namespace pellix::http {

namespace {

PathTest pattern_test(std::string_view pattern) {
    // The lambda holds its own copy of the pattern, so the caller's string_view need not outlive
    // registration.
    return [p = std::string(pattern)](const std::string& path) { return Router::matches(p, path); };
}

}  // namespace

bool Router::matches(std::string_view pattern, std::string_view path) {
    auto ps = split_path(pattern);
    auto xs = split_path(path);
    bool rest = !ps.empty() && ps.back() == "*";
    if (rest) {
        ps.pop_back();
        if (xs.size() <= ps.size()) return false;
    } else if (ps.size() != xs.size()) {
        return false;
    }
    for (size_t i = 0; i < ps.size(); ++i) {
        // A placeholder matches any non-empty segment; '{}' is too short to be one and must match
        // literally.
        bool placeholder = ps[i].size() > 2 && ps[i].front() == '{' && ps[i].back() == '}';
        if (placeholder ? xs[i].empty() : ps[i] != xs[i]) return false;
    }
    return true;
}

void Router::get(std::string_view pattern, Handler handler) {
    get_.push_back({pattern_test(pattern), std::move(handler)});
}
void Router::post(std::string_view pattern, Handler handler) {
    post_.push_back({pattern_test(pattern), std::move(handler)});
}
void Router::get_if(PathTest test, Handler handler) { get_.push_back({std::move(test), std::move(handler)}); }
void Router::post_if(PathTest test, Handler handler) { post_.push_back({std::move(test), std::move(handler)}); }

std::optional<Response> Router::dispatch(const Request& request) const {
    const auto& chain = request.method == "POST" ? post_ : get_;
    // Other methods get nullopt before any route is tried; HEAD runs the GET chain.
    if (request.method != "GET" && request.method != "POST" && request.method != "HEAD") return std::nullopt;
    for (const auto& route : chain)
        if (route.test(request.path)) return route.handler(request);
    return std::nullopt;
}

}  // namespace pellix::http
