/*
 * Sends one receipt file to the outside model over HTTP and turns its answer into a JSON object.
 * _receipt_request_body builds the body from the file bytes and media type.
 * read_receipt_with_model posts that body to the origin and path split out of the options' base
 * URL, trying once more only when no response arrived at all. _answer_text pulls the text blocks
 * out of the answer and unwraps a code fence before the text is parsed. Every refusal goes through
 * without_key, so the API key is masked before a message leaves this file.
 */
#include "expenses/model_client.h"

#include <fmt/format.h>
#include <httplib.h>

#include <cstdlib>
#include <thread>

#include "base/crypto.h"
#include "base/errors.h"
#include "base/text.h"
#include "settings/secrets.h"

namespace pellix::expenses {

// The field names asked for here (vendor, date, subtotal, tax, total, payment_method, line_items
// with description, qty, unit_price and amount, notes) are the ones enrich_parsed_receipt reads,
// so a change to one must be made in both places.
const std::string RECEIPT_PROMPT =
    "You are an accounting assistant. Extract all information from this receipt/invoice and return ONLY a valid "
    "JSON object with no extra text or markdown. The JSON must have these fields:\n"
    "  vendor: string (store/vendor name, or \"\" if unknown)\n"
    "  date: string (YYYY-MM-DD format, or \"\" if not found)\n"
    "  subtotal: number (pre-tax subtotal in dollars, or 0)\n"
    "  tax: number (total tax amount in dollars, or 0)\n"
    "  total: number (grand total in dollars, or 0)\n"
    "  payment_method: string (cash/card/credit/check/unknown)\n"
    "  line_items: array of objects with fields: description (string), qty (number), unit_price (number), amount "
    "(number)\n"
    "  notes: string (any relevant info like invoice number, reference, etc., or \"\")\n"
    "Return only the JSON object. No explanation, no markdown fences.";

namespace {

constexpr std::string_view MESSAGES_PATH = "/v1/messages";

// "http://host:port/prefix/" -> {"http://host:port", "/prefix"}.
std::pair<std::string, std::string> split_base_url(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    size_t scheme_end = url.find("://");
    size_t path_start = scheme_end == std::string::npos ? std::string::npos : url.find('/', scheme_end + 3);
    if (path_start == std::string::npos) return {url, ""};
    return {url.substr(0, path_start), url.substr(path_start)};
}

// `text` with every occurrence of the key replaced by its mask, so that no
// answer or log line can carry it.
std::string without_key(std::string text, std::string_view key) {
    // An empty key would match at every position, so the text is returned as it is.
    if (key.empty()) return text;
    // When mask_secret gives no mask, four asterisks are used instead.
    const std::string mask = settings::mask_secret(key).value_or("****");
    // Each search resumes just past the mask that was put in, so the loop always moves forward and
    // replaces each occurrence once.
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + mask.size()))
        text.replace(at, key.size(), mask);
    return text;
}

// Every failure of the exchange is thrown through here, so no message can carry the key.
[[noreturn]] void refuse(const std::string& message, std::string_view key) {
    throw base::ValidationError(without_key(message, key));
}

}  // namespace

std::string model_base_url() {
    // A variable that is set but empty counts as unset.
    if (const char* v = std::getenv("PELLIX_ANTHROPIC_BASE_URL"); v && *v) return v;
    return std::string(MODEL_BASE_URL_DEFAULT);
}

ModelClientOptions default_model_options() { return ModelClientOptions{.base_url = model_base_url()}; }

// Only the text after the last "." counts. "jpg", "jpeg", a name without a dot and any unknown
// extension such as "scan.tiff" all fall through to "image/jpeg".
std::string receipt_media_type(std::string_view filename) {
    std::string name(filename);
    size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : base::lower(name.substr(dot + 1));
    if (ext == "pdf") return "application/pdf";
    if (ext == "png") return "image/png";
    if (ext == "webp") return "image/webp";
    if (ext == "gif") return "image/gif";
    return "image/jpeg";
}

