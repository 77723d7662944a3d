/*
 * Serves one XYZ vector tile. get_tile_xyz checks the rate limit, the layer name and the address,
 * then builds the statement, which also decides whether the layer is shown at that zoom. It tries
 * the cache first. On a miss it fetches the tile's Web Mercator bounds, runs the statement through
 * query_tile and stores any non-empty result. The same zoom band sets both the Cache-Control age
 * of a hit and the lifetime of a stored tile.
 */
#include "api/routers/xyz_tile.hpp"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "api/routers/rate_limit.hpp"
#include "api/routers/safe_cache.hpp"
#include "api/routers/tessera.hpp"
#include "api/routers/tile_checks.hpp"
#include "api/routers/tile_query.hpp"
#include "api/routers/tile_sql.hpp"
#include "host/core/errors.hpp"
#include "host/core/text_form.hpp"
#include "host/data/database.hpp"
#include "host/http/request.hpp"

namespace korvu::tessera {

// Example: z = 12 passes neither of the first two tests and returns 15.0.
double xyz_query_timeout(std::int64_t z) {
    if (z <= 6) {
        return 10.0;
    }
    if (z <= 10) {
        return 12.0;
    }
    if (z <= 14) {
        return 15.0;
    }
    if (z <= 16) {
        return 20.0;
    }
    return 30.0;
}

// Example: 'plots', 15, 100, 200 gives 'plots:15:100:200'; the cache adds its namespace itself.
std::string xyz_cache_key(const std::string& layer_name, std::int64_t z, std::int64_t x,
                          std::int64_t y) {
    return layer_name + ":" + std::to_string(z) + ":" + std::to_string(x) + ":" + std::to_string(y);
}

namespace {

// The slash-joined form, used only in log lines and error text.
std::string tile_path(const std::string& layer_name, std::int64_t z, std::int64_t x,
                      std::int64_t y) {
    return layer_name + "/" + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y);
}

// The INFO lines of a layer that is not shown at zoom z.
void log_layer_not_shown(const Tessera& t, const std::string& layer_name, std::int64_t z,
                         const std::string& reason) {
    t.logger.info("Layer " + layer_name + " not available at zoom " + std::to_string(z) + ": " +
                  reason);
    // The list of layers worth trying is logged only at zoom 6 and below.
    if (z > 6) {
        return;
    }
    std::vector<std::string> available_layers;
    for (const auto& [name, layer] : *t.LAYER_CONFIG) {
        // Layers are selected by min_zoom alone.
        if (layer.min_zoom <= z) {
            available_layers.push_back(name);
        }
    }
    if (!available_layers.empty()) {
        t.logger.info("Try these layers at zoom " + std::to_string(z) + ": " +
                      host::text_form(available_layers));
    }
}

double bound(const boost::json::object& bbox, std::string_view key) {
    // at throws if the corner is absent; to_number<double> accepts any JSON number kind.
    return bbox.at(key).to_number<double>();
}

}  // namespace

boost::asio::awaitable<host::Response> get_tile_xyz(const Tessera& t, std::string layer_name,
                                                    std::int64_t z, std::int64_t x, std::int64_t y,
                                                    const host::Request& request,
                                                    std::shared_ptr<host::Session> db,
                                                    std::optional<double> timeout) {
    // Runs first, so a limited client gets 429 before any other check.
    co_await check_rate_limit(t, &request, XYZ_RATE_LIMIT);

    // Tested before the address, so an unknown layer with bad coordinates gets 404, not 400.
    if (!t.LAYER_CONFIG->contains(layer_name)) {
        throw host::HttpError(404, "Layer '" + layer_name + "' not found");
    }
    if (!validate_tile_coords(z, x, y)) {
        throw host::HttpError(400, "Invalid tile coordinates: z=" + std::to_string(z) +
                                       ", x=" + std::to_string(x) + ", y=" + std::to_string(y));
    }

    // Built before the cache read: a hit also needs the zoom band.
    std::optional<MvtSql> statement;
    try {
        // z is at most 20 here, so the cast keeps its value.
        statement = generate_mvt_sql(layer_name, static_cast<int>(z));
    } catch (const host::InvalidArgument& error) {
        // Only InvalidArgument becomes a 204 here; any other exception propagates.
        log_layer_not_shown(t, layer_name, z, error.what());
    }
    if (!statement) {
        co_return host::Response::status_only(204);
    }

    const std::string cache_key = xyz_cache_key(layer_name, z, x, y);
    std::optional<std::string> cached_tile = co_await safe_cache_get(t, cache_key);
    // A stored empty value is treated as a miss and the tile is produced again.
    if (cached_tile && !cached_tile->empty()) {
        co_return host::Response::raw(
            std::move(*cached_tile), MVT_MEDIA_TYPE,
            {{"Cache-Control",
              "public, max-age=" + std::to_string(statement->zoom_config.cache_ttl)},
             {"X-Cache", "HIT"}});
    }

    // The host helper takes int; the address was validated, so x and y are below 2^20 and fit.
    const boost::json::object bbox =
        t.xyz_to_bbox_web_mercator(static_cast<int>(z), static_cast<int>(x), static_cast<int>(y));
    host::Params params{{"min_x", bound(bbox, "minx")},
                        {"min_y", bound(bbox, "miny")},
                        {"max_x", bound(bbox, "maxx")},
                        {"max_y", bound(bbox, "maxy")}};
    // An explicit timeout replaces the per-zoom limit entirely.
    const double limit = timeout.value_or(xyz_query_timeout(z));

    const std::string path = tile_path(layer_name, z, x, y);
    // The describe lambda captures path and z by reference; query_tile calls it before it returns,
    // while both are still alive.
    std::optional<std::string> mvt_content = co_await query_tile(
        t.logger, *db, statement->sql, std::move(params), limit,
        [&](const std::exception& error, bool timed_out) -> TileFailure {
            if (timed_out) {
                return {"Timeout generating tile " + path,
                        "Tile generation timeout at zoom " + std::to_string(z)};
            }
            // A database error keeps its message in the log, but the client sees only 'Database
            // error'.
            if (dynamic_cast<const host::DatabaseError*>(&error) != nullptr) {
                return {"Database error for tile " + path + ": " + error.what(), "Database error"};
            }
            return {"Unexpected error for tile " + path + ": " + error.what(),
                    "Internal server error"};
        });

    // No row, a NULL or zero bytes all give 204, and nothing is cached.
    if (!mvt_content || mvt_content->empty()) {
        t.logger.info("Empty tile generated for " + path +
                      " - bbox: " + host::text_form(boost::json::value(bbox)));
        co_return host::Response::status_only(204);
    }
    // Passed as a copy because the bytes are moved into the response on the next line. A failed
    // store is dropped, and the client still gets the tile.
    co_await safe_cache_set(t, cache_key, *mvt_content, statement->zoom_config.cache_ttl);
    co_return host::Response::raw(std::move(*mvt_content), MVT_MEDIA_TYPE);
}

}  // namespace korvu::tessera
