// Figure geometry, coordinate systems and the recorded item list.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <variant>

#include "host/canvas/canvas.hpp"

namespace canvas = korvu::host::canvas;
using canvas::Coords;
using canvas::Point;

namespace {

// Pixel sizes are rounded to the nearest whole pixel: 160 mm at 300 dpi is 1889.76 and gives 1890,
// not 1889.
TEST(Figure, SheetSizeInInchesTimesDpiRoundsToWholePixels) {
    struct Case {
        double w_in, h_in, dpi;
        int w_px, h_px;
    };
    const Case cases[] = {
        {190 / 25.4, 160 / 25.4, 300, 2244, 1890},  // 2244.09 x 1889.76
        {8.0, 6.0, 100, 800, 600},
        {1.0, 1.0, 72, 72, 72},
    };
    for (const auto& c : cases) {
        canvas::Figure fig(c.w_in, c.h_in, c.dpi);
        EXPECT_EQ(fig.width_px(), c.w_px);
        EXPECT_EQ(fig.height_px(), c.h_px);
    }
}

TEST(Figure, RefusesSizesThatAreNotPositiveAndFinite) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_THROW(canvas::Figure(0, 1, 300), korvu::host::InvalidArgument);
    EXPECT_THROW(canvas::Figure(1, -1, 300), korvu::host::InvalidArgument);
    EXPECT_THROW(canvas::Figure(1, 1, 0), korvu::host::InvalidArgument);
    EXPECT_THROW(canvas::Figure(nan, 1, 300), korvu::host::InvalidArgument);
    EXPECT_THROW(canvas::Figure(1, inf, 300), korvu::host::InvalidArgument);
    // 0.001 in at 300 dpi is 0.3 px, under one pixel. 200 in at 300 dpi is 60000 px, refused as
    // too large.
    EXPECT_THROW(canvas::Figure(0.001, 1, 300), korvu::host::InvalidArgument);  // under 1 px
    EXPECT_THROW(canvas::Figure(200, 1, 300), korvu::host::InvalidArgument);    // 60000 px
}

// Pixel y grows downward, so the lowest data y (500) lands on row 200 and the highest (700) on row
// 0.
TEST(Axes, DataAndAxesFractionsMapToPixelsFromTheTopLeft) {
    canvas::Figure fig(4, 2, 100);  // 400 x 200
    auto& ax = fig.add_axes();
    ax.set_xlim(1000, 1400);
    ax.set_ylim(500, 700);
    struct Case {
        Point p;
        Coords coords;
        Point px;
    };
    // Axes fractions outside 0..1 are mapped, not clamped: 0.05 * 400 = 20 and 200 - 1.01 * 200 =
    // -2.
    const Case cases[] = {
        {{1000, 500}, Coords::data, {0, 200}},   {{1400, 700}, Coords::data, {400, 0}},
        {{1200, 600}, Coords::data, {200, 100}}, {{0, 0}, Coords::axes, {0, 200}},
        {{1, 1}, Coords::axes, {400, 0}},        {{0.05, 1.01}, Coords::axes, {20, -2}},
    };
    for (const auto& c : cases) {
        const Point got = ax.to_pixels(c.p, c.coords);
        EXPECT_NEAR(got.x, c.px.x, 1e-9);
        EXPECT_NEAR(got.y, c.px.y, 1e-9);
    }
}

TEST(Axes, RectangleOfTheFigureIsHonoured) {
    canvas::Figure fig(4, 2, 100);
    // The rectangle is left, bottom, width and height in figure fractions. The top edge is 200 -
    // (0.5 + 0.5) * 200 = 0 px, the left edge 0.25 * 400 = 100 px, and the box is 200 x 100 px.
    auto& ax = fig.add_axes({0.25, 0.5, 0.5, 0.5});
    const auto box = ax.pixel_box();
    EXPECT_DOUBLE_EQ(box.x0, 100);
    EXPECT_DOUBLE_EQ(box.y0, 0);
    EXPECT_DOUBLE_EQ(box.width, 200);
    EXPECT_DOUBLE_EQ(box.height, 100);
    // A zero width is refused.
    EXPECT_THROW(fig.add_axes({0, 0, 0, 1}), korvu::host::InvalidArgument);
}

