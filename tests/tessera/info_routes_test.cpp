// Routes 2 to 7 through the router as the host mounts it: paths, parameter
// conversion and defaults, and the answers' outer form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/json.hpp>

#include "api/routers/centroid_json.hpp"
#include "api/routers/routes.hpp"
#include "app/db_dependency.hpp"
#include "host/core/logger.hpp"
#include "host/http/app.hpp"
#include "host/http/request.hpp"
#include "tests/tessera/handler_fixture.hpp"

namespace korvu::tessera {
namespace {
namespace json = boost::json;
using test_support::run;

class InfoRoutes : public ::testing::Test {
  protected:
    void SetUp() override {
        host::basic_config(host::LogLevel::info);
        module->tessera = host::Router("/gis", {"GIS Tiles"});
        register_routes(*module);
        app.include_router(module->tessera);
        // As the host does: a session per request, closed after the handler.
        korvu::app::provide_db_dependency(app, [this] { return module.session(); });
        admin = test_support::admin_redis(io);
    }

    void TearDown() override {
        run(io, [this]() -> boost::asio::awaitable<void> {
            auto keys = admin->scan_iter(module.stored("*"));
            while (auto key = co_await keys.next()) {
                co_await admin->del(*key);
            }
        }());
        run(io, admin->del("rate_limit:gis:bbox:" + client));
    }

    host::Response send(const std::string& method, const std::string& target) {
        return run(io, app.dispatch(host::Request::make(method, target, {}, {}, client)));
    }
    // The answer's JSON, read with the exact reader (reals keep every bit).
    static json::value body(const host::Response& answer) {
        return read_centroid_json(answer.body);
    }

    boost::asio::io_context io;
    test_support::ModuleUnderTest module{io};
    host::App app;
    std::shared_ptr<host::RedisClient> admin;
    std::string client = test_support::process_tag() + "-routes";
};

TEST_F(InfoRoutes, FixedPathsComeBeforeTheLayerPattern) {
    const auto layers = send("GET", "/gis/layers/");
    ASSERT_EQ(layers.status, 200);
    EXPECT_EQ(body(layers).at("data").at("total_layers"), 6);

    const auto health = send("GET", "/gis/health/");
    ASSERT_EQ(health.status, 200);
    // Redis may be paused by a neighbouring test: only the route is checked here.
    EXPECT_EQ(body(health).at("status"), "healthy");
    EXPECT_TRUE(body(health).as_object().contains("cache_status"));

    const auto centroid = send("GET", "/gis/lgas/");
    ASSERT_EQ(centroid.status, 200);
    EXPECT_EQ(body(centroid).at("data").at("layer"), "lgas");
    EXPECT_EQ(body(centroid).at("data").at("layer_config").at("min_zoom"), 2);
}

TEST_F(InfoRoutes, ZoomInformationAndItsRefusal) {
    const auto answer = send("GET", "/gis/plots/zoom-info/");
    ASSERT_EQ(answer.status, 200);
    const auto data = body(answer).at("data");
    EXPECT_EQ(data.at("layer"), "plots");
    EXPECT_EQ(data.at("zoom_levels").at("8").at("simplification"), "moderate");

    const auto refused = send("GET", "/gis/Plots/zoom-info/");
    EXPECT_EQ(refused.status, 404);
    EXPECT_EQ(json::serialize(body(refused)), R"({"detail":"Layer 'Plots' not found"})");
}

TEST_F(InfoRoutes, BoundingBoxDefaultsAndValidation) {
    // Only the four corners: srid 4326, 5000 features, simplified when large enough.
    const auto answer = send("GET", "/gis/plots/bbox/?minx=7.48&miny=9.05&maxx=7.50&maxy=9.07");
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(*answer.header("X-Cache"), "MISS");
    EXPECT_EQ(answer.media_type, "application/vnd.mapbox-vector-tile");
    // The defaults show in the key the tile was stored under.
    const auto stored = run(io, [this]() -> boost::asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> found;
        auto keys = admin->scan_iter(module.stored("bbox:plots:*"));
        while (auto key = co_await keys.next()) {
            found.push_back(*key);
        }
        co_return found;
    }());
    ASSERT_EQ(stored.size(), 1u) << "the demo city lies in the box, so the tile is stored";
    EXPECT_TRUE(stored[0].ends_with(":5000:True")) << stored[0];

    // A missing corner is the framework's refusal: the handler does not run
    // and the client's request is not counted.
    const auto refused = send("GET", "/gis/plots/bbox/?minx=7.48&miny=9.05&maxx=7.50");
    EXPECT_EQ(refused.status, 422);
    EXPECT_EQ(run(io, admin->get("rate_limit:gis:bbox:" + client)), "1");

    // A negative feature count is the client's mistake: refused like a
    // missing corner, before the handler, the database or an ERROR line.
    const host::LogCapture capture;
    const auto negative =
        send("GET", "/gis/plots/bbox/?minx=7.48&miny=9.05&maxx=7.50&maxy=9.07&max_features=-1");
    EXPECT_EQ(negative.status, 422);
    EXPECT_EQ(body(negative).at("detail").at(0).at("loc"),
              json::parse(R"(["query","max_features"])"));
    EXPECT_EQ(run(io, admin->get("rate_limit:gis:bbox:" + client)), "1");
    EXPECT_TRUE(capture.messages(host::LogLevel::error).empty());

    const auto srid = send(
        "GET", "/gis/plots/bbox/?minx=1&miny=1&maxx=2&maxy=2&srid=2154&max_features=9&simplify=no");
    EXPECT_EQ(srid.status, 400);
    EXPECT_EQ(body(srid).at("detail"),
              "Only SRID 4326 (WGS84) and 3857 (Web Mercator) are supported");
}

TEST_F(InfoRoutes, InvalidationIsAPostRoute) {
    const auto all = send("POST", "/gis/cache/invalidate/all");
    ASSERT_EQ(all.status, 200);
    EXPECT_EQ(body(all).at("message"), "All cache invalidated successfully. 0 keys deleted.");

    const auto refused = send("POST", "/gis/cache/invalidate/parcels");
    EXPECT_EQ(refused.status, 404);
    EXPECT_EQ(body(refused).at("detail"),
              "Layer 'parcels' not found. Valid layers: ['plots', 'beacons', 'cadzones', "
              "'districts', 'lgas', 'roads']");

    EXPECT_NE(send("GET", "/gis/cache/invalidate/all").status, 200);
}

}  // namespace
}  // namespace korvu::tessera
