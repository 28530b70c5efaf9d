/*
 * Prepares uploaded bank files for staging. It first turns away PDFs, pictures and spreadsheets.
 * It then decodes the bytes and guesses the separator and decimal mark from the header record.
 * Headers and data rows are read with that separator. Headers are mapped to date, amount, debit,
 * credit and description columns, either by known platform export signatures or by name patterns.
 * Every CSV failure in decoding or in reading the headers is re-thrown as ValidationError.
 */
#include "imports/reading.h"

#include <algorithm>
#include <array>
#include <regex>

#include "base/csv_reader.h"
#include "base/errors.h"
#include "base/text.h"
#include "expenses/receipts.h"

namespace pellix::imports {

namespace {

// Each pattern is searched with word boundaries in the folded header. For example,
// "TransactionDate" folds to "transactiondate", which fails \bdate\b but matches
// transaction.?date.
constexpr std::array DATE_PATTERNS = {R"(\bdate\b)",        R"(\btransaction.?date\b)", R"(\bposted.?date\b)",
                                      R"(\bvalue.?date\b)", R"(\bsettlement.?date\b)",  R"(\bprocess.?date\b)",
                                      R"(\btxn.?date\b)",   R"(\bactivity.?date\b)"};
// "total" also counts as an amount, so a file whose only money column is Total still maps.
constexpr std::array AMOUNT_PATTERNS = {R"(\bamount\b)",      R"(\btransaction.?amount\b)", R"(\bdebit.?credit\b)",
                                        R"(\bnet.?amount\b)", R"(\bpayment.?amount\b)",     R"(\btotal\b)"};
constexpr std::array DEBIT_PATTERNS = {R"(\bdebit\b)", R"(\bwithdrawal\b)", R"(\bamount.?debit\b)"};
constexpr std::array CREDIT_PATTERNS = {R"(\bcredit\b)", R"(\bdeposit\b)", R"(\bamount.?credit\b)"};
constexpr std::array DESC_PATTERNS = {
    R"(\bdescription\b)", R"(\bmemo\b)",     R"(\bnarrative\b)", R"(\bdetails\b)",   R"(\btransaction.?description\b)",
    R"(\bpayee\b)",       R"(\bmerchant\b)", R"(\bname\b)",      R"(\breference\b)", R"(\bnotes\b)"};

// One alternation per field, compiled once.
template <size_t N>
std::regex alternation(const std::array<const char*, N>& patterns) {
    std::string joined;
    for (const char* p : patterns) {
        if (!joined.empty()) joined += '|';
        joined += '(';
        joined += p;
        joined += ')';
    }
    return std::regex(joined, std::regex::ECMAScript | std::regex::optimize);
}

// signature lists lowercased header names that must all be present. The three columns name the
// mapped headers.
struct Preset {
    std::string_view name;
    std::string_view label;
    std::vector<std::string_view> signature;
    std::string_view date_col;
    std::string_view amount_col;
    std::string_view description_col;
};

// The first preset whose signature is fully present wins, so the list order matters. Both Etsy
// entries share a name but have their own label.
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

// Trimming comes before lowering, so padded headers compare equal to the signature names.
std::string folded(std::string_view header) { return base::lower(base::trim(header)); }

}  // namespace

std::optional<NotCsv> _not_csv_kind(std::string_view bytes) {
    // Receipt sniffing comes first. A PDF type gives Pdf, and any other type it recognises gives
    // Picture.
    if (const auto type = expenses::sniff_receipt_type(bytes))
        return *type == "application/pdf" ? NotCsv::Pdf : NotCsv::Picture;
    // Either prefix is taken as a spreadsheet file.
    for (std::string_view magic : {std::string_view("PK\x03\x04"), std::string_view("\xD0\xCF\x11\xE0")})
        if (bytes.starts_with(magic)) return NotCsv::Spreadsheet;
    return std::nullopt;
}

std::string_view not_csv_message(NotCsv kind) {
    switch (kind) {
        case NotCsv::Pdf:
            return "This is a PDF, not a CSV file: download the CSV export from your bank.";
        case NotCsv::Spreadsheet:
            return "This is a spreadsheet, not a CSV file: save it as CSV from your spreadsheet program, or download "
                   "the CSV export from your bank.";
        case NotCsv::Picture:
            return "This is a picture, not a CSV file: download the CSV export from your bank.";
    }
    // This message covers a value outside the enum.
    return "This is not a CSV file: download the CSV export from your bank.";
}

std::string _decode_csv_bytes(std::string bytes) {
    // Told apart before decoding: a PDF can pass for text and be read as
    // rows of its internals.
    if (const auto kind = _not_csv_kind(bytes)) throw base::ValidationError(std::string(not_csv_message(*kind)));
    try {
        // A CsvError becomes a ValidationError, so callers handle one exception type for bad
        // uploads.
        return base::decode_csv_bytes(std::move(bytes));
    } catch (const base::CsvError& e) {
        throw base::ValidationError(e.what());
    }
}

CsvLayout _detect_layout(std::string_view text) {
    // The three-byte prefix is dropped so that it is not counted as part of the header.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    size_t commas = 0, semicolons = 0, tabs = 0;
    bool quoted = false, started = false;
    for (char c : text) {
        // Separators inside quotes are not counted. A doubled quote toggles twice and leaves the
        // state unchanged.
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '\n' || c == '\r') {
            // The header is the first record; empty lines before it are skipped.
            if (started) break;
            continue;
        }
        started = true;
        commas += c == ',';
        semicolons += c == ';';
        tabs += c == '\t';
    }
    // Semicolons win over commas and ties with tabs, and they imply a comma decimal mark. For
    // example, "Date;Amount;Text" has 2 semicolons and 0 commas, so ';' is chosen.
    if (semicolons > commas && semicolons >= tabs) return {.separator = ';', .decimal_mark = DecimalMark::Comma};
    // Tabs must outnumber both commas and semicolons. Any other case, including a header with no
    // separators, gives the default layout.
    if (tabs > commas && tabs > semicolons) return {.separator = '\t', .decimal_mark = DecimalMark::Point};
    return {};
}

