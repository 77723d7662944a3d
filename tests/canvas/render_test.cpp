// What reaches the pixels: z-order, clipping, alignment and rotation of text,
// arrows, dashes, alpha, markers and holes. A 200 x 200 px sheet whose data
// units are pixels (y up) keeps the expectations readable.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/canvas/canvas.hpp"
#include "tests/canvas/decoded_png.hpp"

namespace canvas = korvu::host::canvas;
using canvas::Point;
using korvu::test::decode_png;
using korvu::test::DecodedPng;

namespace {

class Sheet : public ::testing::Test {
  protected:
    // ax is bound in the initializer list to the axes that fig creates; this works only because
    // fig is declared before ax, and members are built in declaration order.
    Sheet() : ax(fig.add_axes()) {
        // Font settings are process-wide: fix them so text metrics do not
        // depend on which tests ran before.
        canvas::set_font_family("serif");
        ax.set_xlim(0, 200);
        ax.set_ylim(0, 200);
        ax.set_aspect_equal();
        // With the axis off no frame is drawn, so dark pixels come only from what a test adds;
        // ShownAxisGetsAFrame checks the opposite case.
        ax.set_axis_off();
    }
    DecodedPng render() { return decode_png(fig.save_png()); }
    // Pixel row of a data y.
    static int row(double y) { return static_cast<int>(200 - y); }

