/*
 * Answers the layer-centroid route. It looks the layer up in the catalogue, tries the cached JSON
 * text and answers from it when it parses. Otherwise it builds a parameterless statement from
 * catalogue identifiers and runs it inside db_transaction under a time limit, turning a time-out
 * into 408 and any other failure into 500. From the row's centre it derives a tile at
 * DEFAULT_CENTROID_ZOOM, its Web Mercator bounds and its URL. It then writes the record as
 * centroid JSON when possible and returns it through the same envelope that a cache hit uses.
 */
#include "api/routers/centroid.hpp"

#include <exception>
#include <string_view>
#include <utility>

#include <boost/json.hpp>

#include "api/routers/centroid_json.hpp"
#include "api/routers/db_transaction.hpp"
#include "api/routers/safe_cache.hpp"
#include "api/routers/tessera.hpp"
#include "host/core/errors.hpp"
#include "host/core/runtime.hpp"
#include "host/data/database.hpp"

namespace korvu::tessera {
namespace asio = boost::asio;
namespace json = boost::json;

namespace {

// The statement limit in seconds, used when the caller passes no timeout.
constexpr double centroid_query_timeout = 15.0;

// "GIS"."PLOT" -> GIS"."PLOT: leading and trailing double quotes go, inner ones stay.
std::string strip_outer_quotes(std::string_view identifier) {
    // Example: `"GIS"."PLOT"` has 12 characters, so first is 1 and last is 10, which keeps
    // `GIS"."PLOT`.
    const auto first = identifier.find_first_not_of('"');
    // An empty or all-quote identifier gives an empty name; without this check, substr would be
    // handed npos as its start and would throw.
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = identifier.find_last_not_of('"');
    return std::string(identifier.substr(first, last - first + 1));
}

asio::awaitable<std::optional<host::Row>> first_row(host::Session& db, std::string sql,
                                                    double limit) {
    // The statement has no bound parameters because the identifiers are already spliced into the
    // text. The time limit covers only execute, not the commit or close that db_transaction
    // performs afterwards.
    host::Result result = co_await host::with_timeout(
        db.execute(std::move(sql), {}, host::ResultFormat::binary), host::seconds(limit));
    // No row means the WHERE clause removed the only candidate, because the extent could not be
    // estimated.
    co_return result.first();
}

host::Response envelope(const Tessera& module, json::value data) {
    host::ApiResponseArgs args;
    args.data = std::move(data);
    return module.api_router_response(module.api_response(std::move(args)));
}

// The cached record answered as it was stored; nullopt when the entry cannot
// be used (not UTF-8, not JSON, refused by the envelope), which is recomputed
// without a word.
std::optional<host::Response> answer_from_cache(const Tessera& module, const std::string& entry) {
    try {
        // read_centroid_json throws CentroidJsonError for non-UTF-8 or non-JSON bytes. Catching
        // std::exception also covers a refusal by the envelope, so any of these failures leads to
        // a recomputation.
        return envelope(module, read_centroid_json(entry));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::string centroid_sql(const LayerConfig& layer) {
    // ST_EstimatedExtent receives the names as text inside single quotes, which is why only the
    // outer double quotes are removed.
    const std::string table_name_literal = strip_outer_quotes(layer.table);
    const std::string geom_column_literal = strip_outer_quotes(layer.geom_col);
    std::string sql;
    sql.reserve(1024);
    sql += "\n";
    sql += "        WITH layer_stats AS (\n";
    sql +=
        "            -- Use ST_EstimatedExtent for a fast approximation of the layer's "
        "bounding box.\n";
    sql +=
        "            -- This is significantly more performant than ST_Extent on large "
        "tables.\n";
    sql += "            SELECT ST_EstimatedExtent('" + table_name_literal + "', '" +
           geom_column_literal + "') as bbox\n";
    sql += "        )\n";
    sql += "        SELECT\n";
    sql +=
        "            -- Calculate the centroid of the estimated bbox and transform it to WGS84 "
        "(lat/lon)\n";
    // The estimated box is taken as EPSG:3857 metres and transformed to EPSG:4326, so Y is the
    // latitude and X the longitude.
    sql += "            ST_Y(ST_Transform(ST_SetSRID(ST_Centroid(bbox), 3857), 4326)) as lat,\n";
    sql += "            ST_X(ST_Transform(ST_SetSRID(ST_Centroid(bbox), 3857), 4326)) as lon,\n";
    sql += "            \n";
    sql += "            -- Extract the coordinates of the estimated bounding box\n";
    sql += "            ST_XMin(bbox) as extent_minx,\n";
    sql += "            ST_YMin(bbox) as extent_miny,\n";
    sql += "            ST_XMax(bbox) as extent_maxx,\n";
    sql += "            ST_YMax(bbox) as extent_maxy\n";
    sql += "        FROM layer_stats\n";
    sql += "        -- Ensure we don't proceed if the extent could not be calculated\n";
    // A NULL extent (no planner statistics) yields zero rows, which the handler answers with 404.
    sql += "        WHERE bbox IS NOT NULL\n";
    sql += "    ";
    return sql;
}

asio::awaitable<host::Response> get_central_tile_info(const Tessera& module, std::string layer_name,
                                                      std::shared_ptr<host::Session> db,
                                                      std::optional<double> timeout) {
    const LayerConfig* layer = module.LAYER_CONFIG->find(layer_name);
    if (layer == nullptr) {
        // The catalogue lookup returns nullptr for any name outside the catalogue, so an unknown
        // layer never reaches the cache or the database.
        throw host::HttpError(404, "Layer '" + layer_name + "' not found");
    }
    const std::string cache_key = "centroid:" + layer_name;

    const std::optional<std::string> cached_centroid =
        co_await safe_cache_get(module, cache_key, 2.0);
    // An empty entry counts as a miss, as does one that answer_from_cache rejects; both fall
    // through to the database.
    if (cached_centroid && !cached_centroid->empty()) {
        if (auto answer = answer_from_cache(module, *cached_centroid)) {
            co_return std::move(*answer);
        }
    }

    const std::string sql = centroid_sql(*layer);
    const double limit = timeout.value_or(centroid_query_timeout);
    std::optional<host::Row> centroid;
    try {
        // db_transaction commits and closes after the block and rolls back, closes and rethrows on
        // failure, so every exception below arrives after the session has already been ended.
        centroid = co_await db_transaction(
            *db, [&](host::Session& session) { return first_row(session, sql, limit); });
    } catch (const host::TimeoutError&) {
        module.logger.error("Timeout calculating centroid for " + layer_name);
        throw host::HttpError(408, "Centroid calculation timeout");
    } catch (const std::exception& e) {
        module.logger.error("Error calculating centroid for " + layer_name + ": " + e.what());
        throw host::HttpError(500, "Database error");
    }

    // A missing row or a NULL coordinate both produce the envelope's 404, and nothing is cached
    // for that layer.
    const std::optional<double> lat = centroid ? centroid->as_double("lat") : std::nullopt;
    const std::optional<double> lon = centroid ? centroid->as_double("lon") : std::nullopt;
    if (!lat || !lon) {
        host::ApiResponseArgs args;
        args.message = "No valid geometry found for layer '" + layer_name + "'";
        args.status_code = 404;
        co_return module.api_router_response(module.api_response(std::move(args)));
    }

    json::object tile = module.latlon_to_xyz(*lat, *lon, DEFAULT_CENTROID_ZOOM);
    // The tile numbers are read back as ints so that they can feed both the bounds helper and the
    // URL text.
    const auto tile_z = tile.at("z").to_number<int>();
    const auto tile_x = tile.at("x").to_number<int>();
    const auto tile_y = tile.at("y").to_number<int>();
    json::object bbox = module.xyz_to_bbox_web_mercator(tile_z, tile_x, tile_y);

    json::array properties;
    for (const auto& column : layer->properties) {
        properties.emplace_back(column);
    }
    json::object response_data;
    response_data["layer"] = layer_name;
    response_data["centroid_wgs84"] = {{"latitude", *lat}, {"longitude", *lon}};
    // These value() calls rely on the WHERE clause: a returned row has a non-NULL bbox, so all
    // four extents are present.
    response_data["extent_web_mercator"] = {
        {"minx", centroid->as_double("extent_minx").value()},
        {"miny", centroid->as_double("extent_miny").value()},
        {"maxx", centroid->as_double("extent_maxx").value()},
        {"maxy", centroid->as_double("extent_maxy").value()},
    };
    response_data["suggested_tile"] = tile;
    response_data["suggested_tile_bbox"] = bbox;
    // Example: layer "roads" with tile z=12, x=2048, y=1361 gives "/gis/roads/12/2048/1361.pbf".
    response_data["tile_url"] = "/gis/" + layer_name + "/" + std::to_string(tile_z) + "/" +
                                std::to_string(tile_x) + "/" + std::to_string(tile_y) + ".pbf";
    response_data["layer_config"] = {{"min_zoom", layer->min_zoom},
                                     {"properties", std::move(properties)}};

    // Storing is optional: a record the dialect cannot write is answered all
    // the same, and a failed write is logged by safe_cache_set alone.
    std::optional<std::string> cache_data;
    try {
        // Writing throws CentroidJsonError for a text value that is not valid UTF-8; the record is
        // then answered but not stored.
        cache_data = write_centroid_json(response_data);
    } catch (const std::exception&) {
        cache_data.reset();
    }
    if (cache_data) {
        // The entry lives for twice CACHE_TTL_LONG.
        co_await safe_cache_set(module, cache_key, std::move(*cache_data), CACHE_TTL_LONG * 2);
    }

    // Fresh answers pass through the same envelope as cache hits, so a client cannot tell them
    // apart.
    co_return envelope(module, std::move(response_data));
}

}  // namespace korvu::tessera
