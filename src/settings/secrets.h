#pragma once
// Stored credentials as the settings screen and the integrations registry
// handle them: how a secret is shown, which values sent back leave a stored
// secret as it is, and the encryption of secrets that an older version left
// in plain text.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/record.h"
#include "store/db.h"

namespace pellix::settings {

// Secrets shorter than this show nothing of themselves; longer ones show
// their last MASK_SHOWN_CHARS characters.
inline constexpr size_t MASK_MIN_LENGTH = 12;
inline constexpr size_t MASK_SHOWN_CHARS = 4;

// How a secret is shown: nullopt for null or empty, "****" below
// MASK_MIN_LENGTH characters, else "****" and the last 4 (lengths in
// characters, not bytes).
std::optional<std::string> mask_secret(std::optional<std::string_view> value);

// What an answer shows of one stored secret: {configured (the text is not
// empty), masked_value (mask_secret of the text)}.
Record secret_indicator(std::string_view text);

// True when a value sent for a secret leaves the stored one as it is: the
// empty text, or the masked form the screen shows and sends back unchanged
// (it contains "****").
bool keeps_stored_secret(std::string_view sent);

// Encrypts in place the plain-text secrets of one column. `select_sql`
// answers (row key, stored text) for the candidate rows; `envelope_of` gives
// the envelope to store for a row, or nullopt to leave the row as it is;
// `update_sql` stores ?1 in the row whose key is ?2 while its text is still
// ?3. Answers the number of rows changed; 0 when the rows cannot be selected
// (an older database without the table). Encryption happens before the write
// opens, which is a store::Write (a savepoint inside the caller's write).
// Throws when the master key cannot be loaded while there is something to
// encrypt.
int encrypt_plain_secrets(
    store::Conn& conn, const char* select_sql, const char* update_sql,
    const std::function<std::optional<std::string>(std::string_view key, std::string_view plain)>& envelope_of);

}  // namespace pellix::settings
