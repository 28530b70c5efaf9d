// Hostile JSON bodies through the real server: deep nesting and numbers out
// of range are refused as invalid input, and the service stays up.

#include <gtest/gtest.h>

#include <string>

#include "support/live_server.h"

namespace pellix::testing {
namespace {

class JsonBodies : public LiveServer {};

// Wraps inner in depth brackets on each side, so nested(2) gives "[[1]]" and inner sits depth
// array levels down.
std::string nested(int depth, const std::string& inner = "1") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Builds an otherwise valid, balanced journal body (100 cents to account 1, -100 to account 2)
// with description_json spliced in raw, so a refusal can only come from that value.
std::string journal_with_description(const std::string& description_json) {
    return R"({"date":"2026-03-04","description":)" + description_json +
           R"(,"postings":[{"account_id":1,"amount_cents":100},{"account_id":2,"amount_cents":-100}]})";
}

TEST_F(JsonBodies, DeepNestingIsRefusedBeforeItIsBuilt) {
    struct Case {
        const char* what;
        std::string target;
        std::string body;
    };
    // Three hundred thousand levels, far deeper than anything the server accepts, shared by the
    // import and settings cases.
    const std::string deep = nested(300000);
    const Case cases[] = {
        {"a bare pile of brackets", "/api/journal", std::string(600000, '[')},
        {"inside a journal entry", "/api/journal", journal_with_description(deep)},
        {"objects inside a deadline", "/api/compliance/deadlines",
         R"({"title":"Q2","due_date":"2026-06-30","notes":)" +
             [] {
                 std::string s;
                 for (int i = 0; i < 100000; ++i) s += R"({"a":)";
                 return s + "1" + std::string(100000, '}');
             }() +
             "}"},
        {"inside an import", "/api/import/preview", R"({"csv_b64":"RGF0ZQo=","mapping":)" + deep + "}"},
        {"inside the settings form", "/api/settings", R"({"business_name":)" + deep + "}"},
        {"one level past the limit", "/api/journal", journal_with_description(nested(64))},
    };
    // After every refusal the health check must still answer 200; ASSERT ends the loop at the
    // first case that takes the server down, since the later cases would then fail only for that
    // reason.
    for (const auto& c : cases) {
        auto a = post(c.target, c.body);
        EXPECT_EQ(a.status, 400) << c.what;
        EXPECT_EQ(a.json()["error"], "Invalid JSON") << c.what;
        ASSERT_EQ(get("/api/health").status, 200) << c.what;
    }
    // Nesting within the limit is read as usual, and refused for what it says.
    auto within =
        post("/api/journal", R"({"date":)" + nested(63, R"("[{\"")") + R"(,"description":"x","postings":[]})");
    // The 63 arrays sit inside the outer object, making 64 levels, one fewer than the nested(64)
    // case above; the brackets inside the string value do not count. The date is not a date, so
    // the request still fails, but with a validation message rather than Invalid JSON.
    EXPECT_EQ(within.status, 400);
    EXPECT_NE(within.json()["error"], "Invalid JSON") << within.body;
}

TEST_F(JsonBodies, NumbersOutOfRangeAreInvalidInput) {
    // 5 << 20 gives 5,242,880 nines, a whole number far beyond both the 64-bit and the double
    // range.
    const std::string huge_digits(5 << 20, '9');
    // 1e309 and -1e309 overflow a double, 1e300 fits a double but not a 64-bit whole number of
    // cents, and 18446744073709551616 is 2^64, one past the largest unsigned 64-bit value.
    const std::string cases[] = {"1e309", "-1e309", huge_digits, "1e300", "18446744073709551616"};
    for (const auto& number : cases) {
        // Each number is tried once as the amount and once as the account id, so both whole-number
        // fields of a posting are checked.
        for (const std::string& posting : {R"({"account_id":1,"amount_cents":)" + number + "}",
                                           R"({"amount_cents":100,"account_id":)" + number + "}"}) {
            std::string body = R"({"date":"2026-03-04","description":"x","postings":[)" + posting +
                               R"(,{"account_id":2,"amount_cents":-100}]})";
            auto a = post("/api/journal", body);
            // substr keeps the failure message short when the posting holds the five-megabyte
            // number.
            EXPECT_EQ(a.status, 400) << posting.substr(0, 60);
        }
    }
    EXPECT_EQ(get("/api/health").status, 200);
}

}  // namespace
}  // namespace pellix::testing