    canvas::Figure fig{2.0, 2.0, 100.0};
    canvas::Axes& ax;
};

// A closed ring: the first corner is repeated at the end.
std::vector<Point> square(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

// Red has zorder 5 and blue has 1. At (100, 100), inside both squares, red shows even though blue
// was added later; (150, 150) lies in blue only.
TEST_F(Sheet, HigherZOrderIsPaintedOverLowerWhateverTheCallOrder) {
    ax.fill(square(20, 20, 120, 120), {.facecolor = "red", .zorder = 5});
    ax.fill(square(80, 80, 180, 180), {.facecolor = "blue", .zorder = 1});
    const auto image = render();
    const auto overlap = image.at(100, row(100));
    EXPECT_EQ(overlap.r, 255);
    EXPECT_EQ(overlap.b, 0);
    EXPECT_EQ(image.at(150, row(150)).b, 255);
}

// With one zorder for all, each later fill covers the earlier ones: (85, 85) lies in red and blue,
// (92, 92) is also in the white square, and (100, 100) is also in the last red one.
TEST_F(Sheet, EqualZOrderKeepsCallOrder) {
    ax.fill(square(20, 20, 120, 120), {.facecolor = "red", .zorder = 3});
    ax.fill(square(80, 80, 180, 180), {.facecolor = "blue", .zorder = 3});
    ax.fill(square(90, 90, 110, 110), {.facecolor = "white", .zorder = 3});
    ax.fill(square(95, 95, 105, 105), {.facecolor = "red", .zorder = 3});
    const auto image = render();
    EXPECT_EQ(image.at(85, row(85)).b, 255);  // blue over red
    EXPECT_TRUE(image.at(92, row(92)).white());
    EXPECT_EQ(image.at(100, row(100)).r, 255);
    EXPECT_EQ(image.at(100, row(100)).b, 0);
}

// Black at 0.5 over white gives 127.5, about 128. Red at 0.5 over that gives r = 0.5 * 255 + 0.5 *
// 127.5 = 191.25 and g = 0.5 * 127.5 = 63.75, about 64.
TEST_F(Sheet, AlphaBlendsWithWhatLiesBelow) {
    ax.fill(square(0, 0, 200, 200), {.facecolor = "black", .alpha = 0.5});
    ax.fill(square(50, 50, 150, 150), {.facecolor = canvas::Color(1, 0, 0, 0.5)});
    const auto image = render();
    EXPECT_NEAR(image.at(10, 10).r, 128, 2);
    const auto both = image.at(100, 100);
    EXPECT_NEAR(both.r, 191, 2);
    EXPECT_NEAR(both.g, 64, 2);
}

// The inner ring is the second ring of the same fill. (100, 100) lies inside it and must stay
// white; (50, 50) lies between the two rings.
TEST_F(Sheet, HolesOfAFillStayOpen) {
    ax.fill(std::vector<std::vector<Point>>{square(20, 20, 180, 180), square(80, 80, 120, 120)},
            {.facecolor = "black"});
    const auto image = render();
    EXPECT_TRUE(image.at(100, row(100)).white());
    EXPECT_TRUE(image.at(50, row(50)).dark());
}

TEST_F(Sheet, OutlineWidthIsInPoints) {
    // 7.2 pt at 100 dpi is 10 px, centred on the edge at x = 100.
    ax.fill(square(100, 20, 180, 180),
            {.facecolor = "none", .edgecolor = "black", .linewidth = 7.2});
    const auto image = render();
    // A band across the middle of the left edge at x = 100, clear of the top and bottom edges: 10
    // px split evenly about the edge gives columns 95 to 104.
    const auto box = image.dark_box(60, 90, 140, 110);
    EXPECT_EQ(box.minx, 95);
    EXPECT_EQ(box.maxx, 104);
    EXPECT_TRUE(image.at(140, row(100)).white());
}

TEST_F(Sheet, RectangleWithoutOutlineWidthHasNoOutline) {
    // Width 0 removes the outline even though an edge colour is given, so this white rectangle on
    // the white sheet leaves no ink in the lower half.
    ax.rectangle({20, 20}, 100, 50, {.facecolor = "white", .edgecolor = "black", .linewidth = 0});
    ax.rectangle({20, 120}, 100, 50, {.facecolor = "white", .edgecolor = "black", .linewidth = 1});
    const auto image = render();
    EXPECT_TRUE(image.dark_box(0, row(100), 200, 200).empty());
    const auto outlined = image.dark_box(0, 0, 200, row(100));
    ASSERT_FALSE(outlined.empty());
    EXPECT_NEAR(outlined.minx, 20, 1);
    EXPECT_NEAR(outlined.maxx, 120, 1);
}

TEST_F(Sheet, DashedLinesHaveGapsAndSolidOnesDoNot) {
    ax.plot({{10, 150}, {190, 150}}, {.linewidth = 2, .linestyle = canvas::LineStyle::dashed});
    ax.plot({{10, 50}, {190, 50}}, {.linewidth = 2});
    const auto image = render();
    int dashed_gaps = 0;
    int solid_gaps = 0;
    // The columns start and stop 2 px inside the ends at 10 and 190, so the line caps do not
    // count.
    for (int x = 12; x < 188; ++x) {
        dashed_gaps += image.at(x, row(150)).white() ? 1 : 0;
        solid_gaps += image.at(x, row(50)).white() ? 1 : 0;
    }
    EXPECT_GT(dashed_gaps, 20);
    EXPECT_EQ(solid_gaps, 0);
}

TEST_F(Sheet, APointThatCannotBePlacedBreaksTheLineAndNothingFails) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The NaN point splits the line into one piece from x = 10 to 60 and another from 140 to 190;
    // (100, 100) falls in the break.
    ax.plot({{10, 100}, {60, 100}, {nan, 100}, {140, 100}, {190, 100}}, {.linewidth = 2});
    // Text at NaN and a marker at infinity are dropped, and render() must still succeed.
    ax.text({nan, 10}, "lost", {});
    ax.marker({std::numeric_limits<double>::infinity(), 10}, {});
    const auto image = render();
    EXPECT_TRUE(image.at(30, row(100)).dark());
    EXPECT_TRUE(image.at(100, row(100)).white());
    EXPECT_TRUE(image.at(160, row(100)).dark());
}

TEST_F(Sheet, MarkerIsAFilledCircleSizeInPointsAcross) {
    ax.marker({100, 100}, {.color = "black", .size = 14.4});  // 20 px across
    const auto box = render().dark_box();
    ASSERT_FALSE(box.empty());
    EXPECT_NEAR(box.maxx - box.minx + 1, 20, 2);
    EXPECT_NEAR(box.cx(), 100, 1);
    EXPECT_NEAR(box.cy(), 100, 1);
}

TEST_F(Sheet, ArrowRunsFromTailToTipWithItsHeadAtTheTip) {
    // Axes fractions; 3, 10 and 12 points at 100 dpi are 4.2, 13.9 and 16.7 px.
    ax.arrow({0.5, 0.2}, {0.5, 0.8},
             {.facecolor = "black",
              .tail_width = 3,
              .head_width = 10,
              .head_length = 12,
              .coords = canvas::Coords::axes});
    const auto image = render();
    // In axes fractions of the 200 px sheet, row = 200 - 200 * fraction: the tip is at row 40 and
    // the tail at row 160, so its last dark row is 159.
    const auto box = image.dark_box();
    EXPECT_NEAR(box.miny, 40, 1);   // tip at 0.8 of 200 px from the bottom
    EXPECT_NEAR(box.maxy, 159, 1);  // tail at 0.2
    EXPECT_NEAR(box.cx(), 100, 1);
    // Rows 120 to 121 cross only the shaft, clear of the head, which spans rows 40 to about 57.
    const auto shaft = image.dark_box(0, 120, 200, 121);
    EXPECT_NEAR(shaft.maxx - shaft.minx + 1, 4.2, 1.5);
    // The head's base lies 16.7 px below the tip, so rows 56 to 57 measure its full width.
    const auto head_base = image.dark_box(0, 40 + 16, 200, 40 + 17);
    EXPECT_NEAR(head_base.maxx - head_base.minx + 1, 13.9, 2);
}

TEST_F(Sheet, TextIsAlignedOnItsAnchor) {
    // 36 pt is 50 px at 100 dpi. The first N is centred on x = 60 with its box's bottom on the
    // anchor. The second starts at x = 120 with its box's top on the anchor, and its ink may begin
    // up to 6 px to the right.
    canvas::TextStyle style{
        .fontsize = 36, .ha = canvas::HAlign::center, .va = canvas::VAlign::bottom};
    ax.text({60, 100}, "N", style);
    style.va = canvas::VAlign::top;
    style.ha = canvas::HAlign::left;
    ax.text({120, 100}, "N", style);
    const auto image = render();
    const auto bottom = image.dark_box(0, 0, 100, 200);
    ASSERT_FALSE(bottom.empty());
    EXPECT_NEAR(bottom.cx(), 60, 2);
    EXPECT_LE(bottom.maxy, row(100));       // wholly above the anchor
    EXPECT_GE(bottom.maxy, row(100) - 15);  // ... by no more than the descent
    const auto top = image.dark_box(100, 0, 200, 200);
    ASSERT_FALSE(top.empty());
    EXPECT_GE(top.minx, 120);
    EXPECT_LE(top.minx, 126);
    EXPECT_GE(top.miny, row(100));  // wholly below the anchor
}

// The text is centred on the anchor and then turned 90 degrees about it, so it stands upright with
// its centre still at (100, 100).
TEST_F(Sheet, AnchorRotationTurnsTheCentredTextAboutItsAnchor) {
    const canvas::TextStyle style{.fontsize = 20,
                                  .ha = canvas::HAlign::center,
                                  .va = canvas::VAlign::center,
                                  .rotation = 90,
                                  .rotation_mode = canvas::RotationMode::anchor};
    ax.text({100, 100}, "NNNNN", style);
    const auto box = render().dark_box();
    ASSERT_FALSE(box.empty());
    EXPECT_GT(box.maxy - box.miny, 2 * (box.maxx - box.minx));  // reads upwards
    EXPECT_NEAR(box.cx(), 100, 3);
    EXPECT_NEAR(box.cy(), 100, 3);
}

TEST_F(Sheet, StandardRotationAlignsTheTurnedBox) {
    // Turned first, then its turned box put with its left and bottom on the anchor.
    ax.text(
        {100, 100}, "NNNN",
        {.fontsize = 20, .ha = canvas::HAlign::left, .va = canvas::VAlign::bottom, .rotation = 90});
    const auto box = render().dark_box();
    ASSERT_FALSE(box.empty());
    EXPECT_GT(box.maxy - box.miny, 2 * (box.maxx - box.minx));
    EXPECT_GE(box.minx, 100);
    EXPECT_LE(box.minx, 106);
    EXPECT_LE(box.maxy, row(100));
    EXPECT_GE(box.maxy, row(100) - 6);  // the letter's side bearing
}

// The default alignment is the baseline. x has no descender, so its lowest ink sits on row 99,
// just above the anchor, while g reaches more than 4 px below it.
TEST_F(Sheet, BaselineAlignmentLetsDescendersHangBelowTheAnchor) {
    ax.text({40, 100}, "x", {.fontsize = 30});
    ax.text({120, 100}, "g", {.fontsize = 30});
    const auto image = render();
    const auto x = image.dark_box(0, 0, 100, 200);
    const auto g = image.dark_box(100, 0, 200, 200);
    EXPECT_NEAR(x.maxy, row(100) - 1, 1.5);
    EXPECT_GT(g.maxy, row(100) + 4);
}

TEST_F(Sheet, ShapesAreCutAtTheAxesButTextAndArrowsOnlyAtTheSheet) {
    // A separate figure whose axes take the right half, 100 to 200 px. The fill is cut at x = 100,
    // while the letter at axes x = -0.5 (50 px) and the arrow at -0.8 (20 px) are still drawn.
    canvas::Figure wide(2.0, 2.0, 100.0);
    auto& right = wide.add_axes({0.5, 0.0, 0.5, 1.0});
    right.set_axis_off();
    right.fill(square(-10, -10, 10, 10), {.facecolor = "black"});  // covers the whole axes
    right.text({-0.5, 0.5}, "W", {.fontsize = 30, .coords = canvas::Coords::axes});
    right.arrow(
        {-0.8, 0.1}, {-0.8, 0.3},
        {.tail_width = 5, .head_width = 10, .head_length = 10, .coords = canvas::Coords::axes});
    const auto image = decode_png(wide.save_png());
    EXPECT_TRUE(image.at(150, 100).dark());
    EXPECT_TRUE(image.at(99, 5).white());
    const auto left = image.dark_box(0, 0, 100, 200);
    ASSERT_FALSE(left.empty());
    EXPECT_LT(left.minx, 40);  // the arrow at x = 20
    EXPECT_GT(left.maxx, 50);  // the letter from x = 50
}

TEST_F(Sheet, ShownAxisGetsAFrame) {
    canvas::Figure framed(2.0, 2.0, 100.0);
    // The axis is left shown. Axes from 0.25 to 0.75 of the 200 px sheet span 50 to 150 px, and
    // the frame's ink marks those edges.
    framed.add_axes({0.25, 0.25, 0.5, 0.5});
    const auto box = decode_png(framed.save_png()).dark_box();
    ASSERT_FALSE(box.empty());
    EXPECT_NEAR(box.minx, 50, 1);
    EXPECT_NEAR(box.maxx, 150, 1);
}

}  // namespace
