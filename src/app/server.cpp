#include "app/server.h"

#include <cxxabi.h>
#include <fmt/format.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <thread>
#include <typeinfo>

#include "app/modules.h"
#include "base/dates.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/text.h"
#include "settings/setup.h"
#include "store/db.h"

namespace pellix::app {

namespace {

std::string type_name(const std::type_info& info) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(info.name(), nullptr, nullptr, &status);
    std::string out = status == 0 && demangled ? demangled : info.name();
    std::free(demangled);
    return out;
}

std::string local_timestamp() {
    std::string iso = base::now_iso();
    iso[10] = ' ';
    return iso;
}

bool is_unsafe_get(const std::string& path) {
    for (auto p : APP_UNSAFE_GET_PATHS)
        if (path == p) return true;
    for (const http::Module* m : modules())
        for (auto p : m->unsafe_get_paths)
            if (path == p) return true;
    return false;
}

// The one table from failures to answers.
int status_of(base::FailureKind kind) {
    switch (kind) {
        case base::FailureKind::Invalid:
            return 400;
        case base::FailureKind::Forbidden:
            return 403;
        case base::FailureKind::NotFound:
            return 404;
        case base::FailureKind::Conflict:
            return 409;
        case base::FailureKind::Unavailable:
            return 503;
        case base::FailureKind::Internal:
            return 500;
    }
    return 500;
}

Response forbidden(std::string_view message) { return json_response(Record{{"error", message}}, 403); }

// Standard error and pellix-errors.log; failures of either are ignored.
void log_error(const Request& request, const std::string& diagnostic) {
    std::cerr << diagnostic << std::endl;
    try {
        std::ofstream log(base::data_dir() / "pellix-errors.log", std::ios::app);
        log << "\n=== " << local_timestamp() << "  " << request.method << " " << request.target << " ===\n"
            << diagnostic << "\n";
    } catch (...) {
        // The answer matters more than the log.
    }
}

// The failure, then on the next lines the failures nested in it: the
// owner's words first, then the system's.
std::string diagnostic_of(const std::exception& e) {
    std::string text = fmt::format("{}: {}", type_name(typeid(e)), e.what());
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& cause) {
        text += "\n" + diagnostic_of(cause);
    } catch (...) {
        text += "\nunknown exception";
    }
    return text;
}

}  // namespace

struct Service::Impl {
    httplib::Server server;
};

Service::Service(ServerOptions options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {
    if (!options_.setup_redirect) options_.setup_redirect = settings::setup_redirect;
    if (!options_.on_shutdown) {
        options_.on_shutdown = [this] {
            stop();
            std::_Exit(0);
        };
    }
    register_routes(router_, *this);

    auto to_request = [](const httplib::Request& req) {
        std::vector<std::pair<std::string, std::string>> headers(req.headers.begin(), req.headers.end());
        return Request::make(req.method, req.target, req.body, std::move(headers));
    };
    auto send = [this, to_request](const httplib::Request& req, httplib::Response& res) {
        Response r = handle(to_request(req));
        // Answers travel over loopback only: compressing them (the library
        // picks Brotli at its slowest setting) costs far more than it saves.
        // The library owns this request object and decides on compression
        // from its headers after the handler returns.
        const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
        res.status = r.status;
        for (const auto& [name, value] : r.headers) res.set_header(name, value);
        res.set_content(std::move(r.body), r.content_type.empty() ? "text/plain" : r.content_type.c_str());
    };
    // Everything goes through our own pipeline: the library's pattern routing
    // sees percent-decoded paths, ours must see the target as sent.
    // Small answers on kept-alive connections must not wait for Nagle's timer.
    impl_->server.set_tcp_nodelay(true);
    const char* any = "[\\s\\S]*";
    impl_->server.Get(any, send);
    impl_->server.Post(any, send);
    // Other methods are refused before the library tries to read a body.
    impl_->server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        if (req.method == "GET" || req.method == "POST" || req.method == "HEAD")
            return httplib::Server::HandlerResponse::Unhandled;
        Response r = json_response(Record{{"error", "Method not supported"}}, 501);
        res.status = r.status;
        res.set_content(r.body, r.content_type.c_str());
        return httplib::Server::HandlerResponse::Handled;
    });
}

Service::~Service() { stop(); }

