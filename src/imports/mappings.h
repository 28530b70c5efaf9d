#pragma once
// Column mappings: which header of a file holds the date, the amount (one
// signed column, or money out and money in apart) and the description. The
// owner's mappings are remembered per source name, stored as the client sent
// them (the front end may keep members of its own there).

#include <optional>
#include <string>
#include <string_view>

#include "base/record.h"
#include "store/db.h"

namespace pellix::imports {

// Settings key of the saved column mappings (source name -> mapping).
inline constexpr std::string_view MAPPING_SETTINGS_KEY = "csv_column_mappings";

// Header names as written in the file; nullopt where the file has none.
struct ColumnMapping {
    std::optional<std::string> date_col = {};
    std::optional<std::string> amount_col = {};
    std::optional<std::string> debit_col = {};
    std::optional<std::string> credit_col = {};
    std::optional<std::string> description_col = {};
    bool operator==(const ColumnMapping&) const = default;
};

// {date_col, amount_col, debit_col, credit_col, description_col}, null for
// the columns the mapping does not name.
Record serialize_column_mapping(const ColumnMapping& mapping);

// The header names of a client's mapping record: a member that is absent,
// null or empty names no column (so does every member of a record that is
// not an object). Throws ValidationError "mapping.{member} must be a column
// name." when a member is another JSON value.
ColumnMapping column_mapping_of(const Record& mapping);

// The saved mappings object: empty when none is saved or the stored text is
// not a JSON object.
Record load_mappings(store::Conn& conn);
// Replaces (or adds) the mapping of `source_name`, stored as given. The
// snapshot is the owner's (the upload takes one for its whole work and
// saves its mapping under it).
void save_mapping(store::Conn& conn, std::string_view source_name, const Record& mapping,
                  store::Snapshot snapshot = store::Snapshot::Take);
// Removes the mapping of `source_name` after a snapshot; a missing entry is
// no error (and no write).
void delete_mapping(store::Conn& conn, std::string_view source_name);

}  // namespace pellix::imports
