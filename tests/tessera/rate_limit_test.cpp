/*
 * Tests rate_limit_key and check_rate_limit against Redis. Each key counts the requests of one
 * client for one use (XYZ tiles or bounding boxes) in a window of about one second. The count goes
 * up with INCR and gets an expiry through EXPIRE, and a request above the use's limit is refused
 * with 429. Most tests share one LoadedTessera and reset every key they touch, so counts start at
 * zero. They cover the key format, the refusal detail, a new window after expiry, the separation
 * of uses, skipping when no request object is given, a counter left without expiry, and failing
 * open with warnings when Redis errors.
 */
#include "api/routers/rate_limit.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/core/errors.hpp"
#include "host/core/logger.hpp"
#include "host/http/request.hpp"
#include "tessera_test_support.hpp"
#include "tests/support/private_redis_server.hpp"

namespace korvu::tessera {
namespace {

using host::LogLevel;

class RateLimitTest : public ::testing::Test {
  protected:
    // Holds the loaded module, its Redis client and the loop; env.run drives one coroutine to
    // completion.
    testing::LoadedTessera env;

    // A missing client address is allowed; the key then uses unknown in its place.
    host::Request request_from(std::optional<std::string> client) {
        return host::Request::make("GET", "/gis/plots/1/0/0.pbf", {}, {}, std::move(client));
    }
    // 0 when the request may go on, else the refusal's status.
    int check(const host::Request* request, const RateLimitUse& use) {
        try {
            env.run(check_rate_limit(env.module(), request, use));
            return 0;
        } catch (const host::HttpError& error) {
            last_detail = error.detail();
            return error.status_code();
        }
    }
    void reset(const std::string& key) { env.run(env.redis->del(key)); }
    // Redis answers -1 for a key without expiry and -2 for a missing key.
    std::int64_t ttl_of(const std::string& key) {
        return env.run(env.redis->command({std::string("TTL"), key})).integer;
    }

    // Sends `count` requests that the limit lets through, all in one window.
    // Starts over when the window ran out midway (Redis paused by another test).
    void fill_window(const host::Request& request, const RateLimitUse& use, int count) {
        const std::string key = rate_limit_key(request, use);
        for (int attempt = 0; attempt < 3; ++attempt) {
            reset(key);
            for (int i = 1; i <= count; ++i) {
                // An ASSERT here returns only from this helper, so callers check HasFatalFailure
                // themselves.
                ASSERT_EQ(check(&request, use), 0) << "request " << i;
            }
            if (env.run(env.redis->get(key)) == std::to_string(count)) {
                return;
            }
        }
        FAIL() << "the window kept running out";
    }

