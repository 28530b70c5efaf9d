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

// Creates the tables of the modules that keep their own schema step, in
// start-up order, on one connection. Runs after initialize_db.
void ensure_module_schemas();

// Runs the service: hand-over, initialize_db, module schema steps, bind,
// console lines, browser, serve. Returns the process exit status.
int run_service(bool open_browser);

// The entry point of the program: command line, data folder, start-up
// failure log. Returns the process exit status.
int launcher(int argc, char** argv);

}  // namespace pellix::app
