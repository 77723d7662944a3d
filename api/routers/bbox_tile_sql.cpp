/*
 * Builds the SQL and the cache key for the bbox route. It provides the statement that converts a
 * box to EPSG:3857 and the tile statement assembled through mvt_statement, which filters by
 * bounding box before testing exact intersection. It also decides when geometries are simplified
 * and builds a cache key whose bounds are rounded to whole metres.
 */
#include "api/routers/bbox_tile_sql.hpp"

#include <array>
#include <charconv>

#include "api/routers/mvt_statement.hpp"
#include "api/routers/tile_checks.hpp"

namespace korvu::tessera {

// The envelope is built in the client's SRID from named parameters and transformed; its four
// extremes come back as columns read by name.
const std::string_view bbox_transform_sql =
    "\n"
    "            SELECT \n"
    "                ST_XMin(bbox_3857) as min_x, ST_YMin(bbox_3857) as min_y,\n"
    "                ST_XMax(bbox_3857) as max_x, ST_YMax(bbox_3857) as max_y\n"
    "            FROM (\n"
    "                SELECT ST_Transform(\n"
    "                    ST_MakeEnvelope(:x1, :y1, :x2, :y2, :input_srid), 3857\n"
    "                ) as bbox_3857\n"
    "            ) as sub\n"
    "        ";

std::string bbox_tile_sql(std::string_view layer_name, const LayerConfig& layer, bool simplified) {
    const std::string envelope(tile_envelope);
    // && compares bounding boxes only, so ST_Intersects follows to keep just the rows that really
    // intersect the tile envelope.
    return mvt_statement({
        .layer_name = layer_name,
        .layer = layer,
        .geom_expr = simplified ? simplified_geometry(layer.geom_col, 50) : layer.geom_col,
        .buffer = "32",
        .where = layer.geom_col + " && " + envelope + "\n            AND ST_Intersects(" +
                 layer.geom_col + ", " + envelope + ")",
        .limit = ":max_features",
        .end = "",
    });
}

bool bbox_tile_simplified(std::int64_t srid, double minx, double miny, double maxx, double maxy,
                          bool simplify) {
    constexpr double simplify_above_area = 0.01;
    const double bbox_area =
        srid == 4326 ? calculate_bbox_area_degrees(minx, miny, maxx, maxy) : simplify_above_area;
    // A box in metres is given exactly the threshold, which is not above it, so it is never
    // simplified, whatever `simplify` says.
    return simplify && bbox_area > simplify_above_area;
}

std::string whole_metres(double value) {
    // to_chars with precision 0 rounds the exact binary value half to even and
    // keeps the sign of a negative value that rounds to zero; 1e308 needs 309 digits.
    std::array<char, 400> buf{};
    // For example, 2.5 gives "2", 3.5 gives "4" and -0.4 gives "-0".
    const auto result =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, 0);
    return std::string(buf.data(), result.ptr);
}

std::string bbox_cache_key(std::string_view layer_name, double min_x, double min_y, double max_x,
                           double max_y, std::int64_t max_features, bool simplify) {
    std::string key = "bbox:";
    key += layer_name;
    // For layer roads, bounds 1.6, 2, 3 and 4, 5000 features and simplify on, the key is
    // "bbox:roads:2:2:3:4:5000:True".
    for (double bound : {min_x, min_y, max_x, max_y}) {
        key += ':';
        key += whole_metres(bound);
    }
    key += ':';
    key += std::to_string(max_features);
    key += simplify ? ":True" : ":False";
    return key;
}

}  // namespace korvu::tessera
