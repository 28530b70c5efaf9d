/*
 * Seals and opens secrets under a master key that is loaded once per data folder and cached behind
 * a mutex. seal draws a fresh salt and nonce, derives an encryption key and a MAC key with HKDF,
 * XORs the text with an HMAC-SHA-256 counter keystream, and appends an HMAC tag over everything
 * before it. open_sealed checks that tag before it decrypts. The master key comes from the first
 * source present: PELLIX_SECRET_KEY, a key file wrapped under PELLIX_PASSPHRASE, a plain key file,
 * or a newly created file.
 */
#include "base/crypto.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <stdexcept>

#include "base/errors.h"
#include "base/files.h"
#include "base/text.h"

namespace pellix::base {

namespace fs = std::filesystem;

namespace {

constexpr size_t SALT_LEN = 16;
constexpr size_t NONCE_LEN = 16;
// The tag is a whole HMAC-SHA-256 output, so a sealed blob is always 64 bytes longer than its
// plain text: 16 for the salt, 16 for the nonce and 32 for the tag.
constexpr size_t TAG_LEN = 32;
constexpr size_t KEY_LEN = 32;
constexpr int PBKDF2_ITERATIONS = 240000;
// Derivation labels: fixed forever once data is stored under them.
constexpr std::string_view FIELD_SECRET_LABEL = "pellix-field-secret-v1";
constexpr std::string_view KEY_WRAP_LABEL = "pellix-key-wrap-v1";

using Bytes = std::string;

std::mutex key_mutex;
// The cached key and the data folder it was loaded for; when the folder changes, master_key loads
// the key again.
std::optional<Bytes> cached_key;
fs::path cached_for_dir;

// HMAC-SHA-256 of `data` under `key`, 32 bytes long; a failure throws instead of returning a short
// result.
Bytes hmac(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len))
        throw std::runtime_error("HMAC failed");
    return Bytes(reinterpret_cast<char*>(out), len);
}

Bytes random_bytes(size_t n) {
    Bytes out(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
        throw std::runtime_error("secure random source failed");
    return out;
}

// HKDF-SHA-256 (RFC 5869) to 64 bytes: encryption key, then MAC key.
std::pair<Bytes, Bytes> derive_keys(std::string_view master, std::string_view salt, std::string_view label) {
    // The extract step uses the salt as the HMAC key. The two expand blocks use the label as info,
    // and T2 is chained on T1.
    Bytes prk = hmac(salt, master);
    Bytes t1 = hmac(prk, Bytes(label) + '\x01');
    Bytes t2 = hmac(prk, t1 + Bytes(label) + '\x02');
    return {t1, t2};
}

Bytes keystream_xor(std::string_view enc_key, std::string_view nonce, std::string_view data) {
    Bytes out(data);
    // Keystream block k is HMAC(enc_key, nonce ‖ k as 8 big-endian bytes), XORed over bytes 32k to
    // 32k+31. A 70-byte text uses blocks 0, 1 and 2, and the last block covers 6 bytes. The same
    // call encrypts and decrypts, and empty data gives empty output.
    for (std::uint64_t block = 0; block * 32 < data.size(); ++block) {
        Bytes counter(8, '\0');
        for (int i = 0; i < 8; ++i) counter[static_cast<size_t>(7 - i)] = static_cast<char>((block >> (8 * i)) & 0xFF);
        Bytes ks = hmac(enc_key, Bytes(nonce) + counter);
        for (size_t i = 0; i < 32 && block * 32 + i < data.size(); ++i) out[block * 32 + i] ^= ks[i];
    }
    return out;
}

// salt ‖ nonce ‖ ciphertext ‖ tag under `key` and `label`.
Bytes seal(std::string_view key, std::string_view label, std::string_view plaintext) {
    Bytes salt = random_bytes(SALT_LEN), nonce = random_bytes(NONCE_LEN);
    auto [enc_key, mac_key] = derive_keys(key, salt, label);
    // The tag covers the salt and nonce as well as the ciphertext, so a change to either is caught
    // on opening.
    Bytes body = salt + nonce + keystream_xor(enc_key, nonce, plaintext);
    return body + hmac(mac_key, body);
}

// The plain bytes of a sealed blob; the messages name what went wrong.
Bytes open_sealed(std::string_view key, std::string_view label, std::string_view blob, const char* truncated,
                  const char* mismatch) {
    // 64 bytes is the shortest valid blob: the seal of an empty text.
    if (blob.size() < SALT_LEN + NONCE_LEN + TAG_LEN) throw base::ValidationError(truncated);
    std::string_view salt = blob.substr(0, SALT_LEN);
    std::string_view nonce = blob.substr(SALT_LEN, NONCE_LEN);
    std::string_view body = blob.substr(0, blob.size() - TAG_LEN);
    std::string_view tag = blob.substr(blob.size() - TAG_LEN);
    auto [enc_key, mac_key] = derive_keys(key, salt, label);
    Bytes expected = hmac(mac_key, body);
    // The tag is compared in constant time and checked before any byte is decrypted. A wrong key
    // also fails here, because the derived MAC key differs.
    if (CRYPTO_memcmp(expected.data(), tag.data(), TAG_LEN) != 0) throw base::ValidationError(mismatch);
    return keystream_xor(enc_key, nonce,
                         blob.substr(SALT_LEN + NONCE_LEN, blob.size() - SALT_LEN - NONCE_LEN - TAG_LEN));
}

std::optional<Bytes> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return Bytes((std::istreambuf_iterator<char>(in)), {});
}

