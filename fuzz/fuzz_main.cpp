// Random bodies against the real server: every POST route gets mutated valid
// bodies (wrong types, huge and deep values, numbers at the limits, invalid
// UTF-8, broken text) and the CSV import gets random files. Any 5xx answer,
// a request left unanswered, or the service dying is a failure.
//
//   pellix_fuzz [--seed N] [--requests N] [--files N] [--seconds N] [--binary PATH]
//
// The same seed sends the same requests in the same order.

#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/record.h"
#include "support/process.h"

namespace fs = std::filesystem;
using pellix::Record;

namespace {

// Defaults used for any flag not given on the command line; `binary` comes from the build-time
// definition `PELLIX_BINARY`.
struct Options {
    std::uint64_t seed = 20261214;
    int requests = 6000;
    int files = 4000;
    int seconds = 600;
    std::string binary = PELLIX_BINARY;
};

// A POST route and a body it accepts. "{id}" in the path is filled with a
// known id or a hostile segment.
struct Route {
    std::string path;
    Record body;
};

// Order matters: main sends `table[3]` as the first request and expects it to be the `/api/setup`
// entry, so inserting a route before it changes what setup receives.
std::vector<Route> routes() {
    // The two postings cancel out (12550 and -12550), so the unmutated journal body is balanced
    // and mutations start from an entry the server can accept.
    Record posting = Record::array(
        {Record{{"account_id", 6}, {"amount_cents", 12550}}, Record{{"account_id", 20}, {"amount_cents", -12550}}});
    Record mapping{{"date_col", "Date"}, {"amount_col", "Amount"}, {"description_col", "Description"}};
    // One base64 CSV with a single data row, shared by the preview and upload seeds so both start
    // from a file that matches `mapping`.
    std::string csv = pellix::base::base64_encode("Date,Description,Amount\n2024-03-01,Fuel,-40.00\n");
    return {
        {"/api/journal",
         Record{{"date", "2026-03-04"}, {"description", "Sale"}, {"reference", "R-1"}, {"postings", posting}}},
        {"/api/owner-equity", Record{{"kind", "draw"}, {"amount", 10.125}, {"asset_account", "Assets:Bank:Checking"}}},
        {"/api/settings", Record{{"business_name", "Kiln & Co"}, {"sales_tax_rate", "7.5%"}, {"backup_retention", 5}}},
        {"/api/setup", Record{{"user_profile", "business"},
                              {"business_name", "Fern & Moss"},
                              {"business_type", "maker"},
                              {"business_state", "OR"},
                              {"sales_tax_rate", "6.25%"},
                              {"bank_name", "Chase"}}},
        {"/api/integrations", Record{{"provider", "stripe"},
                                     {"enabled", true},
                                     {"public_config", Record{{"account_id", "acct_1"}}},
                                     {"secret_config", Record{{"api_key", "sk_test_abcdefghijkl"}}}}},
        {"/api/integrations/{id}", Record{{"enabled", false}, {"notes", "n"}}},
        {"/api/integrations/delete/{id}", Record::object()},
        {"/api/compliance/profiles",
         Record{{"entity_type", "Single Member LLC"}, {"business_name", "Acme"}, {"tax_home_state", "CA"}}},
        {"/api/compliance/profiles/{id}", Record{{"business_name", "Acme 2"}, {"has_ein", "1"}}},
        {"/api/compliance/deadlines", Record{{"title", "County license"}, {"due_date", "2026-06-30"}}},
        {"/api/compliance/deadlines/{id}", Record{{"title", "Q2"}, {"status", "done"}}},
        {"/api/compliance/deadlines/{id}/archive", Record::object()},
        {"/api/compliance/mileage",
         Record{{"trip_date", "2022-08-15"}, {"miles", "12.5"}, {"purpose", "supply_run"}, {"parking_tolls", "3.50"}}},
        {"/api/import/preview", Record{{"csv_b64", csv}, {"source_name", "Chase"}, {"mapping", mapping}}},
        {"/api/import/upload", Record{{"csv_b64", csv}, {"source_name", "Chase"}, {"mapping", mapping}}},
        {"/api/import/mappings", Record{{"source_name", "Chase"}, {"mapping", mapping}}},
        {"/api/import/mappings/delete/{id}", Record::object()},
        {"/api/import/ignore/{id}", Record::object()},
        {"/api/import/load-sample", Record{{"roll_dates", true}}},
        {"/api/import/post/{id}",
         Record{{"bank_account_name", "Assets:Bank:Checking"}, {"category_account_id", 40}, {"description", "Fuel"}}},
        {"/api/import/accept-suggestions", Record{{"min_confidence", "medium"}}},
        {"/api/products",
         Record{{"sku", "P-1"}, {"name", "Mug"}, {"starting_qty", 5}, {"unit_cost", 4}, {"sale_price", 18.5}}},
        {"/api/products/{id}", Record{{"sale_price", "21.00"}, {"reorder_point", 3}}},
        {"/api/products/{id}/production-minutes", Record{{"minutes", 30}}},
        {"/api/products/{id}/bom",
         Record{{"components", Record::array({Record{{"material_id", 1}, {"quantity_per_unit", 1.5}}})}}},
        {"/api/movements",
         Record{{"product_id", 1}, {"movement_type", "purchase"}, {"quantity", 3}, {"movement_date", "2026-01-05"}}},
        {"/api/materials",
         Record{{"name", "Clay"}, {"code", "C-1"}, {"quantity_on_hand", 10}, {"default_unit_cost", "2.005"}}},
        {"/api/materials/{id}", Record{{"default_unit_cost", 2.5}, {"name", "Renamed"}}},
        {"/api/materials/{id}/adjust", Record{{"delta", -1}, {"note", "broken"}}},
        {"/api/materials/{id}/receive", Record{{"quantity", 1}, {"unit_cost", "6.00"}, {"date", "2025-03-01"}}},
        {"/api/orders",
         Record{{"items", Record::array({Record{{"product_id", 1}, {"quantity", 1}, {"unit_price", "18.50"}}})},
                {"payment_method", "cash"},
                {"shipping_charged", 4},
                {"cost_components", Record::array({Record{{"description", "Box"}, {"amount", 0.75}}})}}},
        {"/api/orders/{id}", Record{{"customer_name", "Ada"}, {"notes", "n"}, {"status", "awaiting_shipment"}}},
        {"/api/orders/mark-paid/{id}", Record{{"payment_reference", "R-1"}, {"paid_date", "2026-01-06"}}},
        {"/api/orders/return/{id}",
         Record{{"lines", Record::array({Record{{"order_item_id", 1}, {"quantity", 1}, {"disposition", "scrap"}}})},
                {"fee_lost", "0.30"}}},
        {"/api/orders/refund/{id}", Record{{"restock", false}, {"reason", "damaged"}}},
        {"/api/orders/delete/{id}", Record::object()},
        {"/api/custom-orders", Record{{"client_name", "Ada"},
                                      {"description", "Dinner set"},
                                      {"total_price_cents", 50000},
                                      {"deposit_cents", 15000}}},
        {"/api/custom-orders/{id}",
         Record{{"notes", "glaze blue"}, {"due_date", "2026-03-01"}, {"status", "confirmed"}}},
        {"/api/custom-orders/{id}/deposit", Record{{"amount_cents", 15000}, {"payment_account", "Assets:Cash"}}},
        {"/api/custom-orders/{id}/complete", Record{{"payment_account", "Assets:Bank:Checking"}}},
        {"/api/custom-orders/{id}/cancel", Record{{"refund_deposit", false}, {"note", "changed mind"}}},
        {"/api/customers", Record{{"name", "Ada Park"}, {"email", "ada@example.com"}, {"state", "wa"}}},
        {"/api/customers/{id}", Record{{"notes", "prefers pickup"}}},
        {"/api/customers/delete/{id}", Record::object()},
        {"/api/shipments", Record{{"order_id", 1},
                                  {"ship_date", "2026-01-07"},
                                  {"tracking_number", "9400111899223100000000"},
                                  {"postage_dollars", "4.50"},
                                  {"post_expense", true}}},
        {"/api/shipments/{id}", Record{{"weight_oz", 12.5}, {"service", "Ground Advantage"}}},
        {"/api/fulfillment/profiles", Record{{"name", "Print shop"}, {"profile_type", "print_on_demand"}}},
        {"/api/fulfillment/profiles/{id}", Record{{"website", "https://example.com"}}},
        {"/api/fulfillment/profiles/{id}/archive", Record::object()},
        {"/api/fulfillment/product/{id}", Record{{"fulfillment_mode", "print_on_demand"}, {"profile_id", 1}}},
        {"/api/fulfillment/records", Record{{"order_id", 1}, {"product_id", 1}, {"status", "queued"}}},
        {"/api/fulfillment/records/{id}", Record{{"status", "fulfilled"}, {"tracking_number", "1Z999"}}},
        {"/api/expenses", Record{{"expense_date", "2026-01-05"},
                                 {"account_id", 20},
                                 {"amount", "42.50"},
                                 {"payment_method", "paypal"},
                                 {"vendor", "Hostly"}}},
        {"/api/recurring", Record{{"name", "Rent"}, {"account_id", 20}, {"amount", 19.99}, {"next_due", "2026-01-31"}}},
        {"/api/reports/tax-adjustments", Record{{"adjustment_date", "2026-02-01"},
                                                {"amount", "12.50"},
                                                {"direction", "owed"},
                                                {"tax_type", "use_tax"},
                                                {"reason", "Untaxed purchase"}}},
        {"/api/recurring/{id}", Record{{"cadence", "weekly"}, {"is_active", false}}},
        {"/api/recurring/{id}/post", Record{{"post_date", "2026-02-01"}}},
        {"/api/recurring/delete/{id}", Record::object()},
        {"/api/restore", Record{{"filename", "pellix_20260101_000000.db"}}},
        {"/api/factory-reset", Record{{"confirm", "nope"}}},
        {"/api/backup", Record::object()},
        {"/api/receipts/upload", Record{{"filename", "Till #1.PNG"}, {"file_b64", "iVBORw0KGgoAAAANSUhEUgAAAAE="}}},
        {"/api/receipts/parse", Record{{"stored_filename", "receipt.png"}, {"amount_cents", -4200}}},
        {"/api/receipts/post-as-expense",
         Record{
             {"stored_filename", "receipt.png"},
             {"vendor", "Ink Depot"},
             {"date", "2026-03-14"},
             {"payment_method", "cash"},
             {"line_items", Record::array({Record{{"description", "Ink"}, {"amount", "12.50"}, {"account_id", 1}}})}}},
        {"/api/receipts", Record{{"file_path", "receipt.png"}, {"transaction_id", 1}, {"label", "Till"}}},
    };
}

// Every random choice comes from the single `rng_`, so a run repeats only when the calls are made
// in the same order with the same arguments.
class Fuzzer {
public:
    explicit Fuzzer(std::uint64_t seed) : rng_(seed) {}

