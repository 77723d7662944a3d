#include "api/routers/bbox_tile_sql.hpp"

#include <array>
#include <charconv>

#include "api/routers/tile_checks.hpp"

namespace korvu::tessera {

namespace {

constexpr std::string_view kEnvelope = "ST_MakeEnvelope(:min_x, :min_y, :max_x, :max_y, 3857)";

}  // namespace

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
    std::string properties;
    for (const auto& column : layer.properties) {
        if (!properties.empty()) {
            properties += ", ";
        }
        properties += column;
    }
    const std::string geom_expr =
        simplified ? "ST_SimplifyPreserveTopology(" + layer.geom_col + ", 50)" : layer.geom_col;
    const std::string envelope(kEnvelope);

    std::string sql;
    sql.reserve(1024);
    sql += "\n";
    sql += "    SELECT ST_AsMVT(mvt_data, '" + std::string(layer_name) +
           "', 4096, 'mvt_geom') AS mvt\n";
    sql += "    FROM (\n";
    sql += "        SELECT " + properties + ",\n";
    sql += "            " + layer.id_col + " AS feature_id,\n";
    sql += "            ST_AsMVTGeom(\n";
    sql += "                " + geom_expr + ",\n";
    sql += "                " + envelope + ",\n";
    sql += "                4096,\n";
    sql += "                32,\n";
    sql += "                true\n";
    sql += "            ) AS mvt_geom\n";
    sql += "        FROM " + layer.table + "\n";
    sql += "        WHERE " + layer.geom_col + " && " + envelope + "\n";
    sql += "            AND ST_Intersects(" + layer.geom_col + ", " + envelope + ")\n";
    sql += "        ORDER BY ST_Area(" + layer.geom_col + ") DESC\n";
    sql += "        LIMIT :max_features\n";
    sql += "    ) AS mvt_data\n";
    sql += "    WHERE mvt_data.mvt_geom IS NOT NULL\n";
    sql += "    ";
    return sql;
}

bool bbox_tile_simplified(std::int64_t srid, double minx, double miny, double maxx, double maxy,
                          bool simplify) {
    constexpr double simplify_above_area = 0.01;
    const double bbox_area =
        srid == 4326 ? calculate_bbox_area_degrees(minx, miny, maxx, maxy) : simplify_above_area;
    return simplify && bbox_area > simplify_above_area;
}

std::string whole_metres(double value) {
    // to_chars with precision 0 rounds the exact binary value half to even and
    // keeps the sign of a negative value that rounds to zero; 1e308 needs 309 digits.
    std::array<char, 400> buf{};
    const auto result =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, 0);
    return std::string(buf.data(), result.ptr);
}

std::string bbox_cache_key(std::string_view layer_name, double min_x, double min_y, double max_x,
                           double max_y, std::int64_t max_features, bool simplify) {
    std::string key = "bbox:";
    key += layer_name;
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
