/*
 * Turns a catalogue layer and a zoom into the text of one MVT statement. It checks the layer,
 * picks the zoom band and caps the band's feature limit. It then chooses a simplified or raw
 * geometry and a spatial filter, and hands all the pieces to mvt_statement.
 */
#include "api/routers/tile_sql.hpp"

#include <algorithm>
#include <string>

#include "api/routers/mvt_statement.hpp"
#include "api/routers/tile_constants.hpp"
#include "host/core/errors.hpp"

namespace korvu::tessera {

namespace {

// Up to zoom 6 the bounding-box test alone; above it the exact test too, which
// spreads the WHERE clause over three more lines.
std::string spatial_filter(const std::string& geom_col, int filter_zoom) {
    const std::string envelope(tile_envelope);
    // && is the PostGIS bounding-box overlap test, which a spatial index can answer. The exact
    // ST_Intersects test added above zoom 6 narrows its result.
    std::string envelope_test = geom_col + " && " + envelope;
    if (filter_zoom <= 6) {
        return envelope_test;
    }
    const std::string indent = "\n        ";
    return indent + envelope_test + indent + "AND ST_Intersects(" + geom_col + ", " + envelope +
           ")" + indent;
}

}  // namespace

MvtSql generate_mvt_sql(std::string_view layer_name, std::optional<int> zoom) {
    const LayerConfig* layer = layer_catalogue().find(layer_name);
    if (layer == nullptr) {
        throw host::InvalidArgument("Unknown layer: " + std::string(layer_name));
    }
    // A missing zoom and zoom 0 both fall back to the band of zoom 10. Example: zoom 0 uses the
    // band of 10, while zoom 5 uses the band of 5.
    const int band_zoom = zoom.value_or(0) != 0 ? *zoom : 10;
    std::optional<ZoomConfig> zoom_config = get_zoom_config(band_zoom, layer_name);
    if (!zoom_config) {
        // The message shows the zoom as it was passed in, so a call with no zoom reads 'None' even
        // though band 10 was checked.
        throw host::InvalidArgument("Layer " + std::string(layer_name) +
                                    " not available at zoom level " +
                                    (zoom ? std::to_string(*zoom) : std::string("None")));
    }

    // Example: a band that asks for 20000 features is cut to 15000.
    const int feature_limit = std::min(zoom_config->feature_limit, MAX_FEATURES_GLOBAL);
    std::string sql = mvt_statement({
        .layer_name = layer_name,
        .layer = *layer,
        .geom_expr = zoom_config->tolerance > 0
                         ? simplified_geometry(layer->geom_col, zoom_config->tolerance)
                         : layer->geom_col,
        .buffer = std::to_string(zoom_config->buffer),
        .where = spatial_filter(layer->geom_col, zoom.value_or(10)),
        .limit = std::to_string(feature_limit),
        .end = ";",
    });
    return {std::move(sql), *zoom_config};
}

}  // namespace korvu::tessera
