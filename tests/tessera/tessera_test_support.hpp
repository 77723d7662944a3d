#pragma once
// Shared set-up of the tessera suite: a loaded module over the real services
// (PostgreSQL from the PG* variables, Redis database 3), a way to run a
// coroutine to its end, a decoder of vector tiles and throwaway databases.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "api/routers/tessera_module.hpp"
#include "host/core/registry.hpp"
#include "host/core/runtime.hpp"
#include "host/data/database.hpp"
#include "host/data/redis.hpp"
#include "host/http/app.hpp"
#include "tests/support/throwaway_database.hpp"

namespace korvu::tessera::testing {

// Redis databases of the suite: the loaded module's (REDIS_DB), and that of
// the module states built by hand (handler_fixture.hpp), whose tests count
// and invalidate keys of their own.
inline constexpr int loaded_module_redis_db = 3;
inline constexpr int handler_test_redis_db = 6;

// Defaults of scripts/services for the variables that are not set, and the
// loaded module's Redis database.
void use_service_environment();

// Runs `op` on `io` until it has finished and returns its result (or throws
// its error); what it started and left running stays queued.
template <class T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> op) {
    auto result = boost::asio::co_spawn(io, std::move(op), boost::asio::use_future);
    io.restart();
    while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        io.run_one();
    }
    return result.get();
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

// A database of its own for a test process with PostGIS (see
// korvu::testing::ThrowawayDatabase); also sets the services' defaults, so that
// "dbname=" and its name reach it.
class ThrowawayDatabase : public korvu::testing::ThrowawayDatabase {
  public:
    explicit ThrowawayDatabase(const std::string& name);
};

}  // namespace korvu::tessera::testing
