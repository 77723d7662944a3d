#include "api/routers/safe_cache.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/core/logger.hpp"
#include "tessera_test_support.hpp"

namespace korvu::tessera {
namespace {

using host::LogLevel;

TEST(SafeCache, MissHitAndEmptyValue) {
    testing::LoadedTessera env;
    const Tessera& t = env.module();
    host::LogCapture log;

    env.run(t.cache->delete_("t1-safe:miss"));
    EXPECT_FALSE(env.run(safe_cache_get(t, "t1-safe:miss")));

    env.run(safe_cache_set(t, "t1-safe:hit", std::string("\x00\x01", 2), 60));
    EXPECT_EQ(env.run(safe_cache_get(t, "t1-safe:hit", 2.0)), std::string("\x00\x01", 2));

    env.run(safe_cache_set(t, "t1-safe:empty", "", 60));
    EXPECT_EQ(env.run(safe_cache_get(t, "t1-safe:empty")), std::optional<std::string>(""));

    EXPECT_TRUE(log.messages(LogLevel::warning).empty());
    env.run(t.cache->delete_("t1-safe:hit"));
    env.run(t.cache->delete_("t1-safe:empty"));
}

TEST(SafeCache, RefusedWriteIsLoggedAndDropped) {
    testing::LoadedTessera env;
    host::LogCapture log;
    env.run(safe_cache_set(env.module(), "t1-safe:zero", "x", 0));
    const auto warnings = log.messages(LogLevel::warning, "korvu.tessera");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("Cache set failed for t1-safe:zero: ", 0), 0u) << warnings[0];
    EXPECT_GT(warnings[0].size(), std::string("Cache set failed for t1-safe:zero: ").size());
}

TEST(SafeCache, RedisDownGivesMissesWithOneWarningEach) {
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
    testing::LoadedTessera env;
    // Hold every command of the cache's client for a short while: the read
    // must give up after its limit, not wait for Redis.
    std::vector<std::string> pause{"CLIENT", "PAUSE", "700", "ALL"};
    host::LogCapture log;
    const auto started = std::chrono::steady_clock::now();
    std::optional<std::string> result = std::string("sentinel");
    env.run([&]() -> boost::asio::awaitable<void> {
        co_await env.redis->command(pause);
        result = co_await safe_cache_get(env.module(), "t1-safe:slow", 0.2);
    }());
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(result);
    EXPECT_LT(waited, std::chrono::milliseconds(650));
    const auto lines = log.messages(LogLevel::warning, "korvu.tessera");
    ASSERT_EQ(lines.size(), 1u);
    // The time-out carries no message: the line ends in the colon and a blank.
    EXPECT_EQ(lines[0], "Cache get failed for t1-safe:slow: ");
    // Let the pause end before the next test uses Redis.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
}

}  // namespace
}  // namespace korvu::tessera
