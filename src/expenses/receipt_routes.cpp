// The receipt endpoints and the receipt files served back to the owner.

#include <fmt/format.h>

#include "base/input.h"
#include "base/money.h"
#include "base/text.h"
#include "expenses/module.h"
#include "expenses/receipts.h"
#include "http/body.h"
#include "http/files.h"
#include "store/db.h"

namespace pellix::expenses {

namespace {

using http::json_response;
using http::Request;

// A file name fit to stand between the double quotes of a header.
std::string header_safe_name(std::string_view name) {
    std::string out;
    for (char c : name) out += (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) ? '_' : c;
    return out;
}

// A stored receipt as the browser gets it. The files come from outside, so
// none may run as the application: only what its first bytes show to be an
// image or a PDF is shown inline, with that type; anything else is a
// download. Nothing is sniffed and the page of a file has no rights.
http::Response serve_receipt(const Request& r) {
    http::Response res =
        http::serve_file(store::receipts_dir(), std::string_view(r.path).substr(10), "Receipt file not found");
    if (res.status == 200) {
        const std::string name = header_safe_name(r.path.substr(r.path.rfind('/') + 1));
        if (const auto type = sniff_receipt_type(res.body)) {
            res.content_type = std::string(*type);
            res.headers.emplace_back("Content-Disposition", fmt::format("inline; filename=\"{}\"", name));
        } else {
            res.content_type = "application/octet-stream";
            res.headers.emplace_back("Content-Disposition", fmt::format("attachment; filename=\"{}\"", name));
        }
    }
    res.headers.emplace_back("X-Content-Type-Options", "nosniff");
    res.headers.emplace_back("Content-Security-Policy", "sandbox");
    return res;
}

// A line's amount in cents, read exactly from a JSON number or numeric text;
// 0 when missing or blank.
std::int64_t line_cents(const Record& item) {
    const Record& v = item.contains("amount") ? item["amount"] : Record();
    if (base::is_blank(v)) return 0;
    std::optional<std::int64_t> cents;
    if (v.is_number()) cents = base::decimal_text_to_cents(v.dump(), base::Rounding::HalfEven, 18);
    if (v.is_string()) cents = base::decimal_text_to_cents(v.get<std::string>(), base::Rounding::HalfEven, 18);
    if (!cents) throw base::ValidationError("Every line_item amount must be a number.");
    return *cents;
}

// A line's account: a whole number, else 0 (which the post refuses).
std::int64_t line_account(const Record& item) {
    const Record& v = item.contains("account_id") ? item["account_id"] : Record();
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        return d == static_cast<double>(static_cast<std::int64_t>(d)) ? static_cast<std::int64_t>(d) : 0;
    }
    if (v.is_string()) return base::parse_whole_number(v.get<std::string>()).value_or(0);
    return 0;
}

ReceiptPost receipt_post_of(const http::Body& body) {
    ReceiptPost post{.stored_filename = body.text("stored_filename"),
                     .vendor = body.text("vendor"),
                     .date = body.text("date"),
                     .payment_method = body.text("payment_method"),
                     .notes = body.optional_text("notes")};
    if (post.stored_filename.empty()) throw base::ValidationError("stored_filename is required");
    const Record& items = body.member("line_items");
    if (!items.is_array()) return post;  // refused by the post as no lines
    for (const Record& item : items) {
        if (!item.is_object()) {
            post.line_items.push_back(ReceiptLine{});
            continue;
        }
        post.line_items.push_back(
            ReceiptLine{.description = base::trim(base::text_of(item.value("description", Record()))),
                        .amount_cents = line_cents(item),
                        .account_id = line_account(item)});
    }
    return post;
}

std::string_view file_b64_of(const http::Body& body) {
    const Record& v = body.member("file_b64");
    if (base::is_blank(v)) throw base::ValidationError("file_b64 is required");
    if (!v.is_string()) throw base::ValidationError("Invalid base64 data");
    return v.get_ref<const std::string&>();
}

}  // namespace

void add_receipt_routes(http::Router& router, const http::Context&) {
    router.post("/api/receipts/upload", [](const Request& r) {
        const http::Body body(r);
        return json_response(
            upload_receipt(ReceiptUpload{.filename = body.text("filename"), .file_b64 = file_b64_of(body)}));
    });
    router.post("/api/receipts/parse", [](const Request& r) {
        const http::Body body(r);
        return json_response(
            parse_receipt(body.text("stored_filename"), body.whole("amount_cents"), default_model_options()));
    });
    router.post("/api/receipts/post-as-expense", [](const Request& r) {
        const http::Body body(r);
        const ReceiptPost post = receipt_post_of(body);
        auto conn = store::get_conn();
        return json_response(post_receipt_as_expense(conn, post));
    });
    router.post("/api/receipts", [](const Request& r) {
        const http::Body body(r);
        const NewReceipt receipt{.file_path = body.text("file_path"),
                                 .expense_id = body.whole("expense_id"),
                                 .transaction_id = body.whole("transaction_id"),
                                 .label = body.text("label"),
                                 .notes = body.optional_text("notes")};
        auto conn = store::get_conn();
        return json_response(create_receipt(conn, receipt));
    });
    router.get("/api/receipts", [](const Request& r) {
        const auto expense_id = r.query_int("expense_id");
        const auto transaction_id = r.query_int("transaction_id");
        auto conn = store::get_conn();
        return json_response(list_receipts(conn, expense_id, transaction_id));
    });
    router.get("/receipts/*", serve_receipt);
}

}  // namespace pellix::expenses
