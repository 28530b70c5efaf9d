// The real executable over a data folder the machine refuses: a full disk or
// a read-only folder answers 503 in the owner's words and is logged, a failed
// snapshot leaves nothing behind, start-up says why it cannot start, and
// every file of the books is its owner's alone.
//
// The disk and the folder are a small tmpfs mounted in a user and mount
// namespace of the service's own (`unshare -rm`), so the test needs no
// privilege; the test reaches into it through /proc/{pid}/root and nsenter.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "base/record.h"
#include "support/process.h"
#include "support/temp_data.h"

namespace pellix::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* DISK_FULL = "Pellix cannot write to its data folder: the disk is full.";
constexpr const char* READ_ONLY = "Pellix cannot write to its data folder: the folder is read-only.";

int mode_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

std::string text_of(const fs::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Whether this machine lets an unprivileged user and mount namespace mount a
// tmpfs (the reason when it does not).
std::optional<std::string> namespaces_refused(const fs::path& scratch) {
    fs::create_directories(scratch);
    std::string command = "unshare -rm sh -c 'mount -t tmpfs none " + scratch.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return "unshare -rm with a tmpfs mount is refused here";
    if (std::system("nsenter --version >/dev/null 2>&1") != 0) return "nsenter is missing";
    return std::nullopt;
}

struct Reply {
    int status = 0;
    std::string body;
};

std::string error_of(const Reply& r) {
    try {
        return Record::parse(r.body).value("error", "");
    } catch (const std::exception&) {
        return "not JSON: " + r.body;
    }
}

class Storage : public TempDataDir {
public:
    fs::path data() const { return dir() / "data"; }
    fs::path home() const { return dir() / "home"; }

    std::map<std::string, std::string> env() const {
        return {{"PELLIX_DATA_DIR", data().string()},
                {"PELLIX_PORT", "0"},
                {"PELLIX_NO_BROWSER", "1"},
                {"HOME", home().string()}};
    }

    // Starts the service; `prepare` runs in a shell inside the service's
    // namespaces first (after the tmpfs of `tmpfs_size` is mounted on the data
    // folder when one is given). False when it did not come up.
    bool start(const std::string& tmpfs_size = "", const std::string& prepare = "true") {
        auto e = env();
        if (tmpfs_size.empty()) {
            process_ = std::make_unique<Process>(PELLIX_BINARY, std::vector<std::string>{"--no-browser"}, e);
        } else {
            fs::create_directories(data());
            e["PELLIX"] = PELLIX_BINARY;
            e["D"] = data().string();
            e["SCRIPT"] = "mount -t tmpfs -o size=" + tmpfs_size + " none \"$D\" && " + prepare +
                          " && echo \"PELLIX_PID=$$\" && exec \"$PELLIX\" --no-browser";
            // One process all the way: sh, unshare and the inner sh each exec
            // the next, so the service keeps the pid it printed.
            process_ = std::make_unique<Process>(
                "/bin/sh", std::vector<std::string>{"-c", "exec unshare -rm sh -c \"$SCRIPT\""}, e);
            auto pid = process_->read_until("PELLIX_PID=");
            if (!pid) return false;
            pid_ = pid->substr(11);
        }
        auto port = process_->read_until("PELLIX_PORT=");
        if (!port) return false;
        port_ = std::stoi(port->substr(12));
        return true;
    }

    // A path of the data folder as the service sees it.
    fs::path inside(const fs::path& relative = {}) const {
        fs::path root = pid_.empty() ? data() : fs::path("/proc/" + pid_ + "/root") / data().relative_path();
        return relative.empty() ? root : root / relative;
    }

    // Runs `command` in the service's namespaces, as its root; "$D" in it
    // is the data folder.
    void in_namespaces(const std::string& command) const {
        std::string line =
            "D=" + quoted(data()) + " nsenter -t " + pid_ + " -U -m --preserve-credentials sh -c '" + command + "'";
        ASSERT_EQ(std::system(line.c_str()), 0) << line;
    }

    // Fills the disk of the data folder, then frees `room` bytes again.
    void fill_disk(std::uintmax_t room = 0) const {
        const fs::path filler = inside("filler");
        {
            std::ofstream out(filler, std::ios::binary);
            const std::string block(1 << 16, 'x');
            while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
            }
        }
        if (room > 0) fs::resize_file(filler, fs::file_size(filler) - room);
    }

    Reply send(const std::string& method, const std::string& path, const std::string& body = "") const {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(std::chrono::seconds(30));
        httplib::Headers headers = {{"Host", "127.0.0.1:" + std::to_string(port_)}, {"X-Pellix-Internal", "1"}};
        auto res = method == "GET" ? client.Get(path, headers) : client.Post(path, headers, body, "application/json");
        if (!res) return {0, "no answer"};
        return {res->status, res->body};
    }

    void complete_setup() const {
        Record setup = {{"user_profile", "business"}, {"business_name", "Fern & Moss"}, {"business_type", "maker"},
                        {"creative_type", "maker"},   {"business_state", "OR"},         {"sales_tax_rate", "6.25%"},
                        {"bank_name", "Chase"}};
        Reply r = send("POST", "/api/setup", setup.dump());
        ASSERT_EQ(r.status, 200) << r.body;
    }

    std::int64_t account(const std::string& name) const {
        Reply r = send("GET", "/api/accounts");
        for (const auto& a : Record::parse(r.body))
            if (a["name"] == name) return a["id"].get<std::int64_t>();
        ADD_FAILURE() << "no account " << name << ": " << r.body;
        return 0;
    }

    std::string journal_entry() const {
        const auto checking = account("Assets:Bank:Checking");
        const auto sales = account("Income:Product Sales");
        return Record{{"date", "2026-03-04"},
                      {"description", "Market day"},
                      {"postings", Record::array({Record{{"account_id", checking}, {"amount_cents", 4200}},
                                                  Record{{"account_id", sales}, {"amount_cents", -4200}}})}}
            .dump();
    }

    std::int64_t ledger_total() const {
        Reply r = send("GET", "/api/ledger");
        return r.status == 200 ? Record::parse(r.body)["total"].get<std::int64_t>() : -1;
    }

protected:
    void SetUp() override {
        TempDataDir::SetUp();
        if (auto reason = namespaces_refused(dir() / "probe")) GTEST_SKIP() << *reason;
    }

    std::unique_ptr<Process> process_;
    std::string pid_;
    int port_ = 0;
};

