#pragma once
// The registry of outside integrations: one row per provider in
// integration_connections, public settings as compact JSON and the secret
// fields as one encrypted envelope; the fixed provider definitions that tell
// the front end which fields each provider has; and the settings schema step
// run at start, which also encrypts secrets still stored in plain text.
//
// Operations work on the caller's connection. Writes the owner starts take a
// snapshot and run in one store::Write; any failure rolls back. Records never
// carry a secret in plain text unless a caller asks for it (include_secrets),
// and no endpoint does.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"
#include "store/db.h"

namespace pellix::settings {

// ---- vocabularies ----------------------------------------------------------

enum class IntegrationStatus { Configured, Disabled, Enabled, Error, NeedsAttention, NotConfigured };
// "configured", "disabled", "enabled", "error", "needs_attention", "not_configured".
std::string_view text_of(IntegrationStatus status);

// How a provider is connected, as its definition names it.
enum class AuthType {
    ApiKey,
    ApiKeyOrManual,
    ApiSecret,
    Custom,
    Manual,
    ManualOrApi,
    ManualOrExport,
    ManualOrToken,
    OauthOrExport,
    OauthOrToken,
    Shopify,
    Token,
};
// "api_key", "api_key_or_manual", "api_secret", "custom", "manual",
// "manual_or_api", "manual_or_export", "manual_or_token", "oauth_or_export",
// "oauth_or_token", "shopify", "token".
std::string_view text_of(AuthType auth_type);

struct IntegrationCategory {
    std::string_view category;
    std::string_view label;
};
// The categories in display order.
extern const std::array<IntegrationCategory, 13> INTEGRATION_CATEGORIES;

struct ProviderDefinition {
    std::string_view provider;
    std::string_view display_name;
    std::string_view category;
    AuthType auth_type;
    std::vector<std::string_view> secret_fields;
    std::vector<std::string_view> public_fields;
};
// The 51 providers in display order; the last one is "other".
extern const std::vector<ProviderDefinition> PROVIDER_DEFINITIONS;

// The definition of `provider` (an exact key), or nullptr.
const ProviderDefinition* find_provider_definition(std::string_view provider);
// The definition of `provider`, or that of "other" when it has none.
const ProviderDefinition& provider_definition_or_other(std::string_view provider);

// "available" (live in this system), "manual" (bookkeeping source without a
// connection) or "coming_soon".
std::string_view provider_connect_state(std::string_view provider);

struct ProviderGuide {
    std::string_view setup_url;
    std::string_view setup_hint;
    std::string_view token_style;
};
// The setup guide of `provider`, or nullptr (only a few providers have one).
const ProviderGuide* provider_guide(std::string_view provider);

// The label of a category; one not in the table is shown with underscores as
// blanks and each word capitalised ("my_shop" -> "My Shop").
std::string integration_category_label(std::string_view category);

// ---- normalisers -----------------------------------------------------------

// The provider key of a text: trimmed, lower-cased, blanks and hyphens turned
// into underscores; an empty text or a key without a definition becomes
// "other".
std::string normalize_provider(std::string_view text);

// The status a text names, folded as providers are; the empty text is
// NotConfigured. Throws ValidationError "status must be one of: configured,
// disabled, enabled, error, needs_attention, not_configured" for any other.
IntegrationStatus normalize_status(std::string_view text);

// ---- listings --------------------------------------------------------------

// [{category, label}] in table order.
Record list_integration_categories();
// One record per definition, in order: {provider, display_name, category,
// category_label, auth_type, secret_fields, public_fields, connect_state,
// setup_url, setup_hint, token_style, can_sync, can_test}.
Record list_provider_definitions();

// ---- stored integrations ---------------------------------------------------

// The integration records of every stored row, or of one category (compared
// trimmed and lower-cased; an empty category means all), ordered by category
// and then display name without regard to case.
Record list_integrations(store::Conn& conn, std::string_view category = {});

// The record of the normalised provider, or nullopt when it has no row. With
// `include_secrets` the record also carries `secret_config`, the plain secret
// fields (for the modules that call the provider; never for an answer).
std::optional<Record> get_integration(store::Conn& conn, std::string_view provider, bool include_secrets = false);

// The plain value of one secret field of the normalised provider, or
// `default_value` when the provider has no row or the field is missing (or
// the stored secrets cannot be read). A stored empty value is returned empty.
std::optional<std::string> get_integration_secret(store::Conn& conn, std::string_view provider, std::string_view key,
                                                  std::optional<std::string> default_value = std::nullopt);

// A nullable text column: a null value clears the stored text.
using NullableText = std::optional<std::string>;

// What a save of one integration changes. Members left empty (nullopt) keep
// the stored value, or take the definition's for a new row.
struct IntegrationUpdate {
    std::string provider = {};  // normalised by the save
    // The status sent; without one the save sets "configured" when `enabled`
    // is true and "not_configured" otherwise (the stored status is never kept).
    std::optional<IntegrationStatus> status = {};
    std::optional<bool> enabled = {};
    // Members merged one by one into the stored public settings.
    Record public_config = Record::object();
    // Secret fields to replace. A secret is never cleared: a value that
    // keeps_stored_secret (empty or masked) leaves the stored one.
    std::map<std::string, std::string> secret_config = {};
    // Trimmed texts; empty ones are not sent (nullopt).
    std::optional<std::string> display_name = {};
    std::optional<std::string> category = {};
    // Any text the owner chose; the definition's AuthType when none.
    std::optional<std::string> auth_type = {};
    std::optional<NullableText> notes = {};
    std::optional<NullableText> last_tested_at = {};
    std::optional<NullableText> last_error = {};
};

// Saves the integration of the normalised provider after a snapshot, merging
// with the stored row as IntegrationUpdate says, and answers the record
// without secrets. Throws ValidationError when the master key cannot be
// loaded to encrypt the secrets; nothing is written then.
Record upsert_integration(store::Conn& conn, const IntegrationUpdate& update);

// Deletes the row of the normalised provider after a snapshot: {ok, deleted,
// provider, display_name}. Throws ValidationError "Integration {provider} not
// found." when there is no row.
Record delete_integration(store::Conn& conn, std::string_view provider);

// Merges the members of the object `public_config` into the stored public
// settings of the normalised provider and refreshes updated_at; secrets,
// enabled, status and every other column stay as stored (the Stripe sync
// records its mark this way). Answers the record without secrets, or nullopt
// (nothing written) when the provider has no row. Upkeep: no snapshot.
std::optional<Record> merge_integration_public_config(store::Conn& conn, std::string_view provider,
                                                      const Record& public_config);

// ---- schema and stored form ------------------------------------------------

// Creates the integrations table and its indexes when missing, then encrypts
// any secrets still stored in plain text (integrations, then settings). Runs
// inside the caller's transaction when one is open; otherwise it opens one
// only when something must be encrypted. Throws when the master key cannot
// be loaded while there is something to encrypt.
void ensure_settings_schema(store::Conn& conn);

// Replaces every plain-text secret_config_json that holds a non-empty JSON
// object by its envelope; answers the number of rows changed (0 when the
// table cannot be read).
int migrate_integration_secrets(store::Conn& conn);

// The secret fields of a stored secret_config_json: an envelope is decrypted
// (try_decrypt) and parsed, plain JSON is parsed as it is; anything that
// fails, or is not an object, gives an empty object.
Record _secret_loads(std::string_view stored);

// The integration record of a row of integration_connections (all columns,
// as row_record reads them): {id, provider, display_name, category,
// category_label, auth_type, enabled, status, public_config, secret_fields,
// public_fields, secrets, notes, last_tested_at, last_error, created_at,
// updated_at} and, with `include_secrets`, secret_config.
Record serialize_integration(const Record& row, bool include_secrets = false);

}  // namespace pellix::settings
