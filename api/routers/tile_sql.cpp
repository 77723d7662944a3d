#include "api/routers/tile_sql.hpp"

#include <algorithm>
#include <string>

#include "api/routers/tile_constants.hpp"
#include "host/core/errors.hpp"

namespace korvu::tessera {

namespace {

constexpr std::string_view kEnvelope = "ST_MakeEnvelope(:min_x, :min_y, :max_x, :max_y, 3857)";

std::string join(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            out += separator;
        }
        out += items[i];
    }
    return out;
}

// Up to zoom 6 the bounding-box test alone; above it the exact test too, which
// spreads the WHERE clause over three more lines.
std::string spatial_filter(const std::string& geom_col, int filter_zoom) {
    std::string envelope_test = geom_col + " && " + std::string(kEnvelope);
    if (filter_zoom <= 6) {
        return envelope_test;
    }
    const std::string indent = "\n        ";
    return indent + envelope_test + indent + "AND ST_Intersects(" + geom_col + ", " +
           std::string(kEnvelope) + ")" + indent;
}

}  // namespace

MvtSql generate_mvt_sql(std::string_view layer_name, std::optional<int> zoom) {
    const LayerConfig* layer = layer_catalogue().find(layer_name);
    if (layer == nullptr) {
        throw host::InvalidArgument("Unknown layer: " + std::string(layer_name));
    }
    const int band_zoom = zoom.value_or(0) != 0 ? *zoom : 10;
    std::optional<ZoomConfig> zoom_config = get_zoom_config(band_zoom, layer_name);
    if (!zoom_config) {
        throw host::InvalidArgument("Layer " + std::string(layer_name) +
                                    " not available at zoom level " +
                                    (zoom ? std::to_string(*zoom) : std::string("None")));
    }

    const int feature_limit = std::min(zoom_config->feature_limit, MAX_FEATURES_GLOBAL);
    const std::string geom_expr = zoom_config->tolerance > 0
                                      ? "ST_SimplifyPreserveTopology(" + layer->geom_col + ", " +
                                            std::to_string(zoom_config->tolerance) + ")"
                                      : layer->geom_col;
    const int filter_zoom = zoom.value_or(10);

    std::string sql;
    sql.reserve(1024);
    sql += "\n";
    sql += "    SELECT ST_AsMVT(mvt_data, '" + std::string(layer_name) +
           "', 4096, 'mvt_geom') AS mvt\n";
    sql += "    FROM (\n";
    sql += "        SELECT " + join(layer->properties, ", ") + ",\n";
    sql += "            " + layer->id_col + " AS feature_id,\n";
    sql += "            ST_AsMVTGeom(\n";
    sql += "                " + geom_expr + ",\n";
    sql += "                " + std::string(kEnvelope) + ",\n";
    sql += "                4096,\n";
    sql += "                " + std::to_string(zoom_config->buffer) + ",\n";
    sql += "                true\n";
    sql += "            ) AS mvt_geom\n";
    sql += "        FROM " + layer->table + "\n";
    sql += "        WHERE " + spatial_filter(layer->geom_col, filter_zoom) + "\n";
    sql += "        ORDER BY ST_Area(" + layer->geom_col + ") DESC\n";
    sql += "        LIMIT " + std::to_string(feature_limit) + "\n";
    sql += "    ) AS mvt_data\n";
    sql += "    WHERE mvt_data.mvt_geom IS NOT NULL;\n";
    sql += "    ";
    return {std::move(sql), *zoom_config};
}

}  // namespace korvu::tessera
