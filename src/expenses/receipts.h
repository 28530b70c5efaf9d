#pragma once
// Receipt files: storing an upload, reading it with the model and suggesting
// an account for each line, posting it as one balanced expense entry with the
// file attached, attaching files to expenses and ledger entries, listing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"
#include "expenses/model_client.h"
#include "store/db.h"

namespace pellix::expenses {

// The largest receipt file taken, in decoded bytes.
inline constexpr std::size_t MAX_RECEIPT_BYTES = 20 * 1024 * 1024;
inline constexpr std::string_view RECEIPT_SOURCE = "receipt_expense";
inline constexpr std::string_view NO_MODEL_KEY =
    "No Anthropic API key configured. Add it in Settings \xE2\x86\x92 Integrations \xE2\x86\x92 Anthropic.";

// The type of a receipt file recognised from its first bytes: "image/jpeg",
// "image/png", "image/gif", "image/webp", "image/heic", "image/heif" or
// "application/pdf"; nullopt for anything else.
std::optional<std::string_view> sniff_receipt_type(std::string_view bytes);

// The stored name of an upload called `filename` at `stamp`
// ("YYYYMMDD_HHMMSS_ffffff"): "{stamp}_{stem}{extension}", the stem cleaned
// to letters, digits, "-", "_" and "." and cut to 40 characters, the
// extension lower-cased (and cleaned the same way), ".bin" when there is none.
std::string _stored_receipt_name(std::string_view filename, std::string_view stamp);

// Writes `bytes` as a new file of the receipts folder (created when missing)
// named `name`, or, when that name is taken, "{stem}-2{extension}",
// "-3" and so on: a stored file is never overwritten. Answers the name used.
std::string _store_receipt_file(std::string_view name, std::string_view bytes);

struct ReceiptUpload {
    std::string filename = {};  // "receipt.jpg" when empty
    // Standard Base64, characters outside the alphabet skipped; a view of the
    // request's text, which outlives the call (a photo is megabytes).
    std::string_view file_b64 = {};
};

// Checks and stores the file in the receipts folder under a new name, never
// over an existing file: {ok, stored_filename}. Throws ValidationError
// "file_b64 is required", "Receipt files are limited to 20 MB.", "Invalid
// base64 data" or "Receipts must be an image or a PDF.".
Record upload_receipt(const ReceiptUpload& upload);

// The account suggested for a receipt line.
struct LineAccount {
    std::optional<std::int64_t> account_id = {};
    std::string account_name = {};
    std::optional<std::string> account_code = {};
    bool is_material = false;
};

// The first keyword group whose keyword occurs in the lower-cased
// description and whose account exists and is active; else
// "Expenses:Uncategorized" (a null id and code "6999" when it is missing).
LineAccount suggest_line_account(store::Conn& conn, std::string_view description);

// The model's parsed receipt made ready for review: lines with suggested
// accounts (shipping lines recoded to the main account), the totals and the
// comparison with the bank amount (`amount_cents`, 0 for none).
Record enrich_parsed_receipt(store::Conn& conn, const Record& parsed, std::int64_t amount_cents);

// Reads the stored receipt with the model and enriches it: {ok, receipt}.
// Takes the key from the "anthropic" integration (else the setting
// anthropic_api_key) and releases the database before the model is called.
// Throws ValidationError: "stored_filename is required", the missing-key
// message (nothing is sent), "Receipt file not found: {name}", or the
// exchange's own messages.
Record parse_receipt(std::string_view stored_filename, std::int64_t amount_cents, const ModelClientOptions& options);

struct ReceiptLine {
    std::string description = {};
    std::int64_t amount_cents = 0;
    std::int64_t account_id = 0;  // 0 or below: not a valid account
};

struct ReceiptPost {
    std::string stored_filename = {};
    std::string vendor = {};
    std::string date = {};
    std::string payment_method = {};  // normalised by the post: "other" when empty or unknown
    std::vector<ReceiptLine> line_items = {};
    std::optional<std::string> notes = {};
};

// Posts the receipt as one ledger entry (a debit per account, a credit to the
// payment account), attaches the file and remembers the vendor, all in one
// write after a snapshot: {ok, transaction_id, receipt_id}.
Record post_receipt_as_expense(store::Conn& conn, const ReceiptPost& post);

struct NewReceipt {
    std::string file_path = {};
    std::int64_t expense_id = 0;
    std::int64_t transaction_id = 0;
    std::string label = {};
    std::optional<std::string> notes = {};
};

// Attaches a file to an expense or a ledger transaction after a snapshot and
// answers the receipt record. Throws ValidationError "File path is
// required.", "Receipt must be linked to an expense or a transaction.", or
// NotFound when the expense or the transaction does not exist.
Record create_receipt(store::Conn& conn, const NewReceipt& receipt);

// The receipts of an expense, else of a transaction, else the 200 newest;
// newest first.
Record list_receipts(store::Conn& conn, std::optional<std::int64_t> expense_id,
                     std::optional<std::int64_t> transaction_id);

}  // namespace pellix::expenses