// Writes to "{target}.tmp" with owner-only permissions, then renames it over target.
void write_atomic_private(const fs::path& target, std::string_view bytes) {
    fs::path temp = target.string() + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot write " + temp.string());
    // fsync runs before the rename so the data is on disk before the target name points at it.
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    if (!ok) throw std::runtime_error("cannot write " + temp.string());
    // The mode given to open applies only when the temporary file is created, so the chmod after
    // the rename also narrows the permissions of a leftover temporary file.
    fs::rename(temp, target);
    ::chmod(target.c_str(), 0600);
}

Bytes load_master_key() {
    const fs::path dir = base::data_dir();
    const fs::path key_file = dir / "secret.key";
    const fs::path wrapped_file = dir / "secret.key.enc";
    const fs::path salt_file = dir / "secret.kdf-salt";

    // The environment key wins over every file and is not written to disk. After trimming it must
    // be Base64 of exactly 32 bytes.
    if (const char* env = std::getenv("PELLIX_SECRET_KEY"); env && !base::trim(env).empty()) {
        auto key = base64_decode(base::trim(env));
        if (!key) throw base::ValidationError("PELLIX_SECRET_KEY is not valid base64.");
        if (key->size() != KEY_LEN) throw base::ValidationError("PELLIX_SECRET_KEY must decode to 32 bytes.");
        return *key;
    }

    auto read_plain_key = [&]() {
        auto key = read_bytes(key_file);
        if (key && key->size() != KEY_LEN) throw base::ValidationError("secret.key is corrupt (expected 32 bytes).");
        return key;
    };

    if (const char* pass = std::getenv("PELLIX_PASSPHRASE"); pass && *pass) {
        fs::create_directories(dir);
        auto salt = read_bytes(salt_file);
        // A missing salt file, or one of the wrong size, is replaced by a new random salt.
        if (!salt || salt->size() != SALT_LEN) {
            salt = random_bytes(SALT_LEN);
            write_atomic_private(salt_file, *salt);
        }
        Bytes kek(KEY_LEN, '\0');
        if (PKCS5_PBKDF2_HMAC(pass, static_cast<int>(std::strlen(pass)),
                              reinterpret_cast<const unsigned char*>(salt->data()), static_cast<int>(salt->size()),
                              PBKDF2_ITERATIONS, EVP_sha256(), static_cast<int>(KEY_LEN),
                              reinterpret_cast<unsigned char*>(kek.data())) != 1)
            throw std::runtime_error("PBKDF2 failed");
        // When a wrapped key is present, the pass phrase must open it; a wrong pass phrase throws
        // instead of falling back.
        if (auto wrapped = read_bytes(wrapped_file)) {
            Bytes key = open_sealed(kek, KEY_WRAP_LABEL, *wrapped, "Wrapped key is truncated.",
                                    "Wrong passphrase or corrupt key file.");
            if (key.size() != KEY_LEN) throw base::ValidationError("secret.key.enc is corrupt (expected 32 bytes).");
            return key;
        }
        // With no wrapped key yet, the existing plain key (or else a fresh key) is wrapped and the
        // plain file is removed, so the key stays the same when a pass phrase is introduced. A
        // failed removal is ignored.
        Bytes key = read_plain_key().value_or(random_bytes(KEY_LEN));
        write_atomic_private(wrapped_file, seal(kek, KEY_WRAP_LABEL, key));
        std::error_code ec;
        fs::remove(key_file, ec);
        return key;
    }

    // A wrapped key without its pass phrase must not be replaced by a fresh
    // key: every stored secret would become unreadable and the next save
    // would overwrite it for good.
    if (fs::exists(wrapped_file))
        throw base::ValidationError(
            "The secret key is protected by a pass phrase: start Pellix with PELLIX_PASSPHRASE set to use stored "
            "credentials.");

    if (auto key = read_plain_key()) return *key;

    fs::create_directories(dir);
    Bytes fresh = random_bytes(KEY_LEN);
    // O_EXCL lets only one process create the key file; a second process finds it taken and reads
    // the first one's key.
    int fd = ::open(key_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Another process created it first: use theirs.
        if (auto key = read_plain_key()) return *key;
        throw std::runtime_error("cannot create " + key_file.string());
    }
    bool ok = ::write(fd, fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size());
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    if (!ok) throw std::runtime_error("cannot write " + key_file.string());
    ::chmod(key_file.c_str(), 0600);
    return fresh;
}