Record _receipt_request_body(std::string_view file_bytes, std::string_view media_type) {
    // A PDF travels as a "document" block and everything else as an "image" block. The file goes
    // inside the JSON as base64, so the body is about four thirds of the file's size.
    const bool pdf = media_type == "application/pdf";
    Record file_block{
        {"type", pdf ? "document" : "image"},
        {"source", Record{{"type", "base64"}, {"media_type", media_type}, {"data", base::base64_encode(file_bytes)}}}};
    // The file block comes first and the prompt text second, both in the single user message.
    Record content = Record::array({std::move(file_block), Record{{"type", "text"}, {"text", RECEIPT_PROMPT}}});
    return Record{{"model", MODEL_NAME},
                  {"max_tokens", MODEL_MAX_TOKENS},
                  {"messages", Record::array({Record{{"role", "user"}, {"content", std::move(content)}}})}};
}

std::string _answer_text(const Record& answer) {
    std::string text;
    // An answer without a "content" array yields empty text, which then fails to parse and is
    // refused as non-JSON.
    if (answer.is_object() && answer.contains("content") && answer["content"].is_array()) {
        bool first = true;
        for (const Record& block : answer["content"]) {
            // Blocks of any other type are skipped. A text block whose "text" is not a string adds
            // nothing, but it still adds its line feed separator.
            if (!block.is_object() || block.value("type", Record()) != "text") continue;
            const Record& t = block.contains("text") ? block["text"] : Record();
            if (!first) text += '\n';
            text += t.is_string() ? t.get<std::string>() : std::string();
            first = false;
        }
    }
    text = base::trim(text);
    // Example: "```json\n{...}\n```" loses its first line and becomes "{...}\n```", which is then
    // cut at the last fence to leave "{...}". A fence with no line feed after it leaves nothing.
    if (text.starts_with("```")) {
        // Drop the opening fence line (with its language tag) and everything
        // from the closing fence on.
        size_t line_end = text.find('\n');
        text = line_end == std::string::npos ? std::string() : text.substr(line_end + 1);
        size_t close = text.rfind("```");
        if (close != std::string::npos) text.resize(close);
        text = base::trim(text);
    }
    return text;
}

Record read_receipt_with_model(std::string_view file_bytes, std::string_view media_type, std::string_view api_key,
                               const ModelClientOptions& options) {
    // The body is built and serialized once, and the retry sends the same bytes.
    const std::string body = _receipt_request_body(file_bytes, media_type).dump();
    auto [origin, prefix] = split_base_url(options.base_url);
    const std::string path = prefix + std::string(MESSAGES_PATH);
    const httplib::Headers headers{{"x-api-key", std::string(api_key)},
                                   {"anthropic-version", std::string(MODEL_API_VERSION)}};

    // A network failure is tried once more after a pause; an answer of any
    // status is final.
    auto attempt = [&] {
        // A fresh client is made for each attempt, with the one timeout applied to connecting,
        // reading and writing.
        httplib::Client client(origin);
        client.set_connection_timeout(options.timeout);
        client.set_read_timeout(options.timeout);
        client.set_write_timeout(options.timeout);
        return client.Post(path, headers, body, "application/json");
    };
    // The result is empty only when no response arrived. A 500 is still a response, so it is not
    // retried.
    httplib::Result result = attempt();
    if (!result) {
        std::this_thread::sleep_for(options.retry_pause);
        result = attempt();
    }
    if (!result) {
        refuse(fmt::format("Network error calling Claude API after retry: {}", httplib::to_string(result.error())),
               api_key);
    }
    // For any status outside 2xx, the service's body goes into the message, masked.
    if (result->status < 200 || result->status >= 300)
        refuse(fmt::format("Claude API error {}: {}", result->status, result->body), api_key);

    // The service body is parsed first, and then the model's text inside it. A text that is not a
    // JSON object is refused below and quoted by its first 300 characters only.
    const std::string text = _answer_text(base::parse_json(result->body));
    Record parsed = base::parse_json(text);
    // Arrays, numbers and strings are refused too, so only an object is ever returned.
    if (parsed.is_discarded() || !parsed.is_object())
        refuse("Claude returned non-JSON response: " + base::utf8_prefix(text, 300), api_key);
    return parsed;
}

}  // namespace pellix::expenses
