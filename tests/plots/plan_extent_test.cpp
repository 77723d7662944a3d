/*
 * Checks the helpers that turn a bounding_box argument or a target's bounds into a view.
 * read_bounding_box parses and validates the JSON, and is_degrees_box decides whether a box is in
 * longitude and latitude. extent_of_box and extent_of_target give a size and a centre, and
 * view_at_scale turns that extent, a scale and a sheet in millimetres into axis limits and figure
 * inches. In every case below, the view's size is the sheet times the scale.
 */
#include "api/helpers/plan_extent.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "host/core/errors.hpp"

namespace korvu::plots {
namespace {
namespace json = boost::json;

TEST(BoundingBoxArgument, NullAndEmptyMeanNoBox) {
    EXPECT_FALSE(read_bounding_box(nullptr));
    EXPECT_FALSE(read_bounding_box(json::array{}));
    // A JSON true is read as the number 1.
    const auto box = read_bounding_box(json::array{200, 100.5, 500, true});
    ASSERT_TRUE(box);
    EXPECT_EQ(*box, (Box4{200, 100.5, 500, 1}));
}

TEST(BoundingBoxArgument, MalformedBoxesAreRefused) {
    struct Case {
        json::value box;
        const char* message;
    };
    const Case cases[] = {
        {json::array{1, 2, 3}, "not enough values to unpack (expected 4, got 3)"},
        {json::array{1, 2, 3, 4, 5}, "too many values to unpack (expected 4)"},
        {json::array{1, "2", 3, 4}, "bounding_box values must be numbers, not '2'"},
        {json::array{1, nullptr, 3, 4}, "bounding_box values must be numbers, not 'None'"},
        {"1,2,3,4", "bounding_box must be a sequence of four numbers, not 1,2,3,4"},
    };
    for (const auto& c : cases) {
        try {
            read_bounding_box(c.box);
            ADD_FAILURE() << "accepted " << c.message;
        } catch (const host::InvalidArgument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(BoundingBoxArgument, DegreesTestLooksAtTheFirstCornerInclusively) {
    // A box counts as degrees when its first x lies within ±180 and its first y within ±90, ends
    // included, so 180.5 and -90.5 fall just outside.
    const std::pair<Box4, bool> cases[] = {
        {{180, 45, 0, 0}, true},       {{-180, -45, 0, 0}, true}, {{10, 90, 0, 0}, true},
        {{10, -90, 0, 0}, true},       {{180.5, 0, 0, 0}, false}, {{0, -90.5, 0, 0}, false},
        {{3, 6, 900000, 9e6}, true},  // the second corner is never examined
        {{200, 100, 500, 300}, false},
    };
    for (const auto& [box, degrees] : cases) {
        EXPECT_EQ(is_degrees_box(box), degrees) << box[0] << "," << box[1];
    }
}

TEST(PlanExtent, BoxInPlottingCoordinates) {
    const auto extent = extent_of_box({200, 100, 500, 300});
    EXPECT_DOUBLE_EQ(extent.survey_w, 300);
    EXPECT_DOUBLE_EQ(extent.survey_h, 200);
    EXPECT_DOUBLE_EQ(extent.center_x, 350);
    EXPECT_DOUBLE_EQ(extent.center_y, 200);
    // At 1:2000 the 190 x 160 mm sheet spans 380 x 320 m, so the limits are 350 ± 190 and 200 ±
    // 160.
    const auto view = view_at_scale(extent, 2000, 190, 160);
    EXPECT_EQ(view.xlim, (std::pair<double, double>{160, 540}));
    EXPECT_EQ(view.ylim, (std::pair<double, double>{40, 360}));
}

TEST(PlanExtent, InvertedBoxHasNegativeExtentAndKeepsItsMiddle) {
    const auto extent = extent_of_box({500, 300, 200, 100});
    EXPECT_DOUBLE_EQ(extent.survey_w, -300);
    EXPECT_DOUBLE_EQ(extent.center_x, 350);
    // The negative width does not shrink the view: at 1:1000 it is 190 x 160 m around the
    // unchanged middle, 350 ± 95 and 200 ± 80.
    const auto view = view_at_scale(extent, 1000, 190, 160);
    EXPECT_EQ(view.xlim, (std::pair<double, double>{255, 445}));
    EXPECT_EQ(view.ylim, (std::pair<double, double>{120, 280}));
}

TEST(PlanExtent, TargetBoundsGetFifteenMetresEachSideAroundTheCentroid) {
    // Bounds of 40 x 25 m grow by 15 m on each side to 70 x 55, and the view is centred on the
    // given centroid, not on the middle of the bounds.
    const auto extent = extent_of_target({1000, 2000, 1040, 2025}, {1012, 2010});
    EXPECT_DOUBLE_EQ(extent.survey_w, 70);
    EXPECT_DOUBLE_EQ(extent.survey_h, 55);
    const auto view = view_at_scale(extent, 500, 190, 160);
    // At 1:500 the sheet spans 95 x 80 m, and the figure is the sheet in inches, 190 / 25.4 by 160
    // / 25.4.
    EXPECT_DOUBLE_EQ(view.xlim.second - view.xlim.first, 95.0);
    EXPECT_DOUBLE_EQ(view.ylim.second - view.ylim.first, 80.0);
    EXPECT_DOUBLE_EQ((view.xlim.first + view.xlim.second) / 2, 1012);
    EXPECT_NEAR(view.fig_w_in, 7.4803, 1e-4);
    EXPECT_NEAR(view.fig_h_in, 6.2992, 1e-4);
}

}  // namespace
}  // namespace korvu::plots
