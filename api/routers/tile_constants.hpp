#pragma once
// The tile constants of the tessera module. They never change at run time, so
// they are compile-time constants rather than module state.

namespace korvu::tessera {

// Zoom at which the centroid route suggests its starting tile.
inline constexpr int DEFAULT_CENTROID_ZOOM = 16;
// Largest bounding box in EPSG:4326 that the bbox route serves, in square degrees.
inline constexpr double MAX_BBOX_AREA_WGS84 = 1.0;
// No tile ever carries more features than this, whatever its zoom band allows.
inline constexpr int MAX_FEATURES_GLOBAL = 15000;
// Cache lifetimes in seconds: short above zoom 10 and for bbox tiles, long up to zoom 10.
inline constexpr int CACHE_TTL_SHORT = 1800;
inline constexpr int CACHE_TTL_LONG = 7200;

}  // namespace korvu::tessera
