#pragma once
// Checks the tile routes make before any cache or database work.
#include <cstdint>

namespace korvu::tessera {

// True for a served XYZ address: 1 <= z <= 20 and 0 <= x, y < 2^z. The zoom is
// tested first, so 2^z is only formed for z <= 20.
bool validate_tile_coords(std::int64_t z, std::int64_t x, std::int64_t y);

// |(maxx - minx) * (maxy - miny)| in the squared units of the corners; the
// corners are not validated (swapped corners give the same area).
double calculate_bbox_area_degrees(double minx, double miny, double maxx, double maxy);

}  // namespace korvu::tessera
