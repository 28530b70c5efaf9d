#pragma once
// Test fixture: a fresh data folder under the system temporary folder, made
// the store's data folder for the test and removed afterwards.

#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace pellix::testing
