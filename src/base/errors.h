#pragma once
// The closed set of failures an operation reports. The server maps each kind
// to one answer in one table (app/server.cpp); nothing else turns a failure
// into an answer. Anything that is not a Failure is a fault of ours: a 500,
// logged.

#include <stdexcept>
#include <string>

#include "base/record.h"

namespace pellix::base {

enum class FailureKind {
    Invalid,      // 400: the owner can fix the input
    Forbidden,    // 403
    NotFound,     // 404
    Conflict,     // 409: the write conflicts with the stored state
    Unavailable,  // 503: the machine stops the write (disk full, folder read-only)
    Internal,     // 500 with an answer of its own; logged like any other 500
};

// The shape of the answer's body: {"error": message}, or {"ok": false,
// "error": message} where an endpoint answers in that shape.
enum class Shape { Error, OkFalse };

// {"ok": false, "error": message}: a refusal some operations return as
// their answer rather than throw.
inline Record ok_false(const std::string& message) { return Record{{"ok", false}, {"error", message}}; }

// A failure with a complete sentence as its message, shown verbatim.
class Failure : public std::runtime_error {
public:
    Failure(FailureKind kind, const std::string& message, Shape shape = Shape::Error)
        : std::runtime_error(message), kind_(kind), shape_(shape) {}
    FailureKind kind() const { return kind_; }
    // The body of the answer.
    Record body() const {
        if (shape_ == Shape::OkFalse) return Record{{"ok", false}, {"error", what()}};
        return Record{{"error", what()}};
    }

private:
    FailureKind kind_;
    Shape shape_;
};

// A failure the owner can fix. The message is shown verbatim.
class ValidationError : public Failure {
public:
    explicit ValidationError(const std::string& message, Shape shape = Shape::Error)
        : Failure(FailureKind::Invalid, message, shape) {}
};

class NotFound : public Failure {
public:
    explicit NotFound(const std::string& message, Shape shape = Shape::Error)
        : Failure(FailureKind::NotFound, message, shape) {}
};

class Unavailable : public Failure {
public:
    explicit Unavailable(const std::string& message) : Failure(FailureKind::Unavailable, message) {}
};

class Forbidden : public Failure {
public:
    explicit Forbidden(const std::string& message) : Failure(FailureKind::Forbidden, message) {}
};

class Conflict : public Failure {
public:
    explicit Conflict(const std::string& message, Shape shape = Shape::Error)
        : Failure(FailureKind::Conflict, message, shape) {}
};

}  // namespace pellix::base
