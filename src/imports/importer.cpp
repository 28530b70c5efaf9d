/*
 * Takes CSV files from banks and selling platforms into the imported_raw_data queue and reads that
 * queue back. Uploaded bytes are decoded and the header row is read; columns are then guessed from
 * header patterns or a platform preset. parse_csv_preview shows this guess with five rows, while
 * import_csv applies a mapping and inserts each readable row as pending inside one write
 * transaction, keyed by a hash of its values so a repeated file adds nothing. Saved mappings live
 * as one JSON object in a settings entry. Listings page the queue through walk_imports, and
 * _serialize_import_row adds a description and a category suggestion to each row.
 */
#include "imports/importer.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "base/crypto.h"
#include "base/csv_reader.h"
#include "base/csv_writer.h"
#include "base/dates.h"
#include "base/errors.h"
#include "base/money.h"
#include "base/text.h"
#include "imports/categorise.h"
#include "store/backups.h"
#include "store/profile.h"
#include "store/row.h"

namespace pellix::imports {

namespace fs = std::filesystem;
using store::Conn;

namespace {

// ---- header patterns -------------------------------------------------------

constexpr std::array DATE_PATTERNS = {R"(\bdate\b)",        R"(\btransaction.?date\b)", R"(\bposted.?date\b)",
                                      R"(\bvalue.?date\b)", R"(\bsettlement.?date\b)",  R"(\bprocess.?date\b)",
                                      R"(\btxn.?date\b)",   R"(\bactivity.?date\b)"};
// Like every pattern here, it is searched in the trimmed, lower-cased header; ".?" lets one
// joining character stand between words, so "net amount" and "netamount" both match, and \b keeps
// "amounts" out.
constexpr std::array AMOUNT_PATTERNS = {R"(\bamount\b)",      R"(\btransaction.?amount\b)", R"(\bdebit.?credit\b)",
                                        R"(\bnet.?amount\b)", R"(\bpayment.?amount\b)",     R"(\btotal\b)"};
// The debit and credit lists work as a pair: when both find a header, detect_columns drops the
// amount column in favour of them.
constexpr std::array DEBIT_PATTERNS = {R"(\bdebit\b)", R"(\bwithdrawal\b)", R"(\bamount.?debit\b)"};
constexpr std::array CREDIT_PATTERNS = {R"(\bcredit\b)", R"(\bdeposit\b)", R"(\bamount.?credit\b)"};
// Within one field the first header in file order that matches any pattern wins, not the earliest
// pattern in the list.
constexpr std::array DESC_PATTERNS = {
    R"(\bdescription\b)", R"(\bmemo\b)",     R"(\bnarrative\b)", R"(\bdetails\b)",   R"(\btransaction.?description\b)",
    R"(\bpayee\b)",       R"(\bmerchant\b)", R"(\bname\b)",      R"(\breference\b)", R"(\bnotes\b)"};

// One alternation per field, compiled once.
template <size_t N>
std::regex alternation(const std::array<const char*, N>& patterns) {
    // Builds "(p1)|(p2)|...", so one regex_search finds a header that matches any one of the
    // field's patterns.
    std::string joined;
    for (const char* p : patterns) {
        if (!joined.empty()) joined += '|';
        joined += '(';
        joined += p;
        joined += ')';
    }
    return std::regex(joined, std::regex::ECMAScript | std::regex::optimize);
}

// A platform export known by its header row, and the columns to read from it.
struct Preset {
    std::string_view name;
    std::string_view label;
    // Folded header names that must all be present; other columns in the file do not matter.
    std::vector<std::string_view> signature;
    // Column names as the platform writes them; detect_platform_preset maps each to the file's own
    // spelling.
    std::string_view date_col;
    std::string_view amount_col;
    std::string_view description_col;
};

// Built once. The first preset whose signature fits is used, so order matters for a file that
// would satisfy two; name is shared by the exports of one platform and label tells them apart.
const std::vector<Preset>& platform_csv_presets() {
    static const std::vector<Preset> presets = {
        {"etsy",
         "Etsy Payment Account CSV",
         {"date", "type", "title", "amount", "fees & taxes", "net"},
         "Date",
         "Net",
         "Title"},
        {"etsy",
         "Etsy Direct Checkout Payments CSV",
         {"payment id", "buyer username", "gross amount", "fees", "net amount", "listed date"},
         "Listed Date",
         "Net Amount",
         "Buyer Username"},
        {"shopify",
         "Shopify Payout Transactions CSV",
         {"transaction date", "type", "order", "amount", "fee", "net"},
         "Transaction Date",
         "Net",
         "Order"},
        {"shopify",
         "Shopify Payouts CSV",
         {"payout date", "status", "charges", "refunds", "fees", "total"},
         "Payout Date",
         "Total",
         "Status"},
    };
    return presets;
}

// Trimmed and lower-cased: the form in which headers are matched against patterns and preset
// signatures.
std::string folded(std::string_view header) { return base::lower(base::trim(header)); }

// The five members read_mapping looks for; null marks a field without a column.
Record mapping_record(Record date, Record amount, Record debit, Record credit, Record description) {
    Record m = Record::object();
    m["date_col"] = std::move(date);
    m["amount_col"] = std::move(amount);
    m["debit_col"] = std::move(debit);
    m["credit_col"] = std::move(credit);
    m["description_col"] = std::move(description);
    return m;
}

// ---- mapping in use --------------------------------------------------------

struct ColumnMapping {
    // Header names taken from the mapping; an absent member is a field the import does not read.
    std::optional<std::string> date, amount, debit, credit, description;
};

// A mapping member: a header name, or nothing for null or empty text.
std::optional<std::string> mapping_member(const Record& mapping, const char* key) {
    // A missing, null or empty member all mean no column.
    if (!mapping.is_object() || !mapping.contains(key)) return std::nullopt;
    const Record& v = mapping[key];
    if (v.is_null()) return std::nullopt;
    // Any other type is refused with a ValidationError, which import_csv returns as a failure
    // result.
    if (!v.is_string()) throw base::ValidationError(fmt::format("mapping.{} must be a column name.", key));
    std::string name = v.get<std::string>();
    if (name.empty()) return std::nullopt;
    return name;
}

ColumnMapping read_mapping(const Record& mapping) {
    return {mapping_member(mapping, "date_col"), mapping_member(mapping, "amount_col"),
            mapping_member(mapping, "debit_col"), mapping_member(mapping, "credit_col"),
            mapping_member(mapping, "description_col")};
}

// The cell index of a header name. A name written twice reads the later
// column, as a row read into an object keyed by header does.
std::optional<size_t> column_index(const std::vector<std::string>& headers, const std::optional<std::string>& name) {
    // Searched from the end: with headers Date, Amount, Date the name "Date" gives index 2.
    if (!name) return std::nullopt;
    for (size_t i = headers.size(); i-- > 0;)
        if (headers[i] == *name) return i;
    return std::nullopt;
}

const std::string& cell(const std::vector<std::string>& cells, std::optional<size_t> index) {
    static const std::string empty;
    // An absent index and cells beyond a short row both read as the static empty string, so the
    // returned reference stays valid after the call.
    return index && *index < cells.size() ? cells[*index] : empty;
}

// The row as an object of header to cell text in header order; cells
// missing at the end of a short row are null.
Record row_object(const std::vector<std::string>& headers, const std::vector<std::string>& cells) {
    Record obj = Record::object();
    // A header written twice keeps one member holding the later cell, as the second assignment
    // replaces the first.
    for (size_t i = 0; i < headers.size(); ++i) {
        if (i < cells.size())
            obj[headers[i]] = cells[i];
        else
            obj[headers[i]] = nullptr;
    }
    return obj;
}

// The header of each payload member once, in first-seen order, with the
// cell it reads: a header written twice reads its later column, as a row
// read into an object keyed by header does.
std::vector<std::pair<std::string, size_t>> payload_columns(const std::vector<std::string>& headers) {
    std::vector<std::pair<std::string, size_t>> columns;
    // Example: headers Date, Memo, Date give ("Date", 2) and ("Memo", 1): first position, later
    // cell.
    for (size_t i = 0; i < headers.size(); ++i) {
        auto same = std::find_if(columns.begin(), columns.end(), [&](const auto& c) { return c.first == headers[i]; });
        if (same == columns.end())
            columns.emplace_back(headers[i], i);
        else
            same->second = i;
    }
    return columns;
}

// Writes `text` as a quoted JSON string by hand, so payload_text needs no Record per row.
void append_json_string(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += HEX[c >> 4];
                    out += HEX[c & 0x0F];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

// The stored payload of a row: the JSON text of row_object, written
// directly (a staged file has many rows).
std::string payload_text(const std::vector<std::pair<std::string, size_t>>& columns,
                         const std::vector<std::string>& cells) {
    // Same shape as row_object: a header written twice appears once with its later cell, and cells
    // beyond a short row are null; _row_description reads it back from the stored text.
    std::string out = "{";
    for (const auto& [header, index] : columns) {
        // More than the opening brace means a member is already written and needs a comma before
        // the next.
        if (out.size() > 1) out += ',';
        append_json_string(out, header);
        out += ':';
        if (index < cells.size())
            append_json_string(out, cells[index]);
        else
            out += "null";
    }
    out += '}';
    return out;
}

// ---- amounts -----------------------------------------------------------------

bool is_word_byte(unsigned char c) {
    // Letters, digits, underscore and bytes of 0x80 or above count as word bytes, so a CR or DR
    // touching a multi-byte character is not removed.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

// Removes every whole-word occurrence of `word` (ASCII, any case); true when
// there was one.
bool remove_word(std::string& text, std::string_view word) {
    bool found = false;
    std::string lowered = base::lower(text);
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        // `word` must be lower case to match the lowered copy; "12.50 DR" loses its DR, while
        // "DRAWN" keeps its letters because a word byte follows.
        if (lowered.compare(i, word.size(), word) == 0 &&
            (i == 0 || !is_word_byte(static_cast<unsigned char>(text[i - 1]))) &&
            (i + word.size() >= text.size() || !is_word_byte(static_cast<unsigned char>(text[i + word.size()])))) {
            found = true;
            i += word.size();
            continue;
        }
        out += text[i++];
    }
    text = std::move(out);
    return found;
}

// ---- dates -----------------------------------------------------------------

constexpr std::array<std::string_view, 12> MONTH_NAMES = {"january",   "february", "march",    "april",
                                                          "may",       "june",     "july",     "august",
                                                          "september", "october",  "november", "december"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Reads `pattern` against the whole of `text`. Pattern letters: Y four-digit
// year, y two-digit year, m and d one or two digits, M and D exactly two
// digits, B full month name, b three-letter month name; a blank matches one
// or more blanks; anything else matches itself.
std::optional<std::string> match_date(std::string_view pattern, std::string_view text) {
    int year = 0, month = 0, day = 0;
    size_t i = 0;
    auto digits = [&](size_t min, size_t max) -> std::optional<int> {
        size_t start = i;
        while (i < text.size() && i - start < max && is_digit(text[i])) ++i;
        if (i - start < min) return std::nullopt;
        int value = 0;
        for (size_t k = start; k < i; ++k) value = value * 10 + (text[k] - '0');
        return value;
    };
    for (char p : pattern) {
        switch (p) {
            case 'Y': {
                auto v = digits(4, 4);
                if (!v) return std::nullopt;
                year = *v;
                break;
            }
            case 'y': {
                auto v = digits(2, 2);
                if (!v) return std::nullopt;
                // "y" pivots at 68: "24" is 2024 and "69" is 1969.
                year = *v <= 68 ? 2000 + *v : 1900 + *v;
                break;
            }
            case 'm':
            case 'M': {
                auto v = digits(p == 'm' ? 1 : 2, 2);
                if (!v) return std::nullopt;
                month = *v;
                break;
            }
            case 'd':
            case 'D': {
                auto v = digits(p == 'd' ? 1 : 2, 2);
                if (!v) return std::nullopt;
                day = *v;
                break;
            }
            case 'B':
            case 'b': {
                size_t start = i;
                // The whole letter run is compared, so "Sept" fits neither "september" nor "sep".
                while (i < text.size() && ((text[i] >= 'a' && text[i] <= 'z') || (text[i] >= 'A' && text[i] <= 'Z')))
                    ++i;
                std::string word = base::lower(text.substr(start, i - start));
                month = 0;
                for (size_t k = 0; k < MONTH_NAMES.size(); ++k) {
                    std::string_view name = p == 'B' ? MONTH_NAMES[k] : MONTH_NAMES[k].substr(0, 3);
                    if (word == name) month = static_cast<int>(k) + 1;
                }
                if (month == 0) return std::nullopt;
                break;
            }
            case ' ': {
                size_t start = i;
                while (i < text.size() && is_blank(text[i])) ++i;
                if (i == start) return std::nullopt;
                break;
            }
            default:
                if (i >= text.size() || text[i] != p) return std::nullopt;
                ++i;
        }
    }
    // The whole text must be used and a year read; month and day ranges are left to
    // base::is_iso_date on the formatted text.
    if (i != text.size() || year < 1) return std::nullopt;
    std::string iso = fmt::format("{:04}-{:02}-{:02}", year, month, day);
    if (!base::is_iso_date(iso)) return std::nullopt;
    return iso;
}

// Tried in order: "03/07/2024" reads month first as 2024-03-07, and d/m/Y is reached only when
// m/d/Y gives no real date, as for "25/12/2024".
constexpr std::array<std::string_view, 11> DATE_FORMATS = {
    "Y-m-d", "m/d/Y", "m/d/y", "d/m/Y", "m-d-Y", "m-d-y", "B d, Y", "b d, Y", "d b Y", "d-b-Y", "YMD",
};

// ---- descriptions ------------------------------------------------------------

constexpr std::array<std::string_view, 21> DESCRIPTION_KEYS = {"description",
                                                               "Description",
                                                               "memo",
                                                               "Memo",
                                                               "narrative",
                                                               "Narrative",
                                                               "payee",
                                                               "Payee",
                                                               "merchant",
                                                               "Merchant",
                                                               "name",
                                                               "Name",
                                                               "details",
                                                               "Details",
                                                               "notes",
                                                               "Notes",
                                                               "reference",
                                                               "Reference",
                                                               "bank description",
                                                               "Bank Description",
                                                               "bank_description"};

// Matched as substrings of the lower-cased key, so "Paid To" is skipped for its "id" and "Type
// Code" for both "type" and "code".
constexpr std::array<std::string_view, 13> NON_DESCRIPTION_KEY_FRAGMENTS = {
    "date", "time",   "amount", "debit",   "credit", "balance", "id",
    "code", "status", "type",   "account", "number", "digit"};

// Objects and arrays become compact JSON, with invalid UTF-8 replaced rather than thrown; other
// values go through base::text_of.
std::string value_text(const Record& value) {
    if (value.is_object() || value.is_array()) return value.dump(-1, ' ', false, Record::error_handler_t::replace);
    return base::text_of(value);
}

// ---- profile -----------------------------------------------------------------

struct ProfileView {
    // The profile flag and its wording, read once for each preview, import result or listing.
    bool is_personal;
    Record labels;
};

// Reads the stored profile once and builds its labels from that one flag.
ProfileView profile_view(Conn& conn) {
    bool personal = _is_personal_profile(conn);
    return {personal, _profile_labels(personal)};
}

// The three profile members added to previews, import results, listings and the streamed listing's
// tail.
void add_profile(Record& out, const ProfileView& p) {
    out["user_profile"] = p.is_personal ? "personal" : "business";
    out["is_personal"] = p.is_personal;
    out["labels"] = p.labels;
}

// The shape import_csv and load_sample_data return on failure instead of throwing.
Record failure(std::string message) { return Record{{"ok", false}, {"error", std::move(message)}}; }

// A missing, blank, unreadable or non-object entry reads as no mappings, so the next save_mapping
// starts a fresh object holding only its own mapping.
Record read_mappings(Conn& conn) {
    auto text = store::get_setting(conn, MAPPING_SETTINGS_KEY);
    if (!text || base::trim(*text).empty()) return Record::object();
    try {
        Record parsed = Record::parse(*text);
        if (parsed.is_object()) return parsed;
    } catch (const std::exception&) {
        // An unreadable entry counts as no saved mappings.
    }
    return Record::object();
}

void write_mappings(Conn& conn, const Record& mappings) {
    // The whole object is written back as one compact JSON text, with invalid UTF-8 replaced.
    store::set_setting(conn, MAPPING_SETTINGS_KEY, mappings.dump(-1, ' ', false, Record::error_handler_t::replace));
}

// The members of a listing around its rows.
struct ListingFrame {
    // total counts every row matching the filters, not only the page.
    std::int64_t total = 0;
    std::int64_t limit = 0;
    std::int64_t offset = 0;
    ProfileView profile;
};

using RowSink = std::function<void(Record&& row, const ListingFrame& frame)>;

// Walks one page of the queue, newest external date first, handing each
// serialised row to `on_row`; returns the rest of the listing.
ListingFrame walk_imports(const std::optional<std::string>& status, const std::optional<std::string>& source,
                          std::int64_t limit, std::int64_t offset, const RowSink& on_row) {
    // SQLite would read a negative LIMIT as no limit at all.
    if (limit < 0) throw base::ValidationError("limit cannot be negative.");
    if (offset < 0) throw base::ValidationError("offset cannot be negative.");
    auto conn = store::get_conn();
    // Filters enter only as named parameters, so their text never becomes SQL; "1 = 1" lets each
    // filter begin with AND.
    std::string where = " WHERE 1 = 1";
    if (status) where += " AND status = :status";
    if (source) where += " AND source = :source";
    auto bind = [&](SQLite::Statement& q) {
        if (status) q.bind(":status", *status);
        if (source) q.bind(":source", *source);
    };
    // Same WHERE and bindings as the page query, so total is the filtered count whatever limit and
    // offset are.
    SQLite::Statement count(conn, "SELECT COUNT(*) FROM imported_raw_data" + where);
    bind(count);
    count.executeStep();
    // The frame is complete before the first row, so on_row can size its output from total, limit
    // and offset.
    ListingFrame frame{count.getColumn(0).getInt64(), limit, offset, profile_view(conn)};

    SQLite::Statement q(conn, "SELECT * FROM imported_raw_data" + where +
                                  " ORDER BY external_date DESC, id DESC LIMIT :limit OFFSET :offset");
    bind(q);
    q.bind(":limit", static_cast<std::int64_t>(limit));
    q.bind(":offset", static_cast<std::int64_t>(offset));
    // One Suggester serves the whole page, built on the same connection.
    const imports::Suggester suggester(conn);
    while (q.executeStep()) on_row(_serialize_import_row(store::row_record(q), suggester), frame);
    return frame;
}

Record list_imports(const std::optional<std::string>& status, const std::optional<std::string>& source,
                    std::int64_t limit, std::int64_t offset) {
    Record rows = Record::array();
    ListingFrame frame = walk_imports(status, source, limit, offset,
                                      [&rows](Record&& row, const ListingFrame&) { rows.push_back(std::move(row)); });
    Record out;
    out["total"] = frame.total;
    out["offset"] = frame.offset;
    out["limit"] = frame.limit;
    out["rows"] = std::move(rows);
    add_profile(out, frame.profile);
    return out;
}

// Compact JSON with invalid UTF-8 replaced, used for each streamed row and for the head and tail
// objects.
std::string json_text(const Record& value) { return value.dump(-1, ' ', false, Record::error_handler_t::replace); }

// The listing written as JSON text row by row, so that a page of thousands
// of rows is never held as one tree.
std::string list_imports_text(const std::optional<std::string>& status, const std::optional<std::string>& source,
                              std::int64_t limit, std::int64_t offset) {
    // Streams the same members as list_imports: the head members, then rows as they arrive, then
    // the profile members.
    std::string out;
    bool opened = false;
    // Writes the head object without its closing brace and opens the rows array; the reserve
    // covers the head plus the estimated rows.
    auto open = [&](const ListingFrame& frame, size_t rows_size) {
        Record head;
        head["total"] = frame.total;
        head["offset"] = frame.offset;
        head["limit"] = frame.limit;
        std::string text = json_text(head);
        text.pop_back();  // the closing brace
        out.reserve(text.size() + rows_size + 256);
        out += text;
        out += ",\"rows\":[";
        opened = true;
    };
    ListingFrame frame = walk_imports(status, source, limit, offset, [&](Record&& row, const ListingFrame& f) {
        std::string text = json_text(row);
        if (!opened) {
            // Rows of one queue are of a size: one allocation for the page.
            const std::int64_t expected =
                std::clamp<std::int64_t>(f.total - f.offset, 1, std::max<std::int64_t>(f.limit, 1));
            open(f, (text.size() + 1) * static_cast<size_t>(expected) * 11 / 10);
        } else {
            out += ',';
        }
        out += text;
    });
    // An empty page, or an offset past the total, still gets its head and an empty rows array.
    if (!opened) open(frame, 0);
    Record tail;
    add_profile(tail, frame.profile);
    out += "],";
    // Skips the tail's opening brace; add_profile always gives the tail three members, so the
    // comma after "]" is followed by one.
    out.append(json_text(tail), 1);  // after the opening brace
    return out;
}

}  // namespace

// ---- reading files -------------------------------------------------------------

std::optional<std::string> _decode_base64_upload(std::string_view text) {
    // Letters, digits, "+", "/" and "=" only.
    auto in_alphabet = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
               c == '=';
    };
    // Text made only of base64 characters is decoded as it is; otherwise line breaks and any other
    // characters are stripped first.
    if (std::all_of(text.begin(), text.end(), in_alphabet)) return base::base64_decode(text);
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (in_alphabet(c)) clean += c;
    return base::base64_decode(clean);
}

// Turns a CSV decoding error into a ValidationError, which import_csv reports as a failure result
// and parse_csv_preview passes on to its caller.
std::string _decode_csv_bytes(std::string bytes) {
    try {
        return base::decode_csv_bytes(std::move(bytes));
    } catch (const base::CsvError& e) {
        throw base::ValidationError(e.what());
    }
}

std::vector<std::string> _read_headers(std::string_view text) {
    std::optional<std::vector<std::string>> headers;
    try {
        // Returning false after the first record asks read_csv to stop, so only the header row is
        // parsed here.
        base::read_csv(text, [&headers](std::vector<std::string>& fields, size_t) {
            headers = std::move(fields);
            return false;
        });
    } catch (const base::CsvError& e) {
        throw base::ValidationError(e.what());
    }
    // No record at all, as for empty input, is an error rather than an empty header list.
    if (!headers) throw base::ValidationError("The CSV file is empty.");
    return std::move(*headers);
}

void _for_each_data_row(std::string_view text,
                        const std::function<void(std::vector<std::string>& cells, std::int64_t index)>& on_row) {
    // Data rows are numbered from 0, and import_csv adds 2 for the row number a spreadsheet shows.
    // CSV errors pass out to the caller.
    std::int64_t index = -1;  // the header record comes first
    base::read_csv(text, [&](std::vector<std::string>& fields, size_t) {
        if (index >= 0) on_row(fields, index);
        ++index;
        return true;
    });
}

// ---- detection -------------------------------------------------------------------

Record detect_columns(const std::vector<std::string>& headers) {
    // Each field's regex is compiled once, on the first call.
    static const std::regex date_re = alternation(DATE_PATTERNS);
    static const std::regex amount_re = alternation(AMOUNT_PATTERNS);
    static const std::regex debit_re = alternation(DEBIT_PATTERNS);
    static const std::regex credit_re = alternation(CREDIT_PATTERNS);
    static const std::regex desc_re = alternation(DESC_PATTERNS);
    // Headers in file order; the first one matching any of the field's patterns is returned in its
    // own spelling, else null.
    auto first_match = [&headers](const std::regex& re) -> Record {
        for (const auto& h : headers)
            if (std::regex_search(folded(h), re)) return h;
        return nullptr;
    };
    Record date = first_match(date_re), amount = first_match(amount_re), debit = first_match(debit_re),
           credit = first_match(credit_re), description = first_match(desc_re);
    // Example: Date, Description, Debit, Credit, Balance give date Date, description Description,
    // debit Debit and credit Credit with amount null, so import_csv reads the split columns.
    if (!debit.is_null() && !credit.is_null()) amount = nullptr;
    return mapping_record(date, amount, debit, credit, description);
}

Record detect_platform_preset(const std::vector<std::string>& headers) {
    std::vector<std::string> lowered;
    lowered.reserve(headers.size());
    for (const auto& h : headers) lowered.push_back(folded(h));
    // Turns a preset's column name into the header as the file spells it, or null when absent.
    auto own_spelling = [&](std::string_view name) -> Record {
        std::string want = folded(name);
        for (size_t i = 0; i < headers.size(); ++i)
            if (lowered[i] == want) return headers[i];
        return nullptr;
    };
    for (const Preset& preset : platform_csv_presets()) {
        bool all = true;
        // Every signature name must be among the folded headers.
        for (auto sig : preset.signature) all = all && std::find(lowered.begin(), lowered.end(), sig) != lowered.end();
        if (!all) continue;
        Record out;
        out["name"] = preset.name;
        out["label"] = preset.label;
        // Presets read one signed column, so debit and credit stay null.
        out["mapping"] = mapping_record(own_spelling(preset.date_col), own_spelling(preset.amount_col), nullptr,
                                        nullptr, own_spelling(preset.description_col));
        return out;
    }
    return nullptr;
}

// ---- cells -------------------------------------------------------------------------

std::int64_t _parse_amount_cents(std::string_view raw) {
    // Example: "1,234.56 DR" loses its DR and its comma, reads as 1234.56 and turns negative:
    // -123456. Empty or unreadable cells give 0.
    std::string t = base::trim(raw);
    if (t.empty()) return 0;
    const bool credit = remove_word(t, "cr");
    const bool debit = remove_word(t, "dr");
    if (credit || debit) t = base::trim(t);
    bool parentheses = false;
    if (t.size() >= 2 && t.front() == '(' && t.back() == ')') {
        parentheses = true;
        t = t.substr(1, t.size() - 2);
    }
    std::string number;
    number.reserve(t.size());
    for (size_t i = 0; i < t.size();) {
        std::string_view rest = std::string_view(t).substr(i);
        size_t skip = 0;
        for (std::string_view noise : {"\xC2\xA3", "\xE2\x82\xAC", "\xC2\xA0", "\xE2\x80\x89", "\xE2\x80\xAF"})
            if (rest.starts_with(noise)) skip = noise.size();
        // Every comma is dropped here, whatever the file writes as its decimal mark.
        if (skip == 0 && (t[i] == '$' || t[i] == ',' || is_blank(t[i]))) skip = 1;
        if (skip) {
            i += skip;
            continue;
        }
        number += t[i++];
    }
    // Beyond 10^15 cents is no bank amount: the cell counts as unreadable.
    auto cents = base::decimal_text_to_cents(number, base::Rounding::HalfEven, 15);
    if (!cents) return 0;
    std::int64_t value = *cents;
    if (parentheses || debit) value = -std::llabs(value);
    if (credit) value = std::llabs(value);
    return value;
}

std::optional<std::string> _parse_date(std::string_view text) {
    std::string t = base::trim(text);
    if (t.empty()) return std::nullopt;
    for (std::string_view format : DATE_FORMATS) {
        // Only an all-digit eight-character cell tries "YMD", so no shorter or longer digit run is
        // read as year, month and day.
        if (format == "YMD") {
            if (t.size() != 8 || !std::all_of(t.begin(), t.end(), is_digit)) continue;
            if (auto iso = match_date("YMD", t)) return iso;
            continue;
        }
        if (auto iso = match_date(format, t)) return iso;
    }
    return std::nullopt;
}

// The id that makes a repeated import a duplicate: the same values at the same row index always
// give the same id.
std::string _row_external_id(std::string_view source, std::string_view date, std::int64_t amount_cents,
                             std::string_view description, std::int64_t index) {
    // The digest is fetched once: a fetch per call costs more than the hash.
    static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    std::string text;
    text.reserve(source.size() + date.size() + description.size() + 48);
    // Example: source "checking", date "2024-03-07", amount -1250, description "Coffee" and index
    // 0 hash the text "checking|2024-03-07|-1250|Coffee|0".
    text.append(source).append("|").append(date).append("|");
    text.append(std::to_string(amount_cents)).append("|").append(description).append("|");
    text.append(std::to_string(index));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // A digest that could not be fetched, or a failed hash, throws; import_csv reports it as a
    // failure result.
    if (!sha1 || EVP_Digest(text.data(), text.size(), digest, &len, sha1, nullptr) != 1)
        throw std::runtime_error("SHA-1 failed");
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out = "csv_";
    // The first 8 digest bytes as 16 lowercase hex digits, after "csv_".
    for (unsigned int i = 0; i < 8 && i < len; ++i) {
        out += HEX[digest[i] >> 4];
        out += HEX[digest[i] & 0x0F];
    }
    return out;
}

// ---- profile wording ---------------------------------------------------------------

bool _is_personal_profile(Conn& conn) { return store::stored_profile(conn) == store::Profile::Personal; }

// Both profiles share the money labels; only the nouns and the category word change.
Record _profile_labels(bool is_personal) {
    Record labels;
    labels["import_noun"] = is_personal ? "transactions" : "rows";
    labels["review_noun"] = is_personal ? "review queue" : "reconcile queue";
    labels["money_in"] = "money in";
    labels["money_out"] = "money out";
    labels["category"] = is_personal ? "category" : "account";
    return labels;
}

std::string _amount_direction(std::int64_t amount_cents) {
    return amount_cents > 0 ? "in" : amount_cents < 0 ? "out" : "zero";
}

std::string _amount_direction_label(std::int64_t amount_cents, bool is_personal) {
    // Business wording differs only for non-zero amounts.
    if (amount_cents > 0) return is_personal ? "Money In" : "Deposit / Inflow";
    if (amount_cents < 0) return is_personal ? "Money Out" : "Payment / Outflow";
    return "Zero";
}

// ---- operations ----------------------------------------------------------------------

Record parse_csv_preview(std::string csv_bytes, const Record& mapping) {
    // Decoding and header errors pass out as ValidationError; unlike import_csv, no failure result
    // is built here.
    const std::string text = _decode_csv_bytes(std::move(csv_bytes));
    const std::vector<std::string> headers = _read_headers(text);

    Record preview_rows = Record::array();
    std::int64_t total = 0;
    try {
        _for_each_data_row(text, [&](std::vector<std::string>& cells, std::int64_t) {
            // Every data row is counted, but only the first five are kept as objects.
            if (total < 5) preview_rows.push_back(row_object(headers, cells));
            ++total;
        });
    } catch (const base::CsvError& e) {
        throw base::ValidationError(e.what());
    }

    Record detected = detect_columns(headers);
    Record preset = detect_platform_preset(headers);
    // A matching platform preset replaces the pattern guess entirely.
    if (!preset.is_null()) detected = preset["mapping"];
    // A null, empty or non-object mapping counts as none, so the detected one is returned as the
    // mapping.
    const bool caller_mapping = mapping.is_object() && !mapping.empty();

    auto conn = store::get_conn();
    ProfileView p = profile_view(conn);
    Record out;
    out["headers"] = headers;
    out["detected"] = detected;
    out["mapping"] = caller_mapping ? mapping : detected;
    // preset and preset_label are null when no preset fits.
    out["preset"] = preset.is_null() ? Record() : preset["name"];
    out["preset_label"] = preset.is_null() ? Record() : preset["label"];
    out["preview_rows"] = std::move(preview_rows);
    out["total_rows"] = total;
    add_profile(out, p);
    return out;
}

Record import_csv(std::string csv_bytes, std::string_view source_name, const Record& mapping, bool save_mapping_flag) {
    // The mapping is saved before the file is read, so it is stored even when the import then
    // fails.
    if (save_mapping_flag) save_mapping(source_name, mapping);

    std::string text;
    std::vector<std::string> headers;
    ColumnMapping m;
    try {
        text = _decode_csv_bytes(std::move(csv_bytes));
        headers = _read_headers(text);
        m = read_mapping(mapping);
    } catch (const base::ValidationError& e) {
        return failure(e.what());
    }
    // The date column is the one field a mapping must name.
    if (!m.date) return failure("No date column specified in mapping.");
    // Date, amount, debit and credit names must be real headers; a description name that is
    // missing reads as empty cells.
    for (const auto* name : {&m.date, &m.amount, &m.debit, &m.credit}) {
        if (*name && !column_index(headers, *name))
            return failure(fmt::format("The column \"{}\" named in the mapping is not in the file.", **name));
    }
    const auto date_at = column_index(headers, m.date);
    const auto amount_at = column_index(headers, m.amount);
    const auto debit_at = column_index(headers, m.debit);
    const auto credit_at = column_index(headers, m.credit);
    const auto description_at = column_index(headers, m.description);
    // Computed once for the file; every row's payload uses it.
    const auto columns = payload_columns(headers);

    // money_in and money_out count inserted rows, not cents.
    std::int64_t inserted = 0, money_in = 0, money_out = 0, duplicates = 0, invalid = 0, total = 0;
    Record errors = Record::array();
    // Only the first five messages are kept; the counters keep going.
    auto note = [&errors](std::string message) {
        if (errors.size() < 5) errors.push_back(std::move(message));
    };

    try {
        auto conn = store::get_conn();
        // A whole statement's rows and their index pages stay in memory
        // until the commit instead of spilling to the journal and being read
        // back (the default cache is 2 MB; this connection ends with the call).
        conn.exec("PRAGMA cache_size = -65536");
        store::Write tx(conn, store::Snapshot::Take);
        const std::string created_at = base::now_iso();
        // Prepared once and reset per row; each row is stored as a pending csv_row in usd. The
        // conflict clause makes a repeat of source and external id a no-op, which getChanges
        // reports as 0 below.
        SQLite::Statement ins(conn,
                              "INSERT INTO imported_raw_data (source, source_detail, raw_json_payload, "
                              "external_date, external_id, external_type, external_status, currency, amount_cents, "
                              "status, created_at) VALUES (?1, 'csv', ?2, ?3, ?4, 'csv_row', '', 'usd', ?5, "
                              "'pending', ?6) ON CONFLICT (source, external_id) DO NOTHING");
        const std::string source(source_name);

        _for_each_data_row(text, [&](std::vector<std::string>& cells, std::int64_t index) {
            ++total;
            // Spreadsheet row number: the header is row 1, so data index 0 is row 2.
            const std::int64_t n = index + 2;
            const std::string raw_date = base::trim(cell(cells, date_at));
            // An unreadable date rejects the row with a message quoting the trimmed cell.
            const auto date = _parse_date(raw_date);
            if (!date) {
                ++invalid;
                note(fmt::format("Row {}: unparseable date \"{}\"", n, raw_date));
                return;
            }
            std::int64_t amount = 0;
            // A mapped amount column takes precedence over debit and credit. Unreadable cells give
            // 0 here and are then rejected as zero amounts.
            if (amount_at) {
                amount = _parse_amount_cents(cell(cells, amount_at));
            } else if (debit_at && credit_at) {
                std::int64_t debit = std::llabs(_parse_amount_cents(cell(cells, debit_at)));
                std::int64_t credit = std::llabs(_parse_amount_cents(cell(cells, credit_at)));
                // Exactly one side must hold an amount; both empty or both filled counts as
                // invalid with no message. Example: debit "12.50" and credit "" give -1250.
                if ((debit != 0) == (credit != 0)) {
                    ++invalid;
                    return;
                }
                amount = debit != 0 ? -debit : credit;
            } else {
                ++invalid;
                note(fmt::format("Row {}: no amount column configured", n));
                return;
            }
            // Zero amounts, including unreadable ones, are skipped without a message.
            if (amount == 0) {
                ++invalid;
                return;
            }
            // The description only feeds the external id here; a missing column gives the empty
            // string.
            const std::string description = base::trim(cell(cells, description_at));
            // A refused insert leaves its error on the statement; the next
            // row starts afresh.
            ins.tryReset();
            ins.bind(1, source);
            // The payload holds every cell of the row, so unmapped columns are kept for listings.
            ins.bind(2, payload_text(columns, cells));
            ins.bind(3, *date);
            // The index is the data row's position, so two identical rows of one file still get
            // different ids.
            ins.bind(4, _row_external_id(source, *date, amount, description, index));
            ins.bind(5, static_cast<std::int64_t>(amount));
            ins.bind(6, created_at);
            try {
                ins.exec();
            } catch (const SQLite::Exception& e) {
                // A statement error that ended the transaction is no row problem.
                if (!store::in_transaction(conn)) throw;
                // A statement error with the transaction still open counts against this row only;
                // the walk goes on.
                ++invalid;
                note(fmt::format("Row {}: {}", n, e.what()));
                return;
            }
            // No change means the conflict clause skipped a row already in the queue.
            if (conn.getChanges() == 0) {
                ++duplicates;
                return;
            }
            ++inserted;
            (amount > 0 ? money_in : money_out) += 1;
        });
        // The inserts of this call are committed together, only after the last row.
        tx.commit();

        ProfileView p = profile_view(conn);
        Record out;
        out["ok"] = true;
        out["source_name"] = source;
        out["inserted"] = inserted;
        out["inserted_money_in"] = money_in;
        out["inserted_money_out"] = money_out;
        out["skipped_duplicates"] = duplicates;
        out["skipped_invalid"] = invalid;
        out["total_rows"] = total;
        out["errors"] = std::move(errors);
        add_profile(out, p);
        return out;
    } catch (const std::exception& e) {
        return failure(e.what());
    }
}

Record load_mappings() {
    // Each call opens its own connection through store::get_conn.
    auto conn = store::get_conn();
    return read_mappings(conn);
}

// Reads, changes and writes the settings entry within one write transaction; a mapping saved under
// an existing name replaces it.
void save_mapping(std::string_view source_name, const Record& mapping) {
    auto conn = store::get_conn();
    store::Write tx(conn);
    Record all = read_mappings(conn);
    all[std::string(source_name)] = mapping;
    write_mappings(conn, all);
    tx.commit();
}

void delete_mapping(std::string_view source_name) {
    auto conn = store::get_conn();
    store::Write tx(conn);
    Record all = read_mappings(conn);
    // The entry is rewritten only when the name was present; deleting an unknown name changes
    // nothing.
    if (all.erase(std::string(source_name)) > 0) write_mappings(conn, all);
    tx.commit();
}

Record list_pending_imports(std::int64_t limit, std::int64_t offset) {
    // Pending rows of every source.
    return list_imports(std::string("pending"), std::nullopt, limit, offset);
}

Record list_all_imports(const std::optional<std::string>& status, const std::optional<std::string>& source,
                        std::int64_t limit, std::int64_t offset) {
    return list_imports(status, source, limit, offset);
}

std::string list_all_imports_json(const std::optional<std::string>& status, const std::optional<std::string>& source,
                                  std::int64_t limit, std::int64_t offset) {
    // The same listing as list_all_imports, returned as JSON text built row by row.
    return list_imports_text(status, source, limit, offset);
}

// First any listed key, in list order and exact spelling, whose trimmed value is not empty; then
// the longest fitting value of any other key.
std::string _row_description(const Record& payload) {
    if (!payload.is_object()) return {};
    for (std::string_view key : DESCRIPTION_KEYS) {
        auto it = payload.find(std::string(key));
        if (it == payload.end()) continue;
        std::string text = base::trim(value_text(*it));
        if (!text.empty()) return text;
    }
    std::string best;
    size_t best_length = 0;
    for (const auto& [key, value] : payload.items()) {
        std::string lowered_key = base::lower(key);
        bool excluded = false;
        for (auto fragment : NON_DESCRIPTION_KEY_FRAGMENTS)
            excluded = excluded || lowered_key.find(fragment) != std::string::npos;
        if (excluded) continue;
        std::string text = base::trim(value_text(value));
        // Values made only of digits and ",.$%-", or empty ones, are no description.
        if (text.find_first_not_of("0123456789,.$%-") == std::string::npos) continue;
        size_t length = base::utf8_length(text);
        // Longer than three UTF-8 characters, and strictly longer than the best so far, so an
        // equal length keeps the earlier value. Example: with keys Date, Amount and Vendor, only
        // Vendor's "Corner Bakery" (13 characters) qualifies.
        if (length > 3 && length > best_length) {
            best = std::move(text);
            best_length = length;
        }
    }
    return best;
}

Record _serialize_import_row(Record row, const imports::Suggester& suggester) {
    // A row that is not an object starts empty, so every added member is still written.
    if (!row.is_object()) row = Record::object();
    // Room for the added members at once: a listing serialises thousands.
    row.get_ref<Record::object_t&>().reserve(row.size() + 17);
    // A missing or non-integer amount counts as 0, giving direction "zero" and no category type.
    const std::int64_t cents = row.contains("amount_cents") && row["amount_cents"].is_number_integer()
                                   ? row["amount_cents"].get<std::int64_t>()
                                   : 0;
    Record payload = Record::object();
    if (row.contains("raw_json_payload") && row["raw_json_payload"].is_string()) {
        // Parsed without exceptions; text that fails to parse, or is no object, leaves the payload
        // empty.
        Record parsed = Record::parse(row["raw_json_payload"].get_ref<const std::string&>(), nullptr, false);
        if (parsed.is_object()) payload = std::move(parsed);
    }
    const std::string description = _row_description(payload);
    const bool personal = suggester.is_personal();
    const std::string direction = _amount_direction(cents);
    const std::string label = _amount_direction_label(cents, personal);

    // amount is the money text of the cents; flow_label repeats direction_label.
    row["amount"] = base::cents_to_money(cents);
    row["_payload"] = std::move(payload);
    row["description"] = description;
    row["direction"] = direction;
    row["direction_label"] = label;
    row["flow_label"] = label;
    row["is_money_in"] = cents > 0;
    row["is_money_out"] = cents < 0;
    // income for money in, expense for money out, empty for zero.
    row["recommended_category_type"] = cents > 0 ? "income" : cents < 0 ? "expense" : "";

    // A row without a source passes the empty string to the suggester.
    const std::string source = row.contains("source") ? base::text_of(row["source"]) : std::string();
    Record suggestion = suggester.suggest(source, description, cents);
    // Without a suggestion the category members are still present, as null and empty strings, and
    // vendor_key is not written.
    if (suggestion.is_null()) {
        row["suggested_category_id"] = nullptr;
        row["suggested_category_label"] = "";
        row["suggested_category_reason"] = "";
        row["suggested_category_confidence"] = "";
    } else {
        row["suggested_category_id"] = suggestion["id"];
        row["suggested_category_label"] = suggestion["label"];
        row["suggested_category_reason"] = suggestion["reason"];
        row["suggested_category_confidence"] = suggestion["confidence"];
        // vendor_key is null when the suggestion carries none.
        row["vendor_key"] = suggestion.contains("vendor_key") ? suggestion["vendor_key"] : Record();
    }
    row["user_profile"] = personal ? "personal" : "business";
    row["is_personal"] = personal;
    return row;
}

Record ignore_import_row(std::int64_t import_id) {
    auto conn = store::get_conn();
    // The status check and the update share one write transaction.
    store::Write tx(conn);
    SQLite::Statement q(conn, "SELECT status FROM imported_raw_data WHERE id = ?");
    q.bind(1, static_cast<std::int64_t>(import_id));
    // An unknown id throws NotFound with the OkFalse shape.
    if (!q.executeStep())
        throw base::NotFound(fmt::format("Import row {} not found.", import_id), base::Shape::OkFalse);
    // Only posted rows are refused; any other status becomes ignored, with processed_at set anew.
    if (q.getColumn(0).getString() == "posted")
        throw base::ValidationError(
            fmt::format("Import row {} is already posted to the ledger; it cannot be ignored.", import_id));
    SQLite::Statement u(conn, "UPDATE imported_raw_data SET status = 'ignored', processed_at = ? WHERE id = ?");
    u.bind(1, base::now_iso());
    u.bind(2, static_cast<std::int64_t>(import_id));
    u.exec();
    tx.commit();
    return Record{{"ok", true}, {"id", import_id}, {"status", "ignored"}};
}

// Returns the file with its Date column rewritten to consecutive days ending today, keeping every
// other cell.
std::string _roll_sample_dates(const std::string& bytes) {
    try {
        const std::string text = base::decode_csv_bytes(bytes);
        std::vector<std::vector<std::string>> records = base::read_csv_all(text);
        // A header alone, or no records, leaves the bytes as they were.
        if (records.size() < 2) return bytes;
        const std::vector<std::string>& headers = records.front();
        // The header must be spelled exactly "Date".
        auto date_at = std::find(headers.begin(), headers.end(), "Date");
        if (date_at == headers.end()) return bytes;
        const size_t column = static_cast<size_t>(date_at - headers.begin());
        const auto today = base::day_number(base::today());
        if (!today) return bytes;
        // n is the number of data rows after the header.
        const std::int64_t n = static_cast<std::int64_t>(records.size()) - 1;
        base::CsvWriter out;
        out.row(headers);
        for (std::int64_t i = 0; i < n; ++i) {
            auto& row = records[static_cast<size_t>(i) + 1];
            // Short rows are padded so the date column exists.
            if (row.size() <= column) row.resize(column + 1);
            // Row i of n gets today minus n - 1 - i days: with three rows the dates are two days
            // ago, yesterday and today.
            row[column] = base::date_of_day_number(*today - (n - 1 - i));
            out.row(row);
        }
        return out.take();
    } catch (const std::exception&) {
        return bytes;
    }
}

Record load_sample_data(bool roll_dates, const fs::path& resource_dir) {
    const fs::path path = resource_dir / "sample_data" / std::string(SAMPLE_FILE_NAME);
    std::error_code ec;
    // A missing file is a failure result, not an exception.
    if (!fs::is_regular_file(path, ec)) return failure("Sample data file is not included in this build.");
    std::ifstream in(path, std::ios::binary);
    if (!in) return failure(fmt::format("Could not read sample data: {}", std::strerror(errno)));
    std::ostringstream buffer;
    buffer << in.rdbuf();
    // bad() marks a read that broke off partway; the buffer is then not used.
    if (in.bad()) return failure("Could not read sample data: the file could not be read to its end.");
    std::string bytes = buffer.str();
    if (roll_dates) bytes = _roll_sample_dates(bytes);
    // A fixed mapping for the sample file's Date, Amount and Description columns; it is not saved,
    // as the flag passed below is false.
    const Record mapping = mapping_record("Date", "Amount", nullptr, nullptr, "Description");
    return import_csv(std::move(bytes), SAMPLE_SOURCE_NAME, mapping, false);
}

}  // namespace pellix::imports