Bytes master_key() {
    std::lock_guard lock(key_mutex);
    const fs::path dir = base::data_dir();
    // Because the lock is held, concurrent first calls load the key only once; later calls for the
    // same folder reuse the cached key.
    if (cached_key && cached_for_dir == dir) return *cached_key;
    Bytes key = load_master_key();  // a failure is not cached: the next call tries again
    cached_key = key;
    cached_for_dir = dir;
    return key;
}

}  // namespace

bool is_encrypted(std::string_view value) { return value.rfind(SECRET_PREFIX, 0) == 0; }

std::string encrypt(std::string_view plaintext) {
    return std::string(SECRET_PREFIX) + base64_encode(seal(master_key(), FIELD_SECRET_LABEL, plaintext));
}

std::string decrypt(std::string_view token) {
    if (!is_encrypted(token)) throw base::ValidationError("Not an encrypted Pellix secret.");
    auto blob = base64_decode(token.substr(SECRET_PREFIX.size()));
    // Malformed Base64 is reported with the same message as a blob that is too short.
    if (!blob) throw base::ValidationError("Encrypted secret is truncated.");
    return open_sealed(master_key(), FIELD_SECRET_LABEL, *blob, "Encrypted secret is truncated.",
                       "Secret failed authentication (tampered or wrong key).");
}

std::optional<std::string> try_decrypt(std::string_view token) {
    try {
        return decrypt(token);
    } catch (const std::exception& e) {
        std::cerr << "[pellix] secret decrypt failed: " << e.what() << std::endl;
        return std::nullopt;
    }
}

// Looks only at whether the file exists, not at whether PELLIX_PASSPHRASE is set.
bool passphrase_active() { return fs::exists(base::data_dir() / "secret.key.enc"); }

void forget_cached_key() {
    std::lock_guard lock(key_mutex);
    // The folder is left as it is; with no key cached, the next master_key call loads the key
    // again anyway.
    cached_key.reset();
}

std::string base64_encode(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    size_t padding = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (c == '=') {
            // '=' may stand only in the last two places, and nothing but '=' may follow it: "QQ=="
            // passes, while "Q=Q=" fails here and "QQ=" fails on its length.
            if (i + 2 < text.size()) return std::nullopt;
            ++padding;
        } else if (!alpha || padding > 0) {
            return std::nullopt;
        }
    }
    std::string out(3 * text.size() / 4, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts 3 bytes for every 4 characters, padding included, so the padding
    // count is taken off: "QQ==" gives 3, less 2, which is 1 byte.
    out.resize(static_cast<size_t>(n) - padding);
    return out;
}

}  // namespace pellix::base
