#pragma once
// The registry of outside integrations: one row per provider in
// integration_connections, public settings as compact JSON and the secret
// fields as one encrypted envelope; the fixed provider definitions that tell
// the front end which fields each provider has; and the settings schema step
// run at start, which also encrypts secrets still stored in plain text.
//
// Operations open their own connection and run the schema step first. Writes
// take a snapshot (store::backup_db) and then run in one immediate write
// transaction; any failure rolls back. Records never carry a secret in plain
// text unless a caller asks for it (include_secrets), and no endpoint does.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"
#include "store/db.h"

namespace pellix::settings {

// ---- vocabularies ----------------------------------------------------------

inline constexpr std::array<std::string_view, 6> INTEGRATION_STATUSES = {
    "configured", "disabled", "enabled", "error", "needs_attention", "not_configured"};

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
    std::string_view auth_type;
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

// The provider key of a value: its text (empty means "other") trimmed,
// lower-cased, blanks and hyphens turned into underscores; a key without a
// definition becomes "other".
std::string normalize_provider(const Record& value);

// The same folding (empty means "not_configured"). Throws ValidationError
// "status must be one of: configured, disabled, enabled, error,
// needs_attention, not_configured" for any other status.
std::string normalize_status(const Record& value);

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
Record list_integrations(std::string_view category = {});

// The record of the normalised provider, or nullopt when it has no row. With
// `include_secrets` the record also carries `secret_config`, the plain secret
// fields (for the modules that call the provider; never for an answer).
std::optional<Record> get_integration(const Record& provider, bool include_secrets = false);

// The plain value of one secret field of the normalised provider, or
// `default_value` when the provider has no row or the field is missing (or
// the stored secrets cannot be read). A stored empty value is returned empty.
std::optional<std::string> get_integration_secret(const Record& provider, std::string_view key,
                                                  std::optional<std::string> default_value = std::nullopt);

// Saves the integration of `provider` (or of payload.provider when
// `provider` is empty) from the payload members status, enabled,
// public_config, secret_config (objects or JSON text), display_name,
// category, auth_type, notes, last_tested_at and last_error, merging with the
// stored row: public members are updated one by one; secrets are replaced but
// never cleared, and a value that is empty or masked ("****") keeps the
// stored one. The status is the payload's, else "configured" when the
// payload's `enabled` is truthy, else "not_configured". Answers the record
// without secrets. Throws ValidationError for an invalid status or when the
// master key cannot be loaded; nothing is written then.
Record upsert_integration(const Record& provider, const Record& payload);

// Deletes the row of the normalised provider: {ok, deleted, provider,
// display_name}. Throws ValidationError "Integration {provider} not found."
// when there is no row.
Record delete_integration(const Record& provider);

// Merges `public_config` members into the stored public settings of the
// normalised provider and refreshes updated_at; secrets, enabled, status and
// every other column stay as stored (the Stripe sync records its mark this
// way). Answers the record without secrets, or nullopt (nothing written)
// when the provider has no row. No snapshot is taken.
std::optional<Record> merge_integration_public_config(const Record& provider, const Record& public_config);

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
