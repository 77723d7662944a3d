/*
 * Tests draw_base_layers, the stage that sets up the figure and draws roads, neighbouring plots
 * and the target plot into a plan_context. Each test builds a context from stage_context for a
 * target at 1:1000 around the origin, sometimes with a bounding box given by the caller, then adds
 * road or neighbour geometries. It runs the stage and reads the drawn items of one canvas type
 * through items_of. The tests cover sheet size and limits, how roads are cut and which geometry
 * kinds become dashed lines, which neighbours are kept, the fill styles and z orders,
 * multi-polygon plots, and the rejection of geometries that are not polygons.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "api/helpers/plan_stages.hpp"
#include "host/core/errors.hpp"
#include "tests/plots/plan_stage_fixture.hpp"

namespace korvu::plots {
namespace {
namespace canvas = host::canvas;
using testing::items_of;
using testing::stage_context;

// At 1:1000 around (0, 0) the view is x -95..95, y -80..80.
constexpr const char* square = "POLYGON((0 0, 0 20, 20 20, 20 0, 0 0))";

// The target is the 20 m square, centred at (0, 0) at scale 1000.
plan_context view_context() {
    return stage_context(square, 0, 0, 1000);
}

// The same view with a bounding box of (-40, -30) to (40, 30) given by the caller.
plan_context box_context(bool swapped = false) {
    // survey_w 80 and survey_h 60 around the centre give x -40..40 and y -30..30. In the swapped
    // form, width and height are negative, and the road test expects the same -40..40 cut from it.
    plan_context ctx = view_context();
    ctx.has_bounding_box = true;
    ctx.survey_w = swapped ? -80 : 80;
    ctx.survey_h = swapped ? -60 : 60;
    return ctx;
}

// Used to find where a clipped line or ring starts and ends along x.
double min_x(const std::vector<canvas::Point>& points) {
    return std::min_element(points.begin(), points.end(), [](auto a, auto b) { return a.x < b.x; })
        ->x;
}
double max_x(const std::vector<canvas::Point>& points) {
    return std::max_element(points.begin(), points.end(), [](auto a, auto b) { return a.x < b.x; })
        ->x;
}

// 2244 px at 300 dpi is 7.48 in, about 190 mm, and 1890 px is 6.3 in, about 160 mm. At 1:1000 that
// sheet covers 190 m by 160 m, which is the view -95..95 by -80..80.
TEST(BaseLayers, SheetFillsTheFigureAt300Dpi) {
    plan_context ctx = view_context();
    draw_base_layers(ctx);
    ASSERT_TRUE(ctx.fig);
    EXPECT_EQ(ctx.fig->width_px(), 2244);
    EXPECT_EQ(ctx.fig->height_px(), 1890);
    EXPECT_EQ(ctx.ax->get_xlim(), (std::pair<double, double>{-95, 95}));
    EXPECT_EQ(ctx.ax->get_ylim(), (std::pair<double, double>{-80, 80}));
    EXPECT_TRUE(ctx.ax->aspect_equal());
    EXPECT_FALSE(ctx.ax->axis_on());
}

// The 1000 m road at y -50 is cut to the view's x -95..95. The boxed road runs at y -20, inside
// the box's -30..30, so it is cut at the box's x -40..40 whichever sign the size has.
TEST(BaseLayers, RoadsAreCutToTheViewWithoutABoxAndToTheBoxWithOne) {
    const auto road = [] { return geos::from_wkt("LINESTRING(-500 -50, 500 -50)"); };
    plan_context plain = view_context();
    plain.road_geoms.push_back(road());
    draw_base_layers(plain);
    auto lines = items_of<canvas::PolylineItem>(plain);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_DOUBLE_EQ(min_x(lines[0].points), -95);
    EXPECT_DOUBLE_EQ(max_x(lines[0].points), 95);
    EXPECT_EQ(lines[0].style.linestyle, canvas::LineStyle::dashed);
    EXPECT_EQ(lines[0].style.color, canvas::Color("black"));
    EXPECT_DOUBLE_EQ(lines[0].style.linewidth, 0.8);
    EXPECT_DOUBLE_EQ(lines[0].style.zorder, 1);

    for (const bool swapped : {false, true}) {
        plan_context boxed = box_context(swapped);
        boxed.road_geoms.push_back(geos::from_wkt("LINESTRING(-500 -20, 500 -20)"));
        draw_base_layers(boxed);
        lines = items_of<canvas::PolylineItem>(boxed);
        ASSERT_EQ(lines.size(), 1U);
        EXPECT_DOUBLE_EQ(min_x(lines[0].points), -40);
        EXPECT_DOUBLE_EQ(max_x(lines[0].points), 40);
    }
}

// Lines are drawn at z 1 and polygon outlines at z 2. An empty list means nothing is drawn: the
// first line misses the view, the second only touches it at (95, 0), and points are dropped.
TEST(BaseLayers, RoadElementsByType) {
    struct Case {
        const char* wkt;
        std::vector<double> zorders;  // of the dashed polylines drawn, sorted
    };
    const Case cases[] = {
        {"LINESTRING(-500 500, 500 500)", {}},  // wholly outside
        {"LINESTRING(95 0, 200 0)", {}},        // meets the view in one point
        {"POINT(5 5)", {}},
        {"MULTILINESTRING((-10 -10, 10 -10), (-10 -20, 10 -20))", {1, 1}},
        {"POLYGON((-200 -60, 0 -60, 0 -70, -200 -70, -200 -60))", {2}},
        {"GEOMETRYCOLLECTION(POLYGON((30 30, 40 30, 40 40, 30 30)), LINESTRING(-50 -50, -60 -60),"
         " POINT(1 1))",
         {1, 2}},
        {"MULTIPOLYGON(((30 30, 40 30, 40 40, 30 30)), ((-30 -30, -40 -30, -40 -40, -30 -30)))",
         {2, 2}},
    };
    for (const auto& c : cases) {
        plan_context ctx = view_context();
        ctx.road_geoms.push_back(geos::from_wkt(c.wkt));
        draw_base_layers(ctx);
        std::vector<double> zorders;
        for (const auto& line : items_of<canvas::PolylineItem>(ctx)) {
            zorders.push_back(line.style.zorder);
        }
        // The members of a clipped collection come in the overlay's order.
        std::sort(zorders.begin(), zorders.end());
        EXPECT_EQ(zorders, c.zorders) << c.wkt;
    }
}

// The polygon spans x -200..0, so it is cut at the west edge x -95. Its outline is the cut ring,
// closed back to its first point.
TEST(BaseLayers, RoadPolygonCrossingTheSheetEdgeIsOutlinedAlongTheCut) {
    plan_context ctx = view_context();
    ctx.road_geoms.push_back(
        geos::from_wkt("POLYGON((-200 -60, 0 -60, 0 -70, -200 -70, -200 -60))"));
    draw_base_layers(ctx);
    const auto lines = items_of<canvas::PolylineItem>(ctx);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_DOUBLE_EQ(min_x(lines[0].points), -95);
    EXPECT_EQ(lines[0].points.front(), lines[0].points.back()) << "closed ring";
}

// The first square touches the east edge x 95 and is drawn whole out to x 120. The triangle
// starting at x 96 and the multi-polygon at x 300 do not meet the view and are skipped. The holed
// polygon keeps only its outer ring, so the fills are two neighbours and then the target.
TEST(BaseLayers, NeighboursThatMeetTheClippingAreaAreDrawnWhole) {
    plan_context ctx = view_context();
    ctx.neighbor_geoms.push_back(geos::from_wkt("POLYGON((95 0, 120 0, 120 10, 95 10, 95 0))"));
    ctx.neighbor_geoms.push_back(geos::from_wkt("POLYGON((96 0, 120 0, 120 10, 96 0))"));
    ctx.neighbor_geoms.push_back(
        geos::from_wkt("MULTIPOLYGON(((300 0, 320 0, 320 10, 300 0)))"));  // outside: skipped
    ctx.neighbor_geoms.push_back(geos::from_wkt(
        "POLYGON((-50 -50, -30 -50, -30 -30, -50 -30, -50 -50), (-45 -45, -40 -45, -40 -40, -45 "
        "-45))"));
    draw_base_layers(ctx);
    const auto fills = items_of<canvas::FillItem>(ctx);
    ASSERT_EQ(fills.size(), 3U);  // two neighbours and the target
    EXPECT_DOUBLE_EQ(max_x(fills[0].rings.front()), 120) << "not cut to the view";
    EXPECT_EQ(fills[0].style.facecolor, canvas::Color("#e0e0e0"));
    EXPECT_EQ(fills[0].style.edgecolor, canvas::Color("#666666"));
    EXPECT_DOUBLE_EQ(fills[0].style.linewidth, 0.5);
    EXPECT_DOUBLE_EQ(fills[0].style.zorder, 3);
    EXPECT_EQ(fills[1].rings.size(), 1U) << "holes are filled";

    // The target is filled last, light red with a red 2.5 edge at z 5, above the neighbours at z
    // 3. Its ring is the square's five points.
    const auto& target = fills[2];
    EXPECT_EQ(target.style.facecolor, canvas::Color(1, 0.85, 0.85, 1));
    EXPECT_EQ(target.style.edgecolor, canvas::Color("red"));
    EXPECT_DOUBLE_EQ(target.style.linewidth, 2.5);
    EXPECT_DOUBLE_EQ(target.style.zorder, 5);
    EXPECT_EQ(target.rings.front().size(), 5U);
}

// With a box, the test is against the box at x -40..40 and not against the view. The triangle from
// x 50 is skipped, and the one from x 35 is kept whole, so its smallest x is 35.
TEST(BaseLayers, WithABoxNeighboursAreTestedAgainstTheBox) {
    plan_context ctx = box_context();
    ctx.neighbor_geoms.push_back(geos::from_wkt("POLYGON((50 0, 60 0, 60 10, 50 0))"));
    ctx.neighbor_geoms.push_back(geos::from_wkt("POLYGON((35 0, 60 0, 60 10, 35 0))"));
    draw_base_layers(ctx);
    const auto fills = items_of<canvas::FillItem>(ctx);
    ASSERT_EQ(fills.size(), 2U);
    EXPECT_DOUBLE_EQ(min_x(fills[0].rings.front()), 35);
}

// The target lies wholly beyond the view and is still filled, once.
TEST(BaseLayers, TargetIsDrawnOutsideTheClippingArea) {
    plan_context far = stage_context("POLYGON((500 500, 520 500, 520 520, 500 500))", 0, 0, 1000);
    draw_base_layers(far);
    EXPECT_EQ(items_of<canvas::FillItem>(far).size(), 1U);
}

TEST(BaseLayers, EachPolygonOfAMultiPolygonPlotIsFilledAndOutlinedOnItsOwn) {
    // Two members, the second beyond the view's east edge (x 95).
    constexpr const char* two =
        "MULTIPOLYGON(((0 0, 0 20, 20 20, 0 0)), ((100 0, 110 0, 110 9, 100 0)))";
    const std::vector<canvas::Point> first = {{0, 0}, {0, 20}, {20, 20}, {0, 0}};
    const std::vector<canvas::Point> second = {{100, 0}, {110, 0}, {110, 9}, {100, 0}};
    struct Case {
        bool target;  // the multi-polygon is the target, else a neighbour
        canvas::Color facecolor;
        double zorder;
    };
    // The target case uses light red at z 5, the neighbour case grey at z 3. Filtering by z order
    // separates the multi-polygon's fills from the target square's in the neighbour case.
    for (const Case& c : {Case{true, canvas::Color(1, 0.85, 0.85, 1), 5},
                          Case{false, canvas::Color("#e0e0e0"), 3}}) {
        SCOPED_TRACE(c.target ? "target" : "neighbour");
        plan_context ctx = c.target ? stage_context(two, 0, 0, 1000) : view_context();
        if (!c.target) {
            ctx.neighbor_geoms.push_back(geos::from_wkt(two));
        }
        draw_base_layers(ctx);
        std::vector<canvas::FillItem> fills;
        for (const auto& fill : items_of<canvas::FillItem>(ctx)) {
            if (fill.style.zorder == c.zorder) {
                fills.push_back(fill);
            }
        }
        // The second member lies beyond x 95 and is still kept whole, with its ring in the order
        // given in the WKT.
        ASSERT_EQ(fills.size(), 2U) << "one fill with its outline per member, whole";
        EXPECT_EQ(fills[0].rings, std::vector<std::vector<canvas::Point>>{first});
        EXPECT_EQ(fills[1].rings, std::vector<std::vector<canvas::Point>>{second});
        for (const auto& fill : fills) {
            EXPECT_EQ(fill.style.facecolor, c.facecolor);
        }
    }

    // Other kinds of geometry are still no plot outline.
    plan_context line = stage_context("LINESTRING(0 0, 20 20)", 0, 0, 1000);
    // A line as the target is rejected. A geometry collection as a neighbour is rejected too, even
    // when its only member is a polygon.
    EXPECT_THROW(draw_base_layers(line), host::InvalidArgument);
    plan_context collection = view_context();
    collection.neighbor_geoms.push_back(
        geos::from_wkt("GEOMETRYCOLLECTION(POLYGON((0 0, 0 20, 20 20, 0 0)))"));
    EXPECT_THROW(draw_base_layers(collection), host::InvalidArgument);
}

}  // namespace
}  // namespace korvu::plots
