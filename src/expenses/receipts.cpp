/*
 * Carries receipt files from upload, through reading by the model, to a posted ledger entry, and
 * links receipts to expenses and transactions. upload_receipt bounds and decodes the base64 text
 * and keeps the file only when its first bytes show an image or a PDF. It then writes the file
 * under a stamped, cleaned name that is never reused. parse_receipt reads the model key and has
 * the stored file read by read_receipt_with_model. enrich_parsed_receipt then suggests an account
 * for each line by keyword and compares the total with a bank amount. post_receipt_as_expense
 * groups lines by account into one balanced transaction plus a receipts row inside a snapshot
 * write. create_receipt and list_receipts attach and read receipts rows.
 */
#include "expenses/receipts.h"

#include <SQLiteCpp/Statement.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <system_error>

#include "base/crypto.h"
#include "base/dates.h"
#include "base/decimal.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/money.h"
#include "base/text.h"
#include "imports/suggestions.h"
#include "ledger/accounting.h"
#include "ledger/constants.h"
#include "settings/integrations.h"
#include "store/receipts.h"

namespace pellix::expenses {

namespace fs = std::filesystem;
using base::ValidationError;

namespace {

// STEM_MAX_CHARS caps the cleaned part of an uploaded name before its extension, counted in
// characters. MEMO_MAX_CHARS caps each posting memo.
constexpr size_t STEM_MAX_CHARS = 40;
constexpr size_t MEMO_MAX_CHARS = 120;
// Used when the uploaded filename is blank after trimming.
constexpr std::string_view DEFAULT_UPLOAD_NAME = "receipt.jpg";

// ---- files -------------------------------------------------------------

bool starts_with_at(std::string_view bytes, size_t at, std::string_view magic) {
    // The size is checked first, so a file shorter than the pattern is never read past its end.
    return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
}

// The brands of an ISO media file that mark a HEIC or HEIF still image.
constexpr std::array<std::string_view, 8> HEIC_BRANDS = {"heic", "heix", "heim", "heis",
                                                         "hevc", "hevx", "hevm", "hevs"};
// These are checked only after the HEIC list, so a file is "image/heif" just when its major brand
// is one of these two.
constexpr std::array<std::string_view, 2> HEIF_BRANDS = {"mif1", "msf1"};

// Local time as "YYYYMMDD_HHMMSS_ffffff".
std::string upload_stamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The microseconds come from the same clock reading as the seconds. They print as six digits,
    // so 42 becomes "000042".
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    std::tm local = {};
    // The time is converted in the process's local time zone.
    localtime_r(&seconds, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &local);
    return fmt::format("{}_{:06d}", buf, micros);
}

// Every character that is not an ASCII letter, digit, "-", "_" or "." becomes
// one "_" (a multi-byte character included), at most `max_chars` of them kept.
std::string clean_name_part(std::string_view text, size_t max_chars) {
    std::string out;
    size_t chars = 0;
    // `chars` counts characters, not bytes. A multi-byte UTF-8 character moves `i` past all its
    // bytes but yields a single "_", so "café" becomes "caf_".
    for (size_t i = 0; i < text.size() && chars < max_chars; ++chars) {
        const char c = text[i];
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == '.';
        size_t len = 1;
        // When decode_utf8 refuses the sequence, the byte is taken alone, so a broken sequence
        // gives one "_" per byte.
        if (static_cast<unsigned char>(c) >= 0x80 && !base::decode_utf8(text, i, len)) len = 1;
        out += keep ? c : '_';
        i += std::max<size_t>(len, 1);
    }
    return out;
}

// The characters of standard Base64 with its padding, as a table: the body
// of a photo is millions of them.
constexpr std::array<bool, 256> BASE64_ALPHABET = [] {
    // Bytes not in the table, such as the line feeds and spaces of wrapped base64, stay false and
    // are filtered out by the caller.
    std::array<bool, 256> t = {};
    for (unsigned char c : std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="))
        t[c] = true;
    return t;
}();

bool in_base64_alphabet(char c) { return BASE64_ALPHABET[static_cast<unsigned char>(c)]; }

// Writes `bytes` to a new file `path`; false when the name is taken. The file
// is created exclusively, so an existing receipt is never overwritten.
bool write_new_file(const fs::path& path, std::string_view bytes) {
    // O_EXCL makes the open fail with EEXIST when the name already exists, which the caller takes
    // as a sign to try the next name. The file is created readable and writable by its owner only.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        throw std::system_error(errno, std::generic_category(), "cannot create receipt file " + path.string());
    }
    size_t written = 0;
    // A write may take fewer bytes than offered, so the loop continues from where it stopped. An
    // interrupted call (EINTR) is simply repeated.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // On a failed or zero-byte write, the partial file is removed before throwing, so no
        // truncated receipt stays on disk.
        if (n <= 0) {
            const int err = errno;
            ::close(fd);
            std::error_code ec;
            fs::remove(path, ec);
            throw std::system_error(err, std::generic_category(), "cannot write receipt file " + path.string());
        }
        written += static_cast<size_t>(n);
    }
    // A failing close is treated as a failed write: the file is removed and the errno is reported.
    if (::close(fd) != 0) {
        const int err = errno;
        std::error_code ec;
        fs::remove(path, ec);
        throw std::system_error(err, std::generic_category(), "cannot write receipt file " + path.string());
    }
    return true;
}

