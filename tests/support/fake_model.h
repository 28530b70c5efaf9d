#pragma once
// Test fixture: a small Messages API of ours on 127.0.0.1 (an ephemeral
// port) that the receipt reader is pointed at. It records every request and
// answers as the test tells it: a model answer, an HTTP error that echoes the
// request headers, dropped connections, or a stall longer than the client's
// time-out.

#include <httplib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/record.h"

namespace pellix::testing {

class FakeModel {
public:
    struct Seen {
        httplib::Headers headers;
        std::string path;
        std::string body;
        std::string header(const std::string& name) const {
            auto it = headers.find(name);
            return it == headers.end() ? std::string() : it->second;
        }
    };

    FakeModel() {
        server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeModel() {
        server_.stop();
        thread_.join();
    }
    FakeModel(const FakeModel&) = delete;
    FakeModel& operator=(const FakeModel&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Answers {"content": [{"type": "text", "text": text}]}.
    void answer_text(const std::string& text) {
        answer(200, Record{{"content", Record::array({Record{{"type", "text"}, {"text", text}}})}}.dump());
    }
    void answer(int status, std::string body) {
        std::lock_guard lock(mutex_);
        status_ = status;
        body_ = std::move(body);
        echo_headers_ = false;
    }
    // Answers `status` with a body that lists the request's headers, as some
    // gateways do in their error pages.
    void answer_error_echoing_headers(int status) {
        std::lock_guard lock(mutex_);
        status_ = status;
        echo_headers_ = true;
    }
    // The first `n` requests get their connection closed mid-answer.
    void drop_first(int n) {
        std::lock_guard lock(mutex_);
        drops_ = n;
    }
    // Every request waits this long before it is answered.
    void stall(std::chrono::milliseconds wait) {
        std::lock_guard lock(mutex_);
        stall_ = wait;
    }
    // Runs on the server's thread while a request is being answered.
    void on_request(std::function<void()> f) {
        std::lock_guard lock(mutex_);
        on_request_ = std::move(f);
    }

    std::vector<Seen> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    size_t requests() const { return seen().size(); }

private:
    void handle(const httplib::Request& req, httplib::Response& res) {
        std::function<void()> hook;
        std::chrono::milliseconds wait{0};
        bool drop = false;
        {
            std::lock_guard lock(mutex_);
            seen_.push_back({req.headers, req.path, req.body});
            hook = on_request_;
            wait = stall_;
            if (drops_ > 0) {
                --drops_;
                drop = true;
            }
        }
        if (hook) hook();
        if (wait.count() > 0) std::this_thread::sleep_for(wait);
        if (drop) {
            // Headers promise a body that never comes: the connection ends.
            res.set_content_provider(100, "application/json", [](size_t, size_t, httplib::DataSink&) { return false; });
            return;
        }
        std::lock_guard lock(mutex_);
        res.status = status_;
        if (echo_headers_) {
            std::string text = "Bad gateway. Request headers:\n";
            for (const auto& [k, v] : req.headers) text += k + ": " + v + "\n";
            res.set_content(text, "text/plain");
        } else {
            res.set_content(body_, "application/json");
        }
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    int status_ = 200;
    std::string body_ = R"({"content": [{"type": "text", "text": "{}"}]})";
    bool echo_headers_ = false;
    int drops_ = 0;
    std::chrono::milliseconds stall_{0};
    std::function<void()> on_request_;
    std::vector<Seen> seen_;
};

}  // namespace pellix::testing
