#include "app/server.h"

#include <arpa/inet.h>
#include <cxxabi.h>
#include <fmt/format.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <set>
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
Response too_large() { return json_response(Record{{"error", "Request body too large"}}, 413); }

// The longest request target and diagnostic one error-log entry takes.
constexpr size_t LOG_TARGET_CHARS = 1000;
constexpr size_t LOG_DIAGNOSTIC_CHARS = 4000;

// A text cut after `max_chars` characters, with a marker naming what was left out.
std::string clip(std::string_view text, size_t max_chars) {
    std::string kept = base::utf8_prefix(text, max_chars);
    if (kept.size() == text.size()) return kept;
    return kept + fmt::format("… [{} more bytes not logged]", text.size() - kept.size());
}

// After an answer given with the body unread, the rest of the body is read
// and dropped for this long before the connection is closed: closing with
// unread bytes would reset it and could destroy the answer on its way.
constexpr auto LINGER = std::chrono::seconds(1);

// What the connection's thread knows of the request it is serving. The
// library's hooks see only the request, so they reach this through the
// thread: each connection is served on a thread of its own.
struct Exchange {
    std::string head;               // request line and header lines as sent
    std::optional<Response> early;  // answered on the head alone
    bool close_after = false;       // unread input remains: end the connection
};
thread_local Exchange* current_exchange = nullptr;

ssize_t retry_eintr(const std::function<ssize_t()>& call) {
    ssize_t n = 0;
    do n = call();
    while (n < 0 && errno == EINTR);
    return n;
}

bool wait_for(int sock, short events, int timeout_ms) {
    pollfd p{sock, events, 0};
    return retry_eintr([&] { return ::poll(&p, 1, timeout_ms); }) > 0;
}

std::string address_of(const sockaddr_storage& addr, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
        inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        port = ntohs(a.sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
        inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
        port = ntohs(a.sin6_port);
    }
    return text;
}

// One connection's byte stream. It lives as long as the connection, so bytes
// read ahead belong to the next request, and it keeps the head of the
// current request as sent: the library drops header lines whose value is
// empty, the guard must see them.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(int sock, int read_timeout_ms, int write_timeout_ms)
        : sock_(sock), read_timeout_ms_(read_timeout_ms), write_timeout_ms_(write_timeout_ms) {}

    // Keeps the bytes handed out from now on in `head` up to the blank line
    // that ends the headers; nullptr stops keeping them.
    void record_head(std::string* head) { head_ = head; }
    // Whether a request starts within `timeout_ms`.
    bool wait_request(int timeout_ms) const { return buffered() || wait_for(sock_, POLLIN, timeout_ms); }

    bool is_readable() const override { return buffered() || wait_for(sock_, POLLIN, read_timeout_ms_); }
    bool is_writable() const override { return wait_for(sock_, POLLOUT, write_timeout_ms_); }

    ssize_t read(char* ptr, size_t size) override {
        if (!buffered()) {
            if (!wait_for(sock_, POLLIN, read_timeout_ms_)) return -1;
            ssize_t n = retry_eintr([&] { return ::recv(sock_, buffer_, sizeof buffer_, 0); });
            if (n <= 0) return n;
            begin_ = 0;
            end_ = static_cast<size_t>(n);
        }
        size_t n = std::min(size, end_ - begin_);
        std::memcpy(ptr, buffer_ + begin_, n);
        begin_ += n;
        if (head_) {
            head_->append(ptr, n);
            if (head_->size() >= 4 && head_->compare(head_->size() - 4, 4, "\r\n\r\n") == 0) head_ = nullptr;
        }
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        return retry_eintr([&] { return ::send(sock_, ptr, size, MSG_NOSIGNAL); });
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) ip = address_of(addr, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) ip = address_of(addr, port);
    }
    socket_t socket() const override { return sock_; }

private:
    bool buffered() const { return begin_ < end_; }

    int sock_;
    int read_timeout_ms_;
    int write_timeout_ms_;
    std::string* head_ = nullptr;
    char buffer_[16 * 1024];
    size_t begin_ = 0, end_ = 0;
};

// The library's task queue, replaced: its pool of 8 threads let a few idle or
// slow connections hold every thread, and the service stopped answering. Here
// each connection gets a thread of its own, up to MAX_CONNECTIONS; shutdown
// joins them.
class ConnectionThreads final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] {
            reap();
            return threads_.size() < MAX_CONNECTIONS;
        });
        const auto id = next_id_++;
        threads_.emplace(id, std::thread([this, id, fn = std::move(fn)] {
                             fn();
                             std::lock_guard done(mutex_);
                             finished_.push_back(id);
                             room_.notify_all();
                         }));
    }

    void shutdown() override {
        std::map<std::uint64_t, std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        for (auto& [id, thread] : threads) thread.join();
    }