// Every page and call but the health check answers the cause, not the setup
// wizard; once the owner frees the disk or the folder, the books are back.
TEST_F(Storage, RefusedDataFolderAnswers503InTheOwnersWords) {
    struct Case {
        const char* what;
        std::function<void(Storage&)> refuse;
        std::function<void(Storage&)> allow;
        const char* error;
    };
    const Case cases[] = {
        {"full disk", [](Storage& s) { s.fill_disk(); }, [](Storage& s) { fs::remove(s.inside("filler")); }, DISK_FULL},
        {"read-only folder", [](Storage& s) { s.in_namespaces("mount -o remount,ro \"$D\""); },
         [](Storage& s) { s.in_namespaces("mount -o remount,rw \"$D\""); }, READ_ONLY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(start("8m"));
        complete_setup();
        const std::string entry = journal_entry();
        const std::int64_t entries = ledger_total();
        c.refuse(*this);

        for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
                 {"GET", "/"}, {"GET", "/api/accounts"}, {"POST", "/api/journal"}}) {
            Reply r = send(method, path, method == "POST" ? entry : "");
            EXPECT_EQ(r.status, 503) << method << " " << path << ": " << r.body;
            EXPECT_EQ(error_of(r), c.error) << method << " " << path;
        }
        EXPECT_EQ(send("GET", "/api/health").status, 200);

        c.allow(*this);
        EXPECT_EQ(send("GET", "/").status, 200);
        EXPECT_EQ(ledger_total(), entries) << "the refused entry was not written";
        process_.reset();
    }
}