    // Uniform over 0 to n-1, so `below(5)` yields 0..4; callers pass n of at least 1, guarding
    // sizes first (empty text, empty key list).
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    // True for the values 0 to percent-1 of 0..99, so `chance(60)` holds 60 times in 100 and
    // `chance(0)` never.
    bool chance(int percent) { return below(100) < percent; }

    std::string id_segment() {
        // Segments that are not small ids: out-of-range and non-integer numbers, percent escapes,
        // and words that also appear as values in the seed bodies.
        static const char* hostile[] = {
            "0", "-1", "abc", "99999999999999999999", "%00", "..%2f..", "1e3", "%ff", "1.5", "stripe", "Chase", "%20"};
        // 60 in 100 picks are a plain id from 1 to 5.
        if (chance(60)) return std::to_string(1 + below(5));
        return hostile[below(std::size(hostile))];
    }

    // The chosen sequence is framed by ASCII letters, so it sits in the middle of a string rather
    // than at its edge.
    std::string invalid_utf8() {
        static const char* bytes[] = {"\xff", "\xc3", "\xed\xa0\x80", "\xe2\x82", "\xc0\xaf", "\xf8\x88\x80\x80\x80"};
        return std::string("a") + bytes[below(std::size(bytes))] + "b";
    }

    // A value of any type, often one at a limit.
    std::string hostile_value_text() {
        // Each case returns raw JSON text, with strings carrying their own quotes; cases 0 to 14
        // are listed and draw 15 falls to the default.
        switch (below(16)) {
            case 0:
                return "9223372036854775807";
            case 1:
                return "-9223372036854775808";
            case 2:
                return "18446744073709551616";
            case 3:
                return "1e308";
            case 4:
                return "-1e309";
            case 5:
                return "0.000000000000000000001";
            case 6:
                // A bare integer of 1 to 5000 nines.
                return std::string(1 + below(5000), '9');
            case 7:
                return "-0";
            case 8:
                // The two bracket counts are drawn independently from 0..79, so nesting is usually
                // unbalanced, e.g. 3 opening and 5 closing.
                return std::string(below(80), '[') + "1" + std::string(below(80), ']');
            case 9:
                // A quoted string of up to 199,999 characters.
                return "\"" + std::string(below(200000), 'x') + "\"";
            case 10:
                return "\"" + invalid_utf8() + "\"";
            case 11:
                // The backslashes are escaped in C++, so the body holds the JSON escapes for a NUL
                // and a lone high surrogate.
                return "\"\\u0000\\ud800\"";
            case 12:
                return chance(50) ? "true" : "null";
            case 13:
                return "{\"a\":" + std::to_string(below(100)) + "}";
            case 14:
                // Quoted, padded with spaces, and naming a day February does not have.
                return "\" 2026-02-30 \"";
            default:
                // A quoted decimal whose whole part runs from -50000 to 49999, with an unpadded
                // fraction; draws 12345 and 7 give "-37655.7".
                return "\"" + std::to_string(below(100000) - 50000) + "." + std::to_string(below(1000)) + "\"";
        }
    }