std::vector<std::string> _read_headers(std::string_view text, char separator) {
    std::optional<std::vector<std::string>> headers;
    try {
        base::read_csv(
            text,
            [&headers](std::vector<std::string>& fields, size_t) {
                headers = std::move(fields);
                // Returning false stops reading after the first record.
                return false;
            },
            separator);
    } catch (const base::CsvError& e) {
        throw base::ValidationError(e.what());
    }
    // Input with no record at all gives no headers.
    if (!headers) throw base::ValidationError("The CSV file is empty.");
    // Every staged row stores its cells under the header names, so a huge
    // header row would be copied into every row of the queue.
    size_t length = 0;
    // Each header counts its bytes plus one for its separator. For example, "Date" and "Amount"
    // give 5 + 7 = 12.
    for (const auto& h : *headers) length += h.size() + 1;
    if (length > MAX_HEADER_BYTES) throw base::ValidationError(std::string(HEADER_TOO_LONG));
    return std::move(*headers);
}

void _for_each_data_row(std::string_view text, char separator,
                        const std::function<void(std::vector<std::string>& cells, std::int64_t index)>& on_row) {
    // The header record arrives as index -1 and is not passed on, so the first data row gets index
    // 0. CsvError is not converted here.
    std::int64_t index = -1;  // the header record comes first
    base::read_csv(
        text,
        [&](std::vector<std::string>& fields, size_t) {
            if (index >= 0) on_row(fields, index);
            ++index;
            return true;
        },
        separator);
}

ColumnMapping detect_columns(const std::vector<std::string>& headers) {
    // Function-local statics compile each alternation on the first call only.
    static const std::regex date_re = alternation(DATE_PATTERNS);
    static const std::regex amount_re = alternation(AMOUNT_PATTERNS);
    static const std::regex debit_re = alternation(DEBIT_PATTERNS);
    static const std::regex credit_re = alternation(CREDIT_PATTERNS);
    static const std::regex desc_re = alternation(DESC_PATTERNS);
    // Headers are scanned in file order, so the first matching header wins whichever pattern it
    // matched.
    auto first_match = [&headers](const std::regex& re) -> std::optional<std::string> {
        for (const auto& h : headers)
            if (std::regex_search(folded(h), re)) return h;
        return std::nullopt;
    };
    ColumnMapping m{.date_col = first_match(date_re),
                    .amount_col = first_match(amount_re),
                    .debit_col = first_match(debit_re),
                    .credit_col = first_match(credit_re),
                    .description_col = first_match(desc_re)};
    // When both debit and credit are found, the amount column is dropped. For example, "Amount
    // Debit" and "Amount Credit" first map amount to "Amount Debit", then clear it.
    if (m.debit_col && m.credit_col) m.amount_col.reset();
    return m;
}

std::optional<PlatformPreset> detect_platform_preset(const std::vector<std::string>& headers) {
    std::vector<std::string> lowered;
    lowered.reserve(headers.size());
    for (const auto& h : headers) lowered.push_back(folded(h));
    // Returns the header as spelled in the file, so later lookups by header name find its cells.
    auto own_spelling = [&](std::string_view name) -> std::optional<std::string> {
        const std::string want = folded(name);
        for (size_t i = 0; i < headers.size(); ++i)
            if (lowered[i] == want) return headers[i];
        return std::nullopt;
    };
    for (const Preset& preset : platform_csv_presets()) {
        // Extra headers are allowed. Only the signature's names must all be present.
        const bool all = std::all_of(preset.signature.begin(), preset.signature.end(), [&](std::string_view sig) {
            return std::find(lowered.begin(), lowered.end(), sig) != lowered.end();
        });
        if (!all) continue;
        // Every mapped column is in its own preset's signature, so each one resolves. Debit and
        // credit are left unset.
        return PlatformPreset{.name = preset.name,
                              .label = preset.label,
                              .mapping = {.date_col = own_spelling(preset.date_col),
                                          .amount_col = own_spelling(preset.amount_col),
                                          .description_col = own_spelling(preset.description_col)}};
    }
    return std::nullopt;
}

}  // namespace pellix::imports