// The stored file of `stored_filename` inside the receipts folder, or nullopt
// when there is none there (a name leading outside included).
std::optional<fs::path> stored_receipt_file(std::string_view stored_filename) {
    std::error_code ec;
    // Both paths are made weakly canonical, which resolves ".." and any symlinks that exist,
    // before they are compared.
    fs::path root = fs::weakly_canonical(store::receipts_dir(), ec);
    if (ec) return std::nullopt;
    // relative_path drops any root, so the join always starts inside the folder. An absolute name
    // is refused on the next line anyway.
    fs::path resolved = fs::weakly_canonical(root / fs::path(stored_filename).relative_path(), ec);
    if (ec || fs::path(stored_filename).is_absolute()) return std::nullopt;
    // This is a component-by-component prefix check. Example: "../x" resolves beside the folder,
    // so one component differs and nullopt is returned.
    auto r = resolved.begin();
    for (auto f = root.begin(); f != root.end(); ++f, ++r)
        if (r == resolved.end() || *f != *r) return std::nullopt;
    // The folder itself, a name that does not exist and a directory are all refused.
    if (resolved == root || !fs::is_regular_file(resolved, ec)) return std::nullopt;
    return resolved;
}

// ---- accounts --------------------------------------------------------------

struct KeywordGroup {
    // The exact account name, looked up among active accounts only.
    std::string_view account;
    // Copied as is into the suggestion's is_material.
    bool is_material;
    std::vector<std::string_view> keywords;
};

// Tried in order: the first group with a keyword in the description wins, so
// "transfer tape" is a raw material and "poly mailer bag" postage.
const std::vector<KeywordGroup>& keyword_groups() {
    // Keywords match as substrings of the lower-cased description, so they are written in lower
    // case. A short one also matches inside longer words: "press" is found in "espresso". "pen "
    // carries its space, so a description that ends with "pen" does not match it.
    static const std::vector<KeywordGroup> groups = {
        {"Expenses:Raw Materials",
         true,
         {"blank", "substrate", "gildan", "bella canvas", "next level", "transfer", "vinyl", "htv", "sublimation",
          "cardstock", "paper stock", "raw material", "laminate roll", "sheet stock"}},
        {"Expenses:Shop Supplies",
         true,
         {"ink cartridge", "ink refill", "epson ink", "toner", "cleaning kit", "squeegee", "weeding tool",
          "transfer tape"}},
        {"Expenses:Shop Equipment",
         false,
         {"printer", "cutter", "heat press", "cricut", "silhouette", "laminator", "plotter", "press"}},
        {"Expenses:Office Equipment",
         false,
         {"laptop", "monitor", "keyboard", "mouse", "webcam", "hard drive", "usb hub", "ipad", "tablet"}},
        {"Expenses:Office Supplies", false, {"pen ", "folder", "binder", "notepad", "sticky note", "office supply"}},
        {ledger::ACCT_SHIPPING_POSTAGE,
         false,
         {"shipping label", "postage", "usps", "ups label", "fedex", "poly mailer", "bubble mailer",
          "padded envelope"}},
        {"Expenses:Advertising & Promotion",
         false,
         {"advertising", "ad spend", "facebook ad", "instagram ad", "google ad", "promo flyer", "banner"}},
        {"Expenses:Software & Web", false, {"software", "subscription", "domain", "hosting", "saas", "license"}},
        {"Expenses:R&D / Prototypes & QC",
         false,
         {"prototype", "sample", "test print", "proof", "qc sample", "mockup"}},
        {ledger::ACCT_ORDER_PACKAGING,
         false,
         {"mailer box", "tissue paper", "thank you card", "insert card", "packing slip", "poly mailer bag"}},
        {ledger::ACCT_MERCHANT_FEES,
         false,
         {"etsy fee", "etsy transaction", "etsy listing", "etsy offsite ads", "shopify fee", "shopify payment",
          "shopify subscription", "gumroad", "gumroad fee", "amazon seller fee", "amazon referral fee",
          "amazon fba fee", "seller fee", "platform fee", "marketplace fee", "paypal fee", "stripe fee", "square fee",
          "processing fee"}},
    };
    // The table is built once, on first use.
    return groups;
}

