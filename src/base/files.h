#pragma once
// The data folder of the process, owner-only modes and whole-file reading.

#include <filesystem>
#include <string>

namespace pellix::base {

// The data folder: PELLIX_DATA_DIR ("~" expanded, made absolute) read at first
// use, or ~/.local/share/Pellix when unset. set_data_dir replaces it (tests;
// the launcher sets the variable before anything calls this).
std::filesystem::path data_dir();
void set_data_dir(const std::filesystem::path& dir);

// The user's home folder (HOME), or the temporary folder when unset.
std::filesystem::path home_dir();

// Makes `path` its owner's alone: mode 0700 for a folder, 0600 for anything
// else. A missing path, or a refusal, is ignored.
void make_private(const std::filesystem::path& path);

// Reads a whole file; throws std::runtime_error when it cannot.
std::string read_file(const std::filesystem::path& path);

}  // namespace pellix::base
