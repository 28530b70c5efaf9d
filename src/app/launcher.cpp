#include "app/launcher.h"

#include <fmt/format.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

#include "app/modules.h"
#include "app/server.h"
#include "base/files.h"
#include "base/input.h"
#include "base/record.h"
#include "base/text.h"
#include "store/db.h"

extern char** environ;

namespace pellix::app {

namespace fs = std::filesystem;

namespace {

std::string env_or(const char* name, std::string fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

bool env_flag(const char* name) {
    std::string v = base::lower(base::trim(env_or(name, "")));
    return !(v.empty() || v == "0" || v == "false" || v == "no");
}

// The folder of this executable, from /proc.
fs::path executable_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : exe.parent_path();
}

fs::path resource_dir() {
    if (const char* v = std::getenv("PELLIX_RESOURCE_DIR"); v && *v) return fs::absolute(v);
    fs::path exe = executable_dir();
    for (const fs::path& candidate : {exe / ".." / "share" / "pellix" / "web", exe / "web"}) {
        if (fs::is_directory(candidate)) return fs::weakly_canonical(candidate);
    }
    return fs::path(PELLIX_SOURCE_WEB_DIR);
}

// Whether a Pellix answers at `url`.
bool probe(const std::string& host, int port) {
    httplib::Client client(host, port);
    client.set_connection_timeout(std::chrono::milliseconds(750));
    client.set_read_timeout(std::chrono::milliseconds(750));
    auto res = client.Get("/api/health", {{"Host", fmt::format("{}:{}", host, port)}});
    if (!res || res->status != 200) return false;
    try {
        auto body = base::parse_json(res->body);
        return body.value("ok", false) == true && body.value("app", "") == APP_NAME;
    } catch (...) {
        return false;
    }
}

// Asks the running copy to stop and waits until it no longer answers.
bool hand_over(const std::string& host, int port) {
    httplib::Client client(host, port);
    client.set_connection_timeout(std::chrono::seconds(1));
    client.set_read_timeout(std::chrono::seconds(1));
    auto res =
        client.Get("/api/shutdown", {{std::string(INTERNAL_HEADER), "1"}, {"Host", fmt::format("{}:{}", host, port)}});
    if (!res) return false;
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!probe(host, port)) return true;
    }
    return false;
}

bool _open_app_url(const std::string& url) {
    std::vector<char*> argv = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::cout << "  Could not open browser automatically: " << std::strerror(rc) << std::endl;
        return false;
    }
    // Reap it in the background so no zombie is left.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}

// What an older version left readable by every user of the machine: the
// database with its side files, the three folders and the error log. The data
// folder itself is left as it is when the owner named it (it may hold other
// things); choose_data_dir tightens the folders it picks.
void make_data_private() {
    const fs::path db = store::db_path();
    for (const fs::path& path :
         {db, fs::path(db.string() + "-wal"), fs::path(db.string() + "-shm"), store::receipts_dir(),
          store::product_images_dir(), store::backups_dir(), base::data_dir() / "pellix-errors.log"})
        base::make_private(path);
}

void write_startup_log(const std::string& diagnostic) {
    std::vector<fs::path> folders = {data_dir_candidates().front(), fs::temp_directory_path()};
    for (const auto& folder : folders) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        std::ofstream log(folder / "pellix-startup-error.log", std::ios::trunc);
        if (log << diagnostic << "\n") return;
    }
}

}  // namespace

std::vector<fs::path> data_dir_candidates() {
    fs::path home = base::home_dir();
    return {home / ".local" / "share" / "Pellix", home / "Pellix Data", fs::temp_directory_path() / "Pellix"};
}

void choose_data_dir() {
    if (const char* v = std::getenv("PELLIX_DATA_DIR"); v && *v) return;
    for (const auto& candidate : data_dir_candidates()) {
        std::error_code ec;
        fs::create_directories(candidate, ec);
        if (ec) continue;
        fs::path probe_file = candidate / ".pellix-write-test";
        {
            std::ofstream out(probe_file);
            if (!(out << "ok")) continue;
        }
        if (!fs::remove(probe_file, ec) || ec) continue;
        // A folder of ours by its name; an older version made it readable
        // by every user of the machine.
        base::make_private(candidate);
        setenv("PELLIX_DATA_DIR", candidate.c_str(), 1);
        return;
    }
}

int run_service(Browser browser) {
    const bool open_browser = browser == Browser::Open;
    ServerOptions options;
    options.host = env_or("PELLIX_HOST", "127.0.0.1");
    std::string port_text = env_or("PELLIX_PORT", "4848");
    auto port = base::parse_whole_number(port_text);
    if (!port || *port < 0 || *port > 65535)
        throw std::runtime_error("PELLIX_PORT must be a port number: " + port_text);
    options.port = static_cast<int>(*port);
    options.debug = env_flag("PELLIX_DEBUG");
    options.resource_dir = resource_dir();

    std::string configured_url = fmt::format("http://{}:{}", options.host, options.port);
    if (options.port != 0 && probe(options.host, options.port)) {
        std::cout << "  Stopping existing Pellix at " << configured_url << " so this build can start…" << std::endl;
        if (!hand_over(options.host, options.port)) {
            std::cout << "  Pellix is already running at " << configured_url << std::endl;
            if (open_browser) _open_app_url(configured_url);
            return 0;
        }
    }

    register_module_steps();
    make_data_private();
    store::initialize_db();

    // Interrupts are taken by one thread with sigwait, so the serve loop is
    // stopped from ordinary code rather than inside a signal handler.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    Service service(options);
    service.bind();
    std::cout << "  Pellix v" << APP_VERSION << "\n  Running at " << service.url() << std::endl;
    std::cout << "PELLIX_PORT=" << service.port() << std::endl;
    if (!store::is_setup_complete()) std::cout << "  First run — opening setup wizard…\n";
    std::cout << "  Data folder: " << base::data_dir().string() << "\n  Database: " << store::db_path().string()
              << std::endl;
    if (open_browser) _open_app_url(service.url());

    std::atomic<bool> interrupted{false};
    std::thread waiter([&] {
        int sig = 0;
        sigwait(&signals, &sig);
        interrupted = true;
        service.stop();
    });
    service.serve();
    if (interrupted) {
        std::cout << "\n  Stopped." << std::endl;
        waiter.join();
    } else {
        // The loop ended some other way: wake the waiter so it can finish.
        pthread_kill(waiter.native_handle(), SIGTERM);
        waiter.join();
    }
    return 0;
}

int launcher(int argc, char** argv) {
    bool open_browser = !env_flag("PELLIX_NO_BROWSER");
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--no-browser") {
            open_browser = false;
        } else {
            std::cerr << "Usage: pellix [--no-browser]\n";
            return 2;
        }
    }
    // The books are the owner's alone: every folder and file this process
    // makes is made for its user only.
    umask(077);
    try {
        choose_data_dir();
        return run_service(open_browser ? Browser::Open : Browser::Skip);
    } catch (const std::exception& e) {
        std::string diagnostic = fmt::format("Pellix could not start.\n{}", e.what());
        // A storage failure carries the system's own words inside.
        try {
            std::rethrow_if_nested(e);
        } catch (const std::exception& cause) {
            diagnostic += fmt::format("\n{}", cause.what());
        } catch (...) {
        }
        std::cerr << diagnostic << std::endl;
        write_startup_log(diagnostic);
        return 1;
    }
}

}  // namespace pellix::app
