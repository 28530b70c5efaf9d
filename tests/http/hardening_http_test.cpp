// The service against hostile or careless clients, over raw loopback sockets:
// refusals decided on the request head before any body is read, the body
// size limit, idle and slow connections, stopping with connections open, and
// the size of error-log entries.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "app/server.h"
#include "http/http.h"
#include "support/live_server.h"

namespace pellix::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Talks to the running service over plain loopback TCP sockets, so the tests control every byte
// sent, including heads with oversized or unparsable lengths and bodies that never finish.
// RawConnection sends exact bytes and splits what comes back into RawAnswer values, using the
// Content-Length header to find where each body ends. Bytes received past one answer stay buffered
// for the next read. The tests use these connections to check refusals decided on the head alone,
// the body limit for declared lengths and for chunks, keep-alive ordering, idle and slow clients,
// and restarts with connections still open. Two tests call header parsing and error-log formatting
// directly.
struct RawAnswer {
    int status = 0;
    std::string head;  // status line and header lines
    std::string body;
};

// A client socket that sends exactly the bytes it is given.
class RawConnection {
public:
    explicit RawConnection(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    // Closing on destruction ends the client side of each connection. Copying is deleted, so two
    // objects never close the same descriptor.
    ~RawConnection() { close(fd_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }

    // Whether all of `bytes` went out (false once the server has gone).
    bool send_all(std::string_view bytes) {
        while (!bytes.empty()) {
            // MSG_NOSIGNAL turns a write to a connection the server has closed into an error
            // return instead of a SIGPIPE that would kill the test process. A partial send loops
            // over the remaining bytes.
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    // The next answer, read up to its Content-Length; nullopt when none came
    // within `timeout` or the connection ended first.
    std::optional<RawAnswer> read_answer(std::chrono::milliseconds timeout = 5s) {
        // Parses from buffer_ first and reads more only while the answer is incomplete, so a
        // second answer that arrived together with the first is returned on the next call without
        // waiting.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        size_t head_end = std::string::npos;
        size_t length = 0;
        while (true) {
            if (head_end == std::string::npos) {
                // The head is located once; after that, each pass only waits until head_end + 4 +
                // length bytes are present.
                head_end = buffer_.find("\r\n\r\n");
                if (head_end != std::string::npos) {
                    std::string lower_head = buffer_.substr(0, head_end);
                    // Header names are matched in lower case. Searching for "\r\ncontent-length:"
                    // matches only at the start of a line, and the 17 characters of that text are
                    // skipped before stoul, which accepts the leading space.
                    for (auto& c : lower_head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    auto at = lower_head.find("\r\ncontent-length:");
                    // An answer without the header is read as having an empty body.
                    length = at == std::string::npos ? 0 : std::stoul(lower_head.substr(at + 17));
                }
            }
            if (head_end != std::string::npos && buffer_.size() >= head_end + 4 + length) {
                RawAnswer a;
                a.head = buffer_.substr(0, head_end);
                a.body = buffer_.substr(head_end + 4, length);
                // The status code is the three characters after "HTTP/1.1 ", which is nine
                // characters long.
                a.status = std::stoi(a.head.substr(9, 3));
                // Only the consumed answer is erased, keeping any later bytes for the next call.
                buffer_.erase(0, head_end + 4 + length);
                return a;
            }
            // Gives up when the deadline passes, when poll times out, or when recv reports a close
            // or an error; any partial answer stays in buffer_.
            if (!receive(deadline)) return std::nullopt;
        }
    }

    // Whether the server ends the connection within `timeout`.
    bool closed_by_server(std::chrono::milliseconds timeout) {
        // Drains and discards incoming data until recv returns zero or an error, which counts as
        // closed. Running out of time, or a poll that sees no data, counts as still open.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            pollfd p{fd_, POLLIN, 0};
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char chunk[4096];
            if (recv(fd_, chunk, sizeof chunk, 0) <= 0) return true;
        }
    }

private:
    // Waits with poll only as long as the deadline allows, so repeated calls from read_answer
    // share one overall timeout rather than each getting the full one.
    bool receive(std::chrono::steady_clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char chunk[4096];
        ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<size_t>(n));
        return true;
    }

    // fd_ stays -1 until the constructor assigns the socket; buffer_ holds received bytes not yet
    // returned as an answer.
    int fd_ = -1;
    bool connected_ = false;
    std::string buffer_;
};

class Hardening : public LiveServer {
protected:
    // The Host value naming the server's own address, used by requests that must pass the host and
    // origin checks.
    std::string host() const { return "127.0.0.1:" + std::to_string(port()); }
};

TEST_F(Hardening, RefusalsOnTheHeadComeBeforeTheBody) {
    // Each request declares a body far larger than what is sent before the
    // answer is awaited: the answer must come from the head alone.
    const std::string own = "http://" + host();
    struct Case {
        const char* what;
        std::string head;
        int status;
        std::string error;
    };
    // Each head announces a body far larger than the 1000 bytes that follow it. The causes covered
    // are a foreign Origin (plain, with Expect: 100-continue, or chunked), no Origin or Referer,
    // and a foreign Host. Also covered are a length over MAX_BODY_BYTES, a length too long to
    // parse as a number, and the PUT method.
    const Case cases[] = {
        {"cross-site post",
         "POST /api/journal HTTP/1.1\r\nHost: " + host() +
             "\r\nOrigin: http://evil.example\r\nContent-Length: 300000000\r\n\r\n",
         403, "Forbidden: cross-origin request blocked"},
        {"cross-site post that waits for 100 Continue",
         "POST /api/journal HTTP/1.1\r\nHost: " + host() +
             "\r\nOrigin: http://evil.example\r\nExpect: 100-continue\r\nContent-Length: 300000000\r\n\r\n",
         403, "Forbidden: cross-origin request blocked"},
        {"post without origin or referer",
         "POST /api/journal HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 300000000\r\n\r\n", 403,
         "Forbidden: missing Origin/Referer"},
        {"post with an untrusted host",
         "POST /api/journal HTTP/1.1\r\nHost: evil.example\r\nOrigin: " + own + "\r\nContent-Length: 300000000\r\n\r\n",
         403, "Forbidden: untrusted Host header"},
        {"cross-site chunked post",
         "POST /api/journal HTTP/1.1\r\nHost: " + host() +
             "\r\nOrigin: http://evil.example\r\nTransfer-Encoding: chunked\r\n\r\n",
         403, "Forbidden: cross-origin request blocked"},
        {"same-origin post over the limit",
         "POST /api/journal HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: " + own +
             "\r\nContent-Length: " + std::to_string(app::MAX_BODY_BYTES + 1) + "\r\n\r\n",
         413, "Request body too large"},
        {"same-origin post with a length beyond any number",
         "POST /api/journal HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: " + own +
             "\r\nContent-Length: 99999999999999999999999\r\n\r\n",
         413, "Request body too large"},
        {"put with a body", "PUT /api/journal HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 300000000\r\n\r\n",
         501, "Method not supported"},
    };
    for (const auto& c : cases) {
        RawConnection conn(port());
        ASSERT_TRUE(conn.connected()) << c.what;
        // Only 1000 filler bytes follow the head, so an answer arriving at all means the server
        // decided before reading the declared body.
        ASSERT_TRUE(conn.send_all(c.head + std::string(1000, 'x'))) << c.what;
        auto answer = conn.read_answer();
        ASSERT_TRUE(answer) << c.what << ": no answer before the body was sent";
        EXPECT_EQ(answer->status, c.status) << c.what;
        EXPECT_EQ(Record::parse(answer->body)["error"], c.error) << c.what;
        EXPECT_THAT(answer->head, HasSubstr("Content-Type: application/json")) << c.what;
        EXPECT_THAT(answer->head, HasSubstr("Content-Length: " + std::to_string(answer->body.size()))) << c.what;
        // The rest of the body is never read as a request of its own.
        EXPECT_THAT(answer->head, HasSubstr("Connection: close")) << c.what;
        // Waits up to five seconds for the server to drop the connection after its answer.
        EXPECT_TRUE(conn.closed_by_server(5s)) << c.what;
    }
}

// A chunked body has no length to refuse from the head, so the limit must be applied while the
// chunks are read.
TEST_F(Hardening, ChunkedBodyIsCutAtTheLimit) {
    RawConnection conn(port());
    ASSERT_TRUE(conn.connected());
    ASSERT_TRUE(conn.send_all("POST /api/journal HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: " + origin() +
                              "\r\nTransfer-Encoding: chunked\r\n\r\n"));
    // Chunks of 1 MB until the server answers or stops taking them; twice the
    // limit would be sent in all.
    std::thread sender([&conn] {
        const std::string chunk = "100000\r\n" + std::string(0x100000, ' ') + "\r\n";
        // Sending runs on its own thread so the main thread can read the 413 while chunks are
        // still going out. A failed send ends the loop once the connection is gone.
        for (size_t sent = 0; sent < 2 * app::MAX_BODY_BYTES; sent += 0x100000)
            if (!conn.send_all(chunk)) return;
        conn.send_all("0\r\n\r\n");
    });
    auto answer = conn.read_answer(30s);
    // The sender thread is joined only after the read has returned an answer or timed out.
    sender.join();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 413);
    EXPECT_EQ(Record::parse(answer->body)["error"], "Request body too large");
}

TEST_F(Hardening, BodiesUpToTheLimitReachTheirRoute) {
    // A receipt of 20 MB travels as about 27 MB of Base64: the route must see
    // such a body, sent with a length and chunked.
    const std::string large = "{" + std::string(28 * 1024 * 1024, ' ') + "}";
    auto whole = post("/api/journal", large);
    EXPECT_EQ(whole.status, 400);
    EXPECT_NE(whole.json()["error"], "Request body too large");
    EXPECT_EQ(whole.json()["error"], post("/api/journal", "{}").json()["error"]) << "the route judged the body";

    RawConnection conn(port());
    ASSERT_TRUE(conn.connected());
    // The chunked variant sends "{" and "}" as two one-byte chunks, followed by the zero-length
    // chunk that ends the body.
    ASSERT_TRUE(conn.send_all("POST /api/journal HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: " + origin() +
                              "\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n{\r\n1\r\n}\r\n0\r\n\r\n"));
    auto chunked = conn.read_answer();
    ASSERT_TRUE(chunked);
    EXPECT_EQ(chunked->status, 400);
    EXPECT_EQ(Record::parse(chunked->body)["error"], post("/api/journal", "{}").json()["error"]);
}

TEST_F(Hardening, KeptAliveConnectionServesRequestsInTurn) {
    // A POST without Content-Length has an empty body: the request after it
    // on the same connection is answered, not read as that body.
    RawConnection conn(port());
    ASSERT_TRUE(conn.connected());
    // Both requests go out in one write. The first has no Content-Length, so its body is empty and
    // the GET right after it must be read as the next request.
    ASSERT_TRUE(conn.send_all("POST /api/journal HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: " + origin() +
                              "\r\n\r\nGET /api/health HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"));
    auto first = conn.read_answer();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 400);
    EXPECT_THAT(Record::parse(first->body)["error"].get<std::string>(), HasSubstr("JSON"));
    auto second = conn.read_answer();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 200);
    // The health answer is compared byte for byte, including field order and the version string.
    EXPECT_EQ(second->body, R"({"ok":true,"app":"Pellix","version":"0.1.1"})");

