/*
 * Serves the bbox vector-tile route. get_tile_bbox applies the rate limit, finds the layer and
 * validates the SRID; for degree boxes it also validates the bounds and area, then converts the
 * box to EPSG:3857 on the request's session. The converted box and the options form the cache key,
 * and a cached tile is returned at once. Otherwise the tile statement runs through query_tile
 * under a time limit, and a non-empty result is stored in the cache before it is returned. An
 * empty or absent result answers 204 and is not cached.
 */
#include "api/routers/bbox_tile.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "api/routers/bbox_tile_sql.hpp"
#include "api/routers/rate_limit.hpp"
#include "api/routers/safe_cache.hpp"
#include "api/routers/tessera.hpp"
#include "api/routers/tile_checks.hpp"
#include "api/routers/tile_query.hpp"
#include "api/routers/xyz_tile.hpp"
#include "host/core/errors.hpp"
#include "host/core/text_form.hpp"
#include "host/data/database.hpp"
#include "host/http/request.hpp"

namespace korvu::tessera {
namespace asio = boost::asio;

namespace {

// Default time limit in seconds for the tile statement; a `timeout` argument replaces it.
constexpr double bbox_query_timeout = 20.0;

struct Box3857 {
    double min_x;
    double min_y;
    double max_x;
    double max_y;
};

// Both ends are inclusive, so -180, 180, -90 and 90 are accepted.
bool within(double value, double low, double high) {
    return value >= low && value <= high;
}

// The request's own box in EPSG:3857, by the conversion statement. Runs on the
// request's session outside the transaction guard, with no time limit.
asio::awaitable<Box3857> convert_to_3857(host::Session& db, const BboxQuery& q) {
    const host::Params params = {
        {"x1", q.minx}, {"y1", q.miny}, {"x2", q.maxx}, {"y2", q.maxy}, {"input_srid", q.srid}};
    host::Result result =
        co_await db.execute(std::string(bbox_transform_sql), params, host::ResultFormat::binary);
    const std::optional<host::Row> coords = result.first();
    if (!coords) {
        throw host::DatabaseError("the conversion gave no row");
    }
    // All four are read before any of them is used.
    co_return Box3857{coords->as_double("min_x").value(), coords->as_double("min_y").value(),
                      coords->as_double("max_x").value(), coords->as_double("max_y").value()};
}

// HIT and MISS answers carry the same short max-age.
host::Headers tile_cache_headers(const char* x_cache) {
    return {{"Cache-Control", "public, max-age=" + std::to_string(CACHE_TTL_SHORT)},
            {"X-Cache", x_cache}};
}

}  // namespace

asio::awaitable<host::Response> get_tile_bbox(const Tessera& module, std::string layer_name,
                                              BboxQuery query, const host::Request* request,
                                              std::shared_ptr<host::Session> db,
                                              std::optional<double> timeout) {
    co_await check_rate_limit(module, request, BBOX_RATE_LIMIT);

    const LayerConfig* layer = module.LAYER_CONFIG->find(layer_name);
    if (layer == nullptr) {
        throw host::HttpError(404, "Layer '" + layer_name + "' not found");
    }
    // Any other SRID is refused before its coordinates are looked at.
    if (query.srid != 4326 && query.srid != 3857) {
        throw host::HttpError(400, "Only SRID 4326 (WGS84) and 3857 (Web Mercator) are supported");
    }
    if (query.srid == 4326) {
        // Written so that a NaN bound fails its test.
        if (!(within(query.minx, -180, 180) && within(query.maxx, -180, 180))) {
            throw host::HttpError(400, "Invalid longitude values");
        }
        if (!(within(query.miny, -90, 90) && within(query.maxy, -90, 90))) {
            throw host::HttpError(400, "Invalid latitude values");
        }
        // Only degree boxes have an area limit; an EPSG:3857 box of any size goes on.
        const double bbox_area =
            calculate_bbox_area_degrees(query.minx, query.miny, query.maxx, query.maxy);
        if (bbox_area > MAX_BBOX_AREA_WGS84) {
            throw host::HttpError(400, "Bounding box too large. Maximum area: " +
                                           host::text_form(MAX_BBOX_AREA_WGS84) +
                                           " square degrees");
        }
    }
    // max_features is capped by MAX_FEATURES_GLOBAL, and a smaller request is kept as asked.
    const std::int64_t max_features =
        std::min<std::int64_t>(query.max_features, MAX_FEATURES_GLOBAL);

    // An EPSG:3857 box is used as given, without a database round trip.
    Box3857 box{query.minx, query.miny, query.maxx, query.maxy};
    if (query.srid != 3857) {
        // Any failure of the conversion, a lost connection included, is the
        // client's 400: the box could not be placed in EPSG:3857.
        std::optional<std::string> failure;
        try {
            box = co_await convert_to_3857(*db, query);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // The failure's own message goes only to the log; the client gets a fixed text.
        if (failure) {
            module.logger.error("Coordinate transformation error: " + *failure);
            throw host::HttpError(400, "Invalid coordinate transformation");
        }
    }

    // The key is built from the converted metres, so the same area asked in degrees and in metres
    // can share an entry when the bounds round to the same whole metres.
    const std::string cache_key = bbox_cache_key(layer_name, box.min_x, box.min_y, box.max_x,
                                                 box.max_y, max_features, query.simplify);
    // An empty cached value is treated as a miss, and the tile is built again.
    std::optional<std::string> cached_tile = co_await safe_cache_get(module, cache_key, 2.0);
    if (cached_tile && !cached_tile->empty()) {
        co_return host::Response::raw(std::move(*cached_tile), MVT_MEDIA_TYPE,
                                      tile_cache_headers("HIT"));
    }

    // The decision uses the request's own bounds, not the converted box; only degree boxes larger
    // than the threshold are simplified.
    const bool simplified = bbox_tile_simplified(query.srid, query.minx, query.miny, query.maxx,
                                                 query.maxy, query.simplify);
    const std::string sql = bbox_tile_sql(layer_name, *layer, simplified);
    const host::Params params = {{"min_x", box.min_x},
                                 {"min_y", box.min_y},
                                 {"max_x", box.max_x},
                                 {"max_y", box.max_y},
                                 {"max_features", max_features}};
    const double limit = timeout.value_or(bbox_query_timeout);

    // The lambda only chooses the texts: a log line and "Query timeout" for a timeout, otherwise a
    // log line with the error and a generic message for the client.
    std::optional<std::string> mvt_content = co_await query_tile(
        module.logger, *db, sql, params, limit,
        [&](const std::exception& error, bool timed_out) -> TileFailure {
            if (timed_out) {
                return {"Timeout generating bbox tile for " + layer_name, "Query timeout"};
            }
            return {"Error generating bbox tile for " + layer_name + ": " + error.what(),
                    "Internal server error"};
        });

    // Nothing is cached for an empty tile, so the next identical request runs the statement again.
    if (!mvt_content || mvt_content->empty()) {
        co_return host::Response::status_only(204);
    }
    // The cache write is awaited before the answer is returned.
    co_await safe_cache_set(module, cache_key, *mvt_content, CACHE_TTL_SHORT);
    co_return host::Response::raw(std::move(*mvt_content), MVT_MEDIA_TYPE,
                                  tile_cache_headers("MISS"));
}

}  // namespace korvu::tessera
