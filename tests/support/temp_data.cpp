/*
 * Gives each test its own data folder and a cleared secret-key state, and for InitializedDb a
 * database initialized in that folder. SetUp names the folder from the process id, a counter and
 * the test name, makes it the data folder and registers module steps. TearDown clears the fixed
 * clock and the key, then deletes the folder.
 */
#include "support/temp_data.h"

#include <unistd.h>

#include <atomic>
#include <string>

#include "app/modules.h"
#include "base/crypto.h"
#include "base/dates.h"
#include "base/errors.h"
#include "base/files.h"
#include "store/db.h"

namespace pellix::testing {

namespace fs = std::filesystem;

namespace {

void forget_secret_key() {
    unsetenv("PELLIX_SECRET_KEY");
    unsetenv("PELLIX_PASSPHRASE");
    base::forget_cached_key();
}

}  // namespace

void TempDataDir::SetUp() {
    // Shared by every test in the process; together with the pid it keeps folder names distinct
    // even when a test name repeats.
    static std::atomic<int> counter{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterized test names contain '/', which would otherwise create nested folders.
    for (char& c : name)
        if (c == '/') c = '_';
    dir_ = fs::temp_directory_path() /
           ("pellix-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    forget_secret_key();
    base::set_data_dir(dir_);
    // Every database of a test is prepared as the service prepares its own.
    app::register_module_steps();
}

void TempDataDir::TearDown() {
    base::set_fixed_clock(std::nullopt);
    forget_secret_key();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void InitializedDb::SetUp() {
    TempDataDir::SetUp();
    // Runs after the data folder is set, so the database is created inside this test's folder.
    store::initialize_db();
}

std::string validation_error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const base::ValidationError& e) {
        return e.what();
    }
    return "";
}

}  // namespace pellix::testing
