#pragma once
// The one exception hierarchy of the system. Every error the host or a module
// raises derives from korvu::host::Error and carries the underlying code where
// there is one (SQLSTATE, Redis error text, errno, cairo status).
#include <stdexcept>
#include <string>

namespace korvu::host {

class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A module could not bind a host service or failed during its load.
class LoadError : public Error {
  public:
    using Error::Error;
};

// A function was given an argument it refuses (a bad layer name, a negative zoom...).
class InvalidArgument : public Error {
  public:
    using Error::Error;
};

// A setting or text could not be converted (a REDIS_PORT that is not an integer).
class InvalidValue : public Error {
  public:
    using Error::Error;
};

// A time-limited wait ran out; the awaited operation has been cancelled.
class TimeoutError : public Error {
  public:
    using Error::Error;
};

// Raised by a handler to refuse a request; the router turns it into the answer
// {"detail": ...} with the status code.
class HttpError : public Error {
  public:
    HttpError(int status_code, std::string detail)
        : Error(detail), status_code_(status_code), detail_(std::move(detail)) {}
    int status_code() const noexcept { return status_code_; }
    const std::string& detail() const noexcept { return detail_; }

  private:
    int status_code_;
    std::string detail_;
};

// A statement or connection failed in PostgreSQL; sqlstate is empty for
// connection-level failures.
class DatabaseError : public Error {
  public:
    DatabaseError(std::string message, std::string sqlstate = {})
        : Error(std::move(message)), sqlstate_(std::move(sqlstate)) {}
    const std::string& sqlstate() const noexcept { return sqlstate_; }

  private:
    std::string sqlstate_;
};

// A Redis command failed: a server error reply, or a socket/connect failure.
class RedisError : public Error {
  public:
    using Error::Error;
};

// GEOS refused a geometry (bad WKB, a failed conversion or operation).
class GeometryError : public Error {
  public:
    using Error::Error;
};

}  // namespace korvu::host
