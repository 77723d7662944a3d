#pragma once
// The text both vector-tile statements share: one ST_AsMVT query over a
// layer's table, clipped to the envelope of the bound :min_x, :min_y, :max_x
// and :max_y (EPSG:3857). Each route fills in the parts where they differ.
#include <string>
#include <string_view>

#include "api/routers/layer_catalogue.hpp"

namespace korvu::tessera {

// The tile's envelope as the statements write it.
inline constexpr std::string_view tile_envelope =
    "ST_MakeEnvelope(:min_x, :min_y, :max_x, :max_y, 3857)";

struct MvtStatementParts {
    std::string_view layer_name;  // the layer's name inside the tile
    const LayerConfig& layer;     // table, columns and geometry column
    std::string geom_expr;        // the geometry handed to ST_AsMVTGeom
    std::string buffer;           // ST_AsMVTGeom's buffer, in tile extent units
    std::string where;            // the inner query's text after "WHERE "
    std::string limit;            // the inner query's text after "LIMIT "
    std::string_view end;         // what follows the outer condition (";" or nothing)
};

// "ST_SimplifyPreserveTopology(<geom_col>, <tolerance>)".
std::string simplified_geometry(const std::string& geom_col, int tolerance);

// The statement: the layer's property columns, its id as feature_id and the
// clipped geometry as mvt_geom, largest area first, rows without a geometry
// left out. Pure text building.
std::string mvt_statement(const MvtStatementParts& parts);

}  // namespace korvu::tessera
