#include "api/routers/tile_checks.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <tuple>
#include <vector>

namespace korvu::tessera {
namespace {

TEST(ValidateTileCoords, AcceptsAndRefuses) {
    using Case = std::tuple<std::int64_t, std::int64_t, std::int64_t, bool>;
    constexpr std::int64_t huge = std::numeric_limits<std::int64_t>::max();
    const std::vector<Case> cases{
        {1, 0, 0, true},
        {1, 1, 1, true},
        {20, 1048575, 1048575, true},
        {3, 7, 7, true},
        {0, 0, 0, false},
        {21, 0, 0, false},
        {-1, 0, 0, false},
        {std::numeric_limits<std::int64_t>::min(), 0, 0, false},
        {3, 8, 0, false},
        {3, 0, 8, false},
        {5, -1, 0, false},
        {5, 0, -1, false},
        {20, 1048576, 0, false},
        // Refused at the zoom test, before any power of two is formed.
        {64, huge, huge, false},
        {huge, 0, 0, false},
        {20, huge, 0, false},
    };
    for (const auto& [z, x, y, valid] : cases) {
        EXPECT_EQ(validate_tile_coords(z, x, y), valid) << z << "/" << x << "/" << y;
    }
}

TEST(CalculateBboxAreaDegrees, AbsoluteProductOfTheSides) {
    using Case = std::tuple<double, double, double, double, double>;
    const std::vector<Case> cases{
        {0, 0, 1, 1, 1.0},   {0, 0, 2, 0.5, 1.0}, {1, 1, 0, 0, 1.0},  // both corners swapped
        {0, 1, 1, 0, 1.0},                                            // one direction swapped
        {10, 5, 10, 7, 0.0},                                          // zero width
    };
    for (const auto& [minx, miny, maxx, maxy, area] : cases) {
        EXPECT_DOUBLE_EQ(calculate_bbox_area_degrees(minx, miny, maxx, maxy), area);
    }
}

TEST(CalculateBboxAreaDegrees, KeepsTheRoundedProduct) {
    // 0.2 by 0.05 degrees is slightly above 0.01 in double precision; callers
    // compare it with no tolerance.
    const double area = calculate_bbox_area_degrees(0.0, 0.0, 0.2, 0.05);
    EXPECT_EQ(area, 0.010000000000000002);
    EXPECT_GT(area, 0.01);
}

}  // namespace
}  // namespace korvu::tessera
