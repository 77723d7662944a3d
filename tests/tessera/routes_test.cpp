/*
 * Checks the tile router's seven routes against one expected table: their order, methods, paths
 * and handler names, the OpenAPI operation each produces, the bounding-box route's query
 * parameters, and how requests are dispatched when a fixed path could also match the {layer_name}
 * pattern. Each test gets a freshly loaded module from the TesseraRoutes fixture. The OpenAPI
 * checks read the app's generated description under the "/gis" prefix, and the dispatch checks
 * send real requests through the mounted router.
 */
#include "api/routers/routes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/json.hpp>

#include "tessera_test_support.hpp"

namespace korvu::tessera {
namespace {

namespace json = boost::json;

// One expected route. path is relative to the router prefix, and path_params lists the path
// parameters in the order the OpenAPI description must give them.
struct RouteRow {
    std::string method;
    std::string path;
    std::string handler;
    std::string description;
    std::vector<std::string> path_params;
};

// Kept in registration order, because SevenRoutesInTheirOrder compares by index and later tests
// pick rows 0 and 2 as the xyz and bounding-box tile routes.
const std::vector<RouteRow>& route_table() {
    static const std::vector<RouteRow> rows{
        {"GET",
         "/{layer_name}/{z}/{x}/{y}.pbf",
         "get_tile_xyz",
         "Serve vector tiles with proper zoom-out support.",
         {"layer_name", "z", "x", "y"}},
        {"GET",
         "/{layer_name}/zoom-info/",
         "get_layer_zoom_info",
         "Get zoom level information for a layer.",
         {"layer_name"}},
        {"GET",
         "/{layer_name}/bbox/",
         "get_tile_bbox",
         "Serve vector tiles for custom bounding box.",
         {"layer_name"}},
        {"GET",
         "/{layer_name}/",
         "get_central_tile_info",
         "Get layer centroid and suggested tile coordinates.",
         {"layer_name"}},
        {"GET",
         "/layers/",
         "get_available_layers",
         "Get list of available layers and their configurations.",
         {}},
        {"POST",
         "/cache/invalidate/{layer_name}",
         "invalidate_cache_endpoint",
         "Manually invalidate cache for a specific layer.\n"
         "Useful after bulk data updates or for testing.",
         {"layer_name"}},
        {"GET", "/health/", "health_check", "Health check endpoint for monitoring.", {}},
    };
    return rows;
}

class TesseraRoutes : public ::testing::Test {
  protected:
    testing::LoadedTessera env;

