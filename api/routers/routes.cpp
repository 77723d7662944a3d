/*
 * Binds the module's seven handlers to paths on its router. Each block fills a RouteSpec with a
 * name, a description, typed path and query parameters, dependencies and, for the two tile routes,
 * a raw MVT response. It then registers a lambda that reads the parsed values back from host::Call
 * by the same names and forwards them to the handler. The lambdas capture the module by reference,
 * so the module must outlive the router that calls them. "/layers/" and "/health/" also fit the
 * shape "/{layer_name}/"; which route answers them is up to the router's matching, so keep this in
 * mind when adding or reordering routes.
 */
#include "api/routers/routes.hpp"

#include <memory>
#include <optional>
#include <utility>

#include <boost/json/value.hpp>

#include "api/routers/bbox_tile.hpp"
#include "api/routers/centroid.hpp"
#include "api/routers/health.hpp"
#include "api/routers/invalidation.hpp"
#include "api/routers/layer_list.hpp"
#include "api/routers/tessera.hpp"
#include "api/routers/xyz_tile.hpp"
#include "api/routers/zoom_info.hpp"
#include "host/http/router.hpp"

namespace korvu::tessera {

namespace {

using host::ParamType;

}  // namespace

// The seven routes, in registration order; paths are relative to "/gis". Each
// handler's parameters are declared here as the API description shows them.
void register_routes(Tessera& t) {
    // A reference to the module's router member; every route below is added to that router, not to
    // a copy.
    host::Router& router = t.tessera;

    // Route 1: GET /{layer_name}/{z}/{x}/{y}.pbf -> get_tile_xyz
    {
        host::RouteSpec route_spec;
        route_spec.name = "get_tile_xyz";
        route_spec.description = "Serve vector tiles with proper zoom-out support.";
        // These names are kept equal to the placeholders in the path and to the lookups in the
        // lambda, which reads z, x and y with call.integer.
        route_spec.path_params = {{"layer_name", ParamType::text},
                                  {"z", ParamType::integer},
                                  {"x", ParamType::integer},
                                  {"y", ParamType::integer}};
        // Marked raw with the MVT media type, unlike the JSON routes, whose handlers build their
        // answer through the module's envelope.
        route_spec.raw_response = true;
        route_spec.response_media_type = MVT_MEDIA_TYPE;
        // "db" is the name the lambda passes to call.dependency; the two must match.
        route_spec.dependencies = {"db"};
        router.get("/{layer_name}/{z}/{x}/{y}.pbf", std::move(route_spec),
                   [&t](host::Call& call) -> boost::asio::awaitable<host::Response> {
                       // The request's session from the host's get_db; it takes a
                       // connection only when the tile misses the cache.
                       auto db = call.dependency<std::shared_ptr<host::Session>>("db");
                       // The request goes by reference here; the bbox route below passes a pointer
                       // to it instead.
                       co_return co_await get_tile_xyz(t, call.text("layer_name"),
                                                       call.integer("z"), call.integer("x"),
                                                       call.integer("y"), call.request(), db);
                   });
    }

    // Route 2: GET /{layer_name}/zoom-info/ -> get_layer_zoom_info
    {
        host::RouteSpec route_spec;
        route_spec.name = "get_layer_zoom_info";
        route_spec.description = "Get zoom level information for a layer.";
        route_spec.path_params = {{"layer_name", ParamType::text}};
        router.get("/{layer_name}/zoom-info/", std::move(route_spec),
                   [&t](host::Call& call) -> boost::asio::awaitable<host::Response> {
                       co_return co_await get_layer_zoom_info(t, call.text("layer_name"));
                   });
    }

    // Route 3: GET /{layer_name}/bbox/ -> get_tile_bbox
    {
        host::RouteSpec route_spec;
        route_spec.name = "get_tile_bbox";
        route_spec.description = "Serve vector tiles for custom bounding box.";
        route_spec.path_params = {{"layer_name", ParamType::text}};
        // The four bounds carry no default, while srid, max_features and simplify fall back to
        // 4326, 5000 and true. A request that gives only the bounds therefore reads those three
        // values in the lambda.
        route_spec.query_params = {
            {"minx", ParamType::number, std::nullopt, "Bounding box minimum X"},
            {"miny", ParamType::number, std::nullopt, "Bounding box minimum Y"},
            {"maxx", ParamType::number, std::nullopt, "Bounding box maximum X"},
            {"maxy", ParamType::number, std::nullopt, "Bounding box maximum Y"},
            {"srid", ParamType::integer, boost::json::value(4326), "SRID of input bbox"},
            // PostgreSQL refuses a negative LIMIT: a client's mistake, not the server's.
            {"max_features", ParamType::integer, boost::json::value(5000),
             "Maximum features to return", 0},
            {"simplify", ParamType::boolean, boost::json::value(true),
             "Apply geometry simplification"},
        };
        route_spec.dependencies = {"db"};
        route_spec.raw_response = true;
        route_spec.response_media_type = MVT_MEDIA_TYPE;
        router.get("/{layer_name}/bbox/", std::move(route_spec),
                   [&t](host::Call& call) -> boost::asio::awaitable<host::Response> {
                       // Filled one field at a time. Each lookup name must match a query_params
                       // entry above, and each value is read with the accessor of its declared
                       // type (number, integer, boolean).
                       BboxQuery query;
                       query.minx = call.number("minx");
                       query.miny = call.number("miny");
                       query.maxx = call.number("maxx");
                       query.maxy = call.number("maxy");
                       query.srid = call.integer("srid");
                       query.max_features = call.integer("max_features");
                       query.simplify = call.boolean("simplify");
                       auto db = call.dependency<std::shared_ptr<host::Session>>("db");
                       co_return co_await get_tile_bbox(t, call.text("layer_name"), query,
                                                        &call.request(), db);
                   });
    }

    // Route 4: GET /{layer_name}/ -> get_central_tile_info
    {
        host::RouteSpec route_spec;
        route_spec.name = "get_central_tile_info";
        route_spec.description = "Get layer centroid and suggested tile coordinates.";
        route_spec.path_params = {{"layer_name", ParamType::text}};
        route_spec.dependencies = {"db"};
        router.get("/{layer_name}/", std::move(route_spec),
                   [&t](host::Call& call) -> boost::asio::awaitable<host::Response> {
                       auto db = call.dependency<std::shared_ptr<host::Session>>("db");
                       co_return co_await get_central_tile_info(t, call.text("layer_name"), db);
                   });
    }

    // Route 5: GET /layers/ -> get_available_layers
    {
        host::RouteSpec route_spec;
        route_spec.name = "get_available_layers";
        route_spec.description = "Get list of available layers and their configurations.";
        router.get("/layers/", std::move(route_spec),
                   [&t](host::Call&) -> boost::asio::awaitable<host::Response> {
                       // The route takes no parameters, so the call is ignored.
                       co_return co_await get_available_layers(t);
                   });
    }

    // Route 6: POST /cache/invalidate/{layer_name} -> invalidate_cache_endpoint
    {
        host::RouteSpec route_spec;
        route_spec.name = "invalidate_cache_endpoint";
        route_spec.description =
            "Manually invalidate cache for a specific layer.\n"
            "Useful after bulk data updates or for testing.";
        route_spec.path_params = {{"layer_name", ParamType::text}};
        // The only POST route; it declares no "db" dependency, and the handler receives only the
        // layer name.
        router.post("/cache/invalidate/{layer_name}", std::move(route_spec),
                    [&t](host::Call& call) -> boost::asio::awaitable<host::Response> {
                        co_return co_await invalidate_cache_endpoint(t, call.text("layer_name"));
                    });
    }

    // Route 7: GET /health/ -> health_check
    {
        host::RouteSpec route_spec;
        route_spec.name = "health_check";
        route_spec.description = "Health check endpoint for monitoring.";
        // Registered last; like the layer list, it has no parameters or dependencies.
        router.get("/health/", std::move(route_spec),
                   [&t](host::Call&) -> boost::asio::awaitable<host::Response> {
                       co_return co_await health_check(t);
                   });
    }
}

}  // namespace korvu::tessera
