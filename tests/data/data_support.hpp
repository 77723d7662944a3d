#pragma once
// Shared pieces of the data suite: running a coroutine to its end, the suite's
// throwaway PostgreSQL database and its Redis database number.
#include <boost/asio/io_context.hpp>
#include <string>

#include "host/data/database.hpp"
#include "host/data/redis.hpp"
#include "tests/support/run_to_end.hpp"

namespace korvu::host::testing {

// Runs `op` on `io` until it and everything it started are done.
using korvu::testing::run;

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
