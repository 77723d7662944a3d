#pragma once
// Shared set-up of the tessera suite: a loaded module over the real services
// (PostgreSQL from the PG* variables, Redis database 3), a way to run a
// coroutine to its end, a decoder of vector tiles and throwaway databases.
#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

#include "api/routers/tessera_module.hpp"
#include "host/core/registry.hpp"
#include "host/core/runtime.hpp"
#include "host/data/database.hpp"
#include "host/data/redis.hpp"
#include "host/http/app.hpp"

namespace korvu::tessera::testing {

// Defaults of scripts/services for the variables that are not set, and the
// suite's own Redis database.
void use_service_environment();

// Runs `op` on `io` until it has finished and returns its result (or throws its error).
template <class T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> op) {
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    boost::asio::co_spawn(io, std::move(op), [&](std::exception_ptr e, T value) {
        error = e;
        if (!e) {
            result.emplace(std::move(value));
        }
        done = true;
    });
    io.restart();
    while (!done) {
        io.run_one();
    }
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*result);
}

inline void run(boost::asio::io_context& io, boost::asio::awaitable<void> op) {
    std::exception_ptr error;
    bool done = false;
    boost::asio::co_spawn(io, std::move(op), [&](std::exception_ptr e) {
        error = e;
        done = true;
    });
    io.restart();
    while (!done) {
        io.run_one();
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

// A host with the database (over `pool`), responses and utils modules and the
// event loop `executor` as "executor" of "runtime".
host::Host make_host(std::shared_ptr<host::Pool> pool,
                     const boost::asio::any_io_executor& executor);

// The module loaded over the real services, its router mounted on an App.
class LoadedTessera {
  public:
    // `redis_port` replaces the services' port (a closed port for "Redis down").
    explicit LoadedTessera(std::optional<int> redis_port = std::nullopt);

    boost::asio::io_context& io() { return loop.context(); }
    const Tessera& module() const { return *t; }

    template <class T>
    T run(boost::asio::awaitable<T> op) {
        return testing::run(io(), std::move(op));
    }
    void run(boost::asio::awaitable<void> op) { testing::run(io(), std::move(op)); }

    // Dispatches one request through the mounted router.
    host::Response get(const std::string& target, std::optional<std::string> client = "127.0.0.1");

    host::Loop loop;
    // A client of the suite's Redis database for setting up and checking keys.
    std::shared_ptr<host::RedisClient> redis;
    std::shared_ptr<host::Pool> pool;
    host::Host host;
    std::shared_ptr<const Tessera> t;
    host::App app;
    std::string load_output;  // what load printed
};

// A decoded vector tile: layers by name, each a list of features with their
// attributes rendered as text.
struct DecodedFeature {
    std::optional<std::uint64_t> id;
    std::uint32_t type = 0;
    std::map<std::string, std::string> attributes;
    std::vector<std::uint32_t> geometry;

    bool operator==(const DecodedFeature&) const = default;
};
struct DecodedLayer {
    std::string name;
    std::uint32_t extent = 0;
    std::vector<DecodedFeature> features;
};
std::vector<DecodedLayer> decode_tile(const std::string& bytes);

// A database of its own for a test process, named after `name` and the
// process id: created with PostGIS on construction, dropped on destruction.
class ThrowawayDatabase {
  public:
    explicit ThrowawayDatabase(const std::string& name);
    ~ThrowawayDatabase();
    ThrowawayDatabase(const ThrowawayDatabase&) = delete;
    ThrowawayDatabase& operator=(const ThrowawayDatabase&) = delete;

    const std::string& name() const { return name_; }
    // Runs SQL in the database (synchronously); throws on failure.
    void exec(const std::string& sql) const;

  private:
    std::string name_;
};

}  // namespace korvu::tessera::testing
