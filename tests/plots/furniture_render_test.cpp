// The scale bar and north arrow on a real sheet: a 190 x 160 mm plan at
// 1:1000 rendered at 300 dpi. Set KORVU_TEST_OUTPUT_DIR to keep the PNG.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "api/helpers/north_arrow.hpp"
#include "api/helpers/scale_bar.hpp"
#include "host/canvas/canvas.hpp"
#include "tests/canvas/decoded_png.hpp"
#include "tests/plots/plots_loaded.hpp"

namespace canvas = korvu::host::canvas;

namespace {

TEST(FurnitureRender, ScaleBarAndNorthArrowOnA300DpiSheet) {
    korvu::test::plots_loaded();
    canvas::Figure fig(190 / 25.4, 160 / 25.4, 300);
    auto& ax = fig.add_axes({0, 0, 1, 1});
    ax.set_aspect_equal();
    ax.set_xlim(380000, 380190);
    ax.set_ylim(740000, 740160);
    ax.set_axis_off();
    // Something under the furniture, as on a plan.
    ax.fill(std::vector<canvas::Point>{{380060, 740050},
                                       {380130, 740050},
                                       {380130, 740110},
                                       {380060, 740110},
                                       {380060, 740050}},
            {.facecolor = canvas::Color(1, 0.85, 0.85, 1),
             .edgecolor = "red",
             .linewidth = 2.5,
             .zorder = 5});
    korvu::plots::add_north_arrow(ax);
    korvu::plots::add_scale_bar(ax, 1000);
    const auto bytes = fig.save_png();
    if (const char* dir = std::getenv("KORVU_TEST_OUTPUT_DIR")) {
        std::ofstream(std::string(dir) + "/furniture.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    const auto image = korvu::test::decode_png(bytes);
    ASSERT_EQ(image.width, 2244);
    ASSERT_EQ(image.height, 1890);
    const double px_per_m = 2244.0 / 190;  // 1 m is 1 mm of paper at 1:1000

    // The arrow's tip touches the top edge at 5 % of the width; the letter,
    // above the axes, is off the sheet, so the top rows hold only the head.
    const auto top = image.dark_box(0, 0, 400, 30, 255);  // any ink at all
    ASSERT_FALSE(top.empty());
    EXPECT_EQ(top.miny, 0);
    EXPECT_NEAR(top.cx(), 0.05 * 2244, 2);
    EXPECT_LT(top.maxx - top.minx, 10 / 72.0 * 300 + 2);  // no wider than the head
    // The shaft reaches down to 0.92 of the height.
    const auto arrow = image.dark_box(0, 0, 400, 400);
    EXPECT_NEAR(arrow.maxy, 0.08 * 1890, 2);

    // Scale bar: 40 m long, its right end 9.5 m inside the right edge and its
    // bottom 3.2 m above the bottom edge.
    const int bar_right = static_cast<int>((190 - 9.5) * px_per_m);
    const int bar_left = static_cast<int>((190 - 9.5 - 40) * px_per_m);
    const int bar_bottom = static_cast<int>(1890 - 3.2 * px_per_m);
    const int bar_mid_y = static_cast<int>(1890 - (3.2 + 1.2) * px_per_m);
    // The bar's own rows, below the ticks and labels.
    const auto bar = image.dark_box(bar_left - 40, bar_bottom - 20, 2244, 1890);
    ASSERT_FALSE(bar.empty());
    EXPECT_NEAR(bar.minx, bar_left, 4);
    EXPECT_NEAR(bar.maxy, bar_bottom, 3);
    // Black, white, black, white along the middle of the bar.
    const double seg = 10 * px_per_m;
    for (int i = 0; i < 4; ++i) {
        const int x = static_cast<int>(bar_left + (i + 0.5) * seg);
        EXPECT_EQ(image.at(x, bar_mid_y).dark(), i % 2 == 0) << "segment " << i;
    }
    // The unit "m" right of the bar's end.
    EXPECT_FALSE(image.dark_box(bar_right + 5, bar_bottom - 80, 2244, bar_bottom - 20).empty());
    // The plot fill stays below and away from the furniture.
    const auto pink =
        image.at(static_cast<int>(95 * px_per_m), static_cast<int>(1890 - 80 * px_per_m));
    EXPECT_EQ(pink.r, 255);
    EXPECT_NEAR(pink.g, 217, 1);
}

}  // namespace
