/*
 * Tests the runtime helpers. with_timeout races an awaitable against a time limit.
 * spawn_background queues a coroutine on a loop and logs its failure. running_in_loop reports
 * whether the caller is currently inside that loop. Each test drives an io_context or a Loop to
 * the end, through run or loop.run(n) for n threads, and checks the outcome through flags, atomics
 * or captured log lines. The timing checks use wide upper bounds, so they show that a wait was cut
 * short rather than measure it.
 */
#include "host/core/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <thread>
#include <vector>
#include "tests/support/run_to_end.hpp"

#include "host/core/logger.hpp"

namespace korvu::host {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;

using korvu::testing::run;

// Sets *finished only after the timer expires, so a flag still false afterwards proves the wait
// was cut short.
asio::awaitable<int> sleep_then(std::chrono::milliseconds delay, int value, bool* finished) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
    *finished = true;
    co_return value;
}

struct OwnError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Fails with an error type of its own, so the test can tell it apart from TimeoutError.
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
        // A ten-second operation under a 50 ms limit; the 2 s bound below shows that the wait
        // ended with the limit, not with the operation.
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
    // The operation fails at 5 ms under a 10 s limit, so finishing under 2 s shows that the timer
    // did not hold the error back.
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
    // The same limit applies to awaitable<void>: a 10 s wait under 20 ms must end in TimeoutError.
    EXPECT_THROW(run(io, with_timeout(slow(), 20ms)), TimeoutError);
}

TEST(Seconds, ConvertsRealSeconds) {
    // seconds takes a real count, so 1.5 becomes 1500 ms after conversion.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(seconds(1.5)).count(), 1500);
}

TEST(SpawnBackground, RefusesCallersOffTheLoop) {
    asio::io_context io;
    bool ran = false;
    auto task = [&]() -> asio::awaitable<void> {
        ran = true;
        co_return;
    };
    // The test thread is not running io, so the call is refused instead of queuing the task.
    EXPECT_THROW(spawn_background(io.get_executor(), task()), NoRunningLoopError);
    // Another thread that is not running the loop is refused too.
    std::thread other(
        [&] { EXPECT_THROW(spawn_background(io.get_executor(), task()), NoRunningLoopError); });
    other.join();
    // Running the loop afterwards shows that neither refused call left anything queued.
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
    // spawn_background only queues the task, so the posted handler finishes before the task
    // starts.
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
    // The third argument names the task in the log line, in the form "name failed: message",
    // logged at error level under korvu.host.runtime.
    EXPECT_EQ(capture.messages(LogLevel::error, "korvu.host.runtime"),
              std::vector<std::string>{"cleanup failed: boom"});
}

// The loop on four threads: a background task started on the bare loop
// executor keeps its steps in sequence (its own strand) and sees itself on the
// loop.
TEST(LoopOnSeveralThreads, BackgroundTasksKeepTheirStepsInSequence) {
    Loop loop;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> off_loop{0};
    auto task = [&]() -> asio::awaitable<void> {
        const auto ex = co_await asio::this_coro::executor;
        for (int step = 0; step < 50; ++step) {
            // inside counts the steps in progress, so a non-zero value before the increment means
            // a second step overlaps this one.
            if (inside.fetch_add(1) != 0) {
                ++overlaps;
            }
            if (!running_in_loop(ex)) {
                ++off_loop;
            }
            // The sleep widens the window in which an overlap from another thread would be caught.
            std::this_thread::sleep_for(50us);
            inside.fetch_sub(1);
            // Reposting to its own executor lets the next step resume on any of the loop's
            // threads.
            co_await asio::post(ex, asio::use_awaitable);
        }
    };
    asio::post(loop.context(), [&] {
        // One task: its steps may hop threads but must never overlap.
        spawn_background(loop.executor(), task());
    });
    // Two hundred short handlers keep the other threads busy, so the task's steps get a chance to
    // land on different threads.
    for (int i = 0; i < 200; ++i) {  // other work for the other threads meanwhile
        asio::post(loop.context(), [] { std::this_thread::sleep_for(20us); });
    }
    loop.run(4);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(off_loop.load(), 0);
    EXPECT_FALSE(running_in_loop(loop.executor()));
}

TEST(LoopOnSeveralThreads, AStrandOfTheLoopRunsOnTheLoop) {
    Loop loop;
    const auto strand = make_loop_strand(loop.executor());
    // A strand made from a strand still counts as being on the loop.
    const auto strand_of_strand = make_loop_strand(strand);
    std::atomic<int> on_loop{0};
    for (const auto& ex : {strand, strand_of_strand}) {
        asio::post(ex, [&on_loop, ex] { on_loop += running_in_loop(ex) ? 1 : 0; });
    }
    loop.run(2);
    EXPECT_EQ(on_loop.load(), 2);
    EXPECT_FALSE(running_in_loop(strand));
}

TEST(LoopOnSeveralThreads, AHandlersExceptionEndsTheLoopAndIsRethrown) {
    Loop loop;
    // The hour-long pending timer would keep run going, so the exception must end run(3) without
    // waiting for the timer.
    asio::steady_timer never(loop.context(), std::chrono::hours(1));
    never.async_wait([](boost::system::error_code) {});
    asio::post(loop.context(), [] { throw std::runtime_error("handler failed"); });
    EXPECT_THROW(loop.run(3), std::runtime_error);
}

}  // namespace
}  // namespace korvu::host