struct AccountRow {
    std::int64_t id;
    std::string code;
};

// The active account with exactly this name.
std::optional<AccountRow> active_account(store::Conn& conn, std::string_view name) {
    // The name must match exactly, and inactive accounts never match. When several active accounts
    // share the name, the first row returned wins.
    SQLite::Statement q(conn, "SELECT id, code FROM accounts WHERE name = ? AND is_active = 1");
    q.bind(1, std::string(name));
    if (!q.executeStep()) return std::nullopt;
    return AccountRow{q.getColumn(0).getInt64(), q.getColumn(1).getString()};
}

// ---- the model's numbers ---------------------------------------------------

// A number the model returned: a JSON number or numeric text; 0 when
// missing, null or blank.
double model_number(const Record& item, std::string_view key) {
    if (!item.is_object() || !item.contains(key)) return 0;
    const Record& v = item[std::string(key)];
    // A JSON number is returned as a double.
    if (v.is_number()) return v.get<double>();
    if (base::is_blank(v)) return 0;
    if (v.is_string()) {
        const std::string text = base::trim(v.get<std::string>());
        // Text is accepted only when parse_decimal takes it, and is then read with strtod. Every
        // other value throws ValidationError naming the key.
        if (base::parse_decimal(text)) return std::strtod(text.c_str(), nullptr);
    }
    throw ValidationError(fmt::format("The receipt's {} is not a number.", key));
}

// An amount in millionths of a dollar, read exactly from its decimal form.
std::optional<std::int64_t> micro_dollars(const Record& parsed, std::string_view key) {
    // Missing or blank counts as zero. Only text that is not a decimal yields nullopt, which
    // leaves amount_match false.
    if (!parsed.contains(key)) return 0;
    const Record& v = parsed[std::string(key)];
    if (base::is_blank(v)) return 0;
    // A number is read through its JSON text, so the digits decide rather than a double's binary
    // value. Scaled to six places, 12.345 becomes 12345000.
    const std::string text = v.is_number() ? v.dump() : base::trim(base::text_of(v));
    auto d = base::parse_decimal(text);
    if (!d) return std::nullopt;
    return base::scaled_round(*d, 6, base::Rounding::HalfUp, 18);
}

std::string model_text(const Record& parsed, std::string_view key) {
    // Missing and null give an empty string; any other value goes through text_of.
    if (!parsed.contains(key) || parsed[std::string(key)].is_null()) return "";
    return base::text_of(parsed[std::string(key)]);
}

}  // namespace

// ---- upload ------------------------------------------------------------------

