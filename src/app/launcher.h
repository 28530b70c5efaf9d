#pragma once
// The process: choosing the data folder, handing over from a running copy,
// preparing the database, binding and serving.

#include <filesystem>
#include <string>
#include <vector>

namespace pellix::app {

// The candidate data folders of this platform, in the order they are tried.
std::vector<std::filesystem::path> data_dir_candidates();

// Sets PELLIX_DATA_DIR to the first candidate that can be created and written
// (unless it is already set). Leaves it unset when none works.
void choose_data_dir();

// Runs the service: hand-over, initialize_db with the module steps, bind,
// console lines, browser, serve. Returns the process exit status.
enum class Browser { Open, Skip };
int run_service(Browser browser);

// The entry point of the program: command line, data folder, start-up
// failure log. Returns the process exit status.
int launcher(int argc, char** argv);

}  // namespace pellix::app