    // Regenerates the OpenAPI document into the api member and returns the operation for the row;
    // for example, GET "/{layer_name}/bbox/" is looked up as
    // paths["/gis/{layer_name}/bbox/"]["get"]. at() throws if any level is missing, and any method
    // other than GET is looked up as "post".
    const json::object& operation(const RouteRow& row) {
        api = env.app.openapi();
        std::string method = row.method == "GET" ? "get" : "post";
        return api.at("paths").at("/gis" + row.path).at(method).as_object();
    }
    // A member so that the reference returned by operation() outlives the call; each call
    // overwrites it, so a reference stays valid only until the next call.
    json::object api;
};

TEST_F(TesseraRoutes, SevenRoutesInTheirOrder) {
    const auto& routes = env.module().tessera.routes();
    ASSERT_EQ(routes.size(), route_table().size());
    for (std::size_t i = 0; i < routes.size(); ++i) {
        EXPECT_EQ(routes[i].method, route_table()[i].method) << i;
        EXPECT_EQ(routes[i].path, route_table()[i].path) << i;
        EXPECT_EQ(routes[i].route_spec.name, route_table()[i].handler) << i;
    }
    // Only the two tile routes answer raw bytes.
    EXPECT_TRUE(routes[0].route_spec.raw_response);
    EXPECT_TRUE(routes[2].route_spec.raw_response);
    EXPECT_FALSE(routes[1].route_spec.raw_response);
    EXPECT_FALSE(routes[3].route_spec.raw_response);
}

TEST_F(TesseraRoutes, ApiDescriptionOfEachRoute) {
    for (const RouteRow& row : route_table()) {
        SCOPED_TRACE(row.path);
        const json::object& op = operation(row);
        EXPECT_EQ(op.at("operationId"), row.handler.c_str());
        EXPECT_EQ(op.at("description"), row.description.c_str());
        EXPECT_EQ(op.at("tags"), json::array{"GIS Tiles"});
        std::vector<std::string> path_params;
        // Routes without a parameters key give an empty list, matching rows such as /layers/ and
        // /health/; query parameters are filtered out so only the path parameters and their order
        // are compared.
        if (const auto* params = op.if_contains("parameters")) {
            for (const auto& param : params->as_array()) {
                if (param.at("in") == "path") {
                    path_params.emplace_back(param.at("name").as_string());
                }
            }
        }
        EXPECT_EQ(path_params, row.path_params);
    }
    // On the xyz tile route, layer_name is typed string and z, x and y are typed integer, and no
    // other parameter may appear.
    const auto& tile_params = operation(route_table()[0]).at("parameters").as_array();
    ASSERT_EQ(tile_params.size(), 4u);
    EXPECT_EQ(tile_params[0].at("schema").at("type"), "string");
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(tile_params[i].at("schema").at("type"), "integer") << i;
    }
}

TEST_F(TesseraRoutes, QueryParametersOfTheBoundingBoxRoute) {
    struct Param {
        std::string name;
        std::string type;
        json::value default_value;  // null: required
        std::string description;
    };
    const std::vector<Param> expected{
        {"minx", "number", nullptr, "Bounding box minimum X"},
        {"miny", "number", nullptr, "Bounding box minimum Y"},
        {"maxx", "number", nullptr, "Bounding box maximum X"},
        {"maxy", "number", nullptr, "Bounding box maximum Y"},
        {"srid", "integer", 4326, "SRID of input bbox"},
        {"max_features", "integer", 5000, "Maximum features to return"},
        {"simplify", "boolean", true, "Apply geometry simplification"},
    };
    const auto& params = operation(route_table()[2]).at("parameters").as_array();
    // The first entry is the layer_name path parameter, so expected[i] is compared with params[i +
    // 1].
    ASSERT_EQ(params.size(), 1 + expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& param = params[i + 1].as_object();
        const Param& want = expected[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(param.at("name"), want.name.c_str());
        EXPECT_EQ(param.at("in"), "query");
        EXPECT_EQ(param.at("schema").at("type"), want.type.c_str());
        EXPECT_EQ(param.at("description"), want.description.c_str());
        // A parameter is required exactly when it has no default; for example, minx has a null
        // default and must be required, while srid defaults to 4326 and must not be.
        EXPECT_EQ(param.at("required").as_bool(), want.default_value.is_null());
        if (!want.default_value.is_null()) {
            EXPECT_EQ(param.at("schema").at("default"), want.default_value);
        }
        // Only the feature count has a lower bound (PostgreSQL refuses a negative LIMIT).
        const auto* minimum = param.at("schema").as_object().if_contains("minimum");
        if (want.name == "max_features") {
            ASSERT_NE(minimum, nullptr);
            EXPECT_EQ(*minimum, json::value(0));
        } else {
            EXPECT_EQ(minimum, nullptr);
        }
    }
}

TEST_F(TesseraRoutes, FixedPathsBeatTheLayerPattern) {
    struct Case {
        std::string method;
        std::string target;
        int status;
        std::string body_part;  // a text only the intended handler writes
    };
    // Each body_part is text only the intended handler writes, so a 200 from the wrong handler
    // still fails the case.
    const std::vector<Case> cases{
        {"GET", "/gis/layers/", 200, "\"total_layers\""},
        {"GET", "/gis/health/", 200, "\"status\""},
        {"GET", "/gis/plots/zoom-info/", 200, "\"zoom_levels\""},
        {"GET", "/gis/parcels/", 404, "Layer 'parcels' not found"},
        {"GET", "/gis/plots/bbox/?minx=1&miny=1&maxx=1.5", 422, "maxy"},
        // The invalidation route takes POST only.
        {"GET", "/gis/cache/invalidate/all", 405, "Method Not Allowed"},
    };
    // layers/ and health/ must reach their fixed routes rather than being read as layer names,
    // while /gis/parcels/ reaches the {layer_name} route and fails only because no such layer
    // exists; the bounding-box request omits maxy and must be rejected with a 422 that names it.
    for (const Case& c : cases) {
        const host::Response response =
            env.run(env.app.dispatch(host::Request::make(c.method, c.target, {}, {}, "10.92.0.1")));
        // The body is printed on failure to show which handler actually answered.
        EXPECT_EQ(response.status, c.status) << c.target << " " << response.body;
        EXPECT_NE(response.body.find(c.body_part), std::string::npos)
            << c.target << " " << response.body;
    }
}

}  // namespace
}  // namespace korvu::tessera
