// Drawing a demo plot: the whole generate_plot call (drawing, PNG encoding and
// base64), one drawer alone and four at once (the drawing workers of a
// server), and the PNG and base64 steps on their own for comparison.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>

#include <boost/json.hpp>

#include "api/helpers/generate_plot.hpp"
#include "api/helpers/plan_context.hpp"
#include "api/helpers/plan_stages.hpp"
#include "api/helpers/plots_module.hpp"
#include "host/canvas/png_writer.hpp"
#include "host/core/logger.hpp"
#include "host/core/registry.hpp"
#include "tests/canvas/decoded_png.hpp"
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

// The stages before the sheet: a plan_context holding the figure, ready to save.
plots::plan_context drawn_sheet(const plots::Plots& module, const json::array& parcels,
                                const json::array& roads) {
    plots::plan_context ctx;
    ctx.module = &module;
    plots::build_parcel_geometries(ctx, parcels, 42, roads, "id");
    plots::fix_extent_and_scale(ctx, nullptr, 190, 160);
    plots::draw_base_layers(ctx);
    plots::draw_beacons_and_legs(ctx);
    plots::draw_plot_labels_and_furniture(ctx);
    return ctx;
}

// The pixels of a PNG as the painter leaves them.
korvu::host::canvas::detail::Raster sheet_pixels(const std::vector<std::uint8_t>& png) {
    const korvu::test::DecodedPng decoded = korvu::test::decode_png(png);
    korvu::host::canvas::detail::Raster raster;
    raster.width = decoded.width;
    raster.height = decoded.height;
    raster.stride = 4 * decoded.width;
    raster.pixels.resize(static_cast<std::size_t>(raster.stride) * raster.height);
    for (std::size_t i = 0; i < decoded.rgb.size() / 3; ++i) {
        const std::uint32_t pixel = (std::uint32_t{decoded.rgb[3 * i]} << 16U) |
                                    (std::uint32_t{decoded.rgb[3 * i + 1]} << 8U) |
                                    decoded.rgb[3 * i + 2];
        std::memcpy(raster.pixels.data() + 4 * i, &pixel, sizeof pixel);
    }
    return raster;
}

// One drawing in its steps, one thread: the stages before the sheet (GEOS,
// PROJ, the plan's geometry and the recorded items), painting (every Cairo
// and Pango call: what the drawing lock covers), PNG encoding and base64. The
// painting is save_png less the encoding of the same pixels, timed apart.
void BM_DrawingSteps(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const plots::Plots& module = plots_module();
    const json::array parcels = plots::testing::demo_parcels();
    const json::array roads = plots::testing::demo_roads();
    // The pixels of this drawing, for timing their encoding apart.
    const korvu::host::canvas::detail::Raster raster =
        sheet_pixels(drawn_sheet(module, parcels, roads).fig->save_png());
    double before_sheet = 0, save_png = 0, encode = 0, base64 = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        plots::plan_context ctx = drawn_sheet(module, parcels, roads);
        const auto t1 = Clock::now();
        const std::vector<std::uint8_t> png = ctx.fig->save_png();
        const auto t2 = Clock::now();
        const std::string text = plots::base64_encode(png);
        const auto t3 = Clock::now();
        benchmark::DoNotOptimize(text.data());

        const auto t4 = Clock::now();
        benchmark::DoNotOptimize(korvu::host::canvas::detail::encode_png(raster, 300.0).data());
        const auto t5 = Clock::now();

        auto ms = [](Clock::duration d) {
            return std::chrono::duration<double, std::milli>(d).count();
        };
        before_sheet += ms(t1 - t0);
        save_png += ms(t2 - t1);
        base64 += ms(t3 - t2);
        encode += ms(t5 - t4);
    }
    const double n = static_cast<double>(state.iterations());
    const double paint = (save_png - encode) / n;
    const double drawing = (before_sheet + save_png + base64) / n;
    state.counters["before_sheet_ms"] = before_sheet / n;
    state.counters["paint_ms"] = paint;
    state.counters["save_png_ms"] = save_png / n;
    state.counters["png_ms"] = encode / n;
    state.counters["base64_ms"] = base64 / n;
    state.counters["locked_share"] = paint / drawing;
}
BENCHMARK(BM_DrawingSteps)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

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
