/*
 * Checks health_check's JSON answer with Redis answering, with nothing listening on the Redis
 * port, and with Redis paused by CLIENT PAUSE. The overall status is healthy with HTTP 200 in
 * every case; only cache_status follows Redis. No case writes a log record.
 */
#include "api/routers/health.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <boost/json.hpp>

#include "host/core/logger.hpp"
#include "tests/tessera/handler_fixture.hpp"

namespace korvu::tessera {
namespace {
namespace json = boost::json;
using test_support::run;

// Compared as exact JSON text, so the layer order matters.
constexpr const char* expected_layers =
    R"(["plots","beacons","cadzones","districts","lgas","roads"])";

// Every health answer, even with the cache unhealthy, must be a 200 JSON response.
json::object body_of(const host::Response& answer) {
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.media_type, "application/json");
    return json::parse(answer.body).as_object();
}

class Health : public ::testing::Test {
  protected:
    void SetUp() override { host::basic_config(host::LogLevel::info); }
    boost::asio::io_context io;
    host::LogCapture logs;
};

TEST_F(Health, RedisAnsweringIsHealthyWithOrWithoutAProbeValue) {
    test_support::ModuleUnderTest module(io);
    const auto body = body_of(run(io, health_check(*module)));
    EXPECT_EQ(json::serialize(body),
              std::string(R"({"status":"healthy","cache_status":"healthy","available_layers":)") +
                  expected_layers + R"(,"zoom_support":"1-20 with layer-specific minimums"})");

    // A value under the probe key changes nothing.
    const auto admin = test_support::admin_redis(io);
    // The explicit length keeps both bytes, including the one a C-string constructor would stop
    // at; the key is deleted afterwards so it does not linger.
    run(io, admin->set(module.stored("health_check"), std::string("\xff\x00", 2), 60));
    EXPECT_EQ(body_of(run(io, health_check(*module))).at("cache_status"), "healthy");
    run(io, admin->del(module.stored("health_check")));
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(Health, RedisStoppedIsUnhealthyButStillStatus200) {
    test_support::ModuleOptions options;
    // Nothing listens on this port, so the probe's connection fails at once rather than timing
    // out.
    options.redis_port = test_support::closed_port;
    test_support::ModuleUnderTest module(io, options);
    const auto body = body_of(run(io, health_check(*module)));
    EXPECT_EQ(body.at("status"), "healthy");
    EXPECT_EQ(body.at("cache_status"), "unhealthy");
    EXPECT_EQ(json::serialize(body.at("available_layers")), expected_layers);
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(Health, RedisPausedIsCutOffAfterTwoSeconds) {
    test_support::ModuleUnderTest module(io);
    // A warm connection first, so that the pause meets the probe's GET itself.
    ASSERT_EQ(body_of(run(io, health_check(*module))).at("cache_status"), "healthy");

    const auto admin = test_support::admin_redis(io);
    // Waiting out the 2300 ms pause would yield an answer and report healthy; unhealthy after at
    // least 1.9 s shows the probe gave up near two seconds.
    run(io, admin->command({"CLIENT", "PAUSE", "2300", "ALL"}));
    const auto start = std::chrono::steady_clock::now();
    const auto body = body_of(run(io, health_check(*module)));
    const auto waited = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(body.at("status"), "healthy");
    EXPECT_EQ(body.at("cache_status"), "unhealthy");
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LT(waited, std::chrono::milliseconds(2500));
    EXPECT_TRUE(logs.records().empty());
}

}  // namespace
}  // namespace korvu::tessera