    // The same through the library's own client, which keeps its connection.
    httplib::Client client("127.0.0.1", port());
    // Keep-alive reuses one connection for all three posts, and each must get its own 400.
    client.set_keep_alive(true);
    for (int i = 0; i < 3; ++i) {
        auto res = client.Post("/api/journal", {{"Host", host()}, {"Origin", origin()}}, "{}", "application/json");
        ASSERT_TRUE(res) << i;
        EXPECT_EQ(res->status, 400) << i;
    }
}

TEST_F(Hardening, IdleAndSlowConnectionsDoNotStallTheService) {
    // Connections stay in held until the test ends so none closes early. Later in the test, 64
    // send nothing, 8 stop partway through a head, and 8 send one byte of a 100000-byte body.
    std::vector<std::unique_ptr<RawConnection>> held;
    auto open = [&](const std::string& bytes) {
        held.push_back(std::make_unique<RawConnection>(port()));
        ASSERT_TRUE(held.back()->connected());
        ASSERT_TRUE(held.back()->send_all(bytes));
    };
    for (int i = 0; i < 64; ++i) open("");
    for (int i = 0; i < 8; ++i) open("GET /api/health HTTP/1.1\r\nHost: " + host() + "\r\n");
    for (int i = 0; i < 8; ++i)
        open("POST /api/journal HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: " + origin() +
             "\r\nContent-Length: 100000\r\n\r\n{");

    // Each health check uses a fresh client, so a new connection must be accepted and answered
    // within one second while the 80 held connections are still open.
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        httplib::Client client("127.0.0.1", port());
        client.set_connection_timeout(5s);
        client.set_read_timeout(5s);
        auto res = client.Get("/api/health", {{"Host", host()}});
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(res) << i;
        EXPECT_EQ(res->status, 200);
        EXPECT_LT(took, 1s) << "health waited behind idle connections";
    }
}

