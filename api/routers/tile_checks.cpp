/*
 * Range checks on a tile address and on a box, with no state.
 */
#include "api/routers/tile_checks.hpp"

#include <cmath>

namespace korvu::tessera {

bool validate_tile_coords(std::int64_t z, std::int64_t x, std::int64_t y) {
    if (z < 1 || z > 20) {
        return false;
    }
    // Example: z = 3 gives grid 8, so x and y must each lie from 0 to 7.
    const std::int64_t grid = std::int64_t{1} << z;
    return 0 <= x && x < grid && 0 <= y && y < grid;
}

double calculate_bbox_area_degrees(double minx, double miny, double maxx, double maxy) {
    return std::fabs((maxx - minx) * (maxy - miny));
}

}  // namespace korvu::tessera