private:
    // Joins the threads that have ended. Called with the lock held.
    void reap() {
        for (auto id : finished_) {
            auto it = threads_.find(id);
            if (it == threads_.end()) continue;
            it->second.join();
            threads_.erase(it);
        }
        finished_.clear();
    }

    std::mutex mutex_;
    std::condition_variable room_;
    std::map<std::uint64_t, std::thread> threads_;
    std::list<std::uint64_t> finished_;
    std::uint64_t next_id_ = 0;
};

// The library's server with our own connection loop: requests are served
// from one stream per connection, a hook screens each request once its head
// is read, and stopping ends the open connections at once instead of waiting
// for their keep-alive time to run out.
class HttpServer final : public httplib::Server {
public:
    // Runs on each request once its head is read, before anything else.
    std::function<void(httplib::Request&)> on_head;

    // The library listens with a queue of 5 pending connections: when a
    // burst of them (a browser opening several at once, on a busy machine)
    // finds the queue full, the client waits a second or more to try again.
    void widen_listen_queue() {
        if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, SOMAXCONN);
    }

    // Ends every open connection and every one accepted from now on.
    void close_connections() {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (int sock : open_) ::shutdown(sock, SHUT_RDWR);
    }

protected:
    bool process_and_close_socket(socket_t sock) override {
        bool ret = false;
        if (track(sock)) {
            ConnectionStream stream(sock, milliseconds(read_timeout_sec_, read_timeout_usec_),
                                    milliseconds(write_timeout_sec_, write_timeout_usec_));
            const int keep_alive_ms = milliseconds(keep_alive_timeout_sec_, 0);
            bool linger = false;
            for (size_t left = keep_alive_max_count_; left > 0 && !linger; --left) {
                if (!stream.wait_request(keep_alive_ms) || stopping()) break;
                Exchange exchange;
                current_exchange = &exchange;
                stream.record_head(&exchange.head);
                bool closed = false;
                ret = process_request(stream, left == 1, closed, on_head);
                stream.record_head(nullptr);
                current_exchange = nullptr;
                linger = exchange.close_after;
                if (!ret || closed) break;
            }
            if (linger) drain(sock);
            untrack(sock);
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return ret;
    }

private:
    static int milliseconds(time_t sec, time_t usec) { return static_cast<int>(sec * 1000 + usec / 1000); }

    bool track(int sock) {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        open_.insert(sock);
        return true;
    }
    void untrack(int sock) {
        std::lock_guard lock(mutex_);
        open_.erase(sock);
    }
    bool stopping() {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    // Sends the end of our side, then reads and drops what the client still
    // sends, for LINGER at most.
    void drain(int sock) {
        ::shutdown(sock, SHUT_WR);
        const auto deadline = std::chrono::steady_clock::now() + LINGER;
        char scratch[16 * 1024];
        while (!stopping()) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !wait_for(sock, POLLIN, static_cast<int>(left.count()))) break;
            if (retry_eintr([&] { return ::recv(sock, scratch, sizeof scratch, 0); }) <= 0) break;
        }
    }

    std::mutex mutex_;
    std::set<int> open_;
    bool stopping_ = false;
};

// The header fields of a request as sent, or the library's reading of them
// when the head was not kept.
std::vector<std::pair<std::string, std::string>> header_fields(const httplib::Request& req) {
    if (current_exchange && !current_exchange->head.empty()) return http::parse_header_fields(current_exchange->head);
    return {req.headers.begin(), req.headers.end()};
}

Request to_request(const httplib::Request& req, std::string body) {
    return Request::make(req.method, req.target, std::move(body), header_fields(req));
}

void send_answer(Response r, httplib::Response& res) {
    res.status = r.status;
    for (const auto& [name, value] : r.headers) res.set_header(name, value);
    // Moved rather than copied: file answers are read whole into memory.
    res.body = std::move(r.body);
    res.set_header("Content-Type", r.content_type.empty() ? "text/plain" : r.content_type);
}

