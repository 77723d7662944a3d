/*
 * Tests for the beacon label helpers: the font size chosen from the plan scale, the unit bisector
 * of a beacon's corner, the label offset in metres from name length and scale, and UTF-8 code
 * point counting. They also cover a rotation that keeps text reading left to right, and name
 * placement that mirrors the label through the beacon when its first spot tests inside.
 */
#include "api/helpers/beacon_labels.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace korvu::plots {
namespace {

TEST(BeaconLabels, FontSizeByScale) {
    // The cases expect size 10 below 1:2000, 9 from 1:2000 up to 1:4999, and 8 from 1:5000 up,
    // with the edge values on both sides of each step.
    const std::pair<std::int64_t, int> cases[] = {
        {250, 10}, {1500, 10}, {1999, 10}, {2000, 9}, {2500, 9}, {4999, 9}, {5000, 8}, {26000, 8},
    };
    for (const auto& [scale, size] : cases) {
        EXPECT_EQ(font_size_for_scale(scale), size) << scale;
    }
}

TEST(BeaconLabels, DegenerateCornersHaveNoBisector) {
    // A corner has no bisector when its previous or next beacon lies on it, because that side has
    // no direction.
    EXPECT_FALSE(corner_bisector({1, 1}, {1, 1}, {5, 1}));
    EXPECT_FALSE(corner_bisector({1, 1}, {0, 0}, {1, 1}));
    EXPECT_FALSE(corner_bisector({1, 1}, {1, 1}, {1, 1}));
}

TEST(BeaconLabels, BisectorOfCornersAndStraightLines) {
    // Square corner at the origin with neighbours east and north: diagonal.
    const auto diagonal = corner_bisector({0, 0}, {0, 10}, {10, 0});
    ASSERT_TRUE(diagonal);
    EXPECT_NEAR(diagonal->x, std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(diagonal->y, std::sqrt(0.5), 1e-12);
    // Straight corner: towards the next beacon turned left.
    const auto straight = corner_bisector({5, 0}, {0, 0}, {10, 0});
    ASSERT_TRUE(straight);
    EXPECT_DOUBLE_EQ(straight->x, 0);
    EXPECT_DOUBLE_EQ(straight->y, 1);
    // Two beacons: each one's previous and next is the other.
    const auto pair = corner_bisector({0, 0}, {3, 4}, {3, 4});
    ASSERT_TRUE(pair);
    EXPECT_DOUBLE_EQ(pair->x, 0.6);
    EXPECT_DOUBLE_EQ(pair->y, 0.8);
}

TEST(BeaconLabels, OffsetGrowsBeyondFourCharacters) {
    // The cases fit 6 m at 1:1000 for up to four characters, scaled by 1 + (n - 4) / 4 above that
    // and in proportion to scale: 9 characters at 1:500 give 3 m times 2.25, which is 6.75.
    EXPECT_DOUBLE_EQ(label_offset_m(4, 1000), 6.0);
    EXPECT_DOUBLE_EQ(label_offset_m(1, 1000), 6.0);
    EXPECT_DOUBLE_EQ(label_offset_m(5, 1000), 7.5);
    EXPECT_DOUBLE_EQ(label_offset_m(9, 500), 6.75);
    EXPECT_DOUBLE_EQ(label_offset_m(0, 250), 1.5);
    // Code points, not bytes: the degree sign takes two bytes in UTF-8 but counts once, so "PB°12"
    // is 5.
    EXPECT_EQ(code_points("PB\u00B012"), 5U);
    EXPECT_EQ(code_points(""), 0U);
}

TEST(BeaconLabels, RotationReadsLeftToRight) {
    struct Case {
        PlanPoint direction;
        double rotation;
    };
    const double d = std::sqrt(0.5);
    // Expected angles are atan2 in degrees, with 180 added when x is negative: (-1,0) gives 360,
    // while (-1,-0.0) gives -180 + 180 = 0, so the sign of zero matters.
    const Case cases[] = {
        {{1, 0}, 0},    {{0, 1}, 90},   {{0, -1}, -90},  {{-1, 0}, 360},
        {{-d, d}, 315}, {{-d, -d}, 45}, {{-1, -0.0}, 0}, {{d, -d}, -45},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(label_rotation(c.direction), c.rotation, 1e-9)
            << c.direction.x << "," << c.direction.y;
    }
}

TEST(BeaconLabels, LabelMirrorsThroughTheBeaconOnlyWhenInside) {
    int tests = 0;
    const auto inside_upper_right = [&](PlanPoint p) {
        ++tests;
        return p.x > 0 && p.y > 0;
    };
    const double d = std::sqrt(0.5);
    // The first spot, 6 m along (d,d), is inside and so is mirrored to (-6d,-6d); the direction
    // (-d,-d) has an angle of -135, which becomes 45.
    const auto flipped = place_name_label({0, 0}, {d, d}, 6, inside_upper_right);
    EXPECT_NEAR(flipped.anchor.x, -6 * d, 1e-12);
    EXPECT_NEAR(flipped.anchor.y, -6 * d, 1e-12);
    EXPECT_NEAR(flipped.rotation, 45, 1e-9);  // -135 turned to read left to right
    EXPECT_EQ(tests, 1);                      // no second test after the flip
    // Here the spot 6 m along (-d,d) has x < 0, so the predicate rejects it and the label stays;
    // 135 turns to 315.
    const auto kept = place_name_label({0, 0}, {-d, d}, 6, inside_upper_right);
    EXPECT_NEAR(kept.anchor.x, -6 * d, 1e-12);
    EXPECT_NEAR(kept.anchor.y, 6 * d, 1e-12);
    EXPECT_NEAR(kept.rotation, 315, 1e-9);
}

}  // namespace
}  // namespace korvu::plots
