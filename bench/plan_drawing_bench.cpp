// Drawing a demo plot: the whole generate_plot call (drawing, PNG encoding and
// base64), one drawer alone and four at once (the drawing workers of a
// server), and the PNG and base64 steps on their own for comparison.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <streambuf>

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

// generate_plot prints the scale on standard output; the drawers print into
// this instead (it keeps no state, so several threads may print at once).
class Discard : public std::streambuf {
  protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// One module for every drawer, as in the server.
const plots::Plots& plots_module() {
    static const std::shared_ptr<const plots::Plots> module = load_plots_module();
    return *module;
}

// With several threads, each runs this loop at once: real time per iteration
// is then the time of one drawing among that many, items_per_second the
// drawings all threads finish together.
void BM_GeneratePlot(benchmark::State& state) {
    const plots::Plots& module = plots_module();
    const json::array parcels = plots::testing::demo_parcels();
    const json::array roads = plots::testing::demo_roads();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto out = plots::generate_plot(module, parcels, 42, roads, "id", nullptr, 190, 160);
        bytes = out.image64.size();
        benchmark::DoNotOptimize(out.image64.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["base64_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GeneratePlot)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Threads(1)
    ->Threads(4)
    ->MinTime(3.0)
    ->Repetitions(3)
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

int main(int argc, char** argv) {
    korvu::host::basic_config(korvu::host::LogLevel::warning);
    plots_module();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // The report goes to standard output, the drawings' scale lines nowhere.
    std::ostream report(std::cout.rdbuf());
    Discard discard;
    std::cout.rdbuf(&discard);
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::cout.rdbuf(report.rdbuf());
    benchmark::Shutdown();
    return 0;
}