TEST_F(Hardening, StoppingDoesNotWaitForOpenConnections) {
    // A kept-alive connection after an answer, an idle one and a request
    // whose body never comes.
    RawConnection kept(port());
    ASSERT_TRUE(kept.send_all("GET /api/health HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"));
    ASSERT_TRUE(kept.read_answer());
    RawConnection idle(port());
    RawConnection slow(port());
    ASSERT_TRUE(slow.send_all("POST /api/journal HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: " + origin() +
                              "\r\nContent-Length: 100\r\n\r\n{"));
    // A short pause gives the server time to take in the three connections before the restart.
    std::this_thread::sleep_for(50ms);

    const auto start = std::chrono::steady_clock::now();
    // The restart must finish within one second even though the slow request's body never arrives;
    // the kept and idle connections must then see the server close them.
    restart(default_options());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_TRUE(kept.closed_by_server(1s));
    EXPECT_TRUE(idle.closed_by_server(1s));
    EXPECT_EQ(get("/api/health").status, 200) << "the restarted service answers";
}

// parse_header_fields takes a raw head and returns name and value pairs in order. The cases fix
// how blanks around values are trimmed, how empty values and repeated names are kept, how
// malformed lines are skipped, and that parsing stops at the first blank line.
TEST_F(Hardening, HeaderFieldsAreReadAsSent) {
    struct Case {
        const char* what;
        std::string head;
        std::vector<std::pair<std::string, std::string>> fields;
    };
    const Case cases[] = {
        {"plain",
         "GET / HTTP/1.1\r\nHost: a:1\r\nOrigin: http://a:1\r\n\r\n",
         {{"Host", "a:1"}, {"Origin", "http://a:1"}}},
        {"empty and blank values are kept",
         "POST / HTTP/1.1\r\nOrigin:\r\nReferer:   \r\n\r\n",
         {{"Origin", ""}, {"Referer", ""}}},
        {"blanks around a value dropped, none inside", "GET / HTTP/1.1\r\nX: \t a b \t\r\n\r\n", {{"X", "a b"}}},
        {"percent escapes stay", "GET / HTTP/1.1\r\nReferer: http://a/%41\r\n\r\n", {{"Referer", "http://a/%41"}}},
        {"repeated names in order",
         "GET / HTTP/1.1\r\nOrigin: \r\nOrigin: x\r\n\r\n",
         {{"Origin", ""}, {"Origin", "x"}}},
        {"line without a colon or CR skipped", "GET / HTTP/1.1\r\nnonsense\r\nA: 1\nB: 2\r\n\r\n", {{"B", "2"}}},
        {"the head ends at the blank line", "GET / HTTP/1.1\r\nA: 1\r\n\r\nB: 2\r\n\r\n", {{"A", "1"}}},
        {"request line only", "GET / HTTP/1.1\r\n\r\n", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(http::parse_header_fields(c.head), c.fields) << c.what;
}

TEST_F(Hardening, ErrorLogEntriesAreCapped) {
    struct Case {
        const char* what;
        std::string target, diagnostic;
        bool cut;
    };
    // Each entry is held to 5400 bytes. The "more bytes not logged]" marker must appear whenever
    // the diagnostic or the target was cut, and one case places multi-byte é and € characters
    // around the long run.
    const Case cases[] = {
        {"short", "/api/x?a=1", "std::runtime_error: boom", false},
        {"long diagnostic", "/api/x", std::string(1000000, 'd'), true},
        {"long target", "/api/x?q=" + std::string(8000, 't'), "boom", true},
        {"long diagnostic of multi-byte characters", "/api/x", "é" + std::string(9000, 'd') + "€€€€", true},
    };
    for (const auto& c : cases) {
        std::string entry = app::error_log_entry("POST", c.target, c.diagnostic);
        // Each entry starts with a newline and "=== " and ends with a newline, so entries appended
        // to one log stay apart.
        EXPECT_EQ(entry.rfind("\n=== ", 0), 0u) << c.what;
        EXPECT_EQ(entry.back(), '\n') << c.what;
        EXPECT_LE(entry.size(), 5400u) << c.what;
        if (c.cut) {
            EXPECT_THAT(entry, HasSubstr("more bytes not logged]")) << c.what;
        } else {
            // An entry that was not cut holds the method and target on its header line, with the
            // diagnostic verbatim after it.
            EXPECT_THAT(entry, HasSubstr("  POST " + c.target + " ===\n" + c.diagnostic + "\n")) << c.what;
        }
    }

    // Through the service: a failing request with a long target adds one
    // short entry.
    fs::remove(dir() / "pellix.db-wal");
    fs::remove(dir() / "pellix.db-shm");
    std::ofstream(dir() / "pellix.db", std::ios::binary) << std::string(4096, 'x');
    auto a = get("/api/accounts?q=" + std::string(7000, 'q'));
    ASSERT_EQ(a.status, 500);
    // A non-empty log no larger than one capped entry shows the failure was logged and shortened
    // despite the 7000-byte query.
    EXPECT_GT(fs::file_size(dir() / "pellix-errors.log"), 0u);
    EXPECT_LE(fs::file_size(dir() / "pellix-errors.log"), 5400u);
}

}  // namespace
}  // namespace pellix::testing