// A write whose snapshot fails answers 503, writes nothing and leaves no
// partial snapshot behind; the log keeps the system's own words.
TEST_F(Storage, FailedSnapshotStopsTheWriteAndLeavesNothing) {
    // Room for the database's own log, not for a copy of the database.
    static constexpr std::uintmax_t ROOM = 128 * 1024;
    struct Case {
        const char* what;
        std::function<void(Storage&)> refuse;
        const char* error;
    };
    const Case cases[] = {
        {"full disk", [](Storage& s) { s.fill_disk(ROOM); },
         "Pellix could not save a snapshot before this change: the disk is full."},
        {"read-only backups folder",
         [](Storage& s) {
             s.in_namespaces("mount --bind \"$D/backups\" \"$D/backups\" && mount -o remount,ro,bind \"$D/backups\"");
         },
         "Pellix could not save a snapshot before this change: the folder is read-only."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(start("8m"));
        complete_setup();
        ASSERT_GT(fs::file_size(inside("pellix.db")), 2 * ROOM) << "a snapshot must not fit in the room left";
        const std::string entry = journal_entry();
        const std::int64_t entries = ledger_total();
        c.refuse(*this);

        Reply r = send("POST", "/api/journal", entry);
        EXPECT_EQ(r.status, 503) << r.body;
        EXPECT_EQ(error_of(r), c.error);
        EXPECT_THAT(r.body, Not(HasSubstr("/"))) << "no path reaches the owner";
        std::vector<std::string> left;
        for (const auto& f : fs::directory_iterator(inside("backups"))) left.push_back(f.path().filename().string());
        EXPECT_THAT(left, ::testing::IsEmpty()) << "no snapshot, whole or partial";
        EXPECT_EQ(ledger_total(), entries) << "nothing of the write happened";

        const std::string log = text_of(inside("pellix-errors.log"));
        EXPECT_THAT(log, HasSubstr("  POST /api/journal ===\n"));
        EXPECT_THAT(log, HasSubstr(c.error));
        EXPECT_THAT(log, HasSubstr(data().string())) << "the log names the file for whoever reads it";
        EXPECT_EQ(mode_of(inside("pellix-errors.log")), 0600);
        process_.reset();
    }
}

// A folder that cannot take the database stops the start with the owner's
// words on the first line of the start-up log, the system's below.
TEST_F(Storage, StartOnARefusedFolderSaysWhy) {
    struct Case {
        const char* what;
        const char* size;
        const char* prepare;
        const char* error;
    };
    const Case cases[] = {
        {"read-only folder", "8m", "mount -o remount,ro \"$D\"", READ_ONLY},
        {"full disk", "64k", "true", DISK_FULL},
    };
    const fs::path log = home() / ".local" / "share" / "Pellix" / "pellix-startup-error.log";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(log);
        EXPECT_FALSE(start(c.size, c.prepare));
        auto status = process_->wait();
        ASSERT_TRUE(status);
        EXPECT_NE(*status, 0);
        EXPECT_THAT(text_of(log), ::testing::StartsWith(std::string("Pellix could not start.\n") + c.error + "\n"));
        process_.reset();
    }
}

// umask 077 from the start: the folder, the database, its snapshots and the
// key are the owner's alone.
TEST_F(Storage, NewFilesAreTheOwnersAlone) {
    ASSERT_TRUE(start());
    complete_setup();
    Reply r = send("POST", "/api/journal", journal_entry());
    ASSERT_EQ(r.status, 200) << r.body;

    std::vector<std::pair<fs::path, int>> expected = {{data(), 0700},
                                                      {data() / "pellix.db", 0600},
                                                      {data() / "backups", 0700},
                                                      {data() / "receipts", 0700},
                                                      {data() / "product_images", 0700}};
    for (const auto& f : fs::directory_iterator(data() / "backups")) expected.push_back({f.path(), 0600});
    ASSERT_EQ(expected.size(), 6u) << "one snapshot";
    for (const auto& [path, mode] : expected) EXPECT_EQ(mode_of(path), mode) << path;
}

// Files an older version left readable by all are tightened at start. The
// folder itself is tightened when Pellix chose it, and left alone when the
// owner named it (it may hold other things).
TEST_F(Storage, OlderFilesAreTightenedAtStart) {
    struct Case {
        const char* what;
        bool named;
        int folder_mode;
    };
    const Case cases[] = {{"named by PELLIX_DATA_DIR", true, 0755}, {"chosen by Pellix", false, 0700}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(data());
        fs::remove_all(home());
        const fs::path folder = c.named ? data() : home() / ".local" / "share" / "Pellix";
        auto e = env();
        if (!c.named) e["PELLIX_DATA_DIR"] = "";
        for (int run = 0; run < 2; ++run) {
            Process p(PELLIX_BINARY, {"--no-browser"}, e);
            ASSERT_TRUE(p.read_until("PELLIX_PORT="));
            p.signal(SIGINT);
            ASSERT_EQ(p.wait(), 0);
            if (run == 1) break;
            // As an older version left them.
            fs::create_directories(folder / "backups");
            std::ofstream(folder / "pellix-errors.log") << "an old entry\n";
            for (const char* name : {"", "backups", "receipts", "product_images"})
                ::chmod((folder / name).c_str(), 0755);
            for (const char* name : {"pellix.db", "pellix-errors.log"}) ::chmod((folder / name).c_str(), 0644);
        }
        EXPECT_EQ(mode_of(folder), c.folder_mode);
        for (const char* name : {"backups", "receipts", "product_images"})
            EXPECT_EQ(mode_of(folder / name), 0700) << name;
        for (const char* name : {"pellix.db", "pellix-errors.log"}) EXPECT_EQ(mode_of(folder / name), 0600) << name;
    }
}

}  // namespace
}  // namespace pellix::testing
