// Plots stored as multi-polygons through the whole drawing: a multi-polygon of
// one member draws exactly as its polygon, and a target of several members is
// framed, labelled and annotated by its whole geometry.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "api/helpers/generate_plot.hpp"
#include "api/helpers/plots_module.hpp"
#include "host/core/logger.hpp"
#include "host/core/registry.hpp"
#include "tests/plots/demo_plot_fixture.hpp"

namespace korvu::plots {
namespace {
namespace json = boost::json;
using testing::demo_parcels;
using testing::demo_roads;

class MultiPolygonPlot : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        host::Host host;
        host::provide_logger(host);
        module_ = load(host);
    }
    static void TearDownTestSuite() { module_.reset(); }

    static plot_output draw(const json::array& parcels) {
        ::testing::internal::CaptureStdout();
        try {
            plot_output out =
                generate_plot(*module_, parcels, 42, demo_roads(), "id", nullptr, 190, 160);
            ::testing::internal::GetCapturedStdout();
            return out;
        } catch (...) {
            ::testing::internal::GetCapturedStdout();
            throw;
        }
    }

  private:
    static inline std::shared_ptr<const Plots> module_;
};

// The plot of `parcels` with id `id`, its polygon turned into a multi-polygon
// of that polygon and the polygons of `more` (GeoJSON polygon coordinates).
json::array as_multi_polygon(json::array parcels, std::int64_t id, const json::array& more = {}) {
    for (auto& parcel : parcels) {
        if (parcel.at("id").to_number<std::int64_t>() == id) {
            json::object& geometry = parcel.at("geometry").as_object();
            json::array members{geometry.at("coordinates")};
            for (const auto& member : more) {
                members.push_back(member);
            }
            geometry = {{"type", "MultiPolygon"}, {"coordinates", members}};
        }
    }
    return parcels;
}

TEST_F(MultiPolygonPlot, OneMemberDrawsExactlyAsItsPolygon) {
    const plot_output as_polygons = draw(demo_parcels());
    for (const std::int64_t id : {42, 43, 47}) {  // the target, neighbours east and north
        SCOPED_TRACE(id);
        const plot_output out = draw(as_multi_polygon(demo_parcels(), id));
        EXPECT_EQ(out.scale, as_polygons.scale);
        EXPECT_EQ(out.schedule, as_polygons.schedule);
        EXPECT_TRUE(out.image64 == as_polygons.image64) << "the drawing changed";
    }
}

TEST_F(MultiPolygonPlot, TargetOfSeveralMembersIsFramedByItsWholeGeometry) {
    // A 25 x 35 m member 60 m south of the target (25 x 35 m, 879 m2): the
    // bounds grow to 95.3 m high, 1:1000, and the centroid moves half way.
    const double x0 = testing::origin_x;
    const double y0 = testing::origin_y - 60;
    const json::array south{json::array{json::array{x0, y0}, json::array{x0, y0 + 35},
                                        json::array{x0 + 25, y0 + 35}, json::array{x0 + 25, y0},
                                        json::array{x0, y0}}};
    const plot_output out = draw(as_multi_polygon(demo_parcels(), 42, json::array{south}));
    EXPECT_EQ(out.scale, 1000);
    EXPECT_FALSE(out.image64.empty());
    // At 1:1000 every leg of up to 15 m goes to the schedule: the 4 m one and
    // none of the others, which are all longer.
    ASSERT_EQ(out.schedule.size(), 1U);
    EXPECT_EQ(out.schedule[0].at("distance"), "4.00");
}

}  // namespace
}  // namespace korvu::plots
