// pellix_bench_gen DIR [TRANSACTIONS [SEED]]: builds (or reuses) a benchmark
// data folder. Start the program on it with PELLIX_DATA_DIR=DIR.

#include <fmt/format.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "ledger_data.h"

int main(int argc, char** argv) {
    // The program takes one to three arguments; any other count prints the usage and exits with 2,
    // which stays apart from the 1 used for failures.
    if (argc < 2 || argc > 4) {
        std::cerr << "Usage: pellix_bench_gen DIR [TRANSACTIONS [SEED]]\n"
                  << "  Builds a data folder with TRANSACTIONS ledger entries (default "
                  << pellix::bench::DEFAULT_TRANSACTIONS << ") over three years. A folder the generator made\n"
                  << "  before with the same figures is kept as it is.\n";
        return 2;
    }
    try {
        const std::filesystem::path dir = argv[1];
        // std::stoi and std::stoul throw on text that is not a number, and the catch below turns
        // that into exit code 1.
        const int transactions = argc > 2 ? std::stoi(argv[2]) : pellix::bench::DEFAULT_TRANSACTIONS;
        const unsigned seed = argc > 3 ? static_cast<unsigned>(std::stoul(argv[3])) : pellix::bench::DEFAULT_SEED;
        auto s = pellix::bench::ensure_ledger(dir, transactions, seed);
        // A positive seconds value means the folder was generated in this run; otherwise it was
        // found already in place and reused.
        std::cout << fmt::format(
            "{}: {} transactions, {} postings, {} to {}, seed {}{}\n", dir.string(), s.transactions, s.postings,
            s.first_date, s.last_date, s.seed,
            s.seconds > 0 ? fmt::format(" (generated in {:.1f} s)", s.seconds) : std::string(" (already there)"));
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "pellix_bench_gen: " << e.what() << "\n";
        return 1;
    }
}
