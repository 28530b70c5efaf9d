#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace pellix::base {

// The one CSV writer of downloads: comma-separated, a field quoted only when
// it holds a comma, a double quote or a line break (quotes doubled), lines
// ended by CR LF, UTF-8 without a byte-order mark. Money cells are written
// with money_text.
class CsvWriter {
public:
    void row(std::initializer_list<std::string_view> fields);
    void row(std::span<const std::string> fields);
    const std::string& str() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void field(std::string_view value, bool first);
    std::string out_;
};

}  // namespace pellix::base