    // The seed body with one to three changes to its members.
    std::string mutate_members(Record body) {
        // One to three rounds of change.
        int changes = 1 + below(3);
        std::string text;
        for (int i = 0; i < changes; ++i) {
            // Each round picks keys from an object, so rounds stop once the body is no longer one.
            if (!body.is_object()) break;
            std::vector<std::string> keys;
            // Keys are gathered again each round, since the round before may have added or erased
            // one.
            for (auto& [k, v] : body.items()) keys.push_back(k);
            int what = below(10);
            // An empty body, or 1 draw in 10, gains a key "x0".."x9" holding 0..99; picking an
            // existing "x" key overwrites it.
            if (keys.empty() || what == 0) {
                body["x" + std::to_string(below(10))] = below(100);
            } else if (what == 1) {
                // Drops one member, so the route sees a required field missing.
                body.erase(keys[below(keys.size())]);
            } else if (what == 2) {
                // Inside a nested member (postings, mapping, configs).
                Record& member = body[keys[below(keys.size())]];
                // An array item that is a non-empty object gets its first member set to "junk";
                // any other item becomes null.
                if (member.is_array() && !member.empty()) {
                    Record& item = member[below(member.size())];
                    if (item.is_object() && !item.empty())
                        item[item.begin().key()] = "junk";
                    else
                        item = nullptr;
                } else if (member.is_object() && !member.empty()) {
                    // A non-empty object member has its first value turned into an array; a scalar
                    // member is left as it is, so this round can change nothing.
                    member[member.begin().key()] = Record::array({1, 2});
                }
            } else {
                // Replaced in the text so values JSON cannot hold as numbers survive.
                const std::string key = keys[below(keys.size())];
                // Marks the member for a hostile value spliced in after dumping; two rounds on the
                // same key still leave one marker.
                body[key] = "__HOSTILE__";
            }
        }
        // The replace handler keeps `dump` from throwing if a string holds invalid UTF-8.
        text = body.dump(-1, ' ', false, Record::error_handler_t::replace);
        // Searching from the start each time is enough because the marker is gone once replaced;
        // 13 is the marker's 11 characters plus its two quotes, and each marker gets its own fresh
        // value.
        for (size_t at; (at = text.find("\"__HOSTILE__\"")) != std::string::npos;)
            text.replace(at, 13, hostile_value_text());
        return text;
    }

