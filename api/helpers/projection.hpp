#pragma once
// Projection of plan geometries from SRC_CRS to DST_CRS through the module
// state's TRANSFORMER.
#include "api/helpers/geos.hpp"
#include "api/helpers/plots.hpp"

namespace korvu::plots {

// A new geometry of the same type and structure (same parts, rings, vertex
// count and order) whose every vertex went through TRANSFORMER; `geometry`
// is not modified. An empty geometry comes back unchanged (as a copy).
// Checks nothing: a null geometry or a PROJ/GEOS failure reaches the caller.
geos::Geometry project_geometry(const Plots& module, const GEOSGeometry* geometry);
inline geos::Geometry project_geometry(const Plots& module, const geos::Geometry& geometry) {
    return project_geometry(module, geometry.get());
}

}  // namespace korvu::plots
