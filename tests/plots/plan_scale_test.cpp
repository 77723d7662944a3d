/*
 * Runs the extent-and-scale stage on a loaded module and checks the scale it prints, the view and
 * figure size it stores in plan_context, and its logging. With no bounding_box the view is centred
 * on the target's centroid, at a scale where the bounds plus 15 m margins fit. With a box, the
 * box's middle and extent are used instead, and a box in degrees is first converted to Web
 * Mercator. Each run resets the context, so a test reads the fields of its last run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <boost/json.hpp>

#include "api/helpers/plan_stages.hpp"
#include "host/core/errors.hpp"
#include "host/core/logger.hpp"
#include "tests/plots/plan_stage_fixture.hpp"

namespace korvu::plots {
namespace {
namespace json = boost::json;

class ExtentAndScale : public ::testing::Test {
  protected:
    // Logging is configured and the module loaded once for the suite, before any test captures
    // output or logs.
    static void SetUpTestSuite() {
        host::basic_config(host::LogLevel::info);
        testing::load_plan_module();
    }

    // Runs the stage for a target given as WKT; returns what it printed.
    std::string run(const char* wkt, const json::value& box = nullptr,
                    const json::value& width = 190, const json::value& height = 160) {
        // A fresh context on each run keeps fields from an earlier run out of the next.
        ctx = plan_context{};
        ctx.module = &testing::load_plan_module();
        ctx.target_geom = geos::from_wkt(wkt);
        ::testing::internal::CaptureStdout();
        try {
            fix_extent_and_scale(ctx, box, width, height);
        } catch (...) {
            ::testing::internal::GetCapturedStdout();
            // Ending the stdout capture before rethrowing keeps the next run's CaptureStdout from
            // starting while a capture is still open.
            throw;
        }
        return ::testing::internal::GetCapturedStdout();
    }

    plan_context ctx;
};

constexpr const char* plot_40_by_25 =
    "POLYGON((1000 2000, 1040 2000, 1040 2025, 1000 2025, 1000 2000))";

TEST_F(ExtentAndScale, TargetWithMarginAroundItsCentroid) {
    // The bounds grow to 70 x 55 m, 1:500 gives a 95 x 80 m view, and the rectangle's centroid
    // (1020, 2012.5) is its middle.
    EXPECT_EQ(run(plot_40_by_25), "500\n");
    EXPECT_EQ(ctx.scale, 500);
    EXPECT_DOUBLE_EQ(ctx.survey_w, 70);
    EXPECT_DOUBLE_EQ(ctx.survey_h, 55);
    EXPECT_EQ(ctx.xlim, (std::pair<double, double>{1020 - 47.5, 1020 + 47.5}));
    EXPECT_EQ(ctx.ylim, (std::pair<double, double>{2012.5 - 40, 2012.5 + 40}));
    EXPECT_NEAR(ctx.fig_w_in, 7.4803, 1e-4);
    EXPECT_NEAR(ctx.fig_h_in, 6.2992, 1e-4);
    EXPECT_FALSE(ctx.has_bounding_box);
}

TEST_F(ExtentAndScale, CentroidNotTheMiddleOfTheBounds) {
    // The triangle's centroid is (20, 10), while the middle of its bounds is (30, 15).
    run("POLYGON((0 0, 60 0, 0 30, 0 0))");
    EXPECT_DOUBLE_EQ((ctx.xlim.first + ctx.xlim.second) / 2, 20);
    EXPECT_DOUBLE_EQ((ctx.ylim.first + ctx.ylim.second) / 2, 10);
}

TEST_F(ExtentAndScale, PointLikeAndHugeTargets) {
    // A polygon collapsed to one point still gets 1:250, a 47.5 x 40 m view.
    EXPECT_EQ(run("POLYGON((5 5, 5 5, 5 5, 5 5))"), "250\n");
    EXPECT_DOUBLE_EQ(ctx.xlim.second - ctx.xlim.first, 47.5);
    EXPECT_DOUBLE_EQ(ctx.ylim.second - ctx.ylim.first, 40.0);
    // 5 km across with its centroid at x 3333.3: centred there, the 5030 m
    // of bounds and margins would need 1:28000 and lose the west end. Twice
    // 3333.3 m plus the margins needs 1:35965 or so: 1:36000, no standard scale.
    EXPECT_EQ(run("POLYGON((0 0, 5000 0, 5000 100, 0 0))"), "36000\n");
    EXPECT_DOUBLE_EQ(ctx.xlim.second - ctx.xlim.first, 6840);
    EXPECT_NEAR((ctx.xlim.first + ctx.xlim.second) / 2, 10000.0 / 3, 1e-6) << "still the centroid";
}

TEST_F(ExtentAndScale, ViewHoldsTheTargetAndItsMarginWhereverItsCentroidLies) {
    struct Case {
        const char* wkt;
        std::int64_t scale;
    };
    // For the northern triangle the centroid lies at y 2666.7, so the view must reach 2681.7 m on
    // each side of it, about 5363 m tall, beyond what 1:33500 gives. For the L the centroid is
    // (140, 15), so the view must be 550 m wide, which needs at least 1:2895.
    const Case cases[] = {
        {"POLYGON((0 0, 5000 0, 5000 100, 0 0))", 36000},  // centroid far east
        {"POLYGON((0 0, 0 4000, 60 4000, 0 0))", 35000},   // centroid far north
        {"POLYGON((0 0, 60 0, 0 30, 0 0))", 1000},         // fits 1:500 less its east margin
        // An L, its block at the west end: the centroid lies 60 m west of the middle.
        {"POLYGON((0 0, 400 0, 400 10, 40 10, 40 60, 0 60, 0 0))", 5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wkt);
        run(c.wkt);
        EXPECT_EQ(ctx.scale, c.scale);
        const auto b = geos::bounds(ctx.target_geom.get());
        EXPECT_LE(ctx.xlim.first, b.minx - 15);
        EXPECT_GE(ctx.xlim.second, b.maxx + 15);
        EXPECT_LE(ctx.ylim.first, b.miny - 15);
        EXPECT_GE(ctx.ylim.second, b.maxy + 15);
        const geos::Geometry centroid = geos::centroid(ctx.target_geom.get());
        EXPECT_NEAR((ctx.xlim.first + ctx.xlim.second) / 2, geos::point_x(centroid.get()), 1e-6);
        EXPECT_NEAR((ctx.ylim.first + ctx.ylim.second) / 2, geos::point_y(centroid.get()), 1e-6);
    }
}

TEST_F(ExtentAndScale, BoxInPlottingCoordinates) {
    host::LogCapture logs;
    // The 300 x 200 m box does not fit 1:1000's 190 x 160 m view but fits 1:2000's 380 x 320 m. A
    // box in plotting coordinates is used without any info log.
    EXPECT_EQ(run(plot_40_by_25, json::array{200, 100, 500, 300}), "2000\n");
    EXPECT_TRUE(logs.messages(host::LogLevel::info).empty());
    EXPECT_TRUE(ctx.has_bounding_box);
    EXPECT_EQ(ctx.xlim, (std::pair<double, double>{160, 540}));
    EXPECT_EQ(ctx.ylim, (std::pair<double, double>{40, 360}));
}

TEST_F(ExtentAndScale, BoxInDegreesIsConverted) {
    host::LogCapture logs;
    // The first corner lies in degree range, so the stage logs the conversion and projects both
    // corners. About 1113 x 1119 m needs 1:7500, whose view is 1425 x 1200 m.
    EXPECT_EQ(run(plot_40_by_25, json::array{3.0, 6.0, 3.01, 6.01}), "7500\n");
    EXPECT_EQ(logs.messages(host::LogLevel::info),
              std::vector<std::string>{
                  "Transforming bounding box from WGS84 to WGS 84 / Pseudo-Mercator"});
    // Spherical Web Mercator of each corner, then the middle and the extent.
    const auto mx = [](double lon) { return 6378137.0 * lon * std::numbers::pi / 180; };
    const auto my = [](double lat) {
        return 6378137.0 * std::log(std::tan(std::numbers::pi / 4 + lat * std::numbers::pi / 360));
    };
    EXPECT_NEAR(ctx.center_x, (mx(3.0) + mx(3.01)) / 2, 1e-3);
    EXPECT_NEAR(ctx.center_y, (my(6.0) + my(6.01)) / 2, 1e-3);
    EXPECT_NEAR(ctx.survey_w, mx(3.01) - mx(3.0), 1e-3);
    EXPECT_NEAR(ctx.survey_h, my(6.01) - my(6.0), 1e-3);
}

TEST_F(ExtentAndScale, BoxInDegreesReachingThePoleIsRefused) {
    // Web Mercator has no image of latitude 90: no view can be made from it.
    host::LogCapture logs;
    EXPECT_THROW(run(plot_40_by_25, json::array{10, 80, 11, 90}), host::InvalidArgument);
    EXPECT_THROW(run(plot_40_by_25, json::array{10, -90, 11, -80}), host::InvalidArgument);
    EXPECT_EQ(logs.messages(host::LogLevel::info).size(), 2U) << "refused after the log line";
    // A second corner far beyond the poles is refused by the same latitude
    // check, before PROJ is asked to convert anything.
    try {
        // The first corner alone makes this a degrees box, and the message quotes the out-of-range
        // latitude.
        run(plot_40_by_25, json::array{3, 6, 900000, 9e6});
        FAIL() << "expected the latitude refusal";
    } catch (const host::InvalidArgument& e) {
        EXPECT_NE(std::string(e.what()).find("latitudes must lie between -90 and 90 degrees"),
                  std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("9000000"), std::string::npos) << e.what();
    }
    EXPECT_EQ(logs.messages(host::LogLevel::info).size(), 3U);
}

TEST_F(ExtentAndScale, InvertedOrFlatBoxesGetOneToThousand) {
    for (const auto& box : {json::array{500, 300, 200, 100}, json::array{200, 100, 200, 300}}) {
        // A box with negative extent and one with zero width both come out at 1:1000, centred on
        // the middle of their x values.
        EXPECT_EQ(run(plot_40_by_25, box), "1000\n");
        EXPECT_DOUBLE_EQ(ctx.xlim.second - ctx.xlim.first, 190);
        EXPECT_DOUBLE_EQ((ctx.xlim.first + ctx.xlim.second) / 2,
                         (box[0].to_number<double>() + box[2].to_number<double>()) / 2);
    }
}

TEST_F(ExtentAndScale, EmptyBoxMeansNoBoxAndBadInputFailsSilently) {
    // An empty array takes the same path as no box and gives the target's 1:500.
    EXPECT_EQ(run(plot_40_by_25, json::array{}), "500\n");
    EXPECT_FALSE(ctx.has_bounding_box);
    // A five-value box, an empty target and a width given as text all end in InvalidArgument.
    EXPECT_THROW(run(plot_40_by_25, json::array{1, 2, 3, 4, 5}), host::InvalidArgument);
    EXPECT_THROW(run("POLYGON EMPTY"), host::InvalidArgument);
    EXPECT_THROW(run(plot_40_by_25, nullptr, "190"), host::InvalidArgument);
}

}  // namespace
}  // namespace korvu::plots
