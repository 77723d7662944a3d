#pragma once
// Shared pieces of the data suite: running a coroutine to its end, the suite's
// throwaway PostgreSQL database and its Redis database number.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <string>

#include "host/data/database.hpp"
#include "host/data/redis.hpp"

namespace korvu::host::testing {

// Runs `op` on `io` until it and everything it started are done.
template <class T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> op) {
    auto future = boost::asio::co_spawn(io, std::move(op), boost::asio::use_future);
    io.restart();
    io.run();
    return future.get();
}

// Connection string of this suite's own database (created on first use,
// with the cadastre schema, dropped when the suite ends).
const std::string& test_conninfo();

// Runs SQL outside any pool, for setting up and checking from "another session".
void admin_exec(const std::string& sql);

// The Redis server of the services, database number 1 (the host data suite's own).
RedisSettings redis_settings();

// A port on loopback where nothing listens.
int closed_port();

}  // namespace korvu::host::testing
