/*
 * Converts between client mapping records and ColumnMapping, and keeps every source's mapping in
 * one JSON object stored under a single settings entry. Reading that entry yields an empty object
 * when it is absent, blank or not an object. Saving and deleting re-read the whole object inside a
 * write, change one member and write the whole object back. Deletion checks for the source first,
 * outside any write, so a missing source costs no snapshot.
 */
#include "imports/mappings.h"

#include <fmt/format.h>

#include "base/errors.h"
#include "base/text.h"

namespace pellix::imports {

using store::Conn;

namespace {

// A null Record stands for nullopt, so a serialised mapping always carries all five members.
Record name_or_null(const std::optional<std::string>& name) { return name ? Record(*name) : Record(); }

std::optional<std::string> member_name(const Record& mapping, const char* key) {
    if (!mapping.is_object()) return std::nullopt;
    auto it = mapping.find(key);
    if (it == mapping.end() || it->is_null()) return std::nullopt;
    // For example, {"date_col": 3} throws "mapping.date_col must be a column name.", while ""
    // falls through to mean no column.
    if (!it->is_string()) throw base::ValidationError(fmt::format("mapping.{} must be a column name.", key));
    const std::string& name = it->get_ref<const std::string&>();
    if (name.empty()) return std::nullopt;
    return name;
}

Record read_mappings(Conn& conn) {
    auto text = store::get_setting(conn, MAPPING_SETTINGS_KEY);
    if (!text || base::trim(*text).empty()) return Record::object();
    Record parsed = base::parse_json(*text);
    // An unreadable entry counts as no saved mappings.
    return parsed.is_object() ? parsed : Record::object();
}

void write_mappings(Conn& conn, const Record& mappings) {
    // Written compact; the replace handler substitutes invalid UTF-8 in names instead of letting
    // dump throw.
    store::set_setting(conn, MAPPING_SETTINGS_KEY, mappings.dump(-1, ' ', false, Record::error_handler_t::replace));
}

}  // namespace

Record serialize_column_mapping(const ColumnMapping& mapping) {
    Record m = Record::object();
    m["date_col"] = name_or_null(mapping.date_col);
    m["amount_col"] = name_or_null(mapping.amount_col);
    m["debit_col"] = name_or_null(mapping.debit_col);
    m["credit_col"] = name_or_null(mapping.credit_col);
    m["description_col"] = name_or_null(mapping.description_col);
    return m;
}

ColumnMapping column_mapping_of(const Record& mapping) {
    return {.date_col = member_name(mapping, "date_col"),
            .amount_col = member_name(mapping, "amount_col"),
            .debit_col = member_name(mapping, "debit_col"),
            .credit_col = member_name(mapping, "credit_col"),
            .description_col = member_name(mapping, "description_col")};
}

Record load_mappings(Conn& conn) { return read_mappings(conn); }

void save_mapping(Conn& conn, std::string_view source_name, const Record& mapping, store::Snapshot snapshot) {
    // The whole entry is read and written back in one write, so that two
    // saves for different sources both survive.
    store::Write write(conn, snapshot);
    Record all = read_mappings(conn);
    all[std::string(source_name)] = mapping;
    write_mappings(conn, all);
    write.commit();
}

void delete_mapping(Conn& conn, std::string_view source_name) {
    const std::string name(source_name);
    // Nothing to delete is no write, and needs no snapshot.
    if (!read_mappings(conn).contains(name)) return;
    store::Write write(conn, store::Snapshot::Take);
    // Re-read under the write, since the entry may have changed after the unlocked check above.
    Record all = read_mappings(conn);
    if (all.erase(name) > 0) write_mappings(conn, all);
    write.commit();
}

}  // namespace pellix::imports
