#pragma once
// A tessera module state built by hand for handler tests, on the real services
// that scripts/services runs: PostgreSQL (the demo database, or a throwaway
// one) and Redis. Each test process uses Redis database 6 and a cache
// namespace and client address of its own, so that invalidating "everything"
// or counting a client's requests never meets another test's keys, even when
// ctest runs the tests side by side.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include "api/routers/layer_catalogue.hpp"
#include "api/routers/tessera.hpp"
#include "host/data/database.hpp"
#include "host/data/redis.hpp"
#include "host/http/responses.hpp"
#include "tests/support/services.hpp"
#include "tests/tessera/tessera_test_support.hpp"

namespace korvu::tessera::test_support {

namespace asio = boost::asio;

using korvu::testing::redis_host;
using korvu::testing::redis_port;

// libpq settings of a database on the test server.
inline std::string conninfo(const std::string& dbname) {
    return korvu::testing::server_conninfo(dbname);
}

inline std::string demo_database() {
    return korvu::testing::env_or("PGDATABASE", "korvu_test");
}

// Text unique to this test process, for namespaces, client addresses, names.
inline std::string process_tag() {
    return "t2_" + std::to_string(::getpid());
}

// Runs a coroutine on a loop until it has finished (the suite's own helper).
using testing::handler_test_redis_db;
using testing::run;

// Keeps the loop turning for `duration` (background tasks, returned connections).
inline void run_for(asio::io_context& io, std::chrono::milliseconds duration) {
    io.restart();
    io.run_for(duration);
}

struct ModuleOptions {
    std::string redis_host = test_support::redis_host();
    int redis_port = test_support::redis_port();
    int redis_db = handler_test_redis_db;
    std::optional<std::string> redis_password;
    std::string cache_namespace = process_tag() + "_mvt";
    std::string database = demo_database();
};

// The module state with the host's own envelope and tile functions, a pool on
// `options.database` and a Redis client as the load would make it.
class ModuleUnderTest {
  public:
    ModuleUnderTest(asio::io_context& io, ModuleOptions options = {}) : options_(options) {
        host::PoolSettings pool_settings;
        pool_settings.conninfo = conninfo(options.database);
        pool_settings.max_size = 4;
        pool_ = host::Pool::create(io.get_executor(), pool_settings);

        module_ = std::make_unique<Tessera>();
        Tessera& t = *module_;
        auto pool = pool_;
        t.get_db = [pool] { return pool->session(); };
        t.api_response = host::api_response;
        t.api_router_response = host::api_router_response;
        t.latlon_to_xyz = host::latlon_to_xyz;
        t.xyz_to_bbox_web_mercator = host::xyz_to_bbox_web_mercator;
        t.redis_host = options.redis_host;
        t.redis_port = options.redis_port;
        t.redis_db = options.redis_db;

        host::RedisSettings settings;
        settings.host = options.redis_host;
        settings.port = options.redis_port;
        settings.db = options.redis_db;
        settings.password = options.redis_password;
        t.redis_client = host::RedisClient::create(io.get_executor(), settings);
        t.cache.emplace(t.redis_client, options.cache_namespace);
        t.LAYER_CONFIG = &layer_catalogue();
    }

    Tessera& operator*() { return *module_; }
    Tessera* operator->() { return module_.get(); }
    const ModuleOptions& options() const { return options_; }
    std::shared_ptr<host::Session> session() { return pool_->session(); }
    // The stored key of a caller's key.
    std::string stored(const std::string& key) const {
        return options_.cache_namespace + ":" + key;
    }

  private:
    ModuleOptions options_;
    std::shared_ptr<host::Pool> pool_;
    std::unique_ptr<Tessera> module_;
};

// A Redis client of the test's own for seeding and inspecting keys.
inline std::shared_ptr<host::RedisClient> admin_redis(asio::io_context& io,
                                                      int db = handler_test_redis_db) {
    host::RedisSettings settings;
    settings.host = redis_host();
    settings.port = redis_port();
    settings.db = db;
    return host::RedisClient::create(io.get_executor(), settings);
}

// A port on the loopback interface where nothing listens ("Redis stopped").
inline constexpr int closed_port = 1;

}  // namespace korvu::tessera::test_support
