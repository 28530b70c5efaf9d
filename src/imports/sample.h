#pragma once
// The sample bank file shipped with the front end, staged so that a new
// owner can try the import queue.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/record.h"
#include "store/db.h"

namespace pellix::imports {

inline constexpr std::string_view SAMPLE_SOURCE_NAME = "Sample Data";
inline constexpr std::string_view SAMPLE_FILE_NAME = "personal_bank_sample.csv";

struct SampleLoad {
    std::filesystem::path resource_dir = {};  // the front-end files; the sample is in sample_data/
    bool roll_dates = false;                  // date the rows so that the last one is today
};

// Stages the sample file as "Sample Data" with its fixed mapping (Date,
// Amount, Description; not saved), the dates rolled in memory only when
// asked (the resource folder is never written). Returns the import result,
// or {"ok": false, "error"} when the file is missing, unreadable or refused.
Record load_sample_data(store::Conn& conn, const SampleLoad& load);

// The sample file's bytes with row i of n dated today minus (n - 1 - i)
// days; the bytes unchanged when there is no "Date" column, no data row or
// the text cannot be read.
std::string _roll_sample_dates(const std::string& bytes);

}  // namespace pellix::imports
