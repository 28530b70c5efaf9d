/*
 * Runs the real app::Service on a loopback port for each test, over the database InitializedDb
 * prepared and a private copy of the web resources. start builds the service, binds it, serves on
 * a thread and polls /api/health until it answers. stop undoes this, and restart chains the two
 * with new options. Every request goes through send, which adds the service's own Host header
 * unless one is given. post also adds the service's Origin for same-origin calls.
 */
#include "support/live_server.h"

#include <fstream>

#include "app/launcher.h"

namespace pellix::testing {

namespace fs = std::filesystem;

std::string Answer::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

void LiveServer::SetUp() {
    InitializedDb::SetUp();
    // A resource folder of the test's own, so tests may change its files.
    web_dir_ = dir().parent_path() / (dir().filename().string() + "-web");
    // Removes a folder left by an earlier run, since copying without overwrite options fails on
    // files that already exist.
    fs::remove_all(web_dir_);
    fs::copy(fs::path(PELLIX_SOURCE_DIR) / "web", web_dir_, fs::copy_options::recursive);
    start(default_options());
}

void LiveServer::TearDown() {
    stop();
    std::error_code ec;
    fs::remove_all(web_dir_, ec);
    InitializedDb::TearDown();
}

app::ServerOptions LiveServer::default_options() const {
    app::ServerOptions options;
    // Port 0 lets the service take any free port; tests read the chosen one through port().
    options.port = 0;
    options.resource_dir = web_dir_;
    options.setup_redirect = [](const std::string&) { return std::nullopt; };
    options.on_shutdown = [] {};
    return options;
}

void LiveServer::start(app::ServerOptions options) {
    service_ = std::make_unique<app::Service>(std::move(options));
    // bind runs before the thread starts, so port() already has the bound port when the health
    // poll below uses it.
    service_->bind();
    thread_ = std::thread([this] { service_->serve(); });
    // serve() may not have entered its loop yet; wait until it answers.
    httplib::Client client("127.0.0.1", port());
    // At most 200 tries 5 ms apart, about a second; if none answers, start returns anyway and the
    // test's own requests fail.
    for (int i = 0; i < 200; ++i) {
        if (client.Get("/api/health", {{"Host", "127.0.0.1:" + std::to_string(port())}})) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void LiveServer::stop() {
    // Stopping the service lets serve() return so the join can finish; the reset comes last
    // because the thread uses service_.
    if (service_) service_->stop();
    if (thread_.joinable()) thread_.join();
    service_.reset();
}

void LiveServer::restart(app::ServerOptions options) {
    stop();
    start(std::move(options));
}

Answer LiveServer::send(const std::string& method, const std::string& target, const std::string& body,
                        const httplib::Headers& headers) {
    httplib::Client client("127.0.0.1", port());
    client.set_read_timeout(std::chrono::seconds(60));
    httplib::Headers all = headers;
    if (all.find("Host") == all.end()) all.emplace("Host", "127.0.0.1:" + std::to_string(port()));
    // Any method other than GET, POST or PUT is sent as DELETE; only POST and PUT carry the body,
    // as application/json.
    httplib::Result res = method == "GET"    ? client.Get(target, all)
                          : method == "POST" ? client.Post(target, all, body, "application/json")
                          : method == "PUT"  ? client.Put(target, all, body, "application/json")
                                             : client.Delete(target, all);
    // Only a transport failure throws; an HTTP error status comes back as an ordinary Answer.
    if (!res) throw std::runtime_error("request failed: " + httplib::to_string(res.error()));
    return {res->status, res->body, res->headers};
}

Answer LiveServer::get(const std::string& target, const httplib::Headers& headers) {
    return send("GET", target, "", headers);
}

Answer LiveServer::post(const std::string& target, const std::string& body, httplib::Headers headers,
                        bool same_origin) {
    // An Origin the caller passed wins; with same_origin false, none is added.
    if (same_origin && headers.find("Origin") == headers.end()) headers.emplace("Origin", origin());
    return send("POST", target, body, headers);
}

}  // namespace pellix::testing