std::optional<std::string_view> sniff_receipt_type(std::string_view bytes) {
    // Only the leading bytes decide; the file name plays no part.
    if (starts_with_at(bytes, 0, "\xFF\xD8\xFF")) return "image/jpeg";
    if (starts_with_at(bytes, 0, "\x89PNG\r\n\x1A\n")) return "image/png";
    if (starts_with_at(bytes, 0, "GIF87a") || starts_with_at(bytes, 0, "GIF89a")) return "image/gif";
    if (starts_with_at(bytes, 0, "RIFF") && starts_with_at(bytes, 8, "WEBP")) return "image/webp";
    if (starts_with_at(bytes, 0, "%PDF-")) return "application/pdf";
    // This is the ISO media file layout: the box type "ftyp" at offset 4, then the major brand in
    // bytes 8 to 11.
    if (starts_with_at(bytes, 4, "ftyp") && bytes.size() >= 12) {
        const std::string_view brand = bytes.substr(8, 4);
        if (std::find(HEIC_BRANDS.begin(), HEIC_BRANDS.end(), brand) != HEIC_BRANDS.end()) return "image/heic";
        if (std::find(HEIF_BRANDS.begin(), HEIF_BRANDS.end(), brand) != HEIF_BRANDS.end()) return "image/heif";
    }
    return std::nullopt;
}

