// Storage failures in the owner's words: which failures are the machine
// refusing the data folder, what the setup check makes of a file it cannot
// read, and the owner-only modes of what the store writes.

#include <SQLiteCpp/Exception.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <fstream>
#include <functional>
#include <system_error>

#include "base/errors.h"
#include "base/files.h"
#include "store/backups.h"
#include "store/db.h"
#include "support/temp_data.h"

namespace pellix::store {
namespace {

namespace fs = std::filesystem;

int mode_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

// What rethrow_storage_failure made of a failure: the Unavailable's message
// and the nested failure's, or "unchanged: {message}" when it rethrew the
// failure as it was.
struct Outcome {
    std::string message;
    std::string nested;
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) { return out << o.message << " / " << o.nested; }

Outcome outcome_of(const std::function<void()>& fail, StorageStep step) {
    try {
        try {
            fail();
        } catch (const std::exception&) {
            rethrow_storage_failure(step);
        }
    } catch (const base::Unavailable& e) {
        Outcome o{e.what(), ""};
        try {
            std::rethrow_if_nested(e);
        } catch (const std::exception& cause) {
            o.nested = cause.what();
        }
        return o;
    } catch (const std::exception& e) {
        return {std::string("unchanged: ") + e.what(), ""};
    }
    return {"nothing thrown", ""};
}

using StorageFailure = pellix::testing::TempDataDir;

TEST_F(StorageFailure, TheCauseDecidesTheOwnersWords) {
    const std::string write = "Pellix cannot write to its data folder: ";
    const std::string snapshot = "Pellix could not save a snapshot before this change: ";
    auto sql = [](int code) { return [code] { throw SQLite::Exception("the machine says no", code); }; };
    auto sys = [](int err) {
        return [err] { throw std::system_error(err, std::generic_category(), "the machine says no"); };
    };
    struct Case {
        const char* what;
        std::function<void()> fail;
        StorageStep step;
        std::string expected;  // the message; empty when rethrown unchanged
    };
    const Case cases[] = {
        {"SQLite full", sql(SQLITE_FULL), StorageStep::Write, write + "the disk is full."},
        {"SQLite read-only", sql(SQLITE_READONLY), StorageStep::Write, write + "the folder is read-only."},
        {"SQLite I/O error", sql(SQLITE_IOERR), StorageStep::Write, write + "the disk reported an error."},
        {"no space", sys(ENOSPC), StorageStep::Snapshot, snapshot + "the disk is full."},
        {"quota", sys(EDQUOT), StorageStep::Snapshot, snapshot + "the disk is full."},
        {"read-only file system", sys(EROFS), StorageStep::Snapshot, snapshot + "the folder is read-only."},
        {"I/O error", sys(EIO), StorageStep::Snapshot, snapshot + "the disk reported an error."},
        // The folder takes writes here: a refusal is a fault of another kind.
        {"SQLite cannot open, folder writable", sql(SQLITE_CANTOPEN), StorageStep::Write, ""},
        {"access refused, folder writable", sys(EACCES), StorageStep::Write, ""},
        {"constraint", sql(SQLITE_CONSTRAINT), StorageStep::Write, ""},
        // A damaged file is a fault to report, not the machine's state.
        {"SQLite not a database", sql(SQLITE_NOTADB), StorageStep::Write, ""},
        {"SQLite corrupt", sql(SQLITE_CORRUPT), StorageStep::Write, ""},
        {"locked", sql(SQLITE_BUSY), StorageStep::Write, ""},
        {"missing file", sys(ENOENT), StorageStep::Snapshot, ""},
        {"not a system error", [] { throw std::runtime_error("the machine says no"); }, StorageStep::Write, ""},
        {"already the owner's words", [] { throw base::ValidationError("the machine says no"); }, StorageStep::Write,
         ""},
    };
    for (const Case& c : cases) {
        Outcome o = outcome_of(c.fail, c.step);
        if (c.expected.empty()) {
            EXPECT_EQ(o.message.rfind("unchanged: ", 0), 0u) << c.what << ": " << o;
            continue;
        }
        EXPECT_EQ(o.message, c.expected) << c.what;
        EXPECT_EQ(o.nested.rfind("the machine says no", 0), 0u) << c.what << ": the failure itself is kept for the log";
    }
}

// Only a missing database, or one without its settings yet, is not set up:
// a file that cannot be read is a failure to report, not a first run.
TEST_F(StorageFailure, SetupCheckTellsMissingFromUnreadable) {
    struct Case {
        const char* what;
        std::optional<std::string> contents;  // of pellix.db; nullopt: no file
        std::string expected;                 // "false", or "fails"
    };
    const Case cases[] = {
        {"no database", std::nullopt, "false"},
        {"an empty file", "", "false"},
        {"text", "this is not a database file, just some text of ours", "fails"},
    };
    for (const Case& c : cases) {
        for (const char* side : {"", "-wal", "-shm"}) fs::remove(db_path().string() + side);
        if (c.contents) std::ofstream(db_path()) << *c.contents;
        std::string got;
        try {
            got = is_setup_complete() ? "true" : "false";
        } catch (const SQLite::Exception&) {
            got = "fails";
        }
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST_F(StorageFailure, MakePrivateLeavesTheOwnerAlone) {
    const fs::path folder = dir() / "folder";
    const fs::path file = dir() / "file";
    fs::create_directories(folder);
    std::ofstream(file) << "x";
    ::chmod(folder.c_str(), 0755);
    ::chmod(file.c_str(), 0644);
    base::make_private(folder);
    base::make_private(file);
    EXPECT_EQ(mode_of(folder), 0700);
    EXPECT_EQ(mode_of(file), 0600);
    EXPECT_NO_THROW(base::make_private(dir() / "missing"));
}

// Whatever mode the database has, and whatever this process's umask, the
// snapshot is the owner's alone.
TEST_F(StorageFailure, SnapshotsAreTheOwnersAlone) {
    initialize_db();
    ::chmod(db_path().c_str(), 0644);
    backup_db();
    int snapshots = 0;
    for (const auto& f : fs::directory_iterator(backups_dir())) {
        ++snapshots;
        EXPECT_EQ(mode_of(f.path()), 0600) << f.path();
    }
    EXPECT_EQ(snapshots, 1);
}

}  // namespace
}  // namespace pellix::store
