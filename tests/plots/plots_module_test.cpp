/*
 * Checks module loading. load_module fails with LoadError unless the host provides the logger
 * module, and it does so before touching fonts or logging. A good load sets the Agg backend and a
 * serif font list, logs one line, and builds an EPSG:3857-to-itself transformer. load then returns
 * the process-wide module whatever host it is given.
 */
#include <gtest/gtest.h>

#include <string>

#include "api/helpers/plots_module.hpp"
#include "host/canvas/canvas.hpp"
#include "host/core/logger.hpp"
#include "host/core/registry.hpp"
#include "tests/plots/plots_loaded.hpp"

namespace canvas = korvu::host::canvas;
namespace host = korvu::host;
using korvu::plots::load_module;

namespace {

class PlotsModuleLoad : public ::testing::Test {
  protected:
    // Each test starts from info-level logging.
    void SetUp() override { host::basic_config(host::LogLevel::info); }
};

TEST_F(PlotsModuleLoad, WithoutTheLoggerModuleFailsBeforeChangingOrLoggingAnything) {
    canvas::set_font_family("sans-serif");
    const std::string fonts_before = canvas::font_family_list();
    host::LogCapture capture;

    host::Host empty;
    EXPECT_THROW(load_module(empty), host::LoadError);

    host::Host without_factory;
    without_factory.provide_module("logger");
    // A host that names the logger module but provides nothing else for it is refused just the
    // same.
    EXPECT_THROW(load_module(without_factory), host::LoadError);

    EXPECT_TRUE(capture.records().empty());
    EXPECT_EQ(canvas::font_family_list(), fonts_before);
    // Loading through plots_loaded here leaves later tests with the module's settings in place.
    korvu::test::plots_loaded();  // leave the process with the module's settings
    canvas::set_font_family("serif");
}

TEST_F(PlotsModuleLoad, SetsTheSerifFontsLogsOneLineAndBuildsTheProjection) {
    host::Host h;
    host::provide_logger(h);
    canvas::set_font_family("sans-serif");
    host::LogCapture capture;

    const auto module = load_module(h);

    ASSERT_EQ(capture.records().size(), 1u);
    const auto& line = capture.records()[0];
    EXPECT_EQ(line.level, host::LogLevel::info);
    EXPECT_EQ(line.logger, module->logger.name());
    EXPECT_EQ(line.message.rfind("Loaded plots module", 0), 0u) << line.message;
    EXPECT_NE(line.message.find("api/helpers/plots_module.cpp"), std::string::npos);

    EXPECT_EQ(canvas::backend(), "Agg");
    EXPECT_EQ(canvas::font_family_list(), "DejaVu Serif,Liberation Serif,Times New Roman,serif");
    // DejaVu Serif is installed by the scripts, so texts are set in it.
    EXPECT_EQ(canvas::resolved_font_family("N", canvas::FontWeight::bold), "DejaVu Serif");
    EXPECT_EQ(canvas::resolved_font_family("Plot 17 612.5 m²"), "DejaVu Serif");

    // Source and destination are the same system, so forward must return each point exactly, from
    // the origin to the corner of the Web Mercator square.
    EXPECT_EQ(module->SRC_CRS.definition(), "EPSG:3857");
    EXPECT_EQ(module->DST_CRS.definition(), "EPSG:3857");
    EXPECT_EQ(module->DST_CRS.name(), "WGS 84 / Pseudo-Mercator");
    const std::pair<double, double> points[] = {
        {0, 0}, {381234.56, 734567.89}, {-20037508.34, 20037508.34}, {1e-9, -1e-9}};
    for (const auto& [x, y] : points) {
        EXPECT_EQ(module->TRANSFORMER.forward(x, y), std::make_pair(x, y));
    }
}

TEST_F(PlotsModuleLoad, LoadsOncePerProcess) {
    const auto& first = korvu::test::plots_loaded();
    host::LogCapture capture;
    // load returns the already loaded module without consulting the host, so a host without a
    // logger works and nothing is logged.
    host::Host other;  // not even a logger: the loaded module is returned as it is
    const auto again = korvu::plots::load(other);
    EXPECT_EQ(again.get(), &first);
    EXPECT_TRUE(capture.records().empty());
}

}  // namespace
