#pragma once
// Test fixture: the real service on a loopback port over a fresh data folder,
// and a client that speaks to it the way the front end does.

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/server.h"
#include "base/record.h"
#include "support/temp_data.h"

namespace pellix::testing {

struct Answer {
    int status = 0;
    std::string body;
    httplib::Headers headers;
    Record json() const { return Record::parse(body); }
    std::string header(const std::string& name) const;
};

class LiveServer : public InitializedDb {
protected:
    void SetUp() override;
    void TearDown() override;

    // Restarts the service with changed options (the data folder stays).
    void restart(app::ServerOptions options);
    app::ServerOptions default_options() const;

    // A request with the service's own Host header; `headers` add to it.
    Answer get(const std::string& target, const httplib::Headers& headers = {});
    // A POST sent as the front end sends it (Origin of the service) unless
    // `headers` says otherwise.
    Answer post(const std::string& target, const std::string& body, httplib::Headers headers = {},
                bool same_origin = true);
    Answer post_json(const std::string& target, const Record& body) { return post(target, body.dump()); }
    Answer send(const std::string& method, const std::string& target, const std::string& body,
                const httplib::Headers& headers);

    int port() const { return service_->port(); }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()); }
    const std::filesystem::path& web_dir() const { return web_dir_; }

private:
    void start(app::ServerOptions options);
    void stop();

    std::filesystem::path web_dir_;
    std::unique_ptr<app::Service> service_;
    std::thread thread_;
};

}  // namespace pellix::testing
