// A PostgreSQL connection that the server ends, on a loop of several threads.
// libpq closes its socket itself as soon as it reads the end of the stream;
// another thread may open a socket at that very moment and be given the same
// descriptor number. Nothing the lost connection does afterwards may touch
// that socket's place in the loop: its waits must still end.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <future>
#include <vector>

#include "data_support.hpp"
#include "host/core/runtime.hpp"
#include "host/data/database.hpp"

namespace korvu::host {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using Local = asio::local::stream_protocol::socket;

// Far above any wait a loaded machine makes here, far below the waits of a lost wake-up.
constexpr auto limit = 1s;

struct Counts {
    std::atomic<bool> ending_done{false};
    std::atomic<int> ended{0};      // backends that ended themselves
    std::atomic<int> slow_ends{0};  // statements (with their connect) past the limit
    std::atomic<long> exchanges{0};
    std::atomic<long> hung{0};  // exchanges past the limit
};

// Terminates its own backend `times` times, each time on a fresh connection.
asio::awaitable<void> end_backends(std::shared_ptr<Pool> pool, int times, Counts& counts) {
    for (int i = 0; i < times; ++i) {
        auto db = pool->session();
        const auto start = Clock::now();
        try {
            co_await db->execute("SELECT pg_terminate_backend(pg_backend_pid())");
        } catch (const DatabaseError&) {
            ++counts.ended;
        }
        if (Clock::now() - start > limit) {
            ++counts.slow_ends;
        }
        co_await db->close();
    }
    counts.ending_done = true;
}

asio::awaitable<void> answer_once(Local& socket) {
    char byte = 0;
    co_await asio::async_read(socket, asio::buffer(&byte, 1), asio::use_awaitable);
    co_await asio::async_write(socket, asio::buffer(&byte, 1), asio::use_awaitable);
}

asio::awaitable<void> ask_once(Local& socket) {
    char byte = 'x';
    co_await asio::async_write(socket, asio::buffer(&byte, 1), asio::use_awaitable);
    co_await asio::async_read(socket, asio::buffer(&byte, 1), asio::use_awaitable);
}

// One byte there and back over a socket pair opened for it, both ends waiting
// on the loop, until the backends are done ending.
asio::awaitable<void> exchange_until_done(Counts& counts) {
    const auto ex = co_await asio::this_coro::executor;
    while (!counts.ending_done) {
        Local asking(ex);
        Local answering(ex);
        asio::local::connect_pair(asking, answering);
        try {
            co_await with_timeout(answer_once(answering) && ask_once(asking), limit);
        } catch (const TimeoutError&) {
            ++counts.hung;
        }
        ++counts.exchanges;
    }
}

TEST(LostConnection, SocketsOpenedAsBackendsEndKeepTheirWaits) {
    asio::io_context io;
    PoolSettings settings;
    settings.conninfo = testing::test_conninfo();
    settings.max_size = 1;
    auto pool = Pool::create(io.get_executor(), settings);
    constexpr int terminations = 400;
    constexpr int exchanging = 3;

    Counts counts;
    std::vector<std::future<void>> done;
    done.push_back(asio::co_spawn(make_loop_strand(io.get_executor()),
                                  end_backends(pool, terminations, counts), asio::use_future));
    for (int i = 0; i < exchanging; ++i) {
        done.push_back(asio::co_spawn(make_loop_strand(io.get_executor()),
                                      exchange_until_done(counts), asio::use_future));
    }
    korvu::testing::run_on_threads(io, 4);
    for (auto& d : done) {
        EXPECT_NO_THROW(d.get());
    }
    EXPECT_EQ(counts.ended.load(), terminations);
    EXPECT_EQ(counts.hung.load(), 0) << "of " << counts.exchanges.load() << " exchanges";
    EXPECT_EQ(counts.slow_ends.load(), 0) << "a connection's wait was lost";
    EXPECT_EQ(pool->size(), 0u);
}

}  // namespace
}  // namespace korvu::host