    std::string last_detail;
};

TEST_F(RateLimitTest, KeysPerUseAndClient) {
    // The XYZ use has no extra segment, while the bounding-box use adds bbox: before the client.
    EXPECT_EQ(rate_limit_key(request_from("10.1.2.3"), XYZ_RATE_LIMIT), "rate_limit:gis:10.1.2.3");
    EXPECT_EQ(rate_limit_key(request_from("10.1.2.3"), BBOX_RATE_LIMIT),
              "rate_limit:gis:bbox:10.1.2.3");
    EXPECT_EQ(rate_limit_key(request_from(std::nullopt), XYZ_RATE_LIMIT), "rate_limit:gis:unknown");
}

// With limits of 40 and 20, the 41st or 21st request in the window is the first refused. The TTL
// stays between 0 and 1 because the window is about a second long.
TEST_F(RateLimitTest, RefusesFromTheRequestAboveTheLimit) {
    struct Case {
        const RateLimitUse* use;
        std::string client;
        int allowed;
        std::string detail;
    };
    const std::vector<Case> cases{
        {&XYZ_RATE_LIMIT, "10.90.0.1", 40, "Too many map requests. Please slow down panning."},
        {&BBOX_RATE_LIMIT, "10.90.0.2", 20, "Too many bbox requests."},
    };
    for (const Case& c : cases) {
        const host::Request request = request_from(c.client);
        const std::string key = rate_limit_key(request, *c.use);
        fill_window(request, *c.use, c.allowed);
        ASSERT_FALSE(HasFatalFailure()) << c.client;
        EXPECT_EQ(check(&request, *c.use), 429);
        EXPECT_EQ(last_detail, c.detail);
        EXPECT_EQ(check(&request, *c.use), 429);  // and every later one in the window
        const auto ttl = ttl_of(key);
        EXPECT_GE(ttl, 0);
        EXPECT_LE(ttl, 1);
        reset(key);
    }
}

TEST_F(RateLimitTest, NewWindowAfterExpiry) {
    const host::Request request = request_from("10.90.0.3");
    const std::string key = rate_limit_key(request, XYZ_RATE_LIMIT);
    fill_window(request, XYZ_RATE_LIMIT, 40);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(check(&request, XYZ_RATE_LIMIT), 429);
    // Sleeping past the one-second window lets the key expire, so the next check starts a new
    // count at 1 with a fresh TTL.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(check(&request, XYZ_RATE_LIMIT), 0);
    EXPECT_EQ(env.run(env.redis->get(key)), std::optional<std::string>("1"));
    EXPECT_EQ(ttl_of(key), 1);
    reset(key);
}

TEST_F(RateLimitTest, UsesAreCountedApart) {
    const host::Request request = request_from("10.90.0.4");
    reset(rate_limit_key(request, XYZ_RATE_LIMIT));
    reset(rate_limit_key(request, BBOX_RATE_LIMIT));
    // Twenty bounding-box requests, exactly that use's limit, leave the XYZ counter untouched: one
    // XYZ check finds it at 1.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(check(&request, BBOX_RATE_LIMIT), 0);
    }
    EXPECT_EQ(check(&request, XYZ_RATE_LIMIT), 0);
    EXPECT_EQ(env.run(env.redis->get(rate_limit_key(request, XYZ_RATE_LIMIT))),
              std::optional<std::string>("1"));
    reset(rate_limit_key(request, XYZ_RATE_LIMIT));
    reset(rate_limit_key(request, BBOX_RATE_LIMIT));
}

TEST_F(RateLimitTest, NoRequestObjectSkipsTheStep) {
    // A server of the test's own, so that its command counters are this test's alone.
    korvu::testing::PrivateRedisServer server;
    testing::LoadedTessera own(server.port());
    host::RedisSettings settings;
    settings.host = "127.0.0.1";
    settings.port = server.port();
    auto admin = host::RedisClient::create(own.loop.executor(), settings);
    // Calls per command ("incr", "select", ...) that the server has counted, INFO left out.
    const auto calls = [&] {
        std::istringstream stats(
            own.run(admin->command({std::string("INFO"), std::string("commandstats")})).str);
        std::map<std::string, long> counted;
        for (std::string line; std::getline(stats, line);) {
            const auto name_end = line.find(":calls=");
            if (line.rfind("cmdstat_", 0) == 0 && name_end != std::string::npos) {
                // A line reads like cmdstat_incr:calls=3,usec=..., so substr(8) skips cmdstat_ and
                // +7 skips :calls=; stol stops at the comma, giving counted["incr"] = 3.
                counted[line.substr(8, name_end - 8)] = std::stol(line.substr(name_end + 7));
            }
        }
        // Every call of this lambda itself issues INFO, so that count is dropped to keep two
        // snapshots comparable.
        counted.erase("info");
        return counted;
    };

    // Taken before the loop, so it already includes the commands the module sent when it started.
    const auto before = calls();  // the server's start-up check
    host::LogCapture log;
    for (int i = 0; i < 25; ++i) {
        own.run(check_rate_limit(own.module(), nullptr, BBOX_RATE_LIMIT));
    }
    EXPECT_TRUE(log.records().empty());
    EXPECT_EQ(calls(), before) << "Redis is not even asked";

    // The same check with a request object does reach this server.
    const host::Request request =
        host::Request::make("GET", "/gis/plots/bbox/", {}, {}, std::string("10.90.0.8"));
    own.run(check_rate_limit(own.module(), &request, BBOX_RATE_LIMIT));
    const auto counted = calls();
    // One request with a request object costs exactly one INCR and one EXPIRE.
    EXPECT_EQ(counted.count("incr") ? counted.at("incr") : 0L, 1L);
    EXPECT_EQ(counted.count("expire") ? counted.at("expire") : 0L, 1L);
}

TEST_F(RateLimitTest, CounterLeftWithoutExpiryDoesNotCountAcrossWindows) {
    // As if the EXPIRE after a first count had failed: a counter with no expiry
    // that has grown past the limit over earlier windows.
    const host::Request request = request_from("10.90.0.5");
    const std::string key = rate_limit_key(request, XYZ_RATE_LIMIT);
    env.run(env.redis->set(key, "40"));
    // The check counts this request as the first of a new window: the counter goes back to 1 and
    // gets a one-second TTL.
    EXPECT_EQ(check(&request, XYZ_RATE_LIMIT), 0);
    EXPECT_EQ(env.run(env.redis->get(key)), std::optional<std::string>("1"));
    EXPECT_EQ(ttl_of(key), 1);
    // The fresh window counts and refuses as usual.
    fill_window(request, XYZ_RATE_LIMIT, 40);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(check(&request, XYZ_RATE_LIMIT), 429);
    reset(key);
}

TEST_F(RateLimitTest, RedisFailuresLetRequestsThrough) {
    const host::Request request = request_from("10.90.0.6");
    const std::string key = rate_limit_key(request, XYZ_RATE_LIMIT);
    // INCR fails on a value that is not an integer, so every check hits a Redis error.
    env.run(env.redis->set(key, "not a number"));
    host::LogCapture log;
    // 45 requests are above the XYZ limit of 40, yet none is refused, and each one logs its own
    // warning.
    for (int i = 0; i < 45; ++i) {
        ASSERT_EQ(check(&request, XYZ_RATE_LIMIT), 0);
    }
    const auto warnings = log.messages(LogLevel::warning, "korvu.tessera");
    ASSERT_EQ(warnings.size(), 45u);
    EXPECT_EQ(warnings[0].rfind("Rate limit check failed: ", 0), 0u) << warnings[0];
    EXPECT_GT(warnings[0].size(), std::string("Rate limit check failed: ").size());

    // The bounding-box use drops the failure silently.
    const std::string bbox_key = rate_limit_key(request, BBOX_RATE_LIMIT);
    env.run(env.redis->set(bbox_key, "not a number"));
    log.clear();
    EXPECT_EQ(check(&request, BBOX_RATE_LIMIT), 0);
    EXPECT_TRUE(log.messages(LogLevel::warning).empty());
    reset(key);
    reset(bbox_key);
}

TEST(RateLimitDown, FailsOpenWithAWarning) {
    // Built on port 1, where the test expects no Redis to answer.
    testing::LoadedTessera down(1);
    const host::Request request =
        host::Request::make("GET", "/gis/plots/1/0/0.pbf", {}, {}, std::string("10.90.0.7"));
    host::LogCapture log;
    down.run(check_rate_limit(down.module(), &request, XYZ_RATE_LIMIT));
    down.run(check_rate_limit(down.module(), &request, BBOX_RATE_LIMIT));
    const auto warnings = log.messages(LogLevel::warning, "korvu.tessera");
    // Both uses let the request through, but only the XYZ use logs a warning; the bounding-box use
    // stays silent.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("Rate limit check failed: ", 0), 0u);
}

}  // namespace
}  // namespace korvu::tessera
