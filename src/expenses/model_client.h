#pragma once
// The exchange with the outside model that reads receipt files: one POST to
// the Messages API with the file and the prompt, one retry after a network
// failure, and the JSON object the model answers.

#include <chrono>
#include <string>
#include <string_view>

#include "base/record.h"

namespace pellix::expenses {

inline constexpr std::string_view MODEL_BASE_URL_DEFAULT = "https://api.anthropic.com";
inline constexpr std::string_view MODEL_NAME = "claude-sonnet-4-20250514";
inline constexpr int MODEL_MAX_TOKENS = 1500;
inline constexpr std::string_view MODEL_API_VERSION = "2023-06-01";

// The instruction sent with every receipt.
extern const std::string RECEIPT_PROMPT;

// Where the model is reached and how long the exchange may take. Tests
// shorten the waits.
struct ModelClientOptions {
    std::string base_url = {};  // scheme, host and port; "/v1/messages" is added
    std::chrono::milliseconds timeout{30000};
    std::chrono::milliseconds retry_pause{500};
};

// PELLIX_ANTHROPIC_BASE_URL when set and not empty, else the public address.
std::string model_base_url();
// The options of the running process: model_base_url and the standard waits.
ModelClientOptions default_model_options();

// The media type the model is told for a stored file, from its lower-cased
// extension: pdf, jpg/jpeg, png, webp, gif; anything else "image/jpeg".
std::string receipt_media_type(std::string_view filename);

// The request body: the model, max_tokens and one user message holding the
// file's content block ("image", or "document" for a PDF) and the prompt.
Record _receipt_request_body(std::string_view file_bytes, std::string_view media_type);

// The text of every "text" block of the answer joined by line feeds and
// trimmed; a fenced answer (```json ... ```) is unwrapped.
std::string _answer_text(const Record& answer);

// Sends the file to the model and answers the JSON it returned. Throws
// ValidationError "Claude API error {status}: {body}", "Network error
// calling Claude API after retry: {reason}" or "Claude returned non-JSON
// response: {first 300 characters}". The key never appears in a message:
// every occurrence is masked.
Record read_receipt_with_model(std::string_view file_bytes, std::string_view media_type, std::string_view api_key,
                               const ModelClientOptions& options);

}  // namespace pellix::expenses
