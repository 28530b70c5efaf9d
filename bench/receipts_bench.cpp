// Storing a receipt photo: POST /api/receipts/upload with a 5 MB JPEG in
// Base64 inside JSON, through the route's handler (body reading, the type
// and size checks, decoding, the exclusive write of the file), on a data
// folder of its own. Target: under 100 ms.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "base/crypto.h"
#include "base/files.h"
#include "base/record.h"
#include "expenses/module.h"
#include "harness.h"
#include "http/router.h"
#include "store/db.h"

namespace pellix::bench {
namespace {

namespace fs = std::filesystem;

constexpr size_t PHOTO_BYTES = 5 * 1024 * 1024;

// A JPEG header followed by bytes that do not compress, as a photo's do.
std::string photo() {
    std::string bytes("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11);
    std::mt19937_64 rng(20260314);
    bytes.reserve(PHOTO_BYTES);
    while (bytes.size() < PHOTO_BYTES) bytes.push_back(static_cast<char>(rng() & 0xFF));
    return bytes;
}

void BM_Handler_ReceiptUpload5MB(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / "pellix-bench-receipts";
    fs::remove_all(dir);
    fs::create_directories(dir);
    base::set_data_dir(dir);
    http::Router router;
    expenses::add_receipt_routes(router, http::Context{});
    const std::string body = Record{{"filename", "IMG_2041.JPG"}, {"file_b64", base::base64_encode(photo())}}.dump();
    const http::Request request =
        http::Request::make("POST", "/api/receipts/upload", body, {{"content-type", "application/json"}});
    for (auto _ : state) {
        auto answer = router.dispatch(request);
        if (!answer || answer->status != 200) state.SkipWithError("the upload was refused");
        state.PauseTiming();
        fs::remove_all(store::receipts_dir());
        state.ResumeTiming();
    }
    state.counters["body_MB"] = static_cast<double>(body.size()) / (1024.0 * 1024.0);
    fs::remove_all(dir);
    base::set_data_dir(bench_ledger_dir());
}

}  // namespace

BENCHMARK(BM_Handler_ReceiptUpload5MB)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", min_of);

}  // namespace pellix::bench
