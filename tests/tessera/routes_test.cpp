#include "api/routers/routes.hpp"

#include <gtest/gtest.h>

#include <string>

#include <boost/json.hpp>

#include "tessera_test_support.hpp"

namespace korvu::tessera {
namespace {

TEST(TesseraRoutes, TileRouteInTheApiDescription) {
    testing::LoadedTessera env;
    const auto& routes = env.module().tessera.routes();
    ASSERT_FALSE(routes.empty());
    EXPECT_EQ(routes.front().method, "GET");
    EXPECT_EQ(routes.front().path, "/{layer_name}/{z}/{x}/{y}.pbf");

    const boost::json::object api = env.app.openapi();
    const auto& operation =
        api.at("paths").at("/gis/{layer_name}/{z}/{x}/{y}.pbf").at("get").as_object();
    EXPECT_EQ(operation.at("description"), "Serve vector tiles with proper zoom-out support.");
    EXPECT_EQ(operation.at("operationId"), "get_tile_xyz");
    EXPECT_EQ(operation.at("tags"), boost::json::array{"GIS Tiles"});
    const auto& parameters = operation.at("parameters").as_array();
    ASSERT_EQ(parameters.size(), 4u);
    const std::vector<std::pair<std::string, std::string>> expected{
        {"layer_name", "string"}, {"z", "integer"}, {"x", "integer"}, {"y", "integer"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(parameters[i].at("name"), expected[i].first.c_str());
        EXPECT_EQ(parameters[i].at("in"), "path");
        EXPECT_EQ(parameters[i].at("schema").at("type"), expected[i].second.c_str()) << i;
    }
}

}  // namespace
}  // namespace korvu::tessera
