#pragma once
// A realistic ledger for the benchmarks: a data folder whose database holds a
// small product business's journal over three years on the default chart
// (sales by card processor and cash with sales tax, cost of goods, expenses,
// payouts, postage, refunds, market settlements, stock and owner equity).
//
// The database is created by the program's own start-up code; the entries
// are then written straight into `transactions` and `postings` with the
// columns the ledger's writer fills, in one write transaction, so 200,000
// entries take seconds rather than the minutes the checked writer would.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/files.h"
#include "store/db.h"

namespace pellix::bench {

inline constexpr int DEFAULT_TRANSACTIONS = 200000;
inline constexpr unsigned DEFAULT_SEED = 20240611;

// The account most entries touch, and one that sees about one entry a month.
inline constexpr std::string_view BUSY_ACCOUNT = "Assets:Bank:Checking";
inline constexpr std::string_view RARE_ACCOUNT = "Expenses:Legal Fees";

// Written beside the database once it is complete; a folder without it (or
// with other figures) is generated again by ensure_ledger.
inline constexpr std::string_view MARKER_FILENAME = "pellix-bench.txt";

struct LedgerSummary {
    int transactions = 0;
    std::int64_t postings = 0;
    unsigned seed = 0;
    std::string first_date;
    std::string last_date;
    // Generation time; 0 when ensure_ledger reused a cached folder.
    double seconds = 0;
};

// Builds a new data folder at `data_dir` (created when missing; it must not
// hold a database yet) with `transactions` ledger entries, the same for the
// same seed. Marks setup complete, so every page and API path answers.
// Points the store at `data_dir` (base::set_data_dir) as a side effect.
LedgerSummary generate_ledger(const std::filesystem::path& data_dir, int transactions, unsigned seed);

// The cached folder at `data_dir` when its marker matches `transactions` and
// `seed`, else a freshly generated one. A folder in the way is replaced only
// when it is empty or was itself made by the generator; anything else throws.
// Points the store at `data_dir`.
LedgerSummary ensure_ledger(const std::filesystem::path& data_dir, int transactions, unsigned seed);

// PELLIX_BENCH_DIR when set, else "/tmp/pellix-bench-200k" for 200,000
// entries ("/tmp/pellix-bench-{n}" for other counts).
std::filesystem::path default_ledger_dir(int transactions);

// The folder `name` under the temp directory: a copy of the default ledger
// with `fill` applied, made again unless its file `marker_file` holds
// `marker`. Only the benchmark that names it writes there. Points the store
// at the folder.
std::filesystem::path ensure_ledger_copy(std::string_view name, std::string_view marker_file, const std::string& marker,
                                         const std::function<void(store::Conn&)>& fill);

// The orders benchmark's rows (customers, products, orders with their
// movements and shipments) and the expenses benchmark's (100,000 expenses),
// for a folder that needs both; each with the marker text of its settings.
void add_bench_orders(store::Conn& conn);
std::string bench_orders_marker();
void add_bench_expenses(store::Conn& conn);
std::string bench_expenses_marker();

}  // namespace pellix::bench