// The declared Content-Length; a number too large to hold reads as the
// largest one. nullopt when absent or not a number.
std::optional<std::uint64_t> declared_length(const httplib::Request& req) {
    if (!req.has_header("Content-Length")) return std::nullopt;
    std::string text = base::trim(req.get_header_value("Content-Length"));
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

// Standard error and pellix-errors.log; failures of either are ignored.
void log_error(const Request& request, const std::string& diagnostic) {
    std::cerr << clip(diagnostic, LOG_DIAGNOSTIC_CHARS) << std::endl;
    try {
        std::ofstream log(base::data_dir() / "pellix-errors.log", std::ios::app);
        log << error_log_entry(request.method, request.target, diagnostic);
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

std::string error_log_entry(std::string_view method, std::string_view target, std::string_view diagnostic) {
    return fmt::format("\n=== {}  {} {} ===\n{}\n", local_timestamp(), method, clip(target, LOG_TARGET_CHARS),
                       clip(diagnostic, LOG_DIAGNOSTIC_CHARS));
}

struct Service::Impl {
    HttpServer server;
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

    HttpServer& server = impl_->server;
    server.new_task_queue = [] { return new ConnectionThreads; };
    // Small answers on kept-alive connections must not wait for Nagle's timer.
    server.set_tcp_nodelay(true);
    server.on_head = [this](httplib::Request& req) {
        if (!current_exchange) return;
        // Answers travel over loopback only: compressing them (the library
        // picks Brotli at its slowest setting) costs far more than it saves.
        req.headers.erase("Accept-Encoding");
        // The body is read as bytes whatever its declared type: the library
        // would take form and multipart bodies apart.
        req.headers.erase("Content-Type");
        const bool chunked = req.has_header("Transfer-Encoding");
        const auto length = declared_length(req);
        // Without a length a body is empty; the library would read one until
        // the client closes the connection.
        if (req.method == "POST" && !req.has_header("Content-Length") && !chunked)
            req.set_header("Content-Length", "0");
        try {
            current_exchange->early = refuse_before_body(to_request(req, {}), length);
        } catch (...) {
            // Left to the pipeline, which maps every failure to an answer.
        }
        // A body left unread must not be read as the next request; a chunked
        // body may yet prove too long and be left half read.
        if (chunked || (current_exchange->early && length.value_or(0) > 0)) {
            current_exchange->close_after = true;
            req.headers.erase("Connection");
            req.set_header("Connection", "close");
        }
    };
    // Refusals on the head are answered before the library reads a body, or
    // invites one with "100 Continue".
    server.set_pre_routing_handler([](const httplib::Request&, httplib::Response& res) {
        if (!current_exchange || !current_exchange->early) return httplib::Server::HandlerResponse::Unhandled;
        send_answer(*current_exchange->early, res);
        return httplib::Server::HandlerResponse::Handled;
    });
    server.set_expect_100_continue_handler([](const httplib::Request&, httplib::Response& res) {
        if (!current_exchange || !current_exchange->early) return 100;
        send_answer(*current_exchange->early, res);
        // Written on this path without the library's own Content-Length.
        res.set_header("Content-Length", std::to_string(res.body.size()));
        return res.status;
    });
    // Everything goes through our own pipeline: the library's pattern routing
    // sees percent-decoded paths, ours must see the target as sent.
    const char* any = "[\\s\\S]*";
    server.Get(any, [this](const httplib::Request& req, httplib::Response& res) {
        send_answer(handle(to_request(req, {})), res);
    });
    server.Post(any, [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
        std::string body;
        bool over_limit = false;
        bool complete = read([&](const char* data, size_t n) {
            over_limit = n > MAX_BODY_BYTES - body.size();
            if (over_limit) return false;
            body.append(data, n);
            return true;
        });
        if (!complete) {
            if (current_exchange) current_exchange->close_after = true;
            send_answer(
                over_limit ? too_large() : json_response(Record{{"error", "Could not read the request body"}}, 400),
                res);
            return;
        }
        send_answer(handle(to_request(req, std::move(body))), res);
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
    impl_->server.widen_listen_queue();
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
    // Idle keep-alive connections would otherwise hold the serve loop for
    // their keep-alive time.
    impl_->server.close_connections();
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

std::optional<Response> Service::refuse_before_body(const Request& head, std::optional<std::uint64_t> length) const {
    if (head.method != "GET" && head.method != "POST" && head.method != "HEAD")
        return json_response(Record{{"error", "Method not supported"}}, 501);
    if (auto refusal = _request_is_allowed(head)) return refusal;
    if (length && *length > MAX_BODY_BYTES) return too_large();
    return std::nullopt;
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
