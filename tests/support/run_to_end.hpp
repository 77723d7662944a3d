#pragma once
// Runs a coroutine on an io_context until it, and everything it started, is
// done; returns its result or rethrows its exception. For tests only.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace korvu::testing {

template <class T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> op) {
    auto future = boost::asio::co_spawn(io, std::move(op), boost::asio::use_future);
    io.restart();
    io.run();
    return future.get();
}

}  // namespace korvu::testing
