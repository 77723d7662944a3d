#include <gtest/gtest.h>

#include <limits>

#include "api/helpers/recommended_scale.hpp"
#include "host/core/errors.hpp"

using korvu::plots::get_recommended_scale;

namespace {

struct ScaleCase {
    double width_m, height_m, sheet_w_mm, sheet_h_mm;
    std::int64_t expected;
};

TEST(RecommendedScale, FirstStandardScaleAtWhichTheExtentFits) {
    const ScaleCase cases[] = {
        {0, 50, 190, 250, 1000},        // a width that is not positive
        {100, -5, 190, 250, 1000},      // a height that is not positive
        {40, 30, 190, 250, 250},        // 214.82 / 122.45
        {40, 30, 190, 160, 250},        // 214.82 / 191.33
        {70, 60, 190, 160, 500},        // 375.94 / 382.65: the height decides
        {150, 100, 190, 160, 1000},     // 805.59 / 637.76
        {4655, 100, 190, 250, 25000},   // exactly 25000 returns that scale
        {5000, 3000, 190, 160, 27000},  // a little above 26.8 thousand
        {9310, 100, 190, 250, 50000},   // exactly 50000
        {1, 1, -190, -160, 250},        // negative requirements: the first scale
        {1000, 1, 190, -160, 7500},     // a negative side: the other decides (5370.6)
    };
    for (const auto& c : cases) {
        EXPECT_EQ(get_recommended_scale(c.width_m, c.height_m, c.sheet_w_mm, c.sheet_h_mm),
                  c.expected)
            << c.width_m << " x " << c.height_m << " on " << c.sheet_w_mm << " x " << c.sheet_h_mm;
    }
}

TEST(RecommendedScale, DefaultSheetIs190By250) {
    EXPECT_EQ(get_recommended_scale(40, 30), 250);
    EXPECT_EQ(get_recommended_scale(40, 60), 250);  // 244.9 on 250 mm (382.7 on 160 mm)
    EXPECT_EQ(get_recommended_scale(40, 60, 190, 160), 500);
}

TEST(RecommendedScale, AboveTheLargestStandardScaleRoundsUpToWholeThousands) {
    EXPECT_EQ(get_recommended_scale(4656, 1, 190, 250), 26000);
    EXPECT_EQ(get_recommended_scale(186201, 1, 190, 250), 1001000);
}

TEST(RecommendedScale, UnusableRequirementsAreRefused) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(get_recommended_scale(10, 10, 0, 160), korvu::host::InvalidArgument);
    EXPECT_THROW(get_recommended_scale(10, 10, 190, 0), korvu::host::InvalidArgument);
    EXPECT_THROW(get_recommended_scale(inf, 10, 190, 160), korvu::host::InvalidArgument);
    EXPECT_THROW(get_recommended_scale(nan, 10, 190, 160), korvu::host::InvalidArgument);
    EXPECT_THROW(get_recommended_scale(1e300, 10, 190, 160), korvu::host::InvalidArgument);
    // The sheet is not looked at when an extent is not positive.
    EXPECT_EQ(get_recommended_scale(-1, 10, 0, 0), 1000);
}

}  // namespace
