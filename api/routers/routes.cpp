#include "api/routers/routes.hpp"

#include <memory>
#include <utility>

#include "api/routers/tessera_module.hpp"
#include "api/routers/xyz_tile.hpp"
#include "host/http/router.hpp"

namespace korvu::tessera {

namespace {

using host::ParamType;

}  // namespace

// The seven routes, in registration order; paths are relative to "/gis". Each
// handler's parameters are declared here as the API description shows them.
void register_routes(Tessera& t) {
    host::Router& router = t.tessera;

    // Route 1: GET /{layer_name}/{z}/{x}/{y}.pbf -> get_tile_xyz
    {
        host::RouteSpec spec;
        spec.name = "get_tile_xyz";
        spec.description = "Serve vector tiles with proper zoom-out support.";
        spec.path_params = {{"layer_name", ParamType::text},
                            {"z", ParamType::integer},
                            {"x", ParamType::integer},
                            {"y", ParamType::integer}};
        spec.raw_response = true;
        spec.response_media_type = MVT_MEDIA_TYPE;
        router.get("/{layer_name}/{z}/{x}/{y}.pbf", std::move(spec),
                   [&t](host::Call& call) -> boost::asio::awaitable<host::Response> {
                       // The per-request session of the host's get_db; it takes
                       // a connection only when the tile misses the cache.
                       std::shared_ptr<host::Session> db = t.get_db();
                       co_return co_await get_tile_xyz(
                           t, call.text("layer_name"), call.integer("z"), call.integer("x"),
                           call.integer("y"), call.request(), std::move(db));
                   });
    }

    // Route 2: GET /{layer_name}/zoom-info/ -> get_layer_zoom_info (registered with its handler)

    // Route 3: GET /{layer_name}/bbox/ -> get_tile_bbox (registered with its handler)

    // Route 4: GET /{layer_name}/ -> get_central_tile_info (registered with its handler)

    // Route 5: GET /layers/ -> get_available_layers (registered with its handler)

    // Route 6: POST /cache/invalidate/{layer_name} -> invalidate_cache_endpoint
    // (registered with its handler)

    // Route 7: GET /health/ -> health_check (registered with its handler)
}

}  // namespace korvu::tessera
