#pragma once
// The closed set of failures that the server maps to answers (app/server.cpp):
// ValidationError becomes 400 {"error": message}; HttpError carries a status
// and body fixed by the operation itself; everything else is a 500.

#include <stdexcept>
#include <string>

#include "record.h"

namespace pellix {

// A failure the owner can fix. The message is a complete sentence shown verbatim.
class ValidationError : public std::runtime_error {
public:
    explicit ValidationError(const std::string& message) : std::runtime_error(message) {}
};

// An answer that an operation fixes itself (a 404 with its own text, a 403).
class HttpError : public std::runtime_error {
public:
    HttpError(int status, Record body)
        : std::runtime_error(body.is_object() && body.contains("error") && body["error"].is_string()
                                 ? body["error"].get<std::string>()
                                 : std::string("HTTP error")),
          status_(status),
          body_(std::move(body)) {}
    int status() const { return status_; }
    const Record& body() const { return body_; }

private:
    int status_;
    Record body_;
};

}  // namespace pellix
