#pragma once
// GET /gis/{layer_name}/bbox/: one vector tile of a layer cut to a box given in
// EPSG:4326 degrees (at most 1.0 square degree) or EPSG:3857 metres. Boxes in
// degrees are converted to EPSG:3857 by one statement first; tiles are cached
// for CACHE_TTL_SHORT under bbox_cache_key and always answered with
// Cache-Control and X-Cache.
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

// The query parameters of the route, with their defaults.
struct BboxQuery {
    double minx = 0;
    double miny = 0;
    double maxx = 0;
    double maxy = 0;
    std::int64_t srid = 4326;
    std::int64_t max_features = 5000;
    bool simplify = true;
};

// Answers 200 with the tile bytes ("X-Cache" HIT or MISS) or 204 for an empty
// tile. Refusals and failures, in the order tested, as host::HttpError: 429
// (more than 20 requests of the client in its window; counted only when
// `request` is given), 404 (layer), 400 (SRID, longitude, latitude, area,
// failed conversion), 408 (statement over `timeout` seconds, 20.0 unless a
// test says otherwise) and 500 (any other failure of the statement).
boost::asio::awaitable<host::Response> get_tile_bbox(const Tessera& module, std::string layer_name,
                                                     BboxQuery query, const host::Request* request,
                                                     std::shared_ptr<host::Session> db,
                                                     std::optional<double> timeout = std::nullopt);

}  // namespace korvu::tessera
