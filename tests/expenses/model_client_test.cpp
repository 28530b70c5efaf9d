// The exchange with the model against a fake Messages API of ours: the
// request as sent, the answers it takes, and each way it can fail.

#include "expenses/model_client.h"

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "support/fake_model.h"
#include "support/temp_data.h"

namespace pellix::testing {
namespace {

using expenses::ModelClientOptions;
using expenses::read_receipt_with_model;

constexpr char KEY[] = "sk-ant-test-0123456789abcdef";
const std::string JPEG = std::string("\xFF\xD8\xFF\xE0", 4) + "photo bytes";

class ModelClient : public ::testing::Test {
protected:
    ModelClientOptions options(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) const {
        return ModelClientOptions{
            .base_url = fake.url(), .timeout = timeout, .retry_pause = std::chrono::milliseconds(10)};
    }
    // The message of the refusal of one exchange, "" when it succeeds.
    std::string refusal(const ModelClientOptions& o) {
        return validation_error_of([&] { read_receipt_with_model(JPEG, "image/jpeg", KEY, o); });
    }
    FakeModel fake;
};

TEST_F(ModelClient, SendsTheFileAndThePromptAndReadsTheAnswer) {
    fake.answer_text(R"({"vendor": "Vinyl Barn", "total": 42.01})");
    Record parsed = read_receipt_with_model(JPEG, "image/jpeg", KEY, options());
    EXPECT_EQ(parsed["vendor"], "Vinyl Barn");
    EXPECT_EQ(parsed["total"], 42.01);

    ASSERT_EQ(fake.requests(), 1u);
    const auto seen = fake.seen()[0];
    EXPECT_EQ(seen.path, "/v1/messages");
    EXPECT_EQ(seen.header("x-api-key"), KEY);
    EXPECT_EQ(seen.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    Record body = Record::parse(seen.body);
    EXPECT_EQ(body["model"], "claude-sonnet-4-20250514");
    EXPECT_EQ(body["max_tokens"], 1500);
    ASSERT_EQ(body["messages"].size(), 1u);
    EXPECT_EQ(body["messages"][0]["role"], "user");
    const Record& content = body["messages"][0]["content"];
    ASSERT_EQ(content.size(), 2u);
    EXPECT_EQ(
        content[0],
        (Record{{"type", "image"},
                {"source",
                 Record{{"type", "base64"}, {"media_type", "image/jpeg"}, {"data", base::base64_encode(JPEG)}}}}));
    EXPECT_EQ(content[1]["type"], "text");
    const std::string prompt =
        "You are an accounting assistant. Extract all information from this receipt/invoice and return ONLY a "
        "valid JSON object with no extra text or markdown. The JSON must have these fields:\n"
        "  vendor: string (store/vendor name, or \"\" if unknown)\n"
        "  date: string (YYYY-MM-DD format, or \"\" if not found)\n"
        "  subtotal: number (pre-tax subtotal in dollars, or 0)\n"
        "  tax: number (total tax amount in dollars, or 0)\n"
        "  total: number (grand total in dollars, or 0)\n"
        "  payment_method: string (cash/card/credit/check/unknown)\n"
        "  line_items: array of objects with fields: description (string), qty (number), unit_price (number), "
        "amount (number)\n"
        "  notes: string (any relevant info like invoice number, reference, etc., or \"\")\n"
        "Return only the JSON object. No explanation, no markdown fences.";
    EXPECT_EQ(content[1]["text"], prompt);
}

TEST_F(ModelClient, MediaTypeFollowsTheExtensionAndPdfGoesAsADocument) {
    struct Case {
        const char* name;
        const char* media_type;
        const char* block;
    };
    for (const Case& c : {Case{"a.pdf", "application/pdf", "document"}, Case{"a.PDF", "application/pdf", "document"},
                          Case{"a.jpg", "image/jpeg", "image"}, Case{"a.JPEG", "image/jpeg", "image"},
                          Case{"a.png", "image/png", "image"}, Case{"a.webp", "image/webp", "image"},
                          Case{"a.gif", "image/gif", "image"}, Case{"a.heic", "image/jpeg", "image"},
                          Case{"a.bin", "image/jpeg", "image"}, Case{"noext", "image/jpeg", "image"}}) {
        const std::string type = expenses::receipt_media_type(c.name);
        EXPECT_EQ(type, c.media_type) << c.name;
        Record block = expenses::_receipt_request_body("x", type)["messages"][0]["content"][0];
        EXPECT_EQ(block["type"], c.block) << c.name;
        EXPECT_EQ(block["source"]["media_type"], c.media_type) << c.name;
    }
}

TEST_F(ModelClient, AnswerTextIsJoinedAndAFencedAnswerUnwrapped) {
    fake.answer(200, Record{{"content", Record::array({Record{{"type", "tool_use"}, {"id", "x"}},
                                                       Record{{"type", "text"}, {"text", "```json\n{\"vendor\":"}},
                                                       Record{{"type", "text"}, {"text", "\"Paper Co\"}\n```\n"}}})}}
                         .dump());
    EXPECT_EQ(read_receipt_with_model(JPEG, "image/jpeg", KEY, options())["vendor"], "Paper Co");

    struct Case {
        const char* text;
        const char* vendor;
    };
    for (const Case& c : {Case{"  {\"vendor\": \"A\"}  ", "A"}, Case{"```\n{\"vendor\": \"B\"}\n```", "B"},
                          Case{"```json\n{\"vendor\": \"C\"}\n``` trailing words", "C"}}) {
        fake.answer_text(c.text);
        EXPECT_EQ(read_receipt_with_model(JPEG, "image/jpeg", KEY, options())["vendor"], c.vendor) << c.text;
    }
}

TEST_F(ModelClient, HttpErrorFailsAtOnceAndNeverShowsTheKey) {
    fake.answer_error_echoing_headers(529);
    const std::string message = refusal(options());
    EXPECT_TRUE(message.starts_with("Claude API error 529: Bad gateway. Request headers:")) << message;
    EXPECT_EQ(message.find(KEY), std::string::npos) << message;
    EXPECT_NE(message.find("x-api-key: ****"), std::string::npos) << "the key's place is masked: " << message;
    EXPECT_EQ(fake.requests(), 1u) << "an answer, even an error, is not retried";

    fake.answer(401, R"({"type":"error","error":{"type":"authentication_error"}})");
    EXPECT_EQ(refusal(options()), R"(Claude API error 401: {"type":"error","error":{"type":"authentication_error"}})");
}

TEST_F(ModelClient, NetworkFailureIsRetriedOnce) {
    fake.answer_text(R"({"vendor": "Second Try"})");
    fake.drop_first(1);
    EXPECT_EQ(read_receipt_with_model(JPEG, "image/jpeg", KEY, options())["vendor"], "Second Try");
    EXPECT_EQ(fake.requests(), 2u);

    fake.drop_first(2);
    const std::string message = refusal(options());
    EXPECT_TRUE(message.starts_with("Network error calling Claude API after retry: ")) << message;
    EXPECT_EQ(fake.requests(), 4u);
}

TEST_F(ModelClient, TimeoutIsANetworkFailure) {
    fake.answer_text(R"({"vendor": "Too Late"})");
    fake.stall(std::chrono::milliseconds(400));
    const std::string message = refusal(options(std::chrono::milliseconds(100)));
    EXPECT_TRUE(message.starts_with("Network error calling Claude API after retry: ")) << message;
    EXPECT_EQ(fake.requests(), 2u);
}

TEST_F(ModelClient, UnreachableHostIsANetworkFailure) {
    ModelClientOptions o = options();
    {
        // A port that was just free: nothing listens there.
        FakeModel gone;
        o.base_url = gone.url();
    }
    const std::string message = refusal(o);
    EXPECT_TRUE(message.starts_with("Network error calling Claude API after retry: ")) << message;
}

TEST_F(ModelClient, AnswerThatIsNotJsonIsRefusedWithItsBeginning) {
    const std::string words(400, 'w');
    fake.answer_text("I could not read this receipt. " + words);
    EXPECT_EQ(refusal(options()),
              "Claude returned non-JSON response: " + ("I could not read this receipt. " + words).substr(0, 300));

    fake.answer_text("[1, 2]");
    EXPECT_EQ(refusal(options()), "Claude returned non-JSON response: [1, 2]") << "only an object is a receipt";

    fake.answer(200, "<html>gateway</html>");
    EXPECT_EQ(refusal(options()), "Claude returned non-JSON response: ");
}

TEST(ModelBaseUrl, ComesFromTheEnvironment) {
    unsetenv("PELLIX_ANTHROPIC_BASE_URL");
    EXPECT_EQ(expenses::model_base_url(), "https://api.anthropic.com");
    setenv("PELLIX_ANTHROPIC_BASE_URL", "http://127.0.0.1:9", 1);
    EXPECT_EQ(expenses::default_model_options().base_url, "http://127.0.0.1:9");
    EXPECT_EQ(expenses::default_model_options().timeout, std::chrono::seconds(30));
    EXPECT_EQ(expenses::default_model_options().retry_pause, std::chrono::milliseconds(500));
    unsetenv("PELLIX_ANTHROPIC_BASE_URL");
}

}  // namespace
}  // namespace pellix::testing
