#pragma once
// Shared pieces of the plan document suite: running a coroutine to its end and
// a throwaway cadastre database with hand-made rows.
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace korvu::plancraft::testing {

template <class T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> op) {
    auto future = boost::asio::co_spawn(io, std::move(op), boost::asio::use_future);
    io.restart();
    io.run();
    return future.get();
}

// Runs SQL on `database` outside any pool; throws on failure.
void exec_sql(const std::string& database, const std::string& sql);

// Creates (again) the database `name` with the cadastre schema and returns its
// connection string.
std::string make_cadastre_database(const std::string& name);

}  // namespace korvu::plancraft::testing
