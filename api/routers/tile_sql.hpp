#pragma once
// The vector-tile statement of the XYZ route: one ST_AsMVT query over a layer's
// table, with the tile's EPSG:3857 bounds as the named parameters :min_x,
// :min_y, :max_x and :max_y.
#include <optional>
#include <string>
#include <string_view>

#include "api/routers/layer_catalogue.hpp"

namespace korvu::tessera {

struct MvtSql {
    std::string sql;
    ZoomConfig zoom_config;  // the band that governs the statement
};

// Builds the statement for `layer_name` at `zoom` (none or 0: band of zoom 10).
// Throws host::InvalidArgument "Unknown layer: <name>" for a name outside the
// catalogue, and "Layer <name> not available at zoom level <zoom>" when the
// layer is not shown at the band zoom. Pure text building; nothing is cached.
MvtSql generate_mvt_sql(std::string_view layer_name, std::optional<int> zoom = std::nullopt);

}  // namespace korvu::tessera