int Service::bind() {
    std::string last_error = "Could not bind local server port";
    bool bound = false;
    if (options_.port == 0) {
        int p = impl_->server.bind_to_any_port(options_.host);
        if (p > 0) {
            port_ = p;
            bound = true;
        }
    } else {
        for (int i = 0; i < PORT_ATTEMPTS && !bound; ++i) {
            int candidate = options_.port + i;
            if (impl_->server.bind_to_port(options_.host, candidate)) {
                port_ = candidate;
                bound = true;
            } else {
                last_error = fmt::format("Could not bind {}:{}", options_.host, candidate);
            }
        }
    }
    if (!bound) throw std::runtime_error(last_error);
    allowed_hosts_ = {fmt::format("127.0.0.1:{}", port_), fmt::format("localhost:{}", port_),
                      fmt::format("[::1]:{}", port_), fmt::format("{}:{}", base::lower(options_.host), port_)};
    allowed_origins_.clear();
    for (const auto& h : allowed_hosts_) allowed_origins_.push_back("http://" + h);
    return port_;
}

void Service::serve() {
    serving_ = true;
    if (!stop_requested_) impl_->server.listen_after_bind();
    serving_ = false;
}

void Service::stop() {
    stop_requested_ = true;
    // A stop can come before serve() has entered its loop (an interrupt right
    // after start-up): wait for the loop to run, then end it.
    while (serving_ && !impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (impl_->server.is_running()) impl_->server.stop();
}

std::string Service::url() const { return fmt::format("http://{}:{}", options_.host, port_); }

bool Service::_origin_is_allowed(const std::string& value) const {
    std::string v = base::trim(value);
    size_t colon = v.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string scheme = v.substr(0, colon);
    if (v.compare(colon, 3, "://") != 0) return false;
    size_t host_start = colon + 3;
    size_t host_end = v.find_first_of("/?#", host_start);
    std::string netloc =
        v.substr(host_start, host_end == std::string::npos ? std::string::npos : host_end - host_start);
    if (netloc.empty()) return false;
    std::string origin = base::lower(scheme + "://" + netloc);
    for (const auto& allowed : allowed_origins_)
        if (origin == allowed) return true;
    return false;
}

std::optional<Response> Service::_request_is_allowed(const Request& request) const {
    if (options_.host != "0.0.0.0") {
        std::string host = base::lower(base::trim(request.header("host").value_or("")));
        bool ok = false;
        for (const auto& allowed : allowed_hosts_) ok = ok || host == allowed;
        if (!ok) return forbidden("Forbidden: untrusted Host header");
    }
    bool unsafe = request.method == "POST" || is_unsafe_get(request.path);
    if (!unsafe) return std::nullopt;
    if (!request.header(INTERNAL_HEADER).value_or("").empty()) return std::nullopt;
    if (auto origin = request.header("origin")) {
        if (_origin_is_allowed(*origin)) return std::nullopt;
        return forbidden("Forbidden: cross-origin request blocked");
    }
    if (auto referer = request.header("referer")) {
        if (_origin_is_allowed(*referer)) return std::nullopt;
        return forbidden("Forbidden: cross-origin request blocked");
    }
    return forbidden("Forbidden: missing Origin/Referer");
}

Response Service::handle(const Request& request) const {
    if (request.method != "GET" && request.method != "POST" && request.method != "HEAD")
        return json_response(Record{{"error", "Method not supported"}}, 501);
    try {
        if (auto refusal = _request_is_allowed(request)) return *refusal;
        bool is_setup_post = request.method == "POST" && request.path == "/api/setup";
        if (!is_setup_post) {
            if (auto target = options_.setup_redirect(request.path)) return http::redirect_response(*target);
        }
        return route(request);
    } catch (const base::Failure& e) {
        if (e.kind() == base::FailureKind::Internal)
            return _server_error(request, fmt::format("{}: {}", type_name(typeid(e)), e.what()), e.body());
        // The machine refused the data folder: the answer tells the owner
        // why, the log keeps the system's own words.
        if (e.kind() == base::FailureKind::Unavailable) log_error(request, diagnostic_of(e));
        return json_response(e.body(), status_of(e.kind()));
    } catch (const std::exception& e) {
        return _server_error(request, fmt::format("{}: {}", type_name(typeid(e)), e.what()));
    } catch (...) {
        return _server_error(request, "unknown exception");
    }
}

Response Service::route(const Request& request) const {
    if (auto answer = router_.dispatch(request)) return std::move(*answer);
    return json_response(Record{{"error", "Not found"}}, 404);
}

Response Service::_server_error(const Request& request, const std::string& diagnostic,
                                const std::optional<Record>& body) const {
    log_error(request, diagnostic);
    if (body) return json_response(*body, 500);
    std::string detail = options_.debug ? diagnostic
                                        : "An internal error occurred. The details were saved to pellix-errors.log "
                                          "in your Pellix data folder.";
    return json_response(Record{{"error", "Internal server error"}, {"detail", detail}}, 500);
}

}  // namespace pellix::app
