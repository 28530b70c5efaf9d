#pragma once
// Shared pieces of the benchmarks: the cached benchmark ledger, the server
// binary started on it as a child process, a loopback HTTP client and the
// timed GET loop.

#include <benchmark/benchmark.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ledger_data.h"

namespace httplib {
class Client;
}

namespace pellix::bench {

// The benchmark ledger, generated on first use when its cached folder is
// missing. PELLIX_BENCH_DIR overrides the folder and PELLIX_BENCH_TRANSACTIONS
// the number of entries. Also points the store at the folder.
const LedgerSummary& bench_ledger();
const std::filesystem::path& bench_ledger_dir();

// The id of the account with exactly this name in the benchmark ledger.
std::int64_t bench_account_id(std::string_view name);

// The server binary: PELLIX_BENCH_BINARY, else the one built with the
// benchmarks.
std::filesystem::path server_binary();

// The server binary running as a child on a data folder, with "--no-browser"
// and PELLIX_PORT=0 (any free loopback port).
struct ChildServer {
    pid_t pid = -1;
    int port = 0;
    // From the spawn to the "PELLIX_PORT=" line on its standard output.
    double startup_seconds = 0;
    int stdout_fd = -1;
};

// Starts the binary and waits (at most 30 s) for its port line. Throws when it
// exits or stays silent.
ChildServer start_child_server(const std::filesystem::path& data_dir);
// Interrupts the child (as Ctrl-C does) and reaps it; kills it when it has not
// ended after 5 s.
void stop_child_server(ChildServer& child);
// VmRSS of a process in kB, from /proc; -1 when it cannot be read.
std::int64_t resident_kb(pid_t pid);

// One server on the benchmark ledger shared by the HTTP benchmarks, started on
// first use; stop_bench_server() ends it (the benchmark program's main does).
int bench_server_port();
void stop_bench_server();

// How a benchmark client talks to the server.
enum class ClientKind {
    // A new connection per request, no compression asked for.
    fresh,
    // One kept-alive connection, no compression asked for.
    keepalive,
    // As a browser does: one kept-alive connection, sending
    // "Accept-Encoding: gzip, deflate, br" (answers are decoded).
    browser,
};

// Client for 127.0.0.1:{port} that sends the Host header the request guard
// allows.
class LocalClient {
public:
    explicit LocalClient(int port, ClientKind kind = ClientKind::keepalive);
    ~LocalClient();
    LocalClient(const LocalClient&) = delete;
    LocalClient& operator=(const LocalClient&) = delete;

    // The body of GET `path`; throws std::runtime_error unless the answer is 200.
    std::string get(const std::string& path);

private:
    int port_;
    ClientKind kind_;
    std::unique_ptr<httplib::Client> client_;
};

// The smallest of the repetitions' figures, reported next to mean and median
// (->ComputeStatistics("min", min_of)): on a shared machine it is the figure
// least disturbed by other work.
double min_of(const std::vector<double>& values);

// The loop of an HTTP benchmark: one GET of `path` per iteration against the
// shared server, timed on the wall clock. Reports the (decoded) answer size.
void run_get(benchmark::State& state, ClientKind kind, const std::string& path);

// The same loop against a server of its own on `data_dir` (started before the
// first request, stopped after the last), timed per request for
// UseManualTime(). The request carries the app's own page as its Referer, as
// the browser's downloads do. Reports the answer size.
void run_child_get(benchmark::State& state, const std::filesystem::path& data_dir, const std::string& path);

}  // namespace pellix::bench
