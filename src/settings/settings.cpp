#include "settings/settings.h"

#include <SQLiteCpp/Statement.h>

#include <algorithm>

namespace pellix::settings {

const std::string_view SECRET_SETTING_KEYS[53] = {
    "amazon_seller_secret",
    "anthropic_api_key",
    "backerkit_api_key",
    "bandcamp_api_key",
    "beehiiv_api_key",
    "big_cartel_access_token",
    "cash_app_access_token",
    "convertkit_api_key",
    "easypost_api_key",
    "ebay_access_token",
    "ebay_refresh_token",
    "etsy_access_token",
    "finicity_partner_secret",
    "freshbooks_client_secret",
    "gelato_api_key",
    "google_analytics_api_secret",
    "google_gemini_api_key",
    "gooten_api_key",
    "indiegogo_access_token",
    "kickstarter_access_token",
    "klaviyo_api_key",
    "mailchimp_api_key",
    "meta_pixel_access_token",
    "mistral_api_key",
    "mx_client_secret",
    "openai_api_key",
    "patreon_access_token",
    "paypal_client_secret",
    "pirate_ship_api_key",
    "plaid_client_id",
    "plaid_secret",
    "printful_api_key",
    "printify_api_key",
    "quickbooks_client_secret",
    "shipstation_api_key",
    "shipstation_api_secret",
    "shop_pay_token",
    "shopify_access_token",
    "shopify_api_secret",
    "square_access_token",
    "squarespace_api_key",
    "stamps_com_api_key",
    "stripe_api_key",
    "stripe_secret_key",
    "stripe_webhook_secret",
    "teller_access_token",
    "tiktok_pixel_access_token",
    "venmo_access_token",
    "wix_api_key",
    "woocommerce_consumer_secret",
    "xero_client_secret",
    "yodlee_secret",
    "zelle_token",
};

bool is_secret_key(std::string_view key) {
    return std::find(std::begin(SECRET_SETTING_KEYS), std::end(SECRET_SETTING_KEYS), key) !=
           std::end(SECRET_SETTING_KEYS);
}

Record public_settings_map(store::Conn& conn) {
    Record out = Record::object();
    SQLite::Statement q(conn, "SELECT key, value FROM settings ORDER BY key");
    while (q.executeStep()) {
        std::string key = q.getColumn(0).getString();
        std::string value = q.getColumn(1).getString();
        bool is_protected = std::find(std::begin(PROTECTED_SETTING_KEYS), std::end(PROTECTED_SETTING_KEYS), key) !=
                            std::end(PROTECTED_SETTING_KEYS);
        // An envelope under any key is a secret, whatever its name.
        if (is_protected || is_secret_key(key) || value.rfind("PXSEC1:", 0) == 0) continue;
        out[key] = value;
    }
    return out;
}

}  // namespace pellix::settings
