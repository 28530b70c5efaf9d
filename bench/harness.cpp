/*
 * Prepares the shared benchmark ledger once per process and runs the server program as child
 * processes for the HTTP benchmarks. Each child gets a filtered environment and its stdout on a
 * pipe. start_child_server reads the child's port from that output, and stop_child_server
 * interrupts, reaps and closes it, so every started child has to be stopped. One child on the
 * benchmark ledger is shared under a mutex by run_get and ends with stop_bench_server.
 * run_child_get starts one child per benchmark on a given folder and times each request by hand.
 */
#include "harness.h"

#include <SQLiteCpp/Statement.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "store/db.h"

// Declared for child_environment, which copies the process environment from it.
extern char** environ;

namespace pellix::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// An unset or empty variable gives the fallback; a non-numeric value makes std::stoi throw.
int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::stoi(v) : fallback;
}

struct LedgerState {
    fs::path dir;
    LedgerSummary summary;
};

// The lambda runs once, on the first call, so the ledger is prepared at most once per process. Its
// folder is chosen from the transaction count in PELLIX_BENCH_TRANSACTIONS.
LedgerState& ledger_state() {
    static LedgerState state = [] {
        LedgerState s;
        const int transactions = env_int("PELLIX_BENCH_TRANSACTIONS", DEFAULT_TRANSACTIONS);
        s.dir = default_ledger_dir(transactions);
        s.summary = ensure_ledger(s.dir, transactions, DEFAULT_SEED);
        return s;
    }();
    return state;
}

// Guards shared_server, which holds the one child that run_get requests go to; it is empty until
// bench_server_port first runs.
std::mutex server_mutex;
std::optional<ChildServer> shared_server;

// The environment of the child: ours, with the program's own variables set
// for the benchmark and every other PELLIX_ variable removed.
std::vector<std::string> child_environment(const fs::path& data_dir) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        // 7 is the length of "PELLIX_". Dropping every such variable means the three set below are
        // the only PELLIX_ settings the child sees.
        if (std::strncmp(*e, "PELLIX_", 7) != 0) env.emplace_back(*e);
    }
    env.push_back("PELLIX_DATA_DIR=" + data_dir.string());
    // The real port is not chosen here; it is read back from the child's PELLIX_PORT= output line.
    env.push_back("PELLIX_PORT=0");
    env.push_back("PELLIX_NO_BROWSER=1");
    return env;
}

// Reads the child's output until the port line; returns the port. A child
// that ends first is reaped (its pid set to -1) and reported.
int read_port_line(ChildServer& child, Clock::time_point deadline) {
    const int fd = child.stdout_fd;
    std::string buffer;
    char chunk[4096];
    const std::string key = "PELLIX_PORT=";
    for (;;) {
        // The buffer keeps everything read so far, because the line can arrive over several reads.
        if (auto at = buffer.find(key); at != std::string::npos) {
            auto end = buffer.find('\n', at);
            // A newline is required after the digits, so "PELLIX_PORT=54" followed later by
            // "321\n" gives 54321 and not 54.
            if (end != std::string::npos) return std::stoi(buffer.substr(at + key.size(), end - at - key.size()));
        }
        // Recomputed on each pass, so retries after signals or empty polls still end at the
        // caller's deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) throw std::runtime_error("The server printed no port line within 30 s");
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // End of file means the child closed its stdout, normally by exiting. It is reaped here
        // and its pid set to -1, so stop_child_server will not signal a pid that no longer belongs
        // to it.
        if (n <= 0) {
            int status = 0;
            waitpid(child.pid, &status, 0);
            child.pid = -1;
            throw std::runtime_error(fmt::format("The server ended before printing its port (output: {})", buffer));
        }
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

}  // namespace

const LedgerSummary& bench_ledger() { return ledger_state().summary; }

const fs::path& bench_ledger_dir() { return ledger_state().dir; }

std::int64_t bench_account_id(std::string_view name) {
    // Makes sure the ledger is prepared before the connection is opened.
    bench_ledger();
    auto conn = store::get_conn();
    SQLite::Statement q(conn, "SELECT id FROM accounts WHERE name = ?");
    q.bind(1, std::string(name));
    if (!q.executeStep()) throw std::runtime_error(fmt::format("No account {}", name));
    return q.getColumn(0).getInt64();
}

fs::path server_binary() {
    // A non-empty PELLIX_BENCH_BINARY overrides the path built into the program.
    if (const char* v = std::getenv("PELLIX_BENCH_BINARY"); v && *v) return fs::path(v);
    return fs::path(PELLIX_BINARY);
}

ChildServer start_child_server(const fs::path& data_dir) {
    const fs::path binary = server_binary();
    if (!fs::exists(binary)) throw std::runtime_error("No server binary at " + binary.string());
    int fds[2];
    // Both ends are close-on-exec, so no child inherits a copy of the write end. Only the dup2
    // onto stdout reaches the child, which keeps end-of-file detection working even with several
    // children running.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));

    std::vector<std::string> env = child_environment(data_dir);
    std::vector<char*> envp;
    // envp and argv point into env, program and flag, so those strings have to outlive
    // posix_spawn.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = binary.string();
    std::string flag = "--no-browser";
    std::vector<char*> argv = {program.data(), flag.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);

    ChildServer child;
    const auto started = Clock::now();
    int rc = posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end straight away. Otherwise the pipe would never report end of
    // file when the child dies, and read_port_line would wait out the full 30 s.
    close(fds[1]);
    // posix_spawn returns the error number itself rather than setting errno.
    if (rc != 0) {
        close(fds[0]);
        throw std::runtime_error(fmt::format("Could not start {}: {}", program, std::strerror(rc)));
    }
    child.stdout_fd = fds[0];
    try {
        child.port = read_port_line(child, started + std::chrono::seconds(30));
    } catch (...) {
        // A child that printed no port is still killed and its pipe closed before the error goes
        // on.
        stop_child_server(child);
        throw;
    }
    // Measured from just before the spawn until the port line has been read.
    child.startup_seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return child;
}

void stop_child_server(ChildServer& child) {
    if (child.pid > 0) {
        kill(child.pid, SIGINT);
        int status = 0;
        bool reaped = false;
        // Waits up to 500 polls of 10 ms, about 5 s, for a clean exit after SIGINT. An error from
        // waitpid also ends the wait.
        for (int i = 0; i < 500 && !reaped; ++i) {
            pid_t r = waitpid(child.pid, &status, WNOHANG);
            reaped = r == child.pid || r < 0;
            if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!reaped) {
            kill(child.pid, SIGKILL);
            waitpid(child.pid, &status, 0);
        }
        child.pid = -1;
    }
    // The pipe stays open until the child is gone, so its last lines never
    // meet a closed pipe.
    if (child.stdout_fd >= 0) close(child.stdout_fd);
    // With the pid and the descriptor reset, a second call does nothing.
    child.stdout_fd = -1;
}

std::int64_t resident_kb(pid_t pid) {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(status, line);) {
        // std::stoll skips the spaces after "VmRSS:" and stops at " kB", so "VmRSS:   51234 kB"
        // gives 51234. The result is -1 if the file or the line is missing.
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
    }
    return -1;
}