    // Byte-level damage to a body's text.
    std::string mutate_bytes(std::string text) {
        // One to eight edits; the loop ends early once the text is empty, since `below(0)` has no
        // valid range.
        int changes = 1 + below(8);
        for (int i = 0; i < changes && !text.empty(); ++i) {
            // A position inside the current text, 0 to size-1.
            size_t at = below(text.size());
            switch (below(5)) {
                case 0:
                    // Any of the 256 byte values.
                    text[at] = static_cast<char>(below(256));
                    break;
                case 1:
                    // Removes 1 to 4 bytes; `erase` stops at the end of the text when fewer
                    // remain.
                    text.erase(at, 1 + below(4));
                    break;
                case 2:
                    // The literal has nine visible characters plus its terminating NUL at index 9,
                    // so `below(10)` can insert a NUL byte as well.
                    text.insert(at, 1, "{}[]\",:\\0"[below(10)]);
                    break;
                case 3:
                    // Cuts off everything from `at` onward; `at` of 0 empties the text and ends
                    // the loop.
                    text.resize(at);
                    break;
                default:
                    text.insert(at, invalid_utf8());
                    break;
            }
        }
        return text;
    }

    std::string body_for(const Route& route) {
        // Draws 0-5 (60%) mutate members, 6-8 (30%) damage the compact dump byte by byte, and 9
        // (10%) sends a lone hostile value as the whole body.
        int how = below(10);
        if (how < 6) return mutate_members(route.body);
        if (how < 9) return mutate_bytes(route.body.dump());
        return hostile_value_text();
    }

