#include "support/temp_data.h"

#include <unistd.h>

#include <atomic>
#include <string>

#include "errors.h"
#include "settings/crypto.h"
#include "store/db.h"
#include "store/util.h"

namespace pellix::testing {

namespace fs = std::filesystem;

namespace {

void forget_secret_key() {
    unsetenv("PELLIX_SECRET_KEY");
    unsetenv("PELLIX_PASSPHRASE");
    crypto::forget_cached_key();
}

}  // namespace

void TempDataDir::SetUp() {
    static std::atomic<int> counter{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    dir_ = fs::temp_directory_path() /
           ("pellix-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    forget_secret_key();
    store::set_data_dir(dir_);
}

void TempDataDir::TearDown() {
    util::set_fixed_clock(std::nullopt);
    forget_secret_key();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void InitializedDb::SetUp() {
    TempDataDir::SetUp();
    store::initialize_db();
}

std::string validation_error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const ValidationError& e) {
        return e.what();
    }
    return "";
}

}  // namespace pellix::testing
