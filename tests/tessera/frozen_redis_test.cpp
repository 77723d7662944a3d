// Tile requests while the module's Redis is frozen (a redis-server of the
// test's own, stopped with SIGSTOP): the first requests wait the client's
// socket time limit once, later ones do not wait on Redis at all, and the
// cache serves again soon after Redis answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "host/core/logger.hpp"
#include "host/http/request.hpp"
#include "tessera_test_support.hpp"
#include "tests/support/private_redis_server.hpp"

namespace korvu::tessera {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A plots tile of the small demo cadastre.
const std::string kTile = "/gis/plots/16/34131/31111.pbf";

struct Answer {
    Clock::time_point sent;
    Clock::duration took{};
    int status = 0;
    bool done = false;
};

// Sends `count` tile requests, one every `gap`, each from a client address of
// its own, and turns the loop until all have answered.
std::vector<Answer> send_tiles(testing::LoadedTessera& env, int count, Clock::duration gap,
                               const std::string& client_prefix) {
    auto answers = std::make_shared<std::vector<Answer>>(count);
    auto sender = [&env, answers, count, gap, client_prefix]() -> asio::awaitable<void> {
        asio::steady_timer pause(env.io());
        for (int i = 0; i < count; ++i) {
            asio::co_spawn(
                env.io(),
                [&env, answers, i,
                 client = client_prefix + std::to_string(i)]() -> asio::awaitable<void> {
                    Answer& a = (*answers)[i];
                    a.sent = Clock::now();
                    const host::Response r = co_await env.app.dispatch(
                        host::Request::make("GET", kTile, {}, {}, client));
                    a.took = Clock::now() - a.sent;
                    a.status = r.status;
                    a.done = true;
                },
                asio::detached);
            pause.expires_after(gap);
            co_await pause.async_wait(asio::use_awaitable);
        }
    };
    asio::co_spawn(env.io(), sender(), asio::detached);
    env.io().restart();
    while (!std::all_of(answers->begin(), answers->end(), [](const Answer& a) { return a.done; })) {
        env.io().run_one_for(10ms);
    }
    return *answers;
}

Clock::duration slowest(const std::vector<Answer>& answers) {
    Clock::duration worst{};
    for (const Answer& a : answers) {
        worst = std::max(worst, a.took);
    }
    return worst;
}

std::string cache_status(testing::LoadedTessera& env) {
    const host::Response r = env.get("/gis/health/");
    return std::string(boost::json::parse(r.body).at("cache_status").as_string());
}

double seconds_of(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

TEST(FrozenRedis, TileRequestsStopWaitingOnRedisAndCachingResumesWhenItAnswers) {
    korvu::testing::PrivateRedisServer redis;
    testing::LoadedTessera env(redis.port());
    ASSERT_EQ(env.get(kTile, "10.94.0.1").status, 200);
    const host::Response warm = env.get(kTile, "10.94.0.2");
    ASSERT_NE(warm.header("X-Cache"), nullptr) << "the tile is cached before the outage";

    redis.freeze();
    host::LogCapture log;

    // The first requests wait the client's socket time limit (5 s) once: the
    // rate limit's INCR runs into it, the cache read and write then fail at once.
    const auto first = send_tiles(env, 10, 0ms, "10.94.1.");
    for (const Answer& a : first) {
        EXPECT_EQ(a.status, 200);
    }
    EXPECT_LT(slowest(first), 8s) << "one time limit, not one per Redis command";

    // After that first time-out nothing waits on Redis.
    const auto later = send_tiles(env, 40, 25ms, "10.94.2.");
    for (const Answer& a : later) {
        EXPECT_EQ(a.status, 200);
    }
    EXPECT_LT(slowest(later), 2500ms) << "well under the 5 s socket time limit";
    std::cout << "slowest request after the first time-out: " << seconds_of(slowest(later))
              << " s\n";
    EXPECT_EQ(cache_status(env), "unhealthy");

    // The usual fail-open warnings, with the client's error text.
    const auto warnings = log.messages(host::LogLevel::warning, "korvu.tessera");
    const auto has = [&](const std::string& start) {
        return std::any_of(warnings.begin(), warnings.end(),
                           [&](const std::string& w) { return w.rfind(start, 0) == 0; });
    };
    EXPECT_TRUE(has("Rate limit check failed: Redis unavailable: "));
    EXPECT_TRUE(has("Cache get failed for plots:16:34131:31111: Redis unavailable: "));
    EXPECT_TRUE(has("Cache set failed for plots:16:34131:31111: Redis unavailable: "));

    redis.thaw();
    const auto thawed = Clock::now();
    bool hit = false;
    for (int i = 0; !hit && Clock::now() - thawed < 10s; ++i) {
        const host::Response r = env.get(kTile, "10.94.3." + std::to_string(i));
        hit = r.header("X-Cache") != nullptr;
        if (!hit) {
            env.io().restart();
            env.io().run_for(100ms);
        }
    }
    ASSERT_TRUE(hit) << "the cache serves again once Redis answers";
    EXPECT_LT(Clock::now() - thawed, 5s);
    std::cout << "first cache hit after Redis answered again: " << seconds_of(Clock::now() - thawed)
              << " s\n";
    EXPECT_EQ(cache_status(env), "healthy");
}

}  // namespace
}  // namespace korvu::tessera
