// Drawing a demo plot: the whole generate_plot call (drawing, PNG encoding and
// base64), and the PNG and base64 steps on their own for comparison.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <sstream>

#include <boost/json.hpp>

#include "api/helpers/generate_plot.hpp"
#include "api/helpers/plan_stages.hpp"
#include "api/helpers/plots_module.hpp"
#include "host/core/logger.hpp"
#include "host/core/registry.hpp"
#include "tests/plots/demo_plot_fixture.hpp"

namespace {
namespace json = boost::json;
namespace plots = korvu::plots;

std::shared_ptr<const plots::Plots> load_plots_module() {
    korvu::host::Host host;
    korvu::host::provide_logger(host);
    return plots::load(host);
}

// generate_plot prints the scale on standard output; keep the report readable.
class SilencedStdout {
  public:
    SilencedStdout() : saved_(std::cout.rdbuf(sink_.rdbuf())) {}
    ~SilencedStdout() { std::cout.rdbuf(saved_); }
    SilencedStdout(const SilencedStdout&) = delete;
    SilencedStdout& operator=(const SilencedStdout&) = delete;

  private:
    std::ostringstream sink_;
    std::streambuf* saved_;
};

void BM_GeneratePlot(benchmark::State& state) {
    load_plots_module();
    const json::array parcels = plots::testing::demo_parcels();
    const json::array roads = plots::testing::demo_roads();
    SilencedStdout silenced;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto out = plots::generate_plot(*module, parcels, 42, roads, "id", nullptr, 190, 160);
        bytes = out.image64.size();
        benchmark::DoNotOptimize(out.image64.data());
    }
    state.counters["base64_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GeneratePlot)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_Base64OfSheetSizedPng(benchmark::State& state) {
    std::vector<std::uint8_t> bytes(200'000);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 2654435761U >> 13U);
    }
    for (auto _ : state) {
        auto text = plots::base64_encode(bytes);
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_Base64OfSheetSizedPng)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
