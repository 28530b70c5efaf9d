/*
 * Names the seeded accounts and the ledger's vocabularies for posting code to look up. Every
 * account is a colon-separated path under its type's root, such as "Assets:Bank:Checking". The
 * payment map and its lookup turn a payment method into the asset account that moves the money.
 * The two inventory arrays pair the stock accounts with the source modules allowed to post to
 * them. The array sizes are fixed, so adding an entry also means raising the count in the array's
 * type.
 */
#pragma once
// Account names of the seeded charts that the posting code refers to, and the
// vocabularies of the ledger. Modules name accounts only through these.

#include <array>
#include <string_view>
#include <utility>

namespace pellix::ledger {

// Each value must equal, character for character, the name of an account that the seeded chart
// creates, because get_account_by_name looks accounts up by that name.
inline constexpr std::string_view ACCT_CASH = "Assets:Cash";
inline constexpr std::string_view ACCT_STRIPE = "Assets:Stripe";
inline constexpr std::string_view ACCT_SQUARE = "Assets:Square";
inline constexpr std::string_view ACCT_PAYPAL = "Assets:PayPal";
inline constexpr std::string_view ACCT_VENMO = "Assets:Venmo";
inline constexpr std::string_view ACCT_CHECKING = "Assets:Bank:Checking";
inline constexpr std::string_view ACCT_SAVINGS = "Assets:Bank:Savings";
inline constexpr std::string_view ACCT_STRIPE_RESERVE = "Assets:Stripe Reserve";
inline constexpr std::string_view ACCT_RAW_MATERIALS_INVENTORY = "Assets:Raw Materials Inventory";
inline constexpr std::string_view ACCT_FINISHED_GOODS_INVENTORY = "Assets:Finished Goods Inventory";
inline constexpr std::string_view ACCT_SALES_TAX_PAYABLE = "Liabilities:Sales Tax Payable";
inline constexpr std::string_view ACCT_USE_TAX_PAYABLE = "Liabilities:Use Tax Payable";
inline constexpr std::string_view ACCT_CUSTOMER_DEPOSITS = "Liabilities:Customer Deposits";
inline constexpr std::string_view ACCT_OWNER_CONTRIBUTIONS = "Equity:Owner Contributions";
inline constexpr std::string_view ACCT_OWNER_EQUIPMENT_CONTRIBUTIONS = "Equity:Owner Equipment Contributions";
inline constexpr std::string_view ACCT_OWNER_DRAWS = "Equity:Owner Draws";
inline constexpr std::string_view ACCT_PRODUCT_SALES = "Income:Product Sales";
inline constexpr std::string_view ACCT_SHIPPING_CHARGED = "Income:Shipping Charged";
inline constexpr std::string_view ACCT_SALES_RETURNS = "Income:Sales Returns & Refunds";
inline constexpr std::string_view ACCT_OTHER_INCOME = "Income:Other Income";
inline constexpr std::string_view ACCT_SERVICES_COMMISSIONS = "Income:Services & Commissions";
inline constexpr std::string_view ACCT_PRODUCT_COGS = "COGS:Product COGS";
inline constexpr std::string_view ACCT_ORDER_PACKAGING = "COGS:Order Packaging";
inline constexpr std::string_view ACCT_SHIPPING_POSTAGE = "Expenses:Shipping & Postage";
inline constexpr std::string_view ACCT_MERCHANT_FEES = "Expenses:Merchant Fees";
inline constexpr std::string_view ACCT_UNCATEGORIZED = "Expenses:Uncategorized";
inline constexpr std::string_view ACCT_SPOILAGE_WASTE = "Expenses:Spoilage & Waste";
inline constexpr std::string_view ACCT_RETURNS_LOST_FEES = "Expenses:Returns - Lost Fees";

// The asset account that receives or pays money for each payment method. A
// method outside the map uses ACCT_CHECKING (payment_account_for_method).
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 8> PAYMENT_ACCOUNT_BY_METHOD = {{
    {"cash", ACCT_CASH},
    {"stripe", ACCT_STRIPE},
    {"square", ACCT_SQUARE},
    {"paypal", ACCT_PAYPAL},
    {"venmo", ACCT_VENMO},
    {"bank", ACCT_CHECKING},
    {"check", ACCT_CHECKING},
    {"other", ACCT_CHECKING},
}};

// Scans the eight pairs in order and returns the first exact, case-sensitive match. For example,
// "venmo" gives "Assets:Venmo", while "Venmo", "wire" or "" all fall through to
// "Assets:Bank:Checking". Being constexpr, it can also be evaluated at compile time.
constexpr std::string_view payment_account_for_method(std::string_view method) {
    for (const auto& [m, account] : PAYMENT_ACCOUNT_BY_METHOD)
        if (m == method) return account;
    return ACCT_CHECKING;
}

// Accounts that only quantity-tracked workflows may post to, and those workflows.
inline constexpr std::array<std::string_view, 2> INVENTORY_ASSET_ACCOUNTS = {ACCT_RAW_MATERIALS_INVENTORY,
                                                                             ACCT_FINISHED_GOODS_INVENTORY};
// These are source_module values, the same strings that other code writes on transactions, so a
// renamed module here must be renamed there too.
inline constexpr std::array<std::string_view, 6> INVENTORY_SOURCE_MODULES = {
    "orders", "orders_refund", "orders_return", "inventory", "materials", "materials_receipt"};

}  // namespace pellix::ledger
