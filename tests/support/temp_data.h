#pragma once
// Test fixture: a fresh data folder under the system temporary folder, made
// the store's data folder for the test and removed afterwards. The secret key
// starts unset (no PELLIX_SECRET_KEY or PELLIX_PASSPHRASE, nothing cached), so
// each test makes or reads the key file of its own folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/dates.h"

namespace pellix::testing {

class TempDataDir : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The folder of this test.
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
};

// A TempDataDir with initialize_db already run.
class InitializedDb : public TempDataDir {
protected:
    void SetUp() override;
};

// An InitializedDb with the clock fixed at `Now` ("YYYY-MM-DDTHH:MM:SS")
// for the whole test.
template <const char* Now>
class ClockedDb : public InitializedDb {
protected:
    void SetUp() override {
        InitializedDb::SetUp();
        base::set_fixed_clock(Now);
    }
    void TearDown() override {
        base::set_fixed_clock(std::nullopt);
        InitializedDb::TearDown();
    }
};

// The message of the ValidationError that `f` throws, or "" when it throws
// none. Any other exception escapes and fails the test.
std::string validation_error_of(const std::function<void()>& f);

}  // namespace pellix::testing