    std::string path_for(const Route& route) {
        std::string path = route.path;
        // Only the first "{id}" is filled, and every path in the table has at most one; hostile
        // segments go in unescaped, e.g. "/api/orders/%00".
        if (auto at = path.find("{id}"); at != std::string::npos) path.replace(at, 4, id_segment());
        return path;
    }

    // A random CSV file: odd separators, quotes, line ends, control and
    // non-UTF-8 bytes, long cells, amounts in many spellings.
    std::string csv_file() {
        // Includes an empty name and one padded with spaces, besides names the mapping fields
        // refer to.
        static const char* headers[] = {"Date",         "Description", "Amount", "Debit",   "Credit",
                                        "Memo",         "Posted Date", "Net",    "Type",    "Title",
                                        "Fees & Taxes", "Payee",       "",       " Amount "};
        static const char* cells[] = {"2024-03-01", "03/02/2024", "2024-13-45", "-40.00", "1,250.00",
                                      "(12.50)",    "$3.99",      "1e309",      "",       "\"q\"\"uoted\"",
                                      "€12,5",      "Fuel",       "0",          "-0.005", "99999999999999999999.99"};
        std::string out;
        // 10 in 100 files start with a fixed three-byte prefix before the header.
        if (chance(10)) out += "\xef\xbb\xbf";
        // One to seven header columns.
        int columns = 1 + below(7);
        // One line ending for the whole file: "\n" half the time, "\r\n" and "\r" a quarter each.
        const char* eol = chance(50) ? "\n" : (chance(50) ? "\r\n" : "\r");
        // Header names are drawn with repeats, so a column name can appear twice.
        for (int c = 0; c < columns; ++c) out += (c ? "," : "") + std::string(headers[below(std::size(headers))]);
        out += eol;
        // Zero to 59 data rows; zero leaves a header-only file.
        int rows = below(60);
        for (int r = 0; r < rows; ++r) {
            // 80 in 100 rows match the header width, the rest have 0 to columns+2 cells, so a
            // 1-column file can get rows of 0 to 3 cells.
            int n = chance(80) ? columns : below(columns + 3);
            for (int c = 0; c < n; ++c) {
                if (c) out += ',';
                // The checks run in turn on the draws left over: about 3% very long cells, about
                // 3% invalid UTF-8, about 2% an opened quote that never closes, about 2% a control
                // byte, and the rest a table cell.
                if (chance(3))
                    out += std::string(below(20000), 'z');
                else if (chance(3))
                    out += invalid_utf8();
                else if (chance(2))
                    out += "\"open";
                else if (chance(2))
                    out += std::string(1, static_cast<char>(below(32)));
                else
                    out += cells[below(std::size(cells))];
            }
            out += eol;
        }
        // 15 in 100 files also get the same byte damage as bodies, anywhere in the file.
        if (chance(15)) out = mutate_bytes(out);
        return out;
    }