TEST(Axes, EqualAspectShrinksTheBoxAboutItsCentreAndKeepsTheLimits) {
    canvas::Figure fig(4, 2, 100);  // 400 x 200 px
    auto& ax = fig.add_axes();
    ax.set_xlim(0, 100);
    ax.set_ylim(0, 100);  // square data on a 2:1 sheet
    // 100 x 100 data units on 400 x 200 px can share a scale only at 2 px per unit. That gives a
    // 200 x 200 box, centred at x0 = (400 - 200) / 2 = 100.
    ax.set_aspect_equal();
    const auto box = ax.pixel_box();
    EXPECT_DOUBLE_EQ(box.width, 200);
    EXPECT_DOUBLE_EQ(box.height, 200);
    EXPECT_DOUBLE_EQ(box.x0, 100);
    EXPECT_EQ(ax.get_xlim(), std::make_pair(0.0, 100.0));

    // Limits with the sheet's proportions leave the box whole.
    ax.set_xlim(0, 200);
    const auto whole = ax.pixel_box();
    EXPECT_DOUBLE_EQ(whole.x0, 0);
    EXPECT_DOUBLE_EQ(whole.width, 400);
    EXPECT_DOUBLE_EQ(whole.height, 200);
}

TEST(Axes, LimitsMustBeFiniteAndIdenticalOnesAreWidened) {
    canvas::Figure fig(1, 1, 100);
    auto& ax = fig.add_axes();
    EXPECT_THROW(ax.set_xlim(0, std::numeric_limits<double>::infinity()),
                 korvu::host::InvalidArgument);
    EXPECT_THROW(ax.set_ylim(std::nan(""), 1), korvu::host::InvalidArgument);
    // Equal limits are widened: 10 becomes 9.5..10.5 and 0 becomes -0.05..0.05. Non-finite limits
    // throw and inverted ones stay as given.
    ax.set_xlim(10, 10);
    EXPECT_EQ(ax.get_xlim(), std::make_pair(9.5, 10.5));
    ax.set_ylim(0, 0);
    EXPECT_EQ(ax.get_ylim(), std::make_pair(-0.05, 0.05));
    ax.set_xlim(5, 1);  // inverted limits are kept
    EXPECT_EQ(ax.get_xlim(), std::make_pair(5.0, 1.0));
}

TEST(Axes, AxisIsShownUntilHidden) {
    canvas::Figure fig(1, 1, 100);
    auto& ax = fig.add_axes();
    EXPECT_TRUE(ax.axis_on());
    ax.set_axis_off();
    EXPECT_FALSE(ax.axis_on());
}

TEST(Axes, RecordsEveryItemInCallOrderWithItsStyle) {
    canvas::Figure fig(2, 2, 100);
    auto& ax = fig.add_axes();
    // The four points, closing on the first, are recorded as one ring of four points, not reduced
    // to three.
    ax.fill(std::vector<Point>{{0, 0}, {1, 0}, {1, 1}, {0, 0}},
            {.facecolor = "#e0e0e0", .edgecolor = "#666666", .linewidth = 0.5, .zorder = 3});
    ax.plot(
        {{0, 0}, {1, 1}},
        {.color = "black", .linewidth = 0.8, .linestyle = canvas::LineStyle::dashed, .zorder = 1});
    ax.marker({0.5, 0.5}, {.color = "black", .size = 3, .zorder = 6});
    ax.text({0.5, 0.5}, "BC 12",
            {.fontsize = 10,
             .weight = canvas::FontWeight::bold,
             .ha = canvas::HAlign::center,
             .va = canvas::VAlign::center,
             .rotation = 315,
             .rotation_mode = canvas::RotationMode::anchor,
             .zorder = 7});
    ax.arrow({0.05, 0.92}, {0.05, 1.0},
             {.facecolor = "black",
              .tail_width = 3,
              .head_width = 10,
              .head_length = 12,
              .zorder = 10,
              .coords = Coords::axes});
    ax.rectangle({0.1, 0.1}, 0.4, 0.05,
                 {.facecolor = "white", .edgecolor = "black", .linewidth = 1, .zorder = 10});

    // Items keep call order regardless of zorder, and each is held as its own variant alternative.
    // zorder_of reads the zorder of whichever alternative it is.
    const auto& items = ax.items();
    ASSERT_EQ(items.size(), 6u);
    const auto& fill = std::get<canvas::FillItem>(items[0]);
    ASSERT_EQ(fill.rings.size(), 1u);
    EXPECT_EQ(fill.rings[0].size(), 4u);
    EXPECT_EQ(fill.style.facecolor, canvas::Color("#e0e0e0"));
    EXPECT_EQ(std::get<canvas::PolylineItem>(items[1]).style.linestyle, canvas::LineStyle::dashed);
    EXPECT_EQ(std::get<canvas::MarkerItem>(items[2]).style.size, 3);
    const auto& text = std::get<canvas::TextItem>(items[3]);
    EXPECT_EQ(text.text, "BC 12");
    EXPECT_EQ(text.style.rotation, 315);
    EXPECT_EQ(text.style.rotation_mode, canvas::RotationMode::anchor);
    const auto& arrow = std::get<canvas::ArrowItem>(items[4]);
    EXPECT_EQ(arrow.tip, (Point{0.05, 1.0}));
    EXPECT_EQ(arrow.style.coords, Coords::axes);
    const auto& rect = std::get<canvas::RectangleItem>(items[5]);
    EXPECT_DOUBLE_EQ(rect.width, 0.4);
    EXPECT_EQ(canvas::zorder_of(items[0]), 3);
    EXPECT_EQ(canvas::zorder_of(items[5]), 10);
}

