// korvu-server under PostgreSQL settings that make libpq close its first
// socket while connecting and open another (a second host after a refusing
// one; a standby preferred, so a primary is tried and left before it is
// taken): tiles and boxes are served at once, as psql connects at once.
#include <gtest/gtest.h>

#ifdef KORVU_SERVER_BIN

#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "tests/scaleout/loopback_client.hpp"
#include "tests/scaleout/server_process.hpp"

namespace {

using korvu::testing::Answer;
using korvu::testing::loopback_request;
using korvu::testing::ServerProcess;
using namespace std::chrono_literals;
namespace http = boost::beast::http;

// The suite's Redis database (its cases never run at once): emptied first, so
// that the tiles come from PostgreSQL.
constexpr int kRedisDb = 11;

// A port on loopback where nothing listens.
int closed_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(
        io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

struct Case {
    std::string name;
    std::vector<std::string> settings;
};

std::vector<Case> cases() {
    const std::string host = std::getenv("PGHOST");
    const std::string port = std::getenv("PGPORT");
    return {
        {"a second host after one that refuses",
         {"PGHOST=" + host + "," + host, "PGPORT=" + std::to_string(closed_port()) + "," + port}},
        {"a standby preferred", {"PGTARGETSESSIONATTRS=prefer-standby"}},
    };
}

TEST(ConnectRetry, TilesAndBoxesAreServedAtOnce) {
    ASSERT_TRUE(std::getenv("PGHOST") != nullptr && std::getenv("PGPORT") != nullptr &&
                std::getenv("REDIS_PORT") != nullptr)
        << "needs the PG* and REDIS_* settings of scripts/services";
    char pattern[] = "/tmp/korvu-connect-retry.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path work_dir = pattern;
    // The demo's centre: plots in both.
    const std::vector<std::string> targets = {
        "/gis/plots/16/34131/31111.pbf",
        "/gis/plots/bbox/?minx=7.48&miny=9.05&maxx=7.50&maxy=9.07",
    };
    int source = 0;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> overrides = c.settings;
        overrides.insert(overrides.end(), {"KORVU_HOST=127.0.0.1", "KORVU_PORT=0",
                                           "REDIS_DB=" + std::to_string(kRedisDb)});
        ServerProcess server(KORVU_SERVER_BIN, work_dir, work_dir / "server.log", overrides);
        const auto port = server.wait_until_listening(60s);
        // A client address of its own per request: no rate limit comes near.
        auto get = [&](http::verb method, const std::string& target) {
            const std::string from =
                "127.92." + std::to_string(getpid() % 250 + 1) + "." + std::to_string(++source);
            return loopback_request(port, from, method, target);
        };
        ASSERT_EQ(get(http::verb::post, "/gis/cache/invalidate/all").result_int(), 200);
        for (const auto& target : targets) {
            SCOPED_TRACE(target);
            const auto start = std::chrono::steady_clock::now();
            const Answer answer = get(http::verb::get, target);
            EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
            EXPECT_EQ(answer.result_int(), 200) << answer.body();
            EXPECT_FALSE(answer.body().empty());
        }
        if (HasFailure()) {
            std::cerr << "--- korvu-server log ---\n" << server.log_text();
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(work_dir, ignored);
}

}  // namespace

#endif