std::string _stored_receipt_name(std::string_view filename, std::string_view stamp) {
    std::string_view name = filename;
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    // Trailing slashes go first, then only the last path part is kept, so "a/b/scan.png" is named
    // from "scan.png".
    if (size_t slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
    // The extension is the text from the last "." on, unless that "." begins
    // or ends the name (".profile", "notes.").
    std::string_view stem = name, ext;
    // A dot at position 0 or at the very end is not an extension. So ".profile" keeps ".profile"
    // as its stem and gets ".bin".
    if (size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0 && dot + 1 < name.size()) {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
    // The extension is cleaned without an effective cap and lower-cased. Example: "IMG 1.JPEG"
    // becomes "{stamp}_IMG_1.jpeg".
    std::string extension = ext.empty() ? ".bin" : "." + base::lower(clean_name_part(ext.substr(1), ext.size()));
    return fmt::format("{}_{}{}", stamp, clean_name_part(stem, STEM_MAX_CHARS), extension);
}

std::string _store_receipt_file(std::string_view name, std::string_view bytes) {
    const fs::path folder = store::receipts_dir();
    // create_directories does nothing when the folder already exists.
    fs::create_directories(folder);
    // ext_at is the last "." or the end of the name when there is none, so the counter lands
    // before the extension: "x.jpg", then "x-2.jpg", then "x-3.jpg".
    const size_t ext_at = std::min(name.rfind('.'), name.size());
    std::string stored(name);
    // Two uploads of one name in the same microsecond get a counter.
    for (int n = 2; !write_new_file(folder / stored, bytes); ++n)
        stored = fmt::format("{}-{}{}", name.substr(0, ext_at), n, name.substr(ext_at));
    return stored;
}

Record upload_receipt(const ReceiptUpload& upload) {
    std::string filename = base::trim(upload.filename);
    if (filename.empty()) filename = DEFAULT_UPLOAD_NAME;
    if (upload.file_b64.empty()) throw ValidationError("file_b64 is required");

    // The length is checked before anything is decoded, so an oversized body
    // costs one pass over its text.
    const std::string_view text = upload.file_b64;
    size_t alphabet_chars = 0;
    for (char c : text) alphabet_chars += in_base64_alphabet(c);
    // Base64 carries 3 bytes in every 4 characters, so (MAX_RECEIPT_BYTES + 2) / 3 * 4 is the
    // longest text, padding included, that can decode within the limit. Characters outside the
    // alphabet do not count toward it.
    if (alphabet_chars > (MAX_RECEIPT_BYTES + 2) / 3 * 4) throw ValidationError("Receipt files are limited to 20 MB.");
    std::optional<std::string> bytes;
    // Text made only of alphabet characters is decoded in place. Otherwise a filtered copy is
    // decoded, so line-wrapped base64 is accepted.
    if (alphabet_chars == text.size()) {
        bytes = base::base64_decode(text);
    } else {
        std::string clean;
        clean.reserve(alphabet_chars);
        std::copy_if(text.begin(), text.end(), std::back_inserter(clean), in_base64_alphabet);
        bytes = base::base64_decode(clean);
    }
    if (!bytes) throw ValidationError("Invalid base64 data");
    // The size is checked again after decoding, because the character bound rounds up to whole
    // groups of four.
    if (bytes->size() > MAX_RECEIPT_BYTES) throw ValidationError("Receipt files are limited to 20 MB.");
    // The content decides the type: a PDF named "x.jpg" passes, while a text file named "x.png" is
    // refused.
    if (!sniff_receipt_type(*bytes)) throw ValidationError("Receipts must be an image or a PDF.");

    // The stored name is returned to the caller, and later calls (parse, post) refer to the file
    // by it.
    const std::string stored = _store_receipt_file(_stored_receipt_name(filename, upload_stamp()), *bytes);
    return Record{{"ok", true}, {"stored_filename", stored}};
}

// ---- reading with the model --------------------------------------------------

LineAccount suggest_line_account(store::Conn& conn, std::string_view description) {
    // The description is lower-cased once to match the lower-case keywords.
    const std::string text = base::lower(description);
    for (const KeywordGroup& group : keyword_groups()) {
        const bool hit = std::any_of(group.keywords.begin(), group.keywords.end(),
                                     [&](std::string_view k) { return text.find(k) != std::string::npos; });
        if (!hit) continue;
        // A group whose account is missing or inactive is passed over, and the search goes on to
        // the groups after it.
        if (auto account = active_account(conn, group.account))
            return LineAccount{.account_id = account->id,
                               .account_name = std::string(group.account),
                               .account_code = account->code,
                               .is_material = group.is_material};
    }
    // With no group matched, the Uncategorized account is suggested. When even that is not active,
    // the id stays empty and the fixed code below is reported.
    if (auto account = active_account(conn, ledger::ACCT_UNCATEGORIZED))
        return LineAccount{.account_id = account->id,
                           .account_name = std::string(ledger::ACCT_UNCATEGORIZED),
                           .account_code = account->code,
                           .is_material = false};
    return LineAccount{.account_id = std::nullopt,
                       .account_name = std::string(ledger::ACCT_UNCATEGORIZED),
                       .account_code = "6999",
                       .is_material = false};
}

Record enrich_parsed_receipt(store::Conn& conn, const Record& parsed, std::int64_t amount_cents) {
    struct Line {
        Record record;
        LineAccount account;
        // The amount is kept as a double beside the record, for the per-account totals below.
        double amount;
    };
    std::vector<Line> lines;
    if (parsed.contains("line_items") && parsed["line_items"].is_array()) {
        for (const Record& item : parsed["line_items"]) {
            const std::string description = item.is_object() ? base::trim(model_text(item, "description")) : "";
            double qty = model_number(item, "qty");
            const double amount = model_number(item, "amount");
            LineAccount account = suggest_line_account(conn, description);
            // A qty of 0, including a missing one, is shown as 1.
            Record r{{"description", description},
                     {"qty", qty == 0 ? 1.0 : qty},
                     {"unit_price", model_number(item, "unit_price")},
                     {"amount", amount}};
            lines.push_back({std::move(r), std::move(account), amount});
        }
    }

    // Postage bought with goods belongs with the goods: shipping lines take
    // the account carrying most of the other lines' money.
    const auto is_shipping = [](const Line& l) { return l.account.account_name == ledger::ACCT_SHIPPING_POSTAGE; };
    const auto shipping = std::count_if(lines.begin(), lines.end(), is_shipping);
    // Lines are recoded only when some, but not all, lines are postage. A receipt of nothing but
    // postage keeps the postage account. Because at least one line is not postage, `totals` is
    // never empty.
    if (shipping > 0 && static_cast<size_t>(shipping) < lines.size()) {
        std::vector<std::pair<const Line*, double>> totals;  // first line of each account, total
        for (const Line& l : lines) {
            if (is_shipping(l)) continue;
            auto it = std::find_if(totals.begin(), totals.end(), [&](const auto& t) {
                return t.first->account.account_name == l.account.account_name;
            });
            if (it == totals.end())
                totals.emplace_back(&l, l.amount);
            else
                it->second += l.amount;
        }
        // Example: "usps postage" 5, "ink cartridge" 10 (Shop Supplies), "blank tee" 30 and
        // "vinyl" 20 (Raw Materials, 50 together). The postage line moves to Raw Materials. On a
        // tie, max_element keeps the account that appeared first.
        const auto best = std::max_element(totals.begin(), totals.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        const LineAccount main = best->first->account;
        for (Line& l : lines) {
            if (!is_shipping(l)) continue;
            l.account = main;
            l.record["shipping_recoded"] = true;
        }
    }

    Record items = Record::array();
    for (Line& l : lines) {
        Record r = std::move(l.record);
        const bool recoded = r.contains("shipping_recoded");
        r.erase("shipping_recoded");
        // A missing account id or code is written as JSON null.
        r["account_id"] = l.account.account_id ? Record(*l.account.account_id) : Record();
        r["account_name"] = l.account.account_name;
        r["account_code"] = l.account.account_code ? Record(*l.account.account_code) : Record();
        r["is_material"] = l.account.is_material;
        if (recoded) r["shipping_recoded"] = true;
        items.push_back(std::move(r));
    }

    const double tax = model_number(parsed, "tax");
    const double total = model_number(parsed, "total");
    Record bank_total;
    bool amount_match = false;
    // An amount_cents of 0 means no bank amount: bank_total stays null and amount_match stays
    // false.
    if (amount_cents != 0) {
        // The sign is ignored, so a bank debit of -1234 compares as 12.34.
        const std::int64_t bank_cents = amount_cents < 0 ? -amount_cents : amount_cents;
        bank_total = base::cents_to_money(bank_cents);
        // Compared exactly: two cents apart is no match, whatever doubles say.
        if (auto total_micro = micro_dollars(parsed, "total")) {
            // Cents times 10000 gives millionths, and a match means less than two cents apart.
            // Against a bank amount of 12.34, a total of 12.35 is 10000 off and matches, while
            // 12.36 is 20000 off and does not.
            const std::int64_t diff = *total_micro - bank_cents * 10000;
            amount_match = diff > -20000 && diff < 20000;
        }
    }

    Record out;
    out["vendor"] = model_text(parsed, "vendor");
    out["date"] = model_text(parsed, "date");
    out["payment_method"] = model_text(parsed, "payment_method");
    out["notes"] = model_text(parsed, "notes");
    out["subtotal"] = model_number(parsed, "subtotal");
    out["tax"] = tax;
    out["total"] = total;
    out["line_items"] = std::move(items);
    out["amount_match"] = amount_match;
    out["bank_total"] = std::move(bank_total);
    // Use tax is suggested when the receipt shows no tax on a positive total.
    out["suggest_use_tax"] = tax == 0 && total > 0;
    return out;
}

Record parse_receipt(std::string_view stored_filename, std::int64_t amount_cents, const ModelClientOptions& options) {
    const std::string name = base::trim(stored_filename);
    if (name.empty()) throw ValidationError("stored_filename is required");
    std::string key;
    {
        // Only the key is read; the connection is closed before the model is
        // called, which can take a minute.
        auto conn = store::get_conn();
        // The integration secret is preferred. The plain setting is read only when that secret is
        // empty.
        key = settings::get_integration_secret(conn, "anthropic", "api_key").value_or("");
        if (key.empty()) key = store::get_setting(conn, "anthropic_api_key").value_or("");
        key = base::trim(key);
    }
    if (key.empty()) throw ValidationError(std::string(NO_MODEL_KEY));
    // The name is resolved inside the receipts folder, so a name reaching outside it is reported
    // as not found.
    const auto file = stored_receipt_file(name);
    if (!file) throw ValidationError("Receipt file not found: " + name);
    const std::string bytes = base::read_file(*file);

    // The media type comes from the stored name's extension, which upload_receipt wrote in lower
    // case.
    const Record parsed = read_receipt_with_model(bytes, receipt_media_type(name), key, options);

    // A second connection is opened only after the model has answered, for the account lookups.
    auto conn = store::get_conn();
    return Record{{"ok", true}, {"receipt", enrich_parsed_receipt(conn, parsed, amount_cents)}};
}

// ---- posting -------------------------------------------------------------------

Record post_receipt_as_expense(store::Conn& conn, const ReceiptPost& post) {
    const std::string stored = base::trim(post.stored_filename);
    if (stored.empty()) throw ValidationError("stored_filename is required");
    const std::string vendor = base::trim(post.vendor);
    // Only the first ten characters after trimming are kept, so "YYYY-MM-DDThh:mm" is read as its
    // date part.
    const std::string date = base::trim(post.date).substr(0, std::min<size_t>(base::trim(post.date).size(), 10));
    if (date.empty()) throw ValidationError("date is required (YYYY-MM-DD)");
    if (!base::is_iso_date(date)) throw ValidationError("date must be a real date (YYYY-MM-DD)");
    if (post.line_items.empty()) throw ValidationError("At least one line_item is required");
    // An empty or unknown payment method is posted as "other".
    std::string method = base::lower(base::trim(post.payment_method));
    const bool known = std::any_of(ledger::PAYMENT_ACCOUNT_BY_METHOD.begin(), ledger::PAYMENT_ACCOUNT_BY_METHOD.end(),
                                   [&](const auto& m) { return m.first == method; });
    if (!known) method = "other";

    // One debit per account, in the order the accounts first appear.
    struct Group {
        std::int64_t account_id;
        std::int64_t cents;
        std::string memo;
    };
    std::vector<Group> groups;
    for (const ReceiptLine& line : post.line_items) {
        // Every line needs a positive account id, even a line whose zero or negative amount is
        // skipped just after and adds nothing.
        if (line.account_id <= 0) throw ValidationError("Every line_item must have a valid account_id");
        if (line.amount_cents <= 0) continue;
        auto it =
            std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.account_id == line.account_id; });
        if (it == groups.end()) {
            std::string memo = base::trim(line.description);
            // A group's memo comes from its first line; later lines of that account add only their
            // amount.
            if (memo.empty()) memo = vendor.empty() ? "Receipt" : vendor;
            groups.push_back({line.account_id, line.amount_cents, base::trim(base::utf8_prefix(memo, MEMO_MAX_CHARS))});
        } else if (__builtin_add_overflow(it->cents, line.amount_cents, &it->cents)) {
            throw ValidationError("The receipt total is too large.");
        }
    }
    if (groups.empty()) throw ValidationError("No line items with a positive amount were provided");
    std::int64_t total = 0;
    for (const Group& g : groups)
        if (__builtin_add_overflow(total, g.cents, &total)) throw ValidationError("The receipt total is too large.");

    // All refusals above happen before this point, so they take no snapshot. The entry, the
    // receipts row and the vendor rule are committed together at the end.
    store::Write write(conn, store::Snapshot::Take);
    const std::string_view payment_name = ledger::payment_account_for_method(method);
    const auto payment = active_account(conn, payment_name);
    if (!payment) throw ValidationError(fmt::format("Payment account not found: {}", payment_name));

    // reference_id holds the stored file name, which ties the entry to its file.
    ledger::NewTransaction txn{.txn_date = date,
                               .description = vendor.empty() ? fmt::format("Receipt expense ({})", stored)
                                                             : fmt::format("Receipt: {}", vendor),
                               .reference_id = stored,
                               .source_module = std::string(RECEIPT_SOURCE)};
    for (const Group& g : groups)
        txn.postings.push_back(ledger::Posting{.account_id = g.account_id, .amount_cents = g.cents, .memo = g.memo});
    // The credit is minus the sum of the debits, so the entry balances: groups of 30 and 20 give a
    // payment posting of -50.
    txn.postings.push_back(
        ledger::Posting{.account_id = payment->id, .amount_cents = -total, .memo = vendor.empty() ? stored : vendor});
    const std::int64_t transaction_id = ledger::create_transaction_with_postings(conn, txn);

    // No expense_id is written, so this receipt is linked to the transaction only.
    SQLite::Statement insert(conn,
                             "INSERT INTO receipts (file_path, label, transaction_id, notes, created_at) "
                             "VALUES (?, ?, ?, ?, ?)");
    insert.bind(1, stored);
    insert.bind(2, vendor.empty() ? stored : vendor);
    insert.bind(3, transaction_id);
    const auto notes = base::trimmed_or_none(post.notes);
    if (notes)
        insert.bind(4, *notes);
    else
        insert.bind(4);
    insert.bind(5, base::now_iso());
    insert.exec();
    const std::int64_t receipt_id = conn.getLastInsertRowid();

    if (!vendor.empty()) {
        // The vendor is remembered with the account that carries the most money. On a tie, the
        // first group wins.
        const auto best = std::max_element(groups.begin(), groups.end(),
                                           [](const Group& a, const Group& b) { return a.cents < b.cents; });
        imports::_remember_vendor_rule(conn, RECEIPT_SOURCE, vendor, best->account_id);
    }
    write.commit();
    return Record{{"ok", true}, {"transaction_id", transaction_id}, {"receipt_id", receipt_id}};
}

// ---- attaching and listing -------------------------------------------------------

namespace {

constexpr std::string_view RECEIPT_COLUMNS = "id, file_path, label, expense_id, transaction_id, notes, created_at";

bool row_exists(store::Conn& conn, std::string_view table, std::int64_t id) {
    // The table name is formatted into the SQL text, so it comes only from literals in this file;
    // the id is bound.
    SQLite::Statement q(conn, fmt::format("SELECT 1 FROM {} WHERE id = ?", table));
    q.bind(1, id);
    return q.executeStep();
}

}  // namespace

Record create_receipt(store::Conn& conn, const NewReceipt& receipt) {
    const std::string file_path = base::trim(receipt.file_path);
    if (file_path.empty()) throw ValidationError("File path is required.");
    // A value of 0 or less means no link, and at least one link is required.
    if (receipt.expense_id <= 0 && receipt.transaction_id <= 0)
        throw ValidationError("Receipt must be linked to an expense or a transaction.");
    std::string label = base::trim(receipt.label);
    // A blank label is taken from the last path part, split at either kind of slash, so
    // "C:\\scans\\r1.pdf" gives "r1.pdf". A path made only of slashes keeps the whole path.
    if (label.empty()) {
        std::string_view p = file_path;
        while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.remove_suffix(1);
        const size_t cut = p.find_last_of("/\\");
        label = std::string(cut == std::string_view::npos ? p : p.substr(cut + 1));
        if (label.empty()) label = file_path;
    }

    // Unlike the refusals above, NotFound is thrown after the snapshot has been taken.
    store::Write write(conn, store::Snapshot::Take);
    if (receipt.expense_id > 0 && !row_exists(conn, "expenses", receipt.expense_id))
        throw base::NotFound(fmt::format("Expense {} not found.", receipt.expense_id));
    if (receipt.transaction_id > 0 && !row_exists(conn, "transactions", receipt.transaction_id))
        throw base::NotFound(fmt::format("Transaction {} not found.", receipt.transaction_id));
    SQLite::Statement insert(conn,
                             "INSERT INTO receipts (file_path, label, expense_id, transaction_id, notes, created_at) "
                             "VALUES (?, ?, ?, ?, ?, ?)");
    insert.bind(1, file_path);
    insert.bind(2, label);
    // Ids of 0 or less are stored as NULL, so the row links only to what was asked.
    if (receipt.expense_id > 0)
        insert.bind(3, receipt.expense_id);
    else
        insert.bind(3);
    if (receipt.transaction_id > 0)
        insert.bind(4, receipt.transaction_id);
    else
        insert.bind(4);
    const auto notes = base::trimmed_or_none(receipt.notes);
    if (notes)
        insert.bind(5, *notes);
    else
        insert.bind(5);
    insert.bind(6, base::now_iso());
    insert.exec();
    const std::int64_t id = conn.getLastInsertRowid();
    write.commit();

    // The row is read back after the commit, so the caller gets it as store::serialize_receipt
    // shapes it.
    SQLite::Statement q(conn, fmt::format("SELECT {} FROM receipts WHERE id = ?", RECEIPT_COLUMNS));
    q.bind(1, id);
    q.executeStep();
    return store::serialize_receipt(q);
}

Record list_receipts(store::Conn& conn, std::optional<std::int64_t> expense_id,
                     std::optional<std::int64_t> transaction_id) {
    std::string sql = fmt::format("SELECT {} FROM receipts", RECEIPT_COLUMNS);
    std::optional<std::int64_t> bound;
    // expense_id takes precedence, and transaction_id is ignored when both are given. With
    // neither, only the newest 200 rows are returned.
    if (expense_id) {
        sql += " WHERE expense_id = ? ORDER BY created_at DESC, id DESC";
        bound = expense_id;
    } else if (transaction_id) {
        sql += " WHERE transaction_id = ? ORDER BY created_at DESC, id DESC";
        bound = transaction_id;
    } else {
        sql += " ORDER BY created_at DESC, id DESC LIMIT 200";
    }
    SQLite::Statement q(conn, sql);
    if (bound) q.bind(1, *bound);
    Record out = Record::array();
    while (q.executeStep()) out.push_back(store::serialize_receipt(q));
    return out;
}

}  // namespace pellix::expenses