int bench_server_port() {
    std::lock_guard lock(server_mutex);
    // The shared child starts on first use, on the benchmark ledger's folder.
    if (!shared_server) shared_server = start_child_server(bench_ledger_dir());
    return shared_server->port;
}

void stop_bench_server() {
    std::lock_guard lock(server_mutex);
    // Does nothing if no shared child was started.
    if (shared_server) stop_child_server(*shared_server);
    shared_server.reset();
}

LocalClient::LocalClient(int port, ClientKind kind)
    : port_(port), kind_(kind), client_(std::make_unique<httplib::Client>("127.0.0.1", port)) {
    // A fresh client opens a new connection for each request. A browser client also asks for
    // compressed answers and unpacks them.
    client_->set_keep_alive(kind != ClientKind::fresh);
    client_->set_decompress(kind == ClientKind::browser);
    client_->set_connection_timeout(std::chrono::seconds(5));
    client_->set_read_timeout(std::chrono::seconds(60));
}

LocalClient::~LocalClient() = default;

std::string LocalClient::get(const std::string& path) {
    httplib::Headers headers{{"Host", fmt::format("127.0.0.1:{}", port_)}};
    if (kind_ == ClientKind::browser) headers.emplace("Accept-Encoding", "gzip, deflate, br");
    auto res = client_->Get(path, headers);
    // Transport failures and any status other than 200 throw, and run_get turns these into a
    // skipped benchmark.
    if (!res) throw std::runtime_error(fmt::format("GET {}: {}", path, httplib::to_string(res.error())));
    if (res->status != 200) throw std::runtime_error(fmt::format("GET {}: status {}", path, res->status));
    return std::move(res->body);
}

// Returns 0.0 for an empty list.
double min_of(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

void run_get(benchmark::State& state, ClientKind kind, const std::string& path) {
    try {
        LocalClient client(bench_server_port(), kind);
        // This first request happens outside the timed loop.
        std::string body = client.get(path);  // connection and caches warm
        for (auto _ : state) {
            body = client.get(path);
            benchmark::DoNotOptimize(body.data());
        }
        // The size of the last answer, counted in units of 1024 bytes.
        state.counters["answer_kB"] = static_cast<double>(body.size()) / 1024.0;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void run_child_get(benchmark::State& state, const std::filesystem::path& data_dir, const std::string& path) {
    ChildServer server = start_child_server(data_dir);
    size_t bytes = 0;
    {
        const std::string host = fmt::format("127.0.0.1:{}", server.port);
        httplib::Client client("127.0.0.1", server.port);
        const httplib::Headers headers = {{"Host", host}, {"Referer", "http://" + host + "/"}};
        for (auto _ : state) {
            auto t = std::chrono::steady_clock::now();
            auto res = client.Get(path, headers);
            // Only the request itself is timed, and this pairs with UseManualTime on the
            // registering side.
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
            if (!res || res->status != 200) {
                // The loop stops at the first failed request; bytes then keeps the size of the
                // last good answer, or 0 if there was none.
                state.SkipWithError("the request was refused");
                break;
            }
            bytes = res->body.size();
        }
    }
    stop_child_server(server);
    state.counters["answer_kB"] = static_cast<double>(bytes) / 1000;
}

}  // namespace pellix::bench
