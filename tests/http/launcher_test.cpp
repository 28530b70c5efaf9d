// The real executable: console lines, data folder choice, port fallback,
// hand-over from a running copy, shutdown and interrupt, start-up failure.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "support/process.h"
#include "support/temp_data.h"

namespace pellix::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Runs the real executable inside a temporary folder, with both the data folder and HOME under it,
// so the child process only writes there.
class Launcher : public TempDataDir {
protected:
    // Environment for one child process: data folder, preferred port, no browser, and HOME. Tests
    // copy the map and edit one entry to vary a single input.
    std::map<std::string, std::string> env(int port) {
        return {{"PELLIX_DATA_DIR", (dir() / "data").string()},
                {"PELLIX_PORT", std::to_string(port)},
                {"PELLIX_NO_BROWSER", "1"},
                {"HOME", (dir() / "home").string()}};
    }
    // Each call opens a fresh client and sets the Host header to the loopback address and port.
    // The five-second read timeout keeps a hung server from stalling the test.
    static httplib::Result get(int port, const std::string& path, httplib::Headers headers = {}) {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(std::chrono::seconds(5));
        headers.emplace("Host", "127.0.0.1:" + std::to_string(port));
        return client.Get(path, headers);
    }
};

TEST_F(Launcher, ConsoleLinesThenShutdown) {
    const int port = free_port();
    Process p(PELLIX_BINARY, {"--no-browser"}, env(port));
    ASSERT_TRUE(p.read_until("PELLIX_PORT=")) << "no port line";
    // The port line is the third of six start-up lines, so three more reads complete the set that
    // lines() is compared against below.
    for (int i = 0; i < 3; ++i) p.read_line();
    const std::string data = (dir() / "data").string();
    EXPECT_THAT(p.lines(),
                ::testing::ElementsAre("  Pellix v0.1.1", "  Running at http://127.0.0.1:" + std::to_string(port),
                                       "PELLIX_PORT=" + std::to_string(port), "  First run — opening setup wizard…",
                                       "  Data folder: " + data, "  Database: " + data + "/pellix.db"));

    // Without the internal header the shutdown request is refused with 403. Only the second
    // request, which carries it, stops the process, which must then exit with status 0.
    auto refused = get(port, "/api/shutdown");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403) << "shutdown needs the cross-site check";
    auto answer = get(port, "/api/shutdown", {{"X-Pellix-Internal", "1"}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, R"({"ok":true,"message":"Shutting down…"})");
    EXPECT_EQ(p.wait(), 0);
}

TEST_F(Launcher, InterruptStopsAndSaysSo) {
    Process p(PELLIX_BINARY, {}, env(free_port()));
    ASSERT_TRUE(p.read_until("  Database: "));
    p.signal(SIGINT);
    // On SIGINT the process prints an empty line and then "  Stopped." before exiting with 0.
    EXPECT_EQ(p.read_line(), "");
    EXPECT_EQ(p.read_line(), "  Stopped.");
    EXPECT_EQ(p.wait(), 0);
}

TEST_F(Launcher, InterruptDoesNotWaitForOpenConnections) {
    const int port = free_port();
    Process p(PELLIX_BINARY, {}, env(port));
    ASSERT_TRUE(p.read_until("  Database: "));
    // A client that keeps its connection after an answer, and one that has
    // connected and sent nothing.
    httplib::Client kept("127.0.0.1", port);
    kept.set_keep_alive(true);
    auto health = kept.Get("/api/health", {{"Host", "127.0.0.1:" + std::to_string(port)}});
    ASSERT_TRUE(health);
    // A raw socket connected to loopback on the server's port that never sends a byte, alongside
    // the keep-alive client that still holds its connection.
    int idle = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(connect(idle, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    p.signal(SIGTERM);
    // The one-second limit is the check: a server that waited for either open connection to close
    // would still be running when it ran out.
    EXPECT_EQ(p.wait(std::chrono::seconds(1)), 0) << "open connections held up the exit";
    close(idle);
}

TEST_F(Launcher, TakenPortFallsBackToTheNext) {
    // Another program holds the preferred port.
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port. listen keeps it taken, and getsockname reads back
    // which one was chosen.
    addr.sin_port = 0;
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t len = sizeof addr;
    getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
    const int taken = ntohs(addr.sin_port);

    Process p(PELLIX_BINARY, {}, env(taken));
    auto line = p.read_until("PELLIX_PORT=");
    ASSERT_TRUE(line);
    // substr(12) skips the twelve characters of "PELLIX_PORT=", leaving only the number.
    const int bound = std::stoi(line->substr(12));
    // The fallback must choose a higher port no more than 20 above the taken one.
    EXPECT_GT(bound, taken);
    EXPECT_LE(bound, taken + 20);
    auto health = get(bound, "/api/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    // The holder is closed only after the health check, so the fallback port was in use by the
    // server while the preferred one was still held.
    close(holder);
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(), 0);
}

TEST_F(Launcher, SecondStartTakesOverFromTheFirst) {
    const int port = free_port();
    Process first(PELLIX_BINARY, {}, env(port));
    ASSERT_TRUE(first.read_until("PELLIX_PORT="));
    // Same environment as the first copy, so same data folder and port. The second copy announces
    // that it is stopping the first, the first exits with 0, and the second then binds the
    // original port.
    Process second(PELLIX_BINARY, {}, env(port));
    auto stopping = second.read_line();
    EXPECT_EQ(stopping,
              "  Stopping existing Pellix at http://127.0.0.1:" + std::to_string(port) + " so this build can start…");
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(second.read_until("PELLIX_PORT="), "PELLIX_PORT=" + std::to_string(port));
    second.signal(SIGINT);
    EXPECT_EQ(second.wait(), 0);
}

TEST_F(Launcher, DataFolderFallsBackWhenTheFirstCandidateIsNotWritable) {
    auto e = env(free_port());
    // Erasing and then setting the entry leaves the variable present but empty; the test expects
    // the data folder to be chosen under HOME instead.
    e.erase("PELLIX_DATA_DIR");
    e["PELLIX_DATA_DIR"] = "";
    const fs::path home = dir() / "home";
    fs::create_directories(home);
    // A regular file named .local blocks creating any folder beneath HOME/.local, so that
    // candidate cannot be written and HOME/Pellix Data is expected instead.
    std::ofstream(home / ".local") << "a file where a folder should be";

    Process p(PELLIX_BINARY, {}, e);
    auto line = p.read_until("  Data folder: ");
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "  Data folder: " + (home / "Pellix Data").string());
    EXPECT_TRUE(fs::exists(home / "Pellix Data" / "pellix.db"));
    // The probe file used to test whether the folder is writable must be gone afterwards, leaving
    // only the database.
    EXPECT_FALSE(fs::exists(home / "Pellix Data" / ".pellix-write-test"));
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(), 0);
}

TEST_F(Launcher, StartupFailureIsLogged) {
    auto e = env(free_port());
    // The data folder path is a file: the database cannot be created.
    std::ofstream(dir() / "data") << "not a folder";
    Process p(PELLIX_BINARY, {}, e);
    auto status = p.wait();
    // status is checked for a value before it is compared, so a process that never exited fails
    // here instead of at the comparison.
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    std::ifstream log(dir() / "home" / ".local" / "share" / "Pellix" / "pellix-startup-error.log");
    // Reads the whole log into one string; a missing file gives an empty string, and HasSubstr
    // then fails.
    std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_THAT(text, HasSubstr("Pellix could not start."));
}

}  // namespace
}  // namespace pellix::testing