TEST(Axes, RefusesStylesThatCannotBeDrawn) {
    canvas::Figure fig(1, 1, 100);
    auto& ax = fig.add_axes();
    // Each invalid style or text throws before anything is recorded, as the empty item list after
    // them shows.
    EXPECT_THROW(ax.fill(std::vector<Point>{{0, 0}}, {.facecolor = canvas::Color(1.2, 0, 0)}),
                 korvu::host::InvalidValue);
    EXPECT_THROW(ax.fill(std::vector<Point>{{0, 0}}, {.alpha = 2.0}), korvu::host::InvalidValue);
    EXPECT_THROW(ax.plot({}, {.linewidth = -1}), korvu::host::InvalidValue);
    EXPECT_THROW(ax.text({0, 0}, "x", {.fontsize = 0}), korvu::host::InvalidValue);
    EXPECT_THROW(ax.text({0, 0}, "x", {.rotation = std::nan("")}), korvu::host::InvalidValue);
    // Bytes that are not valid UTF-8 are refused, while the UTF-8 superscript two below is
    // accepted.
    EXPECT_THROW(ax.text({0, 0}, "\xff\xfe", {}), korvu::host::InvalidValue);
    EXPECT_THROW(ax.marker({0, 0}, {.zorder = std::nan("")}), korvu::host::InvalidValue);
    EXPECT_TRUE(ax.items().empty());
    ax.text({0, 0}, "612.5 m\u00b2", {});
    EXPECT_EQ(ax.items().size(), 1u);
}

TEST(Figure, CloseReleasesItemsAndRefusesFurtherUse) {
    canvas::Figure fig(1, 1, 100);
    auto& ax = fig.add_axes();
    ax.marker({0.5, 0.5}, {});
    // close() drops the recorded items and the axes. After that, drawing, saving and adding axes
    // throw CanvasError, and a second close() is accepted.
    fig.close();
    EXPECT_TRUE(fig.closed());
    EXPECT_TRUE(ax.items().empty());
    EXPECT_TRUE(fig.axes().empty());
    EXPECT_THROW(ax.marker({0.5, 0.5}, {}), canvas::CanvasError);
    EXPECT_THROW(fig.save_png(), canvas::CanvasError);
    EXPECT_THROW(fig.add_axes(), canvas::CanvasError);
    fig.close();  // closing twice is harmless
    EXPECT_TRUE(fig.closed());
}

TEST(Figure, AxesStayValidWhenTheFigureMoves) {
    canvas::Figure fig(1, 1, 100);
    auto& ax = fig.add_axes();
    // The axes reference taken before the move still draws into the moved figure, which sees the
    // new item.
    canvas::Figure moved = std::move(fig);
    ax.marker({0.5, 0.5}, {});
    ASSERT_EQ(moved.axes().size(), 1u);
    EXPECT_EQ(moved.axes()[0]->items().size(), 1u);
}

}  // namespace
