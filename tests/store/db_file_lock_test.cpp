// The hold on the database file: a waiting exclusive holder goes before new
// shares, and a thread that already shares the file is never held back.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "store/backups.h"
#include "store/db.h"
#include "support/temp_data.h"

namespace pellix::store {
namespace {

using namespace std::chrono_literals;

// True once a thread waits to hold the file whole (polled up to 10 s).
bool exclusive_is_waiting() {
    for (int i = 0; i < 1000; ++i) {
        if (_db_file_exclusive_waiting() > 0) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

class Events {
public:
    void add(const std::string& event) {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

// A thread that cannot finish would leave threads that can never be joined.
void finishes_or_abort(std::future<void>& done, const char* what) {
    if (done.wait_for(30s) == std::future_status::ready) return;
    ADD_FAILURE() << what;
    std::abort();
}

TEST(DbFileLock, AWaitingExclusiveHolderGoesBeforeNewShares) {
    Events events;
    std::optional<DbFileShare> in_progress(std::in_place);  // a request still open
    EXPECT_THROW({ DbFileExclusive whole; }, std::logic_error) << "this thread shares the file";

    std::thread restore([&] {
        DbFileExclusive whole;
        events.add("whole");
    });
    EXPECT_TRUE(exclusive_is_waiting());
    std::thread arriving([&] {
        DbFileShare share;
        events.add("share");
    });
    // A share let in ahead of the waiting holder is recorded well within this.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(events.all().empty());

    in_progress.reset();
    restore.join();
    arriving.join();
    EXPECT_EQ(events.all(), (std::vector<std::string>{"whole", "share"}));
}

using DbFileLockDb = pellix::testing::InitializedDb;

// A request with a connection open takes a snapshot (another share, and a
// connection inside it for the retention) and opens a second connection
// while a restore waits for it.
TEST_F(DbFileLockDb, NestedSharesOfOneThreadPassAWaitingExclusiveHolder) {
    std::promise<void> opened, restore_waits, done;
    auto opened_f = opened.get_future();
    auto done_f = done.get_future();
    std::thread request([&, waits = restore_waits.get_future()]() mutable {
        Conn conn = get_conn();
        opened.set_value();
        waits.wait();
        backup_db();
        Conn second = get_conn();
        EXPECT_EQ(second.execAndGet("SELECT COUNT(*) FROM accounts").getInt64(),
                  conn.execAndGet("SELECT COUNT(*) FROM accounts").getInt64());
        done.set_value();
    });
    opened_f.wait();
    std::thread restore([] { DbFileExclusive whole; });
    EXPECT_TRUE(exclusive_is_waiting());
    restore_waits.set_value();

    finishes_or_abort(done_f, "a nested share waited behind the exclusive holder that waits for it");
    request.join();
    restore.join();
    EXPECT_EQ(list_backup_files().size(), 1u);
}

}  // namespace
}  // namespace pellix::store
