#pragma once
// Secret envelopes: credentials are stored as "PXSEC1:" + Base64(salt ‖ nonce
// ‖ ciphertext ‖ tag), encrypted and authenticated under a 32-byte master key
// kept outside the database (environment, key file, or a key file wrapped
// under a pass phrase).

#include <optional>
#include <string>
#include <string_view>

namespace pellix::base {

inline constexpr std::string_view SECRET_PREFIX = "PXSEC1:";

// True when `value` begins with "PXSEC1:".
bool is_encrypted(std::string_view value);

// The envelope of `plaintext`. Throws ValidationError with the key-loading
// message when the master key cannot be loaded.
std::string encrypt(std::string_view plaintext);

// The plain text of an envelope. Throws ValidationError: "Not an encrypted
// Pellix secret.", "Encrypted secret is truncated.", "Secret failed
// authentication (tampered or wrong key).", or a key-loading message.
std::string decrypt(std::string_view token);

// decrypt, or nullopt on any failure after writing
// "[pellix] secret decrypt failed: {reason}" to standard error.
std::optional<std::string> try_decrypt(std::string_view token);

// True when the master key is wrapped under a pass phrase ("secret.key.enc" exists).
bool passphrase_active();

// Forgets the cached master key (tests change the environment and folders).
void forget_cached_key();

// Standard Base64 with padding, and its strict inverse (nullopt on any
// character outside the alphabet or a wrong length).
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace pellix::base
