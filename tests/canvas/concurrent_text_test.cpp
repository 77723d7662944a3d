// Texts painted on several threads at once, each thread with figures of its
// own: turned by many angles at many sizes, bold and normal, as plan sheets
// set their leg and beacon labels. Cairo makes and drops a font for each size
// and angle, which is where drawing on several threads at once can stick.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/canvas/canvas.hpp"

namespace canvas = korvu::host::canvas;

namespace {

constexpr int kThreads = 4;
#if defined(__SANITIZE_THREAD__)
constexpr int kFiguresPerThread = 20;
#else
constexpr int kFiguresPerThread = 200;
#endif
constexpr int kTextsPerFigure = 40;
constexpr auto kStuckAfter = std::chrono::seconds(10);

// A small sheet full of labels; `seed` varies angles, sizes and words.
std::vector<std::uint8_t> label_sheet(int seed) {
    canvas::Figure fig(1.5, 1.5, 100.0);
    canvas::Axes& ax = fig.add_axes();
    ax.set_axis_off();
    for (int i = 0; i < kTextsPerFigure; ++i) {
        const int k = seed * kTextsPerFigure + i;
        ax.text({(k % 7) / 7.0, (k % 11) / 11.0},
                std::to_string(k % 997) + "." + std::to_string(k % 89) + " m PB" +
                    std::to_string(k % 53),
                {.fontsize = 4.5 + (k % 10) * 0.75,
                 .weight = k % 2 == 0 ? canvas::FontWeight::bold : canvas::FontWeight::normal,
                 .ha = canvas::HAlign::center,
                 .va = canvas::VAlign::center,
                 .rotation = (k * 7919) % 36000 / 100.0,
                 .rotation_mode = canvas::RotationMode::anchor,
                 .coords = canvas::Coords::axes});
    }
    return fig.save_png();
}

TEST(ConcurrentText, ThreadsPaintingTurnedTextsAtOnceNeverStickAndDrawWhatOneDraws) {
    // What one thread alone paints for the first seeds.
    std::vector<std::vector<std::uint8_t>> alone;
    for (int seed = 0; seed < kThreads; ++seed) {
        alone.push_back(label_sheet(seed));
    }

    std::atomic<int> done{0};
    std::atomic<int> differing{0};
    std::atomic<bool> finished{false};
    // Threads stuck inside Cairo can be neither stopped nor joined: after
    // kStuckAfter without a finished figure the whole process fails.
    std::thread watchdog([&] {
        const auto started = std::chrono::steady_clock::now();
        auto last_change = started;
        int last_done = 0;
        while (!finished.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const auto now = std::chrono::steady_clock::now();
            if (const int now_done = done.load(); now_done != last_done) {
                last_done = now_done;
                last_change = now;
            } else if (now - last_change > kStuckAfter) {
                std::fprintf(stderr,
                             "FAILED: no figure painted for %lld s; %d painted in %.1f s, the "
                             "painting threads are stuck\n",
                             static_cast<long long>(kStuckAfter.count()), last_done,
                             std::chrono::duration<double>(now - started).count());
                std::fflush(stderr);
                std::_Exit(EXIT_FAILURE);
            }
        }
    });
    std::vector<std::thread> painters;
    for (int t = 0; t < kThreads; ++t) {
        painters.emplace_back([&, t] {
            for (int i = 0; i < kFiguresPerThread; ++i) {
                // Every thread paints the shared seeds now and then, and
                // seeds of its own in between.
                const bool shared = i % 50 == 0;
                const int seed =
                    shared ? (t + i / 50) % kThreads : 1000 + t * kFiguresPerThread + i;
                const std::vector<std::uint8_t> png = label_sheet(seed);
                if (shared && png != alone[seed]) {
                    differing.fetch_add(1);
                }
                done.fetch_add(1);
            }
        });
    }
    for (auto& painter : painters) {
        painter.join();
    }
    finished.store(true);
    watchdog.join();
    EXPECT_EQ(done.load(), kThreads * kFiguresPerThread);
    EXPECT_EQ(differing.load(), 0);
}

}  // namespace
