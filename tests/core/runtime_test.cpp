#include "host/core/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <thread>
#include <vector>
#include "tests/support/run_to_end.hpp"

#include "host/core/logger.hpp"

namespace korvu::host {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;

using korvu::testing::run;

asio::awaitable<int> sleep_then(std::chrono::milliseconds delay, int value, bool* finished) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
    *finished = true;
    co_return value;
}

struct OwnError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

asio::awaitable<int> fail_after(std::chrono::milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
    throw OwnError("own failure");
}

TEST(WithTimeout, ReturnsTheResultWhenInTime) {
    asio::io_context io;
    bool finished = false;
    EXPECT_EQ(run(io, with_timeout(sleep_then(5ms, 42, &finished), 1s)), 42);
    EXPECT_TRUE(finished);
}

TEST(WithTimeout, CancelsTheOperationAndRaisesAnEmptyTimeoutError) {
    asio::io_context io;
    bool finished = false;
    const auto start = std::chrono::steady_clock::now();
    try {
        run(io, with_timeout(sleep_then(10s, 1, &finished), 50ms));
        FAIL() << "expected a time-out";
    } catch (const TimeoutError& e) {
        EXPECT_STREQ(e.what(), "");
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(finished) << "the operation must have been cancelled, not completed";
    EXPECT_LT(elapsed, 2s);
}

TEST(WithTimeout, PassesTheOperationsOwnErrorThrough) {
    asio::io_context io;
    // Failing before the limit: the error itself, not a time-out, and at once
    // rather than when the timer would have run out.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(run(io, with_timeout(fail_after(5ms), 10s)), OwnError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(WithTimeout, WorksForVoidOperations) {
    asio::io_context io;
    auto quick = []() -> asio::awaitable<void> { co_return; };
    EXPECT_NO_THROW(run(io, with_timeout(quick(), 1s)));
    auto slow = []() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 10s);
        co_await timer.async_wait(asio::use_awaitable);
    };
    EXPECT_THROW(run(io, with_timeout(slow(), 20ms)), TimeoutError);
}

TEST(Seconds, ConvertsRealSeconds) {
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(seconds(1.5)).count(), 1500);
}

TEST(SpawnBackground, RefusesCallersOffTheLoop) {
    asio::io_context io;
    bool ran = false;
    auto task = [&]() -> asio::awaitable<void> {
        ran = true;
        co_return;
    };
    EXPECT_THROW(spawn_background(io.get_executor(), task()), NoRunningLoopError);
    // Another thread that is not running the loop is refused too.
    std::thread other(
        [&] { EXPECT_THROW(spawn_background(io.get_executor(), task()), NoRunningLoopError); });
    other.join();
    io.run();
    EXPECT_FALSE(ran) << "a refused task must never run";
}

TEST(SpawnBackground, StartsTheTaskAfterTheCallerReturns) {
    Loop loop;
    std::vector<std::string> order;
    auto task = [&]() -> asio::awaitable<void> {
        order.push_back("task");
        co_return;
    };
    asio::post(loop.context(), [&] {
        EXPECT_TRUE(running_in_loop(loop.executor()));
        spawn_background(loop.executor(), task());
        order.push_back("caller returns");
    });
    loop.run();
    EXPECT_EQ(order, (std::vector<std::string>{"caller returns", "task"}));
    EXPECT_FALSE(running_in_loop(loop.executor()));
}

TEST(SpawnBackground, LogsATaskFailureAtError) {
    LogCapture capture;
    Loop loop;
    auto task = []() -> asio::awaitable<void> {
        throw std::runtime_error("boom");
        co_return;
    };
    asio::post(loop.context(), [&] { spawn_background(loop.executor(), task(), "cleanup"); });
    loop.run();
    EXPECT_EQ(capture.messages(LogLevel::error, "korvu.host.runtime"),
              std::vector<std::string>{"cleanup failed: boom"});
}

}  // namespace
}  // namespace korvu::host
