/*
 * Checks project_geometry with the loaded module, whose transformer maps EPSG:3857 to itself.
 * Projecting must return a new geometry equal to its source in type, structure, ring and part
 * order, and exact coordinates, and must leave the source unchanged. Empty geometries, GeoJSON
 * input, shared use across threads and a null argument are covered too.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "api/helpers/geos.hpp"
#include "api/helpers/projection.hpp"
#include "tests/plots/plots_loaded.hpp"

namespace geos = korvu::plots::geos;
using korvu::plots::project_geometry;

namespace {

class Projection : public ::testing::Test {
  protected:
    // Every test needs the module, and plots_loaded loads it only on first use.
    void SetUp() override { korvu::test::plots_loaded(); }
};

TEST_F(Projection, KeepsTypeStructureOrderAndCoordinates) {
    // Every geometry type appears, including holes, mixed collections and the corners of the Web
    // Mercator square.
    const char* wkts[] = {
        "POINT (381234.56 734567.89)",
        "LINESTRING (0 0, 10.5 -3.25, 20 7)",
        "POLYGON ((0 0, 100 0, 100 100, 0 100, 0 0), (20 20, 20 40, 40 40, 40 20, 20 20))",
        "MULTIPOINT ((1 2), (3 4))",
        "MULTILINESTRING ((0 0, 1 1), (5 5, 6 7, 8 9))",
        "MULTIPOLYGON (((10 10, 20 10, 20 20, 10 10)), ((0 0, 5 0, 5 5, 0 5, 0 0)))",
        "GEOMETRYCOLLECTION (POLYGON ((0 0, 1 0, 1 1, 0 0)), LINESTRING (3 3, 4 4), POINT (9 9))",
        "POLYGON ((-20037508.34 -20037508.34, 20037508.34 -20037508.34, 20037508.34 "
        "20037508.34, -20037508.34 -20037508.34))",
    };
    for (const char* wkt : wkts) {
        const auto source = geos::from_wkt(wkt);
        const std::string before = geos::to_wkt(source.get());
        const auto projected = project_geometry(korvu::test::plots_loaded(), source);
        EXPECT_EQ(geos::type_name(projected.get()), geos::type_name(source.get())) << wkt;
        EXPECT_EQ(geos::to_wkt(projected.get()), before) << wkt;
        // Matching text, exact equality and a distinct pointer together show a copy with unchanged
        // coordinates.
        EXPECT_TRUE(geos::equals_exact(projected.get(), source.get())) << wkt;
        EXPECT_NE(projected.get(), source.get());              // a new geometry
        EXPECT_EQ(geos::to_wkt(source.get()), before) << wkt;  // the argument is untouched
    }
}

TEST_F(Projection, KeepsTheOrderOfRingsAndParts) {
    const auto source = geos::from_wkt(
        "POLYGON ((0 0, 0 100, 100 100, 100 0, 0 0), (10 10, 20 10, 20 20, 10 10), "
        "(50 50, 60 50, 60 60, 50 50))");
    const auto projected = project_geometry(korvu::test::plots_loaded(), source);
    // The second hole keeps its place and first vertex, and the shell keeps its winding, with (0,
    // 100) second.
    ASSERT_EQ(geos::num_interior_rings(projected.get()), 2);
    EXPECT_EQ(geos::coordinates(geos::interior_ring_n(projected.get(), 1)).front(),
              (geos::Coord{50, 50}));
    EXPECT_EQ(geos::coordinates(geos::exterior_ring(projected.get()))[1], (geos::Coord{0, 100}));
}

TEST_F(Projection, EmptyGeometriesComeBackUnchanged) {
    for (const char* wkt : {"POINT EMPTY", "POLYGON EMPTY", "LINESTRING EMPTY",
                            "MULTIPOLYGON EMPTY", "GEOMETRYCOLLECTION EMPTY"}) {
        const auto source = geos::from_wkt(wkt);
        const auto projected = project_geometry(korvu::test::plots_loaded(), source);
        // Empty inputs stay empty and keep their type.
        EXPECT_TRUE(geos::is_empty(projected.get())) << wkt;
        EXPECT_EQ(geos::type_name(projected.get()), geos::type_name(source.get())) << wkt;
    }
}

TEST_F(Projection, GeoJsonPointsKeepTheirStoredMetres) {
    const auto point =
        geos::from_geojson(R"({"type": "Point", "coordinates": [380000.25, 740000.5]})");
    const auto projected = project_geometry(korvu::test::plots_loaded(), point);
    // The comparison is exact, so the stored metres must survive with no rounding.
    EXPECT_EQ(geos::point_x(projected.get()), 380000.25);
    EXPECT_EQ(geos::point_y(projected.get()), 740000.5);
}

// The drawing runs on worker threads that share the one module state.
TEST_F(Projection, OneModuleStateServesSeveralThreads) {
    // The module is taken once and shared by reference across the threads.
    const auto& module = korvu::test::plots_loaded();
    const char* wkt =
        "POLYGON ((381234.56 734567.89, 381300 734567.89, 381300 734600, 381234.56 "
        "734567.89))";
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const auto source = geos::from_wkt(wkt);  // GEOS contexts are per thread
            for (int i = 0; i < 300; ++i) {
                const auto projected = project_geometry(module, source);
                // Each iteration also reads DST_CRS's name, so concurrent reads of the shared
                // state run alongside projection.
                const bool same = geos::to_wkt(projected.get()) == geos::to_wkt(source.get()) &&
                                  module.DST_CRS.name() == "WGS 84 / Pseudo-Mercator";
                mismatches[t] += same ? 0 : 1;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST_F(Projection, ANullGeometryIsRefused) {
    // A null pointer is refused with InvalidArgument.
    EXPECT_THROW(
        project_geometry(korvu::test::plots_loaded(), static_cast<const GEOSGeometry*>(nullptr)),
        korvu::host::InvalidArgument);
}

}  // namespace
