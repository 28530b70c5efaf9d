#pragma once
// The local HTTP service: the request pipeline (path normalisation, guard,
// setup redirect, routing), the one mapping from failures to answers, and the
// serve loop on a loopback port.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/http.h"
#include "http/router.h"

namespace pellix::app {

using http::json_response;
using http::Request;
using http::Response;
using http::Router;

inline constexpr std::string_view APP_NAME = "Pellix";
inline constexpr std::string_view APP_VERSION = "0.1.1";
inline constexpr std::string_view INTERNAL_HEADER = "X-Pellix-Internal";
inline constexpr int PORT_ATTEMPTS = 21;

// The largest request body taken. The largest legitimate uploads are files
// sent in Base64 inside JSON: a receipt of 20 MB is about 27 MB of body.
// Larger bodies are answered 413 before they are read.
inline constexpr std::size_t MAX_BODY_BYTES = 32 * 1024 * 1024;
// Connections served at once, each on a thread of its own; further
// connections wait in the listening queue until one ends.
inline constexpr std::size_t MAX_CONNECTIONS = 512;

// The error-log entry of one unexpected failure: an empty line, the header
// line "=== {time}  {method} {target} ===", the diagnostic and a line break.
// The target is cut after 1000 characters and the diagnostic after 4000,
// each with a marker saying how much was left out, so that no request grows
// the log by more than a few kilobytes.
std::string error_log_entry(std::string_view method, std::string_view target, std::string_view diagnostic);

// The service's own GET paths that change state or hand out the owner's
// data: they need the cross-site check like every POST, as do the paths the
// modules name.
inline constexpr std::string_view APP_UNSAFE_GET_PATHS[] = {"/api/shutdown", "/api/data-location"};

using SetupRedirect = std::function<std::optional<std::string>(const std::string& path)>;

struct ServerOptions {
    std::string host = "127.0.0.1";
    // Preferred port; the next 20 are tried when it is taken. 0 binds any free
    // port (tests).
    int port = 4848;
    std::filesystem::path resource_dir;
    // 500 answers carry the diagnostic text.
    bool debug = false;
    // Answers "/setup" while setup is incomplete; defaults to the setup module's.
    SetupRedirect setup_redirect;
    // Runs 0.3 s after /api/shutdown was answered; defaults to stopping the
    // serve loop and ending the process with status 0.
    std::function<void()> on_shutdown;
};

class Service {
public:
    explicit Service(ServerOptions options);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Binds the preferred port or one of the next 20, derives the allow-lists
    // from the bound port and returns it. Throws std::runtime_error with the
    // last bind error when none binds.
    int bind();
    // Serves until stop(). bind() first.
    void serve();
    // Stops the serve loop, closes the listening socket and ends every open
    // connection once its current answer is written; serve() returns when
    // their threads have ended.
    void stop();

    int port() const { return port_; }
    const ServerOptions& options() const { return options_; }
    std::string url() const;

    // The whole pipeline for one request, failures mapped to answers.
    Response handle(const Request& request) const;

    // The guard: nullopt when the request may pass, else the 403 answer.
    std::optional<Response> _request_is_allowed(const Request& request) const;
    bool _origin_is_allowed(const std::string& value) const;

private:
    Response route(const Request& request) const;
    // The answer to a request that is refused on its head alone (method,
    // guard, declared body length), before any of its body is read.
    std::optional<Response> refuse_before_body(const Request& head, std::optional<std::uint64_t> length) const;
    // Logs the failure; answers `body` when given, else the generic 500.
    Response _server_error(const Request& request, const std::string& diagnostic,
                           const std::optional<Record>& body = std::nullopt) const;

    ServerOptions options_;
    Router router_;
    int port_ = 0;
    std::atomic<bool> serving_{false};
    std::atomic<bool> stop_requested_{false};
    std::vector<std::string> allowed_hosts_;
    std::vector<std::string> allowed_origins_;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Adds every endpoint of the program to the router: the service's own
// (pages, files, health, shutdown, data location), then each subsystem's.
void register_routes(Router& router, Service& service);

}  // namespace pellix::app
