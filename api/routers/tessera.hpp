#pragma once
// The tessera module state: the host services bound at load, the router the
// host mounts, the Redis client and byte cache, and the layer catalogue.
// Made once by load() (tessera_module.hpp) and only read afterwards; every
// handler reads it. The route handlers refer to it, so it never moves.
#include <memory>
#include <optional>
#include <string>

#include "api/routers/binary_redis_cache.hpp"
#include "api/routers/layer_catalogue.hpp"
#include "api/routers/tile_constants.hpp"
#include "host/core/logger.hpp"
#include "host/core/utils.hpp"
#include "host/data/database.hpp"
#include "host/http/responses.hpp"
#include "host/http/router.hpp"

namespace korvu::host {
class RedisClient;
}  // namespace korvu::host

namespace korvu::tessera {

// The module's import name; also the name of its logger.
inline constexpr const char* MODULE_NAME = "korvu.tessera";

struct Tessera {
    Tessera() = default;
    Tessera(const Tessera&) = delete;
    Tessera& operator=(const Tessera&) = delete;

    // Host services bound at load.
    host::GetDbFn get_db;
    host::ApiResponseFn api_response;
    host::ApiRouterResponseFn api_router_response;
    host::LatLonToXyzFn latlon_to_xyz;
    host::XyzToBboxFn xyz_to_bbox_web_mercator;

    host::Logger logger{MODULE_NAME};
    // The router the host mounts: prefix "/gis", tag "GIS Tiles".
    host::Router tessera;

    // The tile constants (see tile_constants.hpp), here too for the handlers' convenience.
    static constexpr int DEFAULT_CENTROID_ZOOM = korvu::tessera::DEFAULT_CENTROID_ZOOM;
    static constexpr double MAX_BBOX_AREA_WGS84 = korvu::tessera::MAX_BBOX_AREA_WGS84;
    static constexpr int MAX_FEATURES_GLOBAL = korvu::tessera::MAX_FEATURES_GLOBAL;
    static constexpr int CACHE_TTL_SHORT = korvu::tessera::CACHE_TTL_SHORT;
    static constexpr int CACHE_TTL_LONG = korvu::tessera::CACHE_TTL_LONG;

    // Redis settings as read from the environment at load. The password and
    // the user name are never printed or logged.
    std::string redis_host;
    int redis_port = 0;
    int redis_db = 0;
    std::optional<std::string> redis_password;
    std::optional<std::string> redis_username;

    // The one Redis client every request shares; nothing is sent at load.
    std::shared_ptr<host::RedisClient> redis_client;
    // The byte cache over redis_client, namespace "mvt_v8". Set at load.
    std::optional<BinaryRedisCache> cache;

    // The layer catalogue (read-only).
    const LayerCatalogue* LAYER_CONFIG = nullptr;
};

}  // namespace korvu::tessera
