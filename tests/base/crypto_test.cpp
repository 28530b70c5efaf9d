// Secret envelopes and master-key loading on a real data folder.

#include "base/crypto.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "base/errors.h"
#include "store/db.h"
#include "support/temp_data.h"

namespace pellix::base {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::validation_error_of;

// Runs on a temporary data folder from TempDataDir. restart drops the cached key, so the next call
// loads it again from the environment or from the files in dir().
class Crypto : public testing::TempDataDir {
protected:
    // A new process: same folder and environment, nothing cached.
    void restart() { forget_cached_key(); }
    bool exists(const char* name) { return fs::exists(dir() / name); }
};

TEST_F(Crypto, EnvelopesRoundTripAndAreFreshEachTime) {
    // The cases cover an empty string, ASCII, multibyte UTF-8 and a 100-byte text.
    const std::string texts[] = {"", "sk_live_abc123", "pässwörd ✓", std::string(100, 'x')};
    for (const auto& t : texts) {
        std::string a = encrypt(t), b = encrypt(t);
        EXPECT_TRUE(is_encrypted(a));
        EXPECT_NE(a, b) << "salt and nonce are fresh";
        EXPECT_EQ(decrypt(a), t);
        EXPECT_EQ(decrypt(b), t);
        // Tokens start with the 7-character "PXSEC1:" prefix, and the decoded payload is 64 bytes
        // plus the plaintext. For example, "" gives 64 bytes and 100 x's give 164.
        EXPECT_EQ(base64_decode(a.substr(7))->size(), 64 + t.size()) << t;
    }
    EXPECT_TRUE(exists("secret.key"));
    // The generated key file holds exactly 32 bytes and is readable and writable only by its owner
    // (0600).
    EXPECT_EQ(fs::file_size(dir() / "secret.key"), 32u);
    struct stat st {};
    ASSERT_EQ(stat((dir() / "secret.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // After restart the key comes from secret.key, and new tokens still round-trip.
    restart();
    EXPECT_EQ(decrypt(encrypt("again")), "again");
}

TEST_F(Crypto, AnyChangedByteFailsAuthentication) {
    std::string token = encrypt("secret value");
    std::string blob = *base64_decode(token.substr(7));
    // Flipping the low bit of every payload byte, one at a time, must each fail authentication.
    for (size_t i = 0; i < blob.size(); ++i) {
        std::string changed = blob;
        changed[i] ^= 0x01;
        std::string bad = "PXSEC1:" + base64_encode(changed);
        EXPECT_EQ(validation_error_of([&] { decrypt(bad); }), "Secret failed authentication (tampered or wrong key).")
            << i;
    }
    ::testing::internal::CaptureStderr();
    std::string flipped = blob;
    flipped[40] ^= 0x10;
    // try_decrypt turns the same failure into nullopt and writes one "[pellix]" line to stderr
    // instead of throwing.
    EXPECT_EQ(try_decrypt("PXSEC1:" + base64_encode(flipped)), std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[pellix] secret decrypt failed: Secret failed authentication (tampered or wrong key).\n");

    // A missing prefix and a payload of 63 bytes, one below the 64-byte minimum, are rejected
    // before authentication is tried.
    EXPECT_EQ(validation_error_of([] { decrypt("plain text"); }), "Not an encrypted Pellix secret.");
    EXPECT_EQ(validation_error_of([&] { decrypt("PXSEC1:" + base64_encode(blob.substr(0, 63))); }),
              "Encrypted secret is truncated.");
}

TEST_F(Crypto, EnvironmentKey) {
    const std::string key32 = base64_encode(std::string(32, 'k'));
    struct Case {
        std::string value;
        std::string error;
    };
    // An empty expected error means encrypt succeeds. Surrounding spaces in the key are accepted,
    // while bad base64 or a 31-byte key is rejected.
    const Case cases[] = {
        {"  " + key32 + " ", ""},
        {"not base64!!", "PELLIX_SECRET_KEY is not valid base64."},
        {base64_encode(std::string(31, 'k')), "PELLIX_SECRET_KEY must decode to 32 bytes."},
    };
    for (const auto& c : cases) {
        setenv("PELLIX_SECRET_KEY", c.value.c_str(), 1);
        restart();
        EXPECT_EQ(validation_error_of([] { encrypt("x"); }), c.error) << c.value;
    }
    // An environment key is never persisted to secret.key.
    EXPECT_FALSE(exists("secret.key")) << "no key file is written with the environment key";
    setenv("PELLIX_SECRET_KEY", key32.c_str(), 1);
    restart();
    std::string token = encrypt("portable");
    unsetenv("PELLIX_SECRET_KEY");
    restart();
    ::testing::internal::CaptureStderr();
    // Without the variable, a different key is loaded, so the token fails authentication. The
    // stderr capture only silences the log line.
    EXPECT_EQ(try_decrypt(token), std::nullopt) << "another key cannot read it";
    ::testing::internal::GetCapturedStderr();
}

TEST_F(Crypto, CorruptKeyFileIsReportedNotReplaced) {
    // The 31-byte file must raise an error and be left as it is (still 31 bytes), not regenerated.
    std::ofstream(dir() / "secret.key", std::ios::binary) << std::string(31, 'a');
    EXPECT_EQ(validation_error_of([] { encrypt("x"); }), "secret.key is corrupt (expected 32 bytes).");
    EXPECT_EQ(fs::file_size(dir() / "secret.key"), 31u);
}

TEST_F(Crypto, PassPhraseWrapsTheExistingKey) {
    std::string before = encrypt("made with the plain key");
    EXPECT_FALSE(passphrase_active());

    // On the next load the existing plain key is wrapped: secret.key.enc (96 bytes) and
    // secret.kdf-salt appear, and secret.key is removed. Tokens made before the wrap still
    // decrypt.
    setenv("PELLIX_PASSPHRASE", " correct horse ", 1);
    restart();
    EXPECT_EQ(decrypt(before), "made with the plain key");
    EXPECT_TRUE(exists("secret.key.enc"));
    EXPECT_TRUE(exists("secret.kdf-salt"));
    EXPECT_FALSE(exists("secret.key"));
    EXPECT_EQ(fs::file_size(dir() / "secret.key.enc"), 96u);
    EXPECT_TRUE(passphrase_active());
    std::string after = encrypt("made under the pass phrase");

    restart();
    EXPECT_EQ(decrypt(after), "made under the pass phrase");

    // The phrase is used exactly as set, so dropping the spaces yields a key that cannot unwrap
    // the file.
    setenv("PELLIX_PASSPHRASE", "correct horse", 1);  // not trimmed: a different phrase
    restart();
    EXPECT_EQ(validation_error_of([&] { decrypt(after); }), "Wrong passphrase or corrupt key file.");
}

TEST_F(Crypto, WrappedKeyWithoutItsPassPhraseIsNeverReplaced) {
    setenv("PELLIX_PASSPHRASE", "pw", 1);
    std::string token = encrypt("bank token");
    unsetenv("PELLIX_PASSPHRASE");
    restart();

    // With a wrapped key but no phrase, encrypt refuses and names the variable instead of creating
    // a new key.
    EXPECT_THAT(validation_error_of([] { encrypt("new secret"); }), HasSubstr("PELLIX_PASSPHRASE"));
    EXPECT_FALSE(exists("secret.key")) << "a fresh key would orphan every stored secret";
    {
        auto conn = store::get_conn();
        // The table is created here so set_setting works whether or not the schema has been
        // applied.
        conn.exec("CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
        store::set_setting(conn, "plaid_secret", token);
        ::testing::internal::CaptureStderr();
        // get_setting returns the caller's default when the stored value fails to decrypt, and
        // logs the failure.
        EXPECT_EQ(store::get_setting(conn, "plaid_secret", "absent"), "absent");
        EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("[pellix] secret decrypt failed: "));
    }
    setenv("PELLIX_PASSPHRASE", "pw", 1);
    restart();
    EXPECT_EQ(decrypt(token), "bank token");
}

// Decoding is strict: the length must be a multiple of 4, there can be at most two '=' and only at
// the end, and spaces or characters outside the alphabet are rejected. An empty string decodes to
// empty.
TEST(CryptoBase64, StrictDecoding) {
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"", std::string()},          {"YQ==", std::string("a")}, {"YWI=", std::string("ab")},
        {"YWJj", std::string("abc")}, {"YQ=", std::nullopt},      {"Y===", std::nullopt},
        {"YW=j", std::nullopt},       {"YW J", std::nullopt},     {"YWJ*", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
    EXPECT_EQ(base64_encode("ab"), "YWI=");
}

}  // namespace
}  // namespace pellix::base
