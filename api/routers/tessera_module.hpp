#pragma once
// The tessera module: its load and the module state every handler reads.
//
// load() runs the whole set-up once, in a fixed order: bind the host services,
// apply the environment file, configure logging, create the router, read the
// Redis settings, create the Redis client and the byte cache, print the four
// start-up lines, take the layer catalogue and register the routes. The
// returned Tessera lives as long as the process serves; the route handlers
// hold a reference to it, so it must not move (hence the unique_ptr).
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "api/routers/binary_redis_cache.hpp"
#include "api/routers/layer_catalogue.hpp"
#include "api/routers/tile_constants.hpp"
#include "host/core/logger.hpp"
#include "host/core/utils.hpp"
#include "host/data/database.hpp"
#include "host/http/responses.hpp"
#include "host/http/router.hpp"

namespace korvu::host {
class Host;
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

// Loads the module. `executor` is the event loop the Redis client runs on.
// Throws host::LoadError when a host module or name is missing (before the
// environment file is applied, logging is configured or anything is printed),
// and host::InvalidValue when REDIS_PORT or REDIS_DB is not an integer.
std::unique_ptr<Tessera> load(host::Host& host, boost::asio::any_io_executor executor);

// Reads an integer setting the way the environment gives it: surrounding white
// space ignored, an optional sign, digits optionally grouped by single
// underscores. Throws host::InvalidValue naming `variable` otherwise (also for
// a value outside the range of int).
int parse_int_setting(const std::string& variable, const std::string& text);

}  // namespace korvu::tessera
