#pragma once
// Runs a coroutine on an io_context until it, and everything it started, is
// done; returns its result or rethrows its exception. For tests only.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>
#include <vector>

namespace korvu::testing {

template <class T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> op) {
    auto future = boost::asio::co_spawn(io, std::move(op), boost::asio::use_future);
    io.restart();
    io.run();
    return future.get();
}

// Runs `io` on `threads` threads at once until it has no work left, as a
// server on several cores does.
inline void run_on_threads(boost::asio::io_context& io, int threads) {
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([&io] { io.run(); });
    }
    for (auto& thread : running) {
        thread.join();
    }
}

}  // namespace korvu::testing
