// Time-outs against a PostgreSQL server that has stopped answering: the
// cancel request cannot be delivered, and that must cost the caller no more
// than the cancel grace, cost other time-outs nothing, and cost the pool only
// the connections concerned.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include "data_support.hpp"
#include "host/core/logger.hpp"
#include "host/core/runtime.hpp"
#include "host/data/database.hpp"
#include "host/data/pg_connection.hpp"
#include "tests/support/freezable_relay.hpp"

namespace korvu::host {
namespace {
namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::run;

using korvu::testing::FreezableRelay;

// Waits (boundedly) until no cancel request is under way any more.
bool cancels_settle(const CancelRequests& cancels) {
    for (auto deadline = Clock::now() + 10s; Clock::now() < deadline;) {
        if (cancels.in_flight() == 0) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

class FrozenServer : public ::testing::Test {
  protected:
    static constexpr auto limit = 300ms;
    static constexpr auto grace = 500ms;
    // Generous: a loaded machine may be slow, but nowhere near the relay's
    // self-thaw, which a blocking cancel would wait for.
    static constexpr auto slack = 2500ms;
    static constexpr auto self_thaw = 12s;

    std::shared_ptr<Pool> make_pool(std::size_t max_size) {
        PoolSettings settings;
        settings.conninfo = relay.conninfo(testing::test_conninfo());
        settings.max_size = max_size;
        settings.cancel_grace = grace;
        return Pool::create(io.get_executor(), settings);
    }

    FreezableRelay relay;
    asio::io_context io;
};

TEST_F(FrozenServer, ConcurrentTimeOutsAnswerAtTheirLimitPlusGraceAndThePoolRecovers) {
    constexpr std::size_t n = 3;
    auto pool = make_pool(n);
    // n connections open and idle, then the server stops answering.
    std::set<std::int64_t> old_pids;
    {
        std::vector<std::shared_ptr<Session>> warm;
        for (std::size_t i = 0; i < n; ++i) {
            warm.push_back(pool->session());
            old_pids.insert(*run(io, warm.back()->execute("SELECT pg_backend_pid() AS pid"))
                                 .row(0)
                                 .as_int64("pid"));
        }
        for (auto& db : warm) {
            run(io, db->close());
        }
    }
    ASSERT_EQ(pool->idle_count(), n);
    relay.freeze_for(self_thaw);

    LogCapture capture;
    std::array<Clock::duration, n> waits{};
    auto timed_out = [&](std::size_t i) -> asio::awaitable<void> {
        auto db = pool->session();
        const auto start = Clock::now();
        try {
            co_await with_timeout(db->execute("SELECT pg_sleep(5)"), limit);
            ADD_FAILURE() << "expected a time-out";
        } catch (const TimeoutError&) {
        }
        waits[i] = Clock::now() - start;
        co_await db->close();  // the dropped connection needs no word with the server
    };
    std::vector<std::future<void>> done;
    for (std::size_t i = 0; i < n; ++i) {
        done.push_back(asio::co_spawn(io, timed_out(i), asio::use_future));
    }
    io.restart();
    io.run();
    for (auto& d : done) {
        d.get();
    }
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(waits[i], limit);
        EXPECT_LT(waits[i], limit + grace + slack)
            << "the time-out answer must not wait for the cancel, nor for another time-out's";
    }
    EXPECT_EQ(pool->size(), 0u) << "a connection whose cancel was not delivered is not reused";
    EXPECT_EQ(pool->cancel_requests().in_flight(), n) << "the requests wait for the server";
    const auto warnings = capture.messages(LogLevel::warning, "korvu.host.database");
    EXPECT_EQ(warnings,
              std::vector<std::string>(
                  n, "cancel request could not be delivered in time; dropping its connection"));

    // The server answers again: the parked requests end and new connections serve.
    relay.thaw();
    EXPECT_TRUE(cancels_settle(pool->cancel_requests()));
    auto db = pool->session();
    const auto pid = run(io, db->execute("SELECT pg_backend_pid() AS pid")).row(0).as_int64("pid");
    EXPECT_FALSE(old_pids.contains(*pid)) << "a fresh connection replaces the dropped ones";
    run(io, db->close());
    EXPECT_EQ(pool->size(), 1u);
}

TEST_F(FrozenServer, AnAbandonedSessionsRollbackEndsWithinTheGraceAndThePoolRecovers) {
    auto pool = make_pool(1);
    LogCapture capture;
    std::optional<std::int64_t> old_pid;
    {
        auto db = pool->session();
        old_pid = run(io, db->execute("SELECT pg_backend_pid() AS pid")).row(0).as_int64("pid");
        relay.freeze_for(self_thaw);
    }  // dropped inside its transaction: rolled back in the background
    const auto start = Clock::now();
    io.restart();
    io.run();
    const auto took = Clock::now() - start;
    EXPECT_GE(took, grace);
    EXPECT_LT(took, grace + slack) << "the rollback waited for the server";
    EXPECT_EQ(pool->size(), 0u) << "a connection whose rollback got no answer is not reused";
    EXPECT_EQ(capture.messages(LogLevel::warning, "korvu.host.database"),
              std::vector<std::string>{"rollback of an abandoned session got no answer in time; "
                                       "dropping its connection"});

    relay.thaw();
    auto db = pool->session();
    const auto pid = run(io, db->execute("SELECT pg_backend_pid() AS pid")).row(0).as_int64("pid");
    EXPECT_NE(pid, old_pid) << "a fresh connection replaces the dropped one";
    run(io, db->close());
    EXPECT_EQ(pool->size(), 1u);
    EXPECT_EQ(pool->idle_count(), 1u);
}

TEST_F(FrozenServer, CancelRequestsPastTheLimitAreRefusedAtOnce) {
    // A cancel key of a live connection through the relay (nothing runs, so
    // a delivered request cancels nothing).
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(
        PQconnectdb(relay.conninfo(testing::test_conninfo()).c_str()), &PQfinish);
    ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
    std::shared_ptr<PGcancel> key(PQgetCancel(conn.get()), &PQfreeCancel);

    CancelRequests cancels(1, grace);
    relay.freeze_for(self_thaw);
    EXPECT_THROW(run(io, with_timeout(cancels.deliver(key), grace)), TimeoutError);
    EXPECT_EQ(cancels.in_flight(), 1u);
    const auto start = Clock::now();
    EXPECT_FALSE(run(io, cancels.deliver(key))) << "one request is under way already";
    EXPECT_LT(Clock::now() - start, grace);

    relay.thaw();
    ASSERT_TRUE(cancels_settle(cancels));
    EXPECT_TRUE(run(io, cancels.deliver(key))) << "the server takes requests again";
}

}  // namespace
}  // namespace korvu::host
