/*
 * Checks `build_parcel_geometries`, which reads the parcel and road records into a `plan_context`.
 * It stores a pointer to the target's record and the target's geometry. The other parcels become
 * neighbour geometries and the roads become road geometries, both kept in input order, and bad
 * input throws. Each fixture loads the plan module into the context before any call.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "api/helpers/plan_stages.hpp"
#include "host/core/errors.hpp"
#include "tests/plots/demo_plot_fixture.hpp"
#include "tests/plots/plan_stage_fixture.hpp"

namespace korvu::plots {
namespace {
namespace json = boost::json;

// `first_x_of` later tells the geometries apart by minimum x, so each record uses a different x.
json::value square_at(double x) {
    return testing::polygon_mapping({{"a", x, 0}, {"b", x, 10}, {"c", x + 10, 10}});
}

json::value plot(json::value id, double x) {
    return json::object{{"id", std::move(id)}, {"geometry", square_at(x)}};
}

// Gives each geometry's minimum x in order, so a list can be matched to the inputs that made it.
std::vector<double> first_x_of(const std::vector<geos::Geometry>& geoms) {
    std::vector<double> xs;
    for (const auto& g : geoms) {
        const auto b = geos::bounds(g.get());
        xs.push_back(b.minx);
    }
    return xs;
}

class ParcelGeometries : public ::testing::Test {
  protected:
    // The module has to be set before `build_parcel_geometries` can read geometries.
    void SetUp() override { ctx.module = &testing::load_plan_module(); }
    plan_context ctx;
};

TEST_F(ParcelGeometries, NeighboursAndRoadsInInputOrderWithoutTheTarget) {
    // Ids 42.0 and 42 both match the target 42, while the text "42" does not.
    const json::array parcels{plot(7, 70), plot(42.0, 420), plot(3, 30), plot(42, 999),
                              plot("42", 4200)};
    // Roads carry no name here: the drawing never reads it.
    const json::value roads = json::array{json::object{{"geometry", square_at(-5)}},
                                          json::object{{"geometry", square_at(-9)}}};
    build_parcel_geometries(ctx, parcels, 42, roads, "id");
    // The context points into the caller's array, so `parcels` has to outlive `ctx`.
    EXPECT_EQ(ctx.target_parcel_data, &parcels[1]) << "the caller's record, the first match";
    EXPECT_DOUBLE_EQ(geos::bounds(ctx.target_geom.get()).minx, 420);
    // The second record with id 42 is neither target nor neighbour; the text "42" is a neighbour.
    EXPECT_EQ(first_x_of(ctx.neighbor_geoms), (std::vector<double>{70, 30, 4200}));
    EXPECT_EQ(first_x_of(ctx.road_geoms), (std::vector<double>{-5, -9}));
}

TEST_F(ParcelGeometries, NoRoadsAndEmptyOrFarNeighboursKept) {
    json::array parcels{plot(1, 0), plot(2, 1e7)};
    parcels.push_back(json::object{
        {"id", 3},
        {"geometry", json::object{{"type", "Polygon"}, {"coordinates", json::array{}}}}});
    // A null roads value and an empty array both give no roads; a fresh context each time keeps
    // the first pass from filling the second.
    for (const json::value& roads : {json::value(nullptr), json::value(json::array{})}) {
        plan_context fresh;
        fresh.module = ctx.module;
        build_parcel_geometries(fresh, parcels, 1, roads, "id");
        EXPECT_TRUE(fresh.road_geoms.empty());
        ASSERT_EQ(fresh.neighbor_geoms.size(), 2U);
        // The parcel with empty coordinates is kept as an empty geometry, and the one 1e7 m away
        // is kept too.
        EXPECT_TRUE(geos::is_empty(fresh.neighbor_geoms[1].get()));
    }
    // Roads given as a string are neither null nor an array, so they are refused.
    EXPECT_THROW(build_parcel_geometries(ctx, parcels, 1, "roads", "id"), host::InvalidArgument);
}

TEST_F(ParcelGeometries, RefusedGeometryMappingReachesTheCaller) {
    // A polygon with no coordinates cannot be read, and the error is passed on to the caller.
    const json::array parcels{
        json::object{{"id", 1}, {"geometry", json::object{{"type", "Polygon"}}}}};
    EXPECT_THROW(build_parcel_geometries(ctx, parcels, 1, nullptr, "id"), host::Error);
}

}  // namespace
}  // namespace korvu::plots
