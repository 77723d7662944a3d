// The PNG stream: signature, size, colour type, recorded resolution, opacity.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "host/canvas/canvas.hpp"
#include "tests/canvas/decoded_png.hpp"

namespace canvas = korvu::host::canvas;

namespace {

TEST(SavePng, WritesAnOpaqueRgbImageOfTheWholeSheetAt300Dpi) {
    // 190 mm by 160 mm at 300 dpi: 190 / 25.4 * 300 = 2244.09 and 160 / 25.4 * 300 = 1889.76, so
    // the expected 2244 by 1890 px show that the size is rounded to the nearest pixel.
    canvas::Figure fig(190 / 25.4, 160 / 25.4, 300);
    auto& ax = fig.add_axes();
    ax.set_axis_off();
    const auto bytes = fig.save_png();

    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The size check comes first so that std::equal never reads past a short buffer.
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), bytes.begin()));

    const auto ihdr = korvu::test::png_chunk(bytes, "IHDR");
    ASSERT_TRUE(ihdr);
    EXPECT_EQ(korvu::test::read_be32(ihdr->data()), 2244u);
    EXPECT_EQ(korvu::test::read_be32(ihdr->data() + 4), 1890u);
    EXPECT_EQ((*ihdr)[8], 8);  // bit depth
    EXPECT_EQ((*ihdr)[9], 2);  // colour type RGB: no alpha channel, so nothing is transparent

    const auto phys = korvu::test::png_chunk(bytes, "pHYs");
    ASSERT_TRUE(phys);
    // pHYs stores pixels per metre on each axis: 300 / 0.0254 = 11811.02, written as 11811.
    EXPECT_EQ(korvu::test::read_be32(phys->data()), 11811u);
    EXPECT_EQ(korvu::test::read_be32(phys->data() + 4), 11811u);
    EXPECT_EQ((*phys)[8], 1);  // unit: metre

    const auto image = korvu::test::decode_png(bytes);
    EXPECT_EQ(image.width, 2244);
    EXPECT_EQ(image.height, 1890);
    // With the axis off, the opposite corners are white and nothing is dark, so the whole sheet is
    // plain background.
    EXPECT_TRUE(image.at(0, 0).white());
    EXPECT_TRUE(image.at(2243, 1889).white());
    EXPECT_TRUE(image.dark_box().empty());
}

TEST(SavePng, SavingTwiceGivesTheSameBytes) {
    canvas::Figure fig(1, 1, 100);
    auto& ax = fig.add_axes();
    ax.text({0.5, 0.5}, "A", {.ha = canvas::HAlign::center});
    // Two saves of one figure must match byte for byte, so saving leaves nothing behind that
    // changes the next image.
    EXPECT_EQ(fig.save_png(), fig.save_png());
}

// Drawings may run on worker threads: each figure is its own, so figures
// painted at the same time give the same bytes as one painted alone.
TEST(SavePng, FiguresOnSeveralThreadsDoNotDisturbEachOther) {
    auto draw = [] {
        canvas::Figure fig(3, 2, 150);
        auto& ax = fig.add_axes();
        ax.set_xlim(0, 300);
        ax.set_ylim(0, 200);
        ax.set_axis_off();
        for (int i = 0; i < 12; ++i) {
            ax.text({25.0 * i, 100}, "BC " + std::to_string(i),
                    {.fontsize = 11,
                     .weight = canvas::FontWeight::bold,
                     .rotation = 30.0 * i,
                     .rotation_mode = canvas::RotationMode::anchor});
            ax.plot({{25.0 * i, 0}, {25.0 * i + 10, 200}},
                    {.linewidth = 0.8, .linestyle = canvas::LineStyle::dashed});
        }
        return fig.save_png();
    };
    // The reference image is drawn alone, before any thread starts.
    const auto alone = draw();
    // The vector is sized before the threads start and never grows, so each thread's reference to
    // its own slot stays valid.
    std::vector<std::vector<std::uint8_t>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&result, &draw] { result = draw(); });
    }
    // Joining before the comparison makes each thread's write to its slot visible here.
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& result : results) {
        EXPECT_EQ(result, alone);
    }
}

TEST(SavePng, RecordsOtherResolutionsToo) {
    canvas::Figure fig(1, 1, 72);
    fig.add_axes();
    // At 72 dpi the exact value is 2834.6, so 2835 shows rounding to the nearest, not truncation.
    const auto phys = korvu::test::png_chunk(fig.save_png(), "pHYs");
    ASSERT_TRUE(phys);
    EXPECT_EQ(korvu::test::read_be32(phys->data()), 2835u);  // 72 / 0.0254
}

}  // namespace
