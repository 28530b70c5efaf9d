// Secret envelopes: one 100-byte credential sealed and opened, and the
// one-time pass-phrase derivation of the master key.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "base/crypto.h"
#include "base/files.h"
#include "store/db.h"

namespace pellix::bench {
namespace {

namespace fs = std::filesystem;

void use_key_folder(const char* name) {
    fs::path dir = fs::temp_directory_path() / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    base::set_data_dir(dir);
    base::forget_cached_key();
}

void BM_Envelope_Encrypt100(benchmark::State& state) {
    use_key_folder("pellix-bench-crypto");
    const std::string secret(100, 's');
    base::encrypt(secret);  // loads and caches the key outside the loop
    for (auto _ : state) benchmark::DoNotOptimize(base::encrypt(secret));
}

void BM_Envelope_Decrypt100(benchmark::State& state) {
    use_key_folder("pellix-bench-crypto");
    const std::string token = base::encrypt(std::string(100, 's'));
    for (auto _ : state) benchmark::DoNotOptimize(base::decrypt(token));
}

// What the first use of a secret costs once per process with a pass phrase.
void BM_PassPhraseKeyLoad(benchmark::State& state) {
    use_key_folder("pellix-bench-passphrase");
    setenv("PELLIX_PASSPHRASE", "bench pass phrase", 1);
    base::encrypt("create the wrapped key");
    for (auto _ : state) {
        base::forget_cached_key();
        benchmark::DoNotOptimize(base::encrypt("x"));
    }
    unsetenv("PELLIX_PASSPHRASE");
}

BENCHMARK(BM_Envelope_Encrypt100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Envelope_Decrypt100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PassPhraseKeyLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace pellix::bench
