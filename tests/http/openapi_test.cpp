// The API description built from the mounted routes.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "tests/http/dispatch_support.hpp"

namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using korvu::host::App;
using korvu::host::Call;
using korvu::host::ParamType;
using korvu::host::Response;
using korvu::host::Router;
using korvu::host::RouteSpec;

// Handler for routes that are only described and never called, since the documents here come from
// route metadata alone.
asio::awaitable<Response> nothing(Call&) {
    co_return Response::status_only(204);
}

// ServedAtOpenapiJson expects the tag list GIS Tiles then Plans, which matches the order of the
// include_router calls below.
App described_app() {
    Router tiles("/gis", {"GIS Tiles"});
    tiles.get("/{layer_name}/{z}/{x}/{y}.pbf",
              RouteSpec{.name = "get_tile_xyz",
                        .description = "Serve vector tiles with proper zoom-out support.",
                        .path_params = {{"z", ParamType::integer},
                                        {"x", ParamType::integer},
                                        {"y", ParamType::integer}},
                        .raw_response = true,
                        .response_media_type = "application/vnd.mapbox-vector-tile"},
              nothing);
    // minx has no default, so it is documented as required; srid and simplify carry defaults and
    // are optional.
    tiles.get(
        "/{layer_name}/bbox/",
        RouteSpec{
            .name = "get_tile_bbox",
            .description = "Serve vector tiles for custom bounding box.",
            .query_params = {{"minx", ParamType::number, std::nullopt, "Bounding box minimum X"},
                             {"srid", ParamType::integer, json::value(4326), "SRID of input bbox"},
                             {"simplify", ParamType::boolean, json::value(true),
                              "Apply geometry simplification"}}},
        nothing);
    // The two-line description checks that a line break reaches the document unchanged.
    tiles.post(
        "/cache/invalidate/{layer_name}",
        RouteSpec{.name = "invalidate_cache_endpoint", .description = "First line.\nSecond line."},
        nothing);
    tiles.get("/layers/", RouteSpec{.name = "get_available_layers"}, nothing);
    Router plans("/plans", {"Plans"});
    // A route with no name or description; only its tags and prefixed path are checked.
    plans.get("/{plot_id}/site-plan.pdf",
              RouteSpec{.path_params = {{"plot_id", ParamType::integer}}}, nothing);
    App app("korvu", "9.9");
    app.include_router(tiles);
    app.include_router(plans);
    return app;
}

TEST(OpenApi, ServedAtOpenapiJson) {
    const App app = described_app();
    const auto r = korvu::host::testing::get(app, "/openapi.json");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.media_type, "application/json");
    const auto doc = json::parse(r.body);
    // The served body must equal openapi() exactly, so the endpoint adds nothing to the generated
    // document.
    EXPECT_EQ(doc, json::value(app.openapi()));
    // Only the major version is pinned: any version string that starts with 3. passes.
    EXPECT_TRUE(doc.at("openapi").as_string().starts_with("3."));
    EXPECT_EQ(doc.at("info").at("title"), json::value("korvu"));
    EXPECT_EQ(doc.at("tags"), json::parse(R"([{"name":"GIS Tiles"},{"name":"Plans"}])"));
}

TEST(OpenApi, OperationsCarryDescriptionTagsAndTypedPathParameters) {
    const auto doc = App(described_app()).openapi();
    const auto& paths = doc.at("paths").as_object();
    ASSERT_TRUE(paths.contains("/gis/{layer_name}/{z}/{x}/{y}.pbf"));
    const auto& op = paths.at("/gis/{layer_name}/{z}/{x}/{y}.pbf").at("get");
    EXPECT_EQ(op.at("description"),
              json::value("Serve vector tiles with proper zoom-out support."));
    EXPECT_EQ(op.at("tags"), json::parse(R"(["GIS Tiles"])"));
    EXPECT_EQ(op.at("operationId"), json::value("get_tile_xyz"));
    // layer_name has no path_params entry yet is documented as a string, while declared names get
    // their own type; parameters follow their order in the pattern.
    EXPECT_EQ(op.at("parameters"), json::parse(R"([
        {"name":"layer_name","in":"path","required":true,"schema":{"type":"string"}},
        {"name":"z","in":"path","required":true,"schema":{"type":"integer"}},
        {"name":"x","in":"path","required":true,"schema":{"type":"integer"}},
        {"name":"y","in":"path","required":true,"schema":{"type":"integer"}}])"));
    EXPECT_TRUE(op.at("responses")
                    .at("200")
                    .at("content")
                    .as_object()
                    .contains("application/vnd.mapbox-vector-tile"));
    // Typed path parameters can fail conversion, so this operation lists a 422 answer next to its
    // 200.
    EXPECT_TRUE(op.at("responses").as_object().contains("422"));

    const auto& post = paths.at("/gis/cache/invalidate/{layer_name}").at("post");
    EXPECT_EQ(post.at("description"), json::value("First line.\nSecond line."));
    EXPECT_EQ(paths.at("/plans/{plot_id}/site-plan.pdf").at("get").at("tags"),
              json::parse(R"(["Plans"])"));
    // A route without parameters cannot fail validation.
    EXPECT_FALSE(paths.at("/gis/layers/").at("get").at("responses").as_object().contains("422"));
}

TEST(OpenApi, QueryParametersCarryRequiredDefaultsAndDescriptions) {
    const auto doc = described_app().openapi();
    const auto& params =
        doc.at("paths").at("/gis/{layer_name}/bbox/").at("get").at("parameters").as_array();
    // Four entries: the path's layer_name first, then the three query parameters in declared
    // order, hence the indices 1 to 3.
    ASSERT_EQ(params.size(), 4u);
    // The description appears twice, on the parameter itself and inside its schema.
    EXPECT_EQ(params[1], json::parse(R"({"name":"minx","in":"query","required":true,
        "schema":{"type":"number","description":"Bounding box minimum X"},
        "description":"Bounding box minimum X"})"));
    // A default makes required false and is copied into the schema as default, here 4326.
    EXPECT_EQ(params[2], json::parse(R"({"name":"srid","in":"query","required":false,
        "schema":{"type":"integer","description":"SRID of input bbox","default":4326},
        "description":"SRID of input bbox"})"));
    EXPECT_EQ(params[3].at("schema").at("default"), json::value(true));
}

}  // namespace
