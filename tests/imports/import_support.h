#pragma once
// Shared by the import tests: a data folder with one open connection,
// mappings as the front end sends them, queue rows as a feed stages them,
// and the answer a refusal makes.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/record.h"
#include "store/db.h"
#include "support/temp_data.h"

namespace pellix::imports::fixtures {

// A client's mapping record: every member present, null where not given.
Record mapping(const char* date, const char* amount, const char* description = nullptr, const char* debit = nullptr,
               const char* credit = nullptr);

// The body of the base::Failure that `f` throws, null when it throws none.
// Any other exception escapes and fails the test.
Record refusal_of(const std::function<void()>& f);

// An initialised data folder and a connection to it for the operations.
class ImportDb : public pellix::testing::InitializedDb {
protected:
    void SetUp() override;
    void TearDown() override;

    store::Conn& conn() { return *conn_; }
    std::int64_t scalar(const std::string& sql);
    void exec(const std::string& sql);
    void set_profile(const std::string& profile);
    // Every queue row, in id order, as records of their columns.
    std::vector<Record> queue_rows();
    // Remembers in a write of its own that the vendor of `description` from
    // `source` belongs to `account_id`.
    void remember(const std::string& source, const std::string& description, std::optional<std::int64_t> account_id);
    // A pending queue row as a feed or an upload stages it, its payload
    // {"Date", "Description"}; its id.
    std::int64_t stage(const std::string& source, const std::string& date, std::int64_t cents,
                       const std::string& description, const std::string& detail = "csv");

private:
    std::optional<store::Conn> conn_;
    int staged_ = 0;
};

}  // namespace pellix::imports::fixtures
