#pragma once
// The XYZ tile handler: GET /gis/{layer_name}/{z}/{x}/{y}.pbf.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "host/http/response.hpp"

namespace korvu::host {
struct Request;
class Session;
}  // namespace korvu::host

namespace korvu::tessera {

struct Tessera;

inline constexpr const char* MVT_MEDIA_TYPE = "application/vnd.mapbox-vector-tile";

// Seconds a tile statement may run at zoom `z`: 10 up to zoom 6, 12 up to 10,
// 15 up to 14, 20 up to 16, 30 above.
double xyz_query_timeout(std::int64_t z);

// The cache key of a tile: layer, z, x and y joined by colons.
std::string xyz_cache_key(const std::string& layer_name, std::int64_t z, std::int64_t x,
                          std::int64_t y);

// Answers one tile: 200 with the bytes (from the cache with Cache-Control and
// X-Cache: HIT; produced now with no further header, then stored for the
// zoom band's lifetime), 204 for a layer not shown at that zoom or an empty
// tile. Throws host::HttpError 429, 404, 400, 408 or 500 with its detail.
// `db` is used only on a cache miss and is closed then. `timeout` replaces the
// zoom's statement time limit (seconds) when given.
boost::asio::awaitable<host::Response> get_tile_xyz(const Tessera& t, std::string layer_name,
                                                    std::int64_t z, std::int64_t x, std::int64_t y,
                                                    const host::Request& request,
                                                    std::shared_ptr<host::Session> db,
                                                    std::optional<double> timeout = std::nullopt);

}  // namespace korvu::tessera
