/*
 * Integration tests of RedisClient against the server named by testing::redis_settings(). Each
 * test builds its clients on the fixture's io_context and drives their coroutines to completion
 * with run, one call at a time, except where several futures are spawned and the loop is run once
 * for all of them. Every key carries a per-process prefix, and TearDown scans for that prefix and
 * deletes what it finds. Tests that pause the server with CLIENT PAUSE must wait until the pause
 * has ended, because the pause applies to every client of the server, including the next test's.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "data_support.hpp"
#include "host/core/runtime.hpp"
#include "host/data/redis.hpp"

namespace korvu::host {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::run;

class RedisTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // Remove this test's keys only (never the whole database).
        auto cleaner = RedisClient::create(io.get_executor(), testing::redis_settings());
        // SCAN with a count hint of 100 walks the whole keyspace in batches, and each matching key
        // is deleted with its own DEL as it is yielded.
        run(io, [](std::shared_ptr<RedisClient> c, std::string match) -> asio::awaitable<void> {
            auto it = c->scan_iter(match, 100);
            while (auto found = co_await it.next()) {
                co_await c->del(*found);
            }
        }(cleaner, prefix + "*"));
    }
    std::shared_ptr<RedisClient> client(RedisSettings settings = testing::redis_settings()) {
        return RedisClient::create(io.get_executor(), settings);
    }
    std::string key(const std::string& name) const { return prefix + name; }

    // Pauses every client of the server for `ms` milliseconds (a short time only).
    void pause_server(int ms) {
        auto admin = client();
        std::vector<std::string> args{"CLIENT", "PAUSE", std::to_string(ms)};
        run(io, admin->command(args));
        // The extra 50 ms gives the server time to resume. Waiting until this point keeps a pause
        // from holding up the commands of the next test.
        pause_ends_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms + 50);
    }
    void wait_for_the_pause_to_end() { std::this_thread::sleep_until(pause_ends_); }

    asio::io_context io;
    // The process id keeps concurrent runs of the suite on separate keys, and TearDown's pattern
    // is this prefix followed by "*".
    std::string prefix = "h2test:" + std::to_string(getpid()) + ":";
    std::chrono::steady_clock::time_point pause_ends_;
};

TEST_F(RedisTest, ValuesAreBytesInAndBytesOut) {
    auto c = client();
    const std::string tile("\x1a\x00\xff\xfe\x80\xc3\x28 not utf-8", 19);
    // With a 60 s expiry the TTL read back must lie in (0, 60], and the value must come back byte
    // for byte, including the zero byte and the bytes that are not valid UTF-8.
    run(io, c->set(key("tile"), tile, 60));
    EXPECT_EQ(run(io, c->get(key("tile"))), tile);
    const auto ttl = run(io, c->command({"TTL", key("tile")})).integer;
    EXPECT_GT(ttl, 0);
    EXPECT_LE(ttl, 60);

    // An empty stored value reads as an engaged optional holding "", while a key never written
    // reads as nullopt. DEL reports how many keys it removed: 1 the first time and 0 the second.
    run(io, c->set(key("empty"), ""));
    EXPECT_EQ(run(io, c->get(key("empty"))), std::optional<std::string>(""));
    EXPECT_EQ(run(io, c->get(key("never-written"))), std::nullopt);
    EXPECT_EQ(run(io, c->del(key("tile"))), 1);
    EXPECT_EQ(run(io, c->del(key("tile"))), 0);
    EXPECT_EQ(run(io, c->get(key("tile"))), std::nullopt);
}

// One connection reads replies of every size in turn: around its read buffer,
// above the reader buffer it keeps between replies, and small ones after large.
TEST_F(RedisTest, RepliesOfEverySizeFollowOneAnotherOnOneConnection) {
    auto settings = testing::redis_settings();
    settings.max_connections = 1;
    auto c = client(settings);
    // The sizes sit either side of 16 KiB, run to several megabytes, and put small values right
    // after large ones, so leftover buffer state from a large reply would corrupt the small one
    // that follows.
    const std::vector<std::size_t> sizes{0,         1,   16 * 1024 - 1, 16 * 1024, 70'000,
                                         3'000'000, 100, 2'000'000,     5};
    std::vector<std::string> values;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        std::string value(sizes[i], '\0');
        for (std::size_t b = 0; b < value.size(); ++b) {
            // Taking the value mod 251 makes every byte depend on both its position and the
            // value's index (for i=1, b=2: (62+7)%251 = 69), so a reply that is shifted or mixed
            // with another value's bytes fails the comparison.
            value[b] = static_cast<char>((b * 31 + i * 7) % 251);
        }
        run(io, c->set(key("size" + std::to_string(i)), value, 60));
        values.push_back(std::move(value));
    }
    // A second pass reads every value again on the same connection, this time after a different
    // predecessor for the first value.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const auto got = run(io, c->get(key("size" + std::to_string(i))));
            ASSERT_TRUE(got.has_value()) << "value " << i;
            // Using == inside EXPECT_TRUE means a failure prints only the index and the size, not
            // megabytes of data.
            EXPECT_TRUE(*got == values[i]) << "value " << i << " of " << sizes[i] << " bytes";
        }
    }
    EXPECT_EQ(c->open_connections(), 1u);
}

TEST_F(RedisTest, CountsAndExpires) {
    auto c = client();
    EXPECT_EQ(run(io, c->incr(key("count"))), 1);
    EXPECT_EQ(run(io, c->incr(key("count"))), 2);
    // EXPIRE is true only for a key that exists.
    EXPECT_TRUE(run(io, c->expire(key("count"), 1)));
    EXPECT_FALSE(run(io, c->expire(key("absent"), 1)));
    // 1100 ms leaves a 100 ms margin past the one-second expiry, so INCR starts again from a
    // missing key and returns 1.
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(run(io, c->incr(key("count"))), 1) << "the counter expired after one second";
}

TEST_F(RedisTest, ErrorRepliesRaiseRedisErrorsWithRedisMessage) {
    auto c = client();
    run(io, c->set(key("text"), "abc"));
    struct Case {
        std::vector<std::string> command;
        const char* message_part;
    };
    // The server rejects each of these commands, and each case checks for a substring of the
    // server's own error text.
    const Case cases[] = {{{"SET", key("x"), "v", "EX", "0"}, "invalid expire time"},
                          {{"INCR", key("text")}, "not an integer"},
                          {{"NOSUCHCOMMAND"}, "unknown command"}};
    for (const auto& c_ : cases) {
        try {
            run(io, c->command(c_.command));
            ADD_FAILURE() << c_.command.front() << " should fail";
        } catch (const RedisError& e) {
            EXPECT_NE(std::string(e.what()).find(c_.message_part), std::string::npos) << e.what();
        }
    }
    // A zero expiry passed to set also ends in RedisError.
    EXPECT_THROW(run(io, c->set(key("x"), "v", 0)), RedisError);
    // After four error replies the client still counts one open connection, and that connection
    // goes on to serve the GET.
    EXPECT_EQ(c->open_connections(), 1u) << "an error reply keeps the connection";
    EXPECT_EQ(run(io, c->get(key("text"))), "abc");
}

TEST_F(RedisTest, ScanYieldsTheMatchingKeysOneAtATime) {
    auto c = client();
    run(io, [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 250; ++i) {
            co_await c->set(key("a:" + std::to_string(i)), "v");
        }
        // The "ab" keys start with "a" but not with "a:", so the pattern "a:*" must leave them
        // out.
        for (int i = 0; i < 5; ++i) {
            co_await c->set(key("ab" + std::to_string(i)), "v");
        }
    }());
    auto collect = [&](std::string match) {
        return run(io,
                   [](std::shared_ptr<RedisClient> scanner,
                      std::string m) -> asio::awaitable<std::multiset<std::string>> {
                       std::multiset<std::string> keys;
                       // With a count hint of 100, the 250 keys take several SCAN rounds. A
                       // multiset keeps any key yielded more than once, which is why the set size
                       // and the count for "a:17" are checked separately.
                       auto it = scanner->scan_iter(m, 100);
                       while (auto k = co_await it.next()) {
                           keys.insert(*k);
                       }
                       co_return keys;
                   }(c, std::move(match)));
    };
    const auto a = collect(key("a:*"));
    EXPECT_EQ(std::set<std::string>(a.begin(), a.end()).size(), 250u);
    EXPECT_EQ(a.count(key("a:17")), 1u);
    EXPECT_EQ(a.count(key("ab0")), 0u);
    EXPECT_TRUE(collect(key("nothing:*")).empty());
}

TEST_F(RedisTest, ConcurrentCommandsShareABoundedSetOfConnections) {
    auto settings = testing::redis_settings();
    settings.max_connections = 3;
    auto c = client(settings);
    run(io, c->set(key("shared"), "v"));
    std::vector<std::future<std::optional<std::string>>> results;
    for (int i = 0; i < 40; ++i) {
        // All 40 GETs are spawned before the loop runs, far more than the 3 connections allowed,
        // so they must wait for and share those connections.
        results.push_back(asio::co_spawn(io, c->get(key("shared")), asio::use_future));
    }
    // io_context::run returned when earlier work ran out, so the context must be restarted before
    // it will run again.
    io.restart();
    io.run();
    for (auto& r : results) {
        EXPECT_EQ(r.get(), "v");
    }
    EXPECT_LE(c->open_connections(), 3u);
}

// The loop run by four threads, each caller on a strand of its own: every
// INCR lands once, and the connections stay within the bound.
TEST_F(RedisTest, CallersOnSeveralThreadsShareTheBoundedConnections) {
    auto settings = testing::redis_settings();
    settings.max_connections = 3;
    auto c = client(settings);
    constexpr int callers = 24;
    constexpr int increments = 20;
    std::atomic<std::size_t> most_open{0};
    std::vector<std::future<void>> done;
    for (int i = 0; i < callers; ++i) {
        done.push_back(asio::co_spawn(
            make_loop_strand(io.get_executor()),
            // Parameters, not captures: the closure is gone once co_spawn returns.
            [](std::shared_ptr<RedisClient> redis, std::string counted, int times,
               std::atomic<std::size_t>& most) -> asio::awaitable<void> {
                for (int n = 0; n < times; ++n) {
                    co_await redis->incr(counted);
                    // A compare-and-swap loop raises most only while this caller's reading is
                    // higher. On failure compare_exchange_weak reloads seen, so the loop ends once
                    // a larger value is stored by anyone.
                    std::size_t seen = most.load();
                    const std::size_t now = redis->open_connections();
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                    }
                }
            }(c, key("counted"), increments, most_open),
            asio::use_future));
    }
    korvu::testing::run_on_threads(io, 4);
    for (auto& d : done) {
        EXPECT_NO_THROW(d.get());
    }
    EXPECT_LE(most_open.load(), 3u);
    // 24 callers × 20 increments = 480, which proves every INCR was applied exactly once.
    EXPECT_EQ(run(io, c->get(key("counted"))), std::to_string(callers * increments));
}

TEST_F(RedisTest, CreatingAClientSendsNothingAndAStoppedServerGivesAnError) {
    auto settings = testing::redis_settings();
    settings.port = testing::closed_port();
    // Nothing listens on this port: creating the client opens no connection, and only the GET runs
    // into the refused connect.
    auto c = client(settings);  // nothing listens there: creating must not care
    EXPECT_EQ(c->open_connections(), 0u);
    const auto start = std::chrono::steady_clock::now();
    try {
        run(io, c->get(key("any")));
        FAIL() << "expected a Redis error";
    } catch (const RedisError& e) {
        EXPECT_NE(std::string(e.what()).find("refused"), std::string::npos) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(c->open_connections(), 0u);
}

TEST_F(RedisTest, APausedServerMakesATimeLimitedGetTimeOut) {
    auto c = client();
    run(io, c->set(key("paused"), "v"));  // a warm connection
    pause_server(2000);
    const auto start = std::chrono::steady_clock::now();
    // The 300 ms limit runs out during the 2 s pause and raises TimeoutError. A connection whose
    // reply was abandoned mid-command is not kept.
    EXPECT_THROW(run(io, with_timeout(c->get(key("paused")), 300ms)), TimeoutError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms) << "well before the pause ends";
    EXPECT_EQ(c->open_connections(), 0u) << "the cancelled command's connection is dropped";
    wait_for_the_pause_to_end();
    EXPECT_EQ(run(io, c->get(key("paused"))), "v") << "a fresh connection serves once resumed";
}

TEST_F(RedisTest, TheSocketTimeLimitEndsACommandThatGetsNoAnswer) {
    auto settings = testing::redis_settings();
    // Here the client's own 200 ms socket limit ends the command, not with_timeout. It raises
    // RedisError with this exact message.
    settings.socket_timeout = 200ms;
    auto c = client(settings);
    pause_server(1500);
    const auto start = std::chrono::steady_clock::now();
    try {
        run(io, c->get(key("slow")));
        FAIL() << "expected a Redis error";
    } catch (const RedisError& e) {
        EXPECT_STREQ(e.what(), "Timeout reading from socket");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1200ms) << "well before the pause ends";
    wait_for_the_pause_to_end();
}

TEST_F(RedisTest, AuthenticationRefusalCarriesRedisMessage) {
    auto settings = testing::redis_settings();
    settings.username = "nobody";
    settings.password = "wrong";
    auto c = client(settings);
    try {
        run(io, c->get(key("any")));
        FAIL() << "expected a Redis error";
    } catch (const RedisError& e) {
        // find is case-sensitive, so "WRONGPASS" in the server's reply does not match "wrong".
        // Only a repeated password would match it.
        EXPECT_NE(std::string(e.what()).find("WRONGPASS"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("wrong"), std::string::npos)
            << "the password must not be repeated in the message";
    }
    // A connection that failed authentication is not counted as open.
    EXPECT_EQ(c->open_connections(), 0u);
}

TEST_F(RedisTest, AConnectionTheServerClosedWhileIdleIsReplaced) {
    auto c = client();
    // CLIENT ID returns the server-side id of c's single connection, and admin kills exactly that
    // connection.
    const auto id = run(io, c->command({"CLIENT", "ID"})).integer;
    auto admin = client();
    run(io, admin->command({"CLIENT", "KILL", "ID", std::to_string(id)}));
    // The sleep gives the server time to close the socket before c uses it again. The SET must
    // then succeed on a replacement, still with one connection open.
    std::this_thread::sleep_for(50ms);
    run(io, c->set(key("after-kill"), "v"));
    EXPECT_EQ(run(io, c->get(key("after-kill"))), "v");
    EXPECT_EQ(c->open_connections(), 1u);
}

}  // namespace
}  // namespace korvu::host
