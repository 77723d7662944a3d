/*
 * Builds the tile SQL as plain text by concatenation. The layer's stored, already quoted
 * identifiers and the caller's parts go in verbatim, while the tile bounds stay as named
 * parameters for the caller to bind.
 */
#include "api/routers/mvt_statement.hpp"

namespace korvu::tessera {

std::string simplified_geometry(const std::string& geom_col, int tolerance) {
    return "ST_SimplifyPreserveTopology(" + geom_col + ", " + std::to_string(tolerance) + ")";
}

std::string mvt_statement(const MvtStatementParts& parts) {
    const LayerConfig& layer = parts.layer;
    std::string properties;
    // Joined with ", ", so lgas yields "id", "name".
    for (const auto& column : layer.properties) {
        if (!properties.empty()) {
            properties += ", ";
        }
        properties += column;
    }

    std::string sql;
    sql.reserve(1024);
    sql += "\n";
    // The 4096 here and the 4096 given to ST_AsMVTGeom are both the tile extent and must stay
    // equal.
    sql += "    SELECT ST_AsMVT(mvt_data, '" + std::string(parts.layer_name) +
           "', 4096, 'mvt_geom') AS mvt\n";
    sql += "    FROM (\n";
    sql += "        SELECT " + properties + ",\n";
    sql += "            " + layer.id_col + " AS feature_id,\n";
    sql += "            ST_AsMVTGeom(\n";
    sql += "                " + parts.geom_expr + ",\n";
    sql += "                " + std::string(tile_envelope) + ",\n";
    sql += "                4096,\n";
    sql += "                " + parts.buffer + ",\n";
    sql += "                true\n";
    sql += "            ) AS mvt_geom\n";
    sql += "        FROM " + layer.table + "\n";
    sql += "        WHERE " + parts.where + "\n";
    // Sorted on the raw geometry column, not geom_expr, so simplification does not change which
    // features the LIMIT keeps.
    sql += "        ORDER BY ST_Area(" + layer.geom_col + ") DESC\n";
    sql += "        LIMIT " + parts.limit + "\n";
    sql += "    ) AS mvt_data\n";
    sql += "    WHERE mvt_data.mvt_geom IS NOT NULL" + std::string(parts.end) + "\n";
    sql += "    ";
    return sql;
}

}  // namespace korvu::tessera
