/*
 * Exercises safe_cache_get and safe_cache_set against a loaded module: a plain miss, a binary hit,
 * an empty stored value, a write Redis refuses, a Redis that is unreachable, and one that never
 * answers. Each failure path must return a miss or drop the write without throwing, and must log
 * one warning per failed call in the form "Cache get/set failed for <key>: <error>".
 */
#include "api/routers/safe_cache.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "host/core/logger.hpp"
#include "tessera_test_support.hpp"

namespace korvu::tessera {
namespace {

using host::LogLevel;

TEST(SafeCache, MissHitAndEmptyValue) {
    testing::LoadedTessera env;
    const Tessera& t = env.module();
    host::LogCapture log;

    // Deleted first so the key is absent whatever an earlier run left behind.
    env.run(t.cache->delete_("t1-safe:miss"));
    EXPECT_FALSE(env.run(safe_cache_get(t, "t1-safe:miss")));

    // A value holding a NUL byte checks that the payload comes back byte for byte.
    env.run(safe_cache_set(t, "t1-safe:hit", std::string("\x00\x01", 2), 60));
    EXPECT_EQ(env.run(safe_cache_get(t, "t1-safe:hit", 2.0)), std::string("\x00\x01", 2));

    env.run(safe_cache_set(t, "t1-safe:empty", "", 60));
    // An empty stored value is a hit carrying the empty text, not a miss.
    EXPECT_EQ(env.run(safe_cache_get(t, "t1-safe:empty")), std::optional<std::string>(""));

    EXPECT_TRUE(log.messages(LogLevel::warning).empty());
    env.run(t.cache->delete_("t1-safe:hit"));
    env.run(t.cache->delete_("t1-safe:empty"));
}

TEST(SafeCache, RefusedWriteIsLoggedAndDropped) {
    testing::LoadedTessera env;
    host::LogCapture log;
    // A time-to-live of 0 makes Redis reject the write, yet the call still returns normally.
    env.run(safe_cache_set(env.module(), "t1-safe:zero", "x", 0));
    const auto warnings = log.messages(LogLevel::warning, "korvu.tessera");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("Cache set failed for t1-safe:zero: ", 0), 0u) << warnings[0];
    // Something must follow the prefix, so the Redis error text is part of the line.
    EXPECT_GT(warnings[0].size(), std::string("Cache set failed for t1-safe:zero: ").size());
}

TEST(SafeCache, RedisDownGivesMissesWithOneWarningEach) {
    // Port 1 serves as a closed port, so every call fails to connect.
    testing::LoadedTessera down(1);
    host::LogCapture log;
    EXPECT_FALSE(down.run(safe_cache_get(down.module(), "plots:1:0:0")));
    down.run(safe_cache_set(down.module(), "plots:1:0:0", "bytes", 60));
    const auto warnings = down.module().logger.name();
    const auto lines = log.messages(LogLevel::warning, warnings);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Cache get failed for plots:1:0:0: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("Cache set failed for plots:1:0:0: ", 0), 0u) << lines[1];
}

TEST(SafeCache, SlowReadIsCancelledAtItsLimit) {
    // A Redis that accepts connections and never answers: the kernel completes
    // the handshake on a listening socket that nobody reads.
    boost::asio::io_context silent_io;
    // Port 0 lets the system pick a free port, which is then read back and given to the module as
    // its Redis port.
    boost::asio::ip::tcp::acceptor silent(silent_io, {boost::asio::ip::address_v4::loopback(), 0});
    testing::LoadedTessera env(silent.local_endpoint().port());
    host::LogCapture log;
    const auto started = std::chrono::steady_clock::now();
    const auto result = env.run(safe_cache_get(env.module(), "t1-safe:slow", 0.2));
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(result);
    // Given up at its own limit, long before the client's 5-second socket limit.
    EXPECT_GE(waited, std::chrono::milliseconds(200));
    EXPECT_LT(waited, std::chrono::seconds(2));
    const auto lines = log.messages(LogLevel::warning, "korvu.tessera");
    ASSERT_EQ(lines.size(), 1u);
    // The time-out carries no message: the line ends in the colon and a blank.
    EXPECT_EQ(lines[0], "Cache get failed for t1-safe:slow: ");
}

}  // namespace
}  // namespace korvu::tessera
