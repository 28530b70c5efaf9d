#pragma once
// Test helper: the real pellix executable as a child process, its standard
// output read line by line.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pellix::testing {

class Process {
public:
    // Starts `program` with `args`; `env` adds to (or replaces in) this
    // process's environment. Standard output is captured, standard error
    // passes through.
    Process(const std::string& program, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // The next line of output (without its line break), or nullopt when the
    // output ended or nothing came within `timeout`.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads lines until one starts with `prefix`; every line read is kept in lines().
    std::optional<std::string> read_until(const std::string& prefix,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(10));
    const std::vector<std::string>& lines() const { return lines_; }

    void signal(int sig);
    // The exit status, or nullopt when it has not ended within `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
    std::vector<std::string> lines_;
    std::optional<int> status_;
};

// A loopback port that was free a moment ago.
int free_port();

}  // namespace pellix::testing