    std::string csv_body(const std::string& file) {
        static const char* names[] = {"Date", "Description", "Amount", "Debit", "Credit", "Memo", "Nope", ""};
        Record mapping = Record::object();
        // Each of the five mapping fields is present 60 times in 100 and may name a column that is
        // absent or empty; the mapping can end up empty.
        for (const char* field : {"date_col", "amount_col", "description_col", "debit_col", "credit_col"})
            if (chance(60)) mapping[field] = names[below(std::size(names))];
        std::string text =
            Record{{"csv_b64", pellix::base::base64_encode(file)}, {"source_name", "__NAME__"}, {"mapping", mapping}}
                .dump();
        // Raw bytes in the text: a record cannot hold invalid UTF-8.
        std::string name = chance(80) ? "Bank " + std::to_string(below(3)) : invalid_utf8();
        // The 8-character placeholder is replaced inside its quotes, giving "Bank 0" to "Bank 2"
        // or raw invalid UTF-8.
        text.replace(text.find("__NAME__"), 8, name);
        return text;
    }

private:
    // The fuzzer's only state; it advances with every draw.
    std::mt19937_64 rng_;
};

// Flags are read in pairs, so a last flag without a value is ignored; `stoull` and `stoi` throw on
// text that is not a number, and an unknown flag throws.
Options read_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        std::string value = argv[i + 1];
        if (flag == "--seed")
            o.seed = std::stoull(value);
        else if (flag == "--requests")
            o.requests = std::stoi(value);
        else if (flag == "--files")
            o.files = std::stoi(value);
        else if (flag == "--seconds")
            o.seconds = std::stoi(value);
        else if (flag == "--binary")
            o.binary = value;
        else
            throw std::runtime_error("unknown option " + flag);
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = read_options(argc, argv);
    // The process id keeps the data folders of parallel runs apart.
    fs::path dir = fs::temp_directory_path() / ("pellix-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    int failures = 0;
    int status = 0;
    {
        // Port "0" lets the system pick a free port, and the launcher skips its probe for an
        // existing copy when the port is 0.
        pellix::testing::Process server(options.binary, {"--no-browser"},
                                        {{"PELLIX_DATA_DIR", dir.string()},
                                         {"PELLIX_PORT", "0"},
                                         {"PELLIX_NO_BROWSER", "1"},
                                         {"PELLIX_SECRET_KEY", ""},
                                         {"PELLIX_PASSPHRASE", ""},
                                         // A key saved by a fuzzed integration must not send receipts out:
                                         // the model is a closed local port.
                                         {"PELLIX_ANTHROPIC_BASE_URL", "http://127.0.0.1:9"}});
        // `run_service` prints "PELLIX_PORT=<port>" after binding, so this waits until the service
        // is listening.
        auto line = server.read_until("PELLIX_PORT=");
        if (!line) {
            std::cerr << "the service did not start\n";
            return 2;
        }
        // Skips the 12 characters of "PELLIX_PORT=", so "PELLIX_PORT=41234" gives 41234.
        const int port = std::stoi(line->substr(12));
        const std::string host = "127.0.0.1:" + std::to_string(port);
        httplib::Client client("127.0.0.1", port);
        // A body the server takes longer than 30 seconds to answer counts as unanswered.
        client.set_read_timeout(std::chrono::seconds(30));
        client.set_write_timeout(std::chrono::seconds(30));
        // Every POST carries a Host and an Origin that both name the address the service bound.
        const httplib::Headers headers = {{"Host", host}, {"Origin", "http://" + host}};

        // Returns whether the run should go on.
        auto send = [&](const std::string& path, const std::string& body, int step) {
            auto res = client.Post(path, headers, body, "application/json");
            // Any status below 500, including 4xx rejections, counts as a pass.
            if (res && res->status < 500) return true;
            ++failures;
            std::cerr << "step " << step << ": POST " << path << " -> "
                      << (res ? std::to_string(res->status) + " " + res->body.substr(0, 300)
                              : "no answer (" + httplib::to_string(res.error()) + ")")
                      << "\n  body (" << body.size() << " bytes): " << body.substr(0, 300) << "\n";
            if (!res) {
                // Unanswered: find out whether the service is still there.
                auto health = client.Get("/api/health", {{"Host", host}});
                if (!health) {
                    std::cerr << "the service is gone\n";
                    return false;
                }
            }
            // The twentieth failure stops the run.
            return failures < 20;
        };

        Fuzzer fuzz(options.seed);
        const auto table = routes();
        // The unchanged setup body goes first, so later routes run against a completed setup; step
        // -1 marks it in the log, and its failure ends the run with status 1.
        Record setup = table[3].body;
        if (!send("/api/setup", setup.dump(), -1)) return 1;
        // A wall-clock bound checked before each request, in addition to the request and file
        // counts.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
        int sent = 0;
        int files = 0;
        bool going = true;
        // Odd steps send a CSV file while files remain and otherwise a route body; with the
        // defaults, 10000 steps give 4000 files on odd steps 1..7999, and the remaining 1000 odd
        // and 5000 even steps give 6000 bodies. A step where both quotas are already met sends
        // nothing.
        for (int i = 0; going && i < options.requests + options.files; ++i) {
            if (std::chrono::steady_clock::now() > deadline) {
                std::cerr << "time bound reached\n";
                break;
            }
            if (i % 2 == 1 && files < options.files) {
                std::string body = fuzz.csv_body(fuzz.csv_file());
                // The preview or upload choice is drawn after the file, keeping the sequence fixed
                // by the seed.
                going = send(fuzz.chance(50) ? "/api/import/preview" : "/api/import/upload", body, i);
                ++files;
            } else if (sent < options.requests) {
                // Any route can be picked, setup included.
                const Route& route = table[fuzz.below(table.size())];
                going = send(fuzz.path_for(route), fuzz.body_for(route), i);
                ++sent;
            }
        }
        // The summary is printed even when the run stopped early.
        std::cout << "pellix_fuzz: seed " << options.seed << ", " << sent << " bodies, " << files << " CSV files, "
                  << failures << " failures" << std::endl;
        // The service blocks SIGTERM and takes it with `sigwait`, then stops its serve loop and
        // returns 0.
        server.signal(SIGTERM);
        // An empty result means the service was still running after 10 seconds.
        auto exit = server.wait(std::chrono::seconds(10));
        if (!exit) {
            std::cerr << "the service did not stop\n";
            status = 1;
        } else if (*exit != 0) {
            // A sanitizer's report at exit ends the process with a failure status.
            std::cerr << "the service ended with status " << *exit << "\n";
            status = 1;
        }
    }
    // The `error_code` form keeps a failed cleanup from throwing past the result.
    std::error_code ec;
    fs::remove_all(dir, ec);
    // Status 1 for any failed request or a bad service exit; a service that never started returned
    // 2 earlier.
    return failures || status ? 1 : 0;
}
