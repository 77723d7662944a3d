#pragma once
// Projection of plan geometries from SRC_CRS to DST_CRS through the loaded
// module's TRANSFORMER.
#include "api/helpers/geos.hpp"

namespace korvu::plots {

// A new geometry of the same type and structure (same parts, rings, vertex
// count and order) whose every vertex went through TRANSFORMER; `geometry`
// is not modified. An empty geometry comes back unchanged (as a copy).
// Checks nothing: a null geometry, a module that is not loaded
// (host::LoadError) or a PROJ/GEOS failure reaches the caller.
geos::Geometry project_geometry(const GEOSGeometry* geometry);
inline geos::Geometry project_geometry(const geos::Geometry& geometry) {
    return project_geometry(geometry.get());
}

}  // namespace korvu::plots
