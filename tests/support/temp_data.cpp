#include "support/temp_data.h"

#include <unistd.h>

#include <atomic>
#include <string>

#include "store/db.h"
#include "store/util.h"

namespace pellix::testing {

namespace fs = std::filesystem;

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
    store::set_data_dir(dir_);
}

void TempDataDir::TearDown() {
    util::set_fixed_clock(std::nullopt);
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void InitializedDb::SetUp() {
    TempDataDir::SetUp();
    store::initialize_db();
}

}  // namespace pellix::testing
