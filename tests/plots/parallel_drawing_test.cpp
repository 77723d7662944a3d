// Several drawings at once on several threads, as the drawing workers run
// them, give exactly what one drawing at a time gives.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "api/helpers/generate_plot.hpp"
#include "api/helpers/plots_module.hpp"
#include "host/core/logger.hpp"
#include "host/core/registry.hpp"
#include "tests/plots/demo_plot_fixture.hpp"
#include "tests/plots/plots_loaded.hpp"

namespace korvu::plots {
namespace {
namespace json = boost::json;
using testing::demo_parcels;
using testing::demo_roads;

// A drawing's inputs: targets and boxes that take different paths (a box in
// degrees goes through the shared transformer).
struct Drawing {
    std::int64_t target;
    json::value roads;
    json::value bounding_box;
};

std::vector<Drawing> drawings() {
    return {{42, demo_roads(), nullptr},
            {41, demo_roads(), nullptr},
            {42, nullptr, json::array{3.0, 6.0, 3.01, 6.01}},
            {47, demo_roads(), nullptr}};
}

plot_output draw(const Plots& module, const Drawing& drawing) {
    return generate_plot(module, demo_parcels(), drawing.target, drawing.roads, "id",
                         drawing.bounding_box, 190, 160);
}

class ParallelDrawing : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { host::basic_config(host::LogLevel::warning); }

    static const Plots& module() { return test::plots_loaded(); }
};

TEST_F(ParallelDrawing, SeveralThreadsDrawWhatOneThreadDraws) {
    const auto inputs = drawings();
    ::testing::internal::CaptureStdout();
    std::vector<plot_output> alone;
    for (const auto& drawing : inputs) {
        alone.push_back(draw(module(), drawing));
    }

    // Each thread draws every input a few times, starting at a different one,
    // so that different drawings overlap.
    constexpr std::size_t threads = 4;
    constexpr std::size_t rounds = 3;
    std::vector<std::vector<plot_output>> together(threads);
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (std::size_t i = 0; i < rounds * inputs.size(); ++i) {
                together[t].push_back(draw(module(), inputs[(t + i) % inputs.size()]));
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    ::testing::internal::GetCapturedStdout();

    for (std::size_t t = 0; t < threads; ++t) {
        ASSERT_EQ(together[t].size(), rounds * inputs.size());
        for (std::size_t i = 0; i < together[t].size(); ++i) {
            const std::size_t input = (t + i) % inputs.size();
            const plot_output& expected = alone[input];
            const plot_output& got = together[t][i];
            EXPECT_EQ(got.scale, expected.scale) << "thread " << t << " drawing " << input;
            EXPECT_EQ(got.schedule, expected.schedule) << "thread " << t << " drawing " << input;
            EXPECT_TRUE(got.image64 == expected.image64)
                << "thread " << t << " drawing " << input << " differs from the one drawn alone";
        }
    }
}

}  // namespace
}  // namespace korvu::plots
