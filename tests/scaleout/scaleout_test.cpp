// Two korvu-server processes on one PostgreSQL database and one Redis
// database, as behind a load balancer: a tile stored through one is a hit
// through the other, the per-client limit counts the requests to both, and an
// invalidation through either empties the cache of both.
#include <gtest/gtest.h>

#ifdef KORVU_SERVER_BIN

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "tests/scaleout/loopback_client.hpp"
#include "tests/scaleout/server_process.hpp"

namespace {

using korvu::testing::Answer;
using korvu::testing::loopback_request;
using korvu::testing::ServerProcess;
using namespace std::chrono_literals;
namespace http = boost::beast::http;

// Redis database of these tests alone: they empty its tile cache.
constexpr int kRedisDb = 11;

struct Tile {
    int z, x, y;
    std::string target() const {
        return "/gis/plots/" + std::to_string(z) + "/" + std::to_string(x) + "/" +
               std::to_string(y) + ".pbf";
    }
};

class TwoServersOneRedis : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(std::getenv("PGHOST") != nullptr && std::getenv("REDIS_PORT") != nullptr)
            << "needs the PG* and REDIS_* settings of scripts/services";
        char pattern[] = "/tmp/korvu-scaleout.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        work_dir_ = pattern;
        for (std::size_t i = 0; i < servers_.size(); ++i) {
            servers_[i] = std::make_unique<ServerProcess>(
                KORVU_SERVER_BIN, work_dir_, work_dir_ / ("server-" + std::to_string(i) + ".log"),
                std::vector<std::string>{"KORVU_HOST=127.0.0.1", "KORVU_PORT=0",
                                         "REDIS_DB=" + std::to_string(kRedisDb)});
        }
        for (std::size_t i = 0; i < servers_.size(); ++i) {
            ports_[i] = servers_[i]->wait_until_listening(60s);
        }
        empty_tile_cache();
    }

    void TearDown() override {
        for (auto& server : servers_) {
            if (HasFailure() && server) {
                std::cerr << "--- korvu-server log ---\n" << server->log_text();
            }
            server.reset();
        }
        std::error_code ignored;
        std::filesystem::remove_all(work_dir_, ignored);
    }

    // A loopback address of its own for each group of requests, so that the
    // rate-limit counters of one group never meet those of another (nor of an
    // earlier run, in the second before they expire).
    std::string fresh_source() {
        return "127.91." + std::to_string(getpid() % 250 + 1) + "." +
               std::to_string(++sources_used_);
    }

    Answer get(std::size_t server, const std::string& target, const std::string& source) {
        return loopback_request(ports_.at(server), source, http::verb::get, target);
    }

    Answer invalidate(std::size_t server, const std::string& layer) {
        return loopback_request(ports_.at(server), fresh_source(), http::verb::post,
                                "/gis/cache/invalidate/" + layer);
    }

    void empty_tile_cache() {
        const Answer answer = invalidate(0, "all");
        ASSERT_EQ(answer.result_int(), 200) << answer.body();
    }

    // The plots tile the centroid route suggests (z16 at the centre of the
    // demo) and its parent at z15: both hold plots.
    std::array<Tile, 2> central_tiles() {
        const Answer answer = get(0, "/gis/plots/", fresh_source());
        EXPECT_EQ(answer.result_int(), 200) << answer.body();
        const auto tile = boost::json::parse(answer.body()).at("data").at("suggested_tile");
        const Tile suggested{tile.at("z").to_number<int>(), tile.at("x").to_number<int>(),
                             tile.at("y").to_number<int>()};
        return {suggested, Tile{suggested.z - 1, suggested.x / 2, suggested.y / 2}};
    }

    // Makes `tile` through `server`: a fresh answer with content.
    void produce(std::size_t server, const Tile& tile, const std::string& source) {
        const Answer made = get(server, tile.target(), source);
        ASSERT_EQ(made.result_int(), 200) << tile.target() << " " << made.body();
        EXPECT_EQ(made.count("X-Cache"), 0u) << tile.target() << " was cached before";
    }

    std::array<std::unique_ptr<ServerProcess>, 2> servers_;
    std::array<std::uint16_t, 2> ports_{};
    std::filesystem::path work_dir_;
    int sources_used_ = 0;
};

