// The connection cap: counting, one warning per episode, and the default
// taken from the descriptor limit.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <memory>
#include <optional>
#include <vector>

#include "host/core/logger.hpp"
#include "host/http/connection_limit.hpp"

namespace {

using korvu::host::ConnectionLimit;
using korvu::host::LogCapture;
using korvu::host::LogLevel;

TEST(DefaultMaxConnections, LeavesDescriptorsForEverythingElse) {
    struct Case {
        std::size_t descriptors;
        std::size_t expected;
    };
    const Case cases[] = {
        {20000, 20000 - 256},  // the reserve is kept whole
        {1024, 768},
        {512, 256},
        {64, 32},  // a very low limit: half for connections
        {3, 2},
        {1, 1},  // never zero
        {0, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(korvu::host::default_max_connections(c.descriptors), c.expected)
            << c.descriptors << " descriptors";
    }
}

TEST(DescriptorLimit, SoftLimitIsRaisedToTheHardOne) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < 2 || limit.rlim_max == RLIM_INFINITY) {
        GTEST_SKIP() << "no finite hard limit to lower the soft one under";
    }
    rlimit lowered = limit;
    lowered.rlim_cur = limit.rlim_max / 2;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_EQ(korvu::host::descriptor_limit(), lowered.rlim_cur);
    EXPECT_EQ(korvu::host::raise_descriptor_limit(), limit.rlim_max);
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(limit.rlim_cur, limit.rlim_max);
}

// Fills a limit of 20 (episodes end at 18 open) and keeps the slots.
class ConnectionLimitFixture : public ::testing::Test {
  protected:
    std::shared_ptr<ConnectionLimit> limit = std::make_shared<ConnectionLimit>(20);
    std::vector<ConnectionLimit::Slot> held;

    void fill() {
        while (auto slot = limit->try_acquire()) {
            held.push_back(std::move(*slot));
        }
    }
    std::size_t warnings(const LogCapture& capture) const {
        return capture.messages(LogLevel::warning, "korvu.http").size();
    }
};

TEST_F(ConnectionLimitFixture, RefusesPastTheCapAndTakesBackEndedConnections) {
    fill();
    EXPECT_EQ(held.size(), 20u);
    EXPECT_EQ(limit->open(), 20u);
    EXPECT_FALSE(limit->try_acquire().has_value());
    held.pop_back();
    EXPECT_EQ(limit->open(), 19u);
    auto again = limit->try_acquire();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(limit->open(), 20u);
    // A moved slot is counted once and given back once.
    auto moved = std::move(*again);
    again.reset();
    EXPECT_EQ(limit->open(), 20u);
    moved = std::move(held.back());
    held.pop_back();
    EXPECT_EQ(limit->open(), 19u);
}

TEST_F(ConnectionLimitFixture, SlotKeepsTheLimitAlive) {
    auto slot = limit->try_acquire();
    ASSERT_TRUE(slot.has_value());
    std::weak_ptr<ConnectionLimit> watch = limit;
    limit.reset();
    EXPECT_FALSE(watch.expired());
    slot.reset();
    EXPECT_TRUE(watch.expired());
}

TEST_F(ConnectionLimitFixture, OneWarningPerEpisode) {
    korvu::host::basic_config(LogLevel::info);
    LogCapture capture;
    fill();
    for (int i = 0; i < 50; ++i) {
        EXPECT_FALSE(limit->try_acquire().has_value());
    }
    EXPECT_EQ(warnings(capture), 1u);
    const auto lines = capture.messages(LogLevel::warning, "korvu.http");
    EXPECT_EQ(lines.front(),
              "Connection limit of 20 reached: closing new connections until some end");

    // Connections coming and going at the cap stay in the same episode.
    held.pop_back();
    fill();
    EXPECT_FALSE(limit->try_acquire().has_value());
    EXPECT_EQ(warnings(capture), 1u);

    // Once a tenth of the cap has ended, the next refusal starts a new one.
    held.pop_back();
    held.pop_back();
    fill();
    EXPECT_FALSE(limit->try_acquire().has_value());
    EXPECT_FALSE(limit->try_acquire().has_value());
    EXPECT_EQ(warnings(capture), 2u);
}

}  // namespace
