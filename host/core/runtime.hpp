#pragma once
// The host's asynchronous runtime: one io_context run by one or more threads
// (the event loop), a time-limited wait and background tasks.
//
// With several threads, each coroutine runs on a strand of the loop (a
// connection, a background task), so its own steps never overlap; state that
// several coroutines reach is guarded by the owner (a mutex or an atomic).
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <cstddef>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "host/core/errors.hpp"

namespace korvu::host {

// Raised when a loop-only facility (spawn_background) is used from a thread
// that is not running the event loop.
class NoRunningLoopError : public Error {
  public:
    NoRunningLoopError() : Error("no running event loop") {}
};

// Owns the io_context of the event loop. run() blocks the calling thread, which
// becomes one of the loop's threads until run() returns.
class Loop {
  public:
    Loop();
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    boost::asio::io_context& context() noexcept { return io_; }
    boost::asio::any_io_executor executor() { return io_.get_executor(); }

    // Runs the loop on `threads` threads (the calling one and threads - 1
    // more; at least one) until stop() or until no work is left.
    void run(std::size_t threads = 1);
    void stop() { io_.stop(); }

  private:
    boost::asio::io_context io_;
};

// True when the calling thread is currently running `io` (inside io.run() or
// a handler dispatched by it), whoever started it.
bool running_in_loop(boost::asio::io_context& io) noexcept;

// True when the calling thread runs the io_context behind `ex`. Executors that
// are not io_context executors are never "running".
bool running_in_loop(const boost::asio::any_io_executor& ex) noexcept;

// A new strand on the loop behind `ex` (a strand of the io_context itself when
// `ex` is one of its strands), for a coroutine of its own.
boost::asio::any_io_executor make_loop_strand(const boost::asio::any_io_executor& ex);

// Starts `task` on the loop behind `ex` and forgets it: nobody waits for it or
// can cancel it. Its first step runs only after the caller has returned to the
// loop. On the loop's bare executor the task gets a strand of its own; on a
// strand it runs on that strand. An exception leaving the task is logged at ERROR under `name`
// (logger "korvu.host.runtime") and dropped. Throws NoRunningLoopError, without starting anything,
// when the calling thread is not running that loop.
void spawn_background(const boost::asio::any_io_executor& ex, boost::asio::awaitable<void> task,
                      std::string name = "background task");

// Waits for `op` at most `limit`. When the limit passes first, `op` is cancelled
// (its pending asynchronous operation is aborted; the wait ends once `op` has
// wound down) and TimeoutError is thrown, with an empty message. An exception
// of `op` itself passes through unchanged, the same object.
template <class T>
boost::asio::awaitable<T> with_timeout(boost::asio::awaitable<T> op,
                                       std::chrono::steady_clock::duration limit) {
    namespace asio = boost::asio;
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer timer(ex, limit);
    auto group = asio::experimental::make_parallel_group(
        asio::co_spawn(ex, std::move(op), asio::deferred), timer.async_wait(asio::deferred));
    if constexpr (std::is_void_v<T>) {
        auto [order, op_error, timer_error] =
            co_await group.async_wait(asio::experimental::wait_for_one(), asio::deferred);
        (void)timer_error;
        if (order[0] == 1) {
            throw TimeoutError("");
        }
        if (op_error) {
            std::rethrow_exception(op_error);
        }
    } else {
        auto [order, op_error, result, timer_error] =
            co_await group.async_wait(asio::experimental::wait_for_one(), asio::deferred);
        (void)timer_error;
        if (order[0] == 1) {
            throw TimeoutError("");
        }
        if (op_error) {
            std::rethrow_exception(op_error);
        }
        co_return std::move(result);
    }
}

// Seconds as a real number (the unit the callers speak in) to a steady_clock duration.
inline std::chrono::steady_clock::duration seconds(double value) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(value));
}

}  // namespace korvu::host
