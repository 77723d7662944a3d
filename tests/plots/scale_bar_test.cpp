/*
 * Tests add_scale_bar and scale_bar_step by drawing into a canvas axes whose limits match a sheet
 * at a given scale, then reading back the items the helper appended, in order. View builds a 190
 * by 160 mm figure at 300 dpi with one equal-aspect axes without axis lines, so the helper has
 * only data limits to go by. labels_of keeps the texts of the text items in the order they were
 * added. The cases check the step for each scale, the bar's ground and paper length, the order,
 * places and styles of all eighteen items, placement under any limits, that a position argument
 * changes nothing, and that canvas errors reach the caller.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "api/helpers/scale_bar.hpp"
#include "host/core/errors.hpp"
#include "tests/plots/furniture_items.hpp"

namespace canvas = korvu::host::canvas;
using korvu::plots::add_scale_bar;
using korvu::plots::scale_bar_step;

namespace {

// An axes showing `view_w` by `view_h` metres from (left, bottom).
struct View {
    // 190 / 25.4 and 160 / 25.4 turn the sheet's millimetres into inches.
    canvas::Figure fig{190 / 25.4, 160 / 25.4, 300};
    // Declared after fig, so fig already exists when the constructor's initializer calls add_axes
    // on it.
    canvas::Axes& ax;
    // The limits are the whole view in metres; the scale bar is placed from them alone.
    View(double left, double bottom, double view_w, double view_h) : ax(fig.add_axes()) {
        ax.set_aspect_equal();
        ax.set_xlim(left, left + view_w);
        ax.set_ylim(bottom, bottom + view_h);
        ax.set_axis_off();
    }
};

// Item order matters: the expected label vectors list the texts as the helper appends them,
// skipping rectangles and lines.
std::vector<std::string> labels_of(const canvas::Axes& ax) {
    std::vector<std::string> out;
    for (const auto& item : ax.items()) {
        if (const auto* text = std::get_if<canvas::TextItem>(&item)) {
            out.push_back(text->text);
        }
    }
    return out;
}

// The bar is four steps long in metres, so its paper length is width * 1000 / scale; at 1:1500 the
// step is 20, the bar 80 m, and 80000 / 1500 = 53.33 mm, within 0.05 of 53.3.
TEST(ScaleBar, StepsLengthsAndLabelsForTheStandardScales) {
    struct Case {
        int scale;
        std::int64_t step;
        double paper_mm;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {250, 2, 32, {"4", "2", "0", "2", "4", "m"}},
        {500, 5, 40, {"10", "5", "0", "5", "10", "m"}},
        {1000, 10, 40, {"20", "10", "0", "10", "20", "m"}},
        {1500, 20, 53.3, {"40", "20", "0", "20", "40", "m"}},
        {2000, 25, 50, {"50", "25", "0", "25", "50", "m"}},
        {2500, 25, 40, {"50", "25", "0", "25", "50", "m"}},
        {5000, 50, 40, {"100", "50", "0", "50", "100", "m"}},
        {7500, 100, 53.3, {"200", "100", "0", "100", "200", "m"}},
        {10000, 100, 40, {"200", "100", "0", "100", "200", "m"}},
        {20000, 200, 40, {"400", "200", "0", "200", "400", "m"}},
        {25000, 300, 48, {"600", "300", "0", "300", "600", "m"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scale_bar_step(c.scale), c.step) << c.scale;
        // A 190 x 160 mm sheet drawn at 1:scale.
        View view(0, 0, 0.19 * c.scale, 0.16 * c.scale);
        add_scale_bar(view.ax, c.scale);
        // at() throws if the helper drew nothing, and std::get throws if the first item is not the
        // outline rectangle.
        const auto& outline = std::get<canvas::RectangleItem>(view.ax.items().at(0));
        EXPECT_DOUBLE_EQ(outline.width, 4.0 * static_cast<double>(c.step)) << c.scale;
        const double paper_mm = outline.width * 1000 / c.scale;
        EXPECT_NEAR(paper_mm, c.paper_mm, 0.05) << c.scale;
        // Labels run two steps, one step, 0, one step, two steps, then the unit.
        EXPECT_EQ(labels_of(view.ax), c.labels) << c.scale;
    }
}

// The first number in each case's comment is the scale divided by 80 (600 / 80 = 7.5). Below 100
// it lies between two nice steps and a tie takes the smaller one; above 100 it is rounded to whole
// hundreds, half to even, so 450 gives 4.5 and then 400. A zero or negative scale gives a step of
// 1.
TEST(ScaleBar, TiesGoToTheSmallerStepAndLargeStepsRoundToHundredsHalfToEven) {
    const std::pair<double, std::int64_t> cases[] = {
        {600, 5},      // 7.5: between 5 and 10
        {1800, 20},    // 22.5: between 20 and 25
        {3000, 25},    // 37.5: between 25 and 50
        {6000, 50},    // 75: between 50 and 100
        {8000, 100},   // exactly 100: a nice step, no hundred rounding
        {8080, 100},   // 101: round(1.01) x 100
        {12000, 200},  // 150: round(1.5) = 2
        {28000, 400},  // 350: round(3.5) = 4
        {36000, 400},  // 450: round(4.5) = 4, the even one
        {20000, 200},  // 250: round(2.5) = 2, the even one
        {120, 1},      // 1.5: between 1 and 2
        {0, 1},       {-800, 1},
    };
    for (const auto& [scale, step] : cases) {
        EXPECT_EQ(scale_bar_step(scale), step) << scale;
    }
}

// Unlike zero or a negative scale, which give 1, infinity is refused.
TEST(ScaleBar, AnInfiniteScaleIsRefused) {
    EXPECT_THROW(scale_bar_step(std::numeric_limits<double>::infinity()),
                 korvu::host::InvalidArgument);
}

// At 1:1000 on 190 by 160 m starting at (1000, 2000), the step is 10 m and the bar 40 m.
TEST(ScaleBar, ItemsInOrderWithTheirPlacesStylesAndZOrders) {
    // 1:1000 on a 190 x 160 mm sheet: 190 x 160 m from (1000, 2000); step 10 m.
    View view(1000, 2000, 190, 160);
    add_scale_bar(view.ax, 1000);
    const auto& items = view.ax.items();
    // 1 outline, 2 black blocks, 4 dividers, 5 ticks, 5 labels and the unit make 18.
    ASSERT_EQ(items.size(), 18u);

    // The view's right edge is 1190; 5 % of 190 is 9.5, so the bar ends at 1180.5 and starts 40 m
    // earlier.
    const double start_x = 1180.5 - 40;  // right end 5 % of 190 m inside the right edge
    const double start_y = 2003.2;       // 2 % of 160 m above the bottom
    const double bar_h = 2.4;            // 1.5 % of 160 m
    // The tick rises half a bar height (1.2) above the bar; the label sits 0.6 bar heights (1.44)
    // above it, the 1.6 * height used in the placement test.
    const double tick_top = start_y + bar_h + 1.2;
    const double label_y = start_y + bar_h + 1.44;
    const canvas::Color black("black");
    const canvas::Color white("white");

    // One letter per item; the expected string reads outline, block, two dividers, block, two
    // dividers, then tick and label pairs, then the unit.
    std::string kinds;
    for (const auto& item : items) {
        kinds += std::holds_alternative<canvas::RectangleItem>(item)  ? 'R'
                 : std::holds_alternative<canvas::PolylineItem>(item) ? 'L'
                 : std::holds_alternative<canvas::TextItem>(item)     ? 'T'
                                                                      : '?';
    }
    EXPECT_EQ(kinds, "RRLLRLLLTLTLTLTLTT");

    const auto& outline = std::get<canvas::RectangleItem>(items[0]);
    EXPECT_NEAR(outline.lower_left.x, start_x, 1e-9);
    EXPECT_NEAR(outline.lower_left.y, start_y, 1e-9);
    EXPECT_EQ(outline.width, 40);
    EXPECT_NEAR(outline.height, bar_h, 1e-9);
    // Z-orders rise 10, 11, 12, 13 from outline to blocks to lines to text, so each layer draws
    // over the one before.
    EXPECT_EQ(outline.style.facecolor, white);
    EXPECT_EQ(outline.style.edgecolor, black);
    EXPECT_EQ(outline.style.linewidth, 1);
    EXPECT_EQ(outline.style.zorder, 10);

    // Black blocks on the first and third segments, without outline.
    const std::pair<int, double> blocks[] = {{1, start_x}, {4, start_x + 20}};
    // Blocks are items 1 and 4, filling the first and third 10 m segments.
    for (const auto& [index, x] : blocks) {
        const auto& block = std::get<canvas::RectangleItem>(items[index]);
        EXPECT_NEAR(block.lower_left.x, x, 1e-9);
        EXPECT_NEAR(block.lower_left.y, start_y, 1e-9);
        EXPECT_EQ(block.width, 10);
        EXPECT_EQ(block.style.facecolor, black);
        EXPECT_EQ(block.style.linewidth, 0);
        EXPECT_EQ(block.style.zorder, 11);
    }

    // Dividers at each segment's right end, over the bar's height.
    const std::pair<int, double> dividers[] = {
        {2, start_x + 10}, {3, start_x + 20}, {5, start_x + 30}, {6, start_x + 40}};
    for (const auto& [index, x] : dividers) {
        const auto& line = std::get<canvas::PolylineItem>(items[index]);
        // Asserted, since points[1] is read below.
        ASSERT_EQ(line.points.size(), 2u);
        EXPECT_NEAR(line.points[0].x, x, 1e-9);
        EXPECT_NEAR(line.points[1].x, x, 1e-9);
        EXPECT_NEAR(line.points[0].y, start_y, 1e-9);
        EXPECT_NEAR(line.points[1].y, start_y + bar_h, 1e-9);
        EXPECT_EQ(line.style.color, black);
        EXPECT_EQ(line.style.linewidth, 1);
        EXPECT_EQ(line.style.linestyle, canvas::LineStyle::solid);
        EXPECT_EQ(line.style.zorder, 12);
    }

    // Ticks on top of the bar, each followed by its label.
    const char* labels[] = {"20", "10", "0", "10", "20"};
    // Tick k lies at start_x + 10 k and is item 7 + 2k with its label at 8 + 2k, so k = 4 uses
    // items 15 and 16.
    for (int k = 0; k < 5; ++k) {
        const double tick_x = start_x + 10.0 * k;
        const auto& tick = std::get<canvas::PolylineItem>(items[7 + 2 * k]);
        EXPECT_NEAR(tick.points[0].x, tick_x, 1e-9);
        EXPECT_NEAR(tick.points[0].y, start_y + bar_h, 1e-9);
        EXPECT_NEAR(tick.points[1].y, tick_top, 1e-9);
        EXPECT_EQ(tick.style.zorder, 12);
        const auto& label = std::get<canvas::TextItem>(items[8 + 2 * k]);
        EXPECT_EQ(label.text, labels[k]);
        EXPECT_NEAR(label.at.x, tick_x, 1e-9);
        EXPECT_NEAR(label.at.y, label_y, 1e-9);
        EXPECT_EQ(label.style.fontsize, 9);
        EXPECT_EQ(label.style.weight, canvas::FontWeight::bold);
        EXPECT_EQ(label.style.ha, canvas::HAlign::center);
        EXPECT_EQ(label.style.va, canvas::VAlign::bottom);
        EXPECT_EQ(label.style.coords, canvas::Coords::data);
        EXPECT_EQ(label.style.zorder, 13);
    }

    const auto& unit = std::get<canvas::TextItem>(items[17]);
    EXPECT_EQ(unit.text, "m");
    // 1 % of the 190 m view width is 1.9 m.
    EXPECT_NEAR(unit.at.x, start_x + 40 + 1.9, 1e-9);  // 1 % of the view width past the end
    EXPECT_NEAR(unit.at.y, label_y, 1e-9);
    EXPECT_EQ(unit.style.ha, canvas::HAlign::left);
    EXPECT_EQ(unit.style.va, canvas::VAlign::bottom);
    EXPECT_EQ(unit.style.weight, canvas::FontWeight::bold);
    EXPECT_EQ(unit.style.fontsize, 9);
    EXPECT_EQ(unit.style.zorder, 13);
}

// In the first case the right edge is 4250, so the bar must end at 4250 - 237.5 = 4012.5; item 8
// is the first label.
TEST(ScaleBar, PlacedByTheViewLimitsWhateverTheView) {
    struct Case {
        double left, bottom, view_w, view_h, scale;
    };
    const Case cases[] = {
        {-500, 0, 4750, 4000, 25000},
        {3.5e5, 6.9e5, 47.5, 40, 250},
        {0, 0, 1000, 100, 2000},  // a view wider than the sheet's proportions
    };
    for (const auto& c : cases) {
        View view(c.left, c.bottom, c.view_w, c.view_h);
        add_scale_bar(view.ax, c.scale);
        const auto& outline = std::get<canvas::RectangleItem>(view.ax.items().at(0));
        const double right = c.left + c.view_w;
        EXPECT_NEAR(outline.lower_left.x + outline.width, right - 0.05 * c.view_w, 1e-6);
        EXPECT_NEAR(outline.lower_left.y, c.bottom + 0.02 * c.view_h, 1e-6);
        const auto& label = std::get<canvas::TextItem>(view.ax.items().at(8));
        EXPECT_NEAR(label.at.y, outline.lower_left.y + 1.6 * outline.height, 1e-6);
    }
}

// Neither the corner position nor the centre-bottom one moves or changes any item compared with no
// position.
TEST(ScaleBar, PositionChangesNothing) {
    View plain(0, 0, 190, 160);
    add_scale_bar(plain.ax, 1000);
    View placed(0, 0, 190, 160);
    add_scale_bar(placed.ax, 1000, {0.1, 0.9});
    View named(0, 0, 190, 160);
    add_scale_bar(named.ax, 1000, {0.5, 0.05});
    const auto expected = korvu::test::describe_all(plain.ax.items());
    EXPECT_EQ(korvu::test::describe_all(placed.ax.items()), expected);
    EXPECT_EQ(korvu::test::describe_all(named.ax.items()), expected);
}

// A marker is added and the figure closed first, so the canvas refuses the helper's drawing and
// its CanvasError must come through unchanged.
TEST(ScaleBar, CanvasErrorsReachTheCaller) {
    canvas::Figure fig(1, 1, 100);
    auto& ax = fig.add_axes();
    ax.marker({0.5, 0.5}, {});
    fig.close();
    EXPECT_THROW(add_scale_bar(ax, 1000), canvas::CanvasError);
}

}  // namespace