TEST_F(TwoServersOneRedis, TileStoredThroughOneIsAHitThroughTheOther) {
    const auto tiles = central_tiles();
    struct Case {
        std::size_t producer, reader;
        Tile tile;
    };
    for (const Case& c : {Case{0, 1, tiles[0]}, Case{1, 0, tiles[1]}}) {
        SCOPED_TRACE(c.tile.target() + " made by server " + std::to_string(c.producer));
        const std::string source = fresh_source();
        const Answer made = get(c.producer, c.tile.target(), source);
        ASSERT_EQ(made.result_int(), 200) << made.body();
        EXPECT_EQ(made.count("X-Cache"), 0u);

        const Answer hit = get(c.reader, c.tile.target(), source);
        ASSERT_EQ(hit.result_int(), 200) << hit.body();
        EXPECT_EQ(std::string(hit["X-Cache"]), "HIT");
        EXPECT_EQ(hit.body(), made.body());
    }
}

TEST_F(TwoServersOneRedis, PerClientLimitCountsTheRequestsToBoth) {
    // An unknown layer is counted and then refused with 404 without any
    // statement: cheap enough that 42 requests fit well inside one window.
    const std::string target = "/gis/no_such_layer/1/0/0.pbf";
    constexpr int limit = 40;
    // A window that closed before the last request proves nothing: then the
    // round is repeated from a fresh address.
    for (int round = 0; round < 5; ++round) {
        const std::string client = fresh_source();
        const auto started = std::chrono::steady_clock::now();
        for (int i = 0; i < limit; ++i) {
            ASSERT_EQ(get(i % 2, target, client).result_int(), 404) << "request " << i + 1;
        }
        // 20 requests each: neither server alone has reached the limit.
        const Answer refused_by_first = get(0, target, client);
        const Answer refused_by_second = get(1, target, client);
        const Answer other_client = get(1, target, fresh_source());
        if (std::chrono::steady_clock::now() - started > 900ms) {
            continue;
        }
        EXPECT_EQ(refused_by_first.result_int(), 429) << refused_by_first.body();
        EXPECT_EQ(refused_by_second.result_int(), 429) << refused_by_second.body();
        EXPECT_NE(refused_by_second.body().find("Too many map requests. Please slow down panning."),
                  std::string::npos)
            << refused_by_second.body();
        EXPECT_EQ(other_client.result_int(), 404) << "another address has its own count";
        return;
    }
    FAIL() << "no round of 42 requests fitted into one second";
}

TEST_F(TwoServersOneRedis, InvalidationThroughOneEmptiesTheCacheOfBoth) {
    const auto tiles = central_tiles();
    struct Case {
        std::string layer;
        std::size_t invalidator;
    };
    for (const Case& c : {Case{"plots", 1}, Case{"all", 0}}) {
        SCOPED_TRACE("invalidate " + c.layer + " through server " + std::to_string(c.invalidator));
        const std::string source = fresh_source();
        // Each server makes one tile; both are hits through the other.
        produce(0, tiles[0], source);
        produce(1, tiles[1], source);
        ASSERT_EQ(std::string(get(1, tiles[0].target(), source)["X-Cache"]), "HIT");
        ASSERT_EQ(std::string(get(0, tiles[1].target(), source)["X-Cache"]), "HIT");

        const Answer answer = invalidate(c.invalidator, c.layer);
        ASSERT_EQ(answer.result_int(), 200) << answer.body();
        EXPECT_GE(boost::json::parse(answer.body()).at("data").at("deleted_count").to_number<int>(),
                  2);

        // Neither server finds either tile any more: both are made afresh.
        produce(1, tiles[0], source);
        produce(0, tiles[1], source);
        empty_tile_cache();
    }
}

}  // namespace

#endif
