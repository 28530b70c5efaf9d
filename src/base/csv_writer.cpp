/*
 * Appends CSV rows to out_: each row call writes its fields through field, which puts a comma
 * before all but the first and quotes a value only when needed, then ends the row with CR LF.
 */
#include "base/csv_writer.h"

namespace pellix::base {

void CsvWriter::field(std::string_view value, bool first) {
    if (!first) out_ += ',';
    if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
        out_ += value;
        return;
    }
    out_ += '"';
    for (char c : value) {
        if (c == '"') out_ += '"';
        out_ += c;
    }
    out_ += '"';
}

void CsvWriter::row(std::initializer_list<std::string_view> fields) {
    bool first = true;
    for (auto f : fields) {
        field(f, first);
        first = false;
    }
    out_ += "\r\n";
}

void CsvWriter::row(std::span<const std::string> fields) {
    bool first = true;
    for (const auto& f : fields) {
        field(f, first);
        first = false;
    }
    out_ += "\r\n";
}

}  // namespace pellix::base
