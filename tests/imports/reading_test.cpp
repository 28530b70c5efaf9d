#include "imports/reading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imports/import_support.h"

namespace pellix::imports {
namespace {

using fixtures::mapping;

TEST(ImportDetection, HeaderPatterns) {
    struct Case {
        const char* what;
        std::vector<std::string> headers;
        Record expected;
    };
    const Case cases[] = {
        {"single amount",
         {"Transaction Date", "Description", "Amount", "Balance"},
         mapping("Transaction Date", "Amount", "Description")},
        {"split debit and credit: no amount column",
         {"Posted Date", "Payee", "Debit Amount", "Credit Amount"},
         mapping("Posted Date", nullptr, "Payee", "Debit Amount", "Credit Amount")},
        {"only a debit column keeps the amount guess",
         {"Date", "Amount", "Withdrawal"},
         mapping("Date", "Amount", nullptr, "Withdrawal")},
        {"case and blanks do not matter; headers stay as written",
         {"  DATE ", "  Memo", "Net Amount"},
         mapping("  DATE ", "Net Amount", "  Memo")},
        {"first header in file order wins",
         {"Value Date", "Date", "Details", "Description", "Total"},
         mapping("Value Date", "Total", "Details")},
        {"one header may serve several fields",
         {"Date", "Debit/Credit"},
         mapping("Date", nullptr, nullptr, "Debit/Credit", "Debit/Credit")},
        {"words only, not parts of words", {"Update", "Amounts", "Named"}, mapping(nullptr, nullptr, nullptr)},
        {"txn and activity dates", {"Txn_Date", "Paid"}, mapping("Txn_Date", nullptr, nullptr)},
        {"nothing", {}, mapping(nullptr, nullptr, nullptr)},
    };
    for (const auto& c : cases) EXPECT_EQ(serialize_column_mapping(detect_columns(c.headers)), c.expected) << c.what;
}

TEST(ImportDetection, PlatformPresets) {
    struct Case {
        const char* what;
        std::vector<std::string> headers;
        const char* label;  // nullptr: no preset
        Record mapping;
    };
    const Case cases[] = {
        {"Etsy payment account, other case",
         {"DATE", "Type", "TITLE", "Info", "Currency", "Amount", "Fees & Taxes", "NET", "Tax Details"},
         "Etsy Payment Account CSV",
         mapping("DATE", "NET", "TITLE")},
        {"Etsy direct checkout",
         {"Payment ID", "Buyer Username", "Order ID", "Gross Amount", "Fees", "Net Amount", "Listed Date"},
         "Etsy Direct Checkout Payments CSV",
         mapping("Listed Date", "Net Amount", "Buyer Username")},
        {"Shopify payout transactions",
         {"Transaction Date", "Type", "Order", "Card Brand", "Amount", "Fee", "Net", "Currency"},
         "Shopify Payout Transactions CSV",
         mapping("Transaction Date", "Net", "Order")},
        {"Shopify payouts",
         {" Payout Date ", "Status", "Charges", "Refunds", "Adjustments", "Fees", "Total"},
         "Shopify Payouts CSV",
         mapping(" Payout Date ", "Total", "Status")},
        {"a signature header missing", {"Date", "Type", "Title", "Amount", "Net"}, nullptr, Record()},
    };
    for (const auto& c : cases) {
        const auto preset = detect_platform_preset(c.headers);
        if (!c.label) {
            EXPECT_FALSE(preset.has_value()) << c.what;
            continue;
        }
        ASSERT_TRUE(preset.has_value()) << c.what;
        EXPECT_EQ(preset->label, c.label) << c.what;
        EXPECT_EQ(serialize_column_mapping(preset->mapping), c.mapping) << c.what;
    }
}

}  // namespace
}  // namespace pellix::imports
