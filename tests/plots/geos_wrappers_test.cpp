/*
 * Checks the wrappers over GEOS: each maker or reader returns an owning geometry whose `get()`
 * pointer the free functions take. Failures, whether unreadable text, a wrong geometry type or an
 * empty input, come back as `GeosError` with GEOS's message attached. Each thread uses a context
 * handle of its own. A geometry can be moved to, used on and destroyed on a thread other than the
 * one that made it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "api/helpers/geos.hpp"

namespace geos = korvu::plots::geos;

namespace {

// The shell is given as four open corners and the hole as three, so the wrapper has to close both
// rings.
TEST(GeosWrappers, PolygonsFromCornersCloseTheirRings) {
    const auto polygon =
        geos::make_polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{{2, 2}, {4, 2}, {4, 4}}});
    EXPECT_EQ(geos::type_name(polygon.get()), "Polygon");
    const auto shell = geos::coordinates(geos::exterior_ring(polygon.get()));
    // Four corners plus the first one repeated give five coordinates.
    ASSERT_EQ(shell.size(), 5u);
    EXPECT_EQ(shell.front(), shell.back());
    ASSERT_EQ(geos::num_interior_rings(polygon.get()), 1);
    // The three-corner hole becomes four coordinates after closing.
    EXPECT_EQ(geos::coordinates(geos::interior_ring_n(polygon.get(), 0)).size(), 4u);
    // An already closed ring is kept as given.
    const auto closed = geos::make_polygon({{0, 0}, {1, 0}, {1, 1}, {0, 0}});
    // The first corner is not repeated a second time, so the count stays at four.
    EXPECT_EQ(geos::coordinates(geos::exterior_ring(closed.get())).size(), 4u);
}

// The test writes the geometry back out and reads it again, and the result must match the first
// geometry exactly, member by member.
TEST(GeosWrappers, GeoJsonReadsAndWrites) {
    const auto g = geos::from_geojson(
        R"({"type": "MultiPolygon", "coordinates": [[[[0, 0], [1, 0], [1, 1], [0, 0]]],
                                                    [[[5, 5], [6, 5], [6, 6], [5, 5]]]]})");
    EXPECT_EQ(geos::type_name(g.get()), "MultiPolygon");
    ASSERT_EQ(geos::num_geometries(g.get()), 2);
    // `geometry_n` counts from zero, so index 1 is the second member, whose ring starts at (5, 5).
    EXPECT_EQ(geos::coordinates(geos::exterior_ring(geos::geometry_n(g.get(), 1)))[0],
              (geos::Coord{5, 5}));
    const auto again = geos::from_geojson(geos::to_geojson(g.get()));
    EXPECT_TRUE(geos::equals_exact(g.get(), again.get()));
}

TEST(GeosWrappers, OperationsAndPredicates) {
    const auto square = geos::make_polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    // The centroid of the 10 x 10 square is (5, 5).
    const auto centre = geos::centroid(square.get());
    EXPECT_EQ(geos::point_x(centre.get()), 5);
    EXPECT_EQ(geos::point_y(centre.get()), 5);
    EXPECT_TRUE(geos::contains(square.get(), centre.get()));
    const auto corner = geos::make_point(0, 0);
    EXPECT_FALSE(geos::contains(square.get(), corner.get()));  // the outline is not inside
    // Unlike `contains`, `intersects` also counts contact on the outline.
    EXPECT_TRUE(geos::intersects(square.get(), corner.get()));
    const auto road = geos::make_line_string({{-5, 5}, {15, 5}});
    const auto clipped = geos::intersection(road.get(), square.get());
    // The road runs from x -5 to 15 at y 5, and the square cuts it to its own x range of 0 to 10.
    EXPECT_EQ(geos::to_wkt(clipped.get()), "LINESTRING (0 5, 10 5)");
    const auto b = geos::bounds(road.get());
    EXPECT_EQ(b.minx, -5);
    EXPECT_EQ(b.maxx, 15);
    // An empty geometry has no bounds, so `bounds` throws instead of returning a box.
    EXPECT_THROW(geos::bounds(geos::from_wkt("POINT EMPTY").get()), geos::GeosError);
}

TEST(GeosWrappers, FailuresThrowWithGeosMessages) {
    EXPECT_THROW(geos::from_wkt("POLYGON ((0 0, 1"), geos::GeosError);
    EXPECT_THROW(geos::from_geojson(R"({"type": "Nonsense"})"), geos::GeosError);
    const auto multi = geos::from_wkt("MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)))");
    // `exterior_ring` accepts only a polygon; a multi-polygon of one member is refused.
    EXPECT_THROW(geos::exterior_ring(multi.get()), geos::GeosError);
    const auto line = geos::from_wkt("LINESTRING (0 0, 1 1)");
    EXPECT_THROW(geos::point_x(line.get()), geos::GeosError);
    try {
        geos::from_wkt("POINT (1");
        FAIL() << "no error";
    } catch (const geos::GeosError& e) {
        // The message holds the wrapper's prefix followed by GEOS's own text.
        EXPECT_NE(std::string(e.what()).find("cannot read WKT: "), std::string::npos) << e.what();
    }
}

TEST(GeosWrappers, EachThreadHasItsOwnContext) {
    // `context()` returns the calling thread's handle, and the second thread must get a different
    // one that still works for making and reading geometries.
    GEOSContextHandle_t here = geos::context();
    GEOSContextHandle_t there = nullptr;
    std::thread([&] {
        there = geos::context();
        const auto p = geos::make_point(1, 2);
        EXPECT_EQ(geos::point_y(p.get()), 2);
    }).join();
    EXPECT_NE(here, there);
}

TEST(GeosWrappers, HostReadsShareTheOwnerAndLeaveNoMessageBehind) {
    const auto square = geos::make_polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    const auto again = geos::Geometry::from_wkb(square.wkb());
    // The WKB bytes of one geometry read back into an equal geometry through the `Geometry`
    // class's own reader.
    EXPECT_TRUE(geos::equals_exact(square.get(), again.get()));
    // The host's own texts stay as they are; the GEOS message of that failure
    // must not surface in the next error raised on this thread.
    try {
        geos::Geometry::from_wkt("POINT (1 bad)");
        FAIL() << "no error";
    } catch (const geos::GeosError& e) {
        // The message matches exactly, with no GEOS detail added on.
        EXPECT_STREQ(e.what(), "cannot read the geometry's WKT");
    }
    try {
        // Wrapping a null pointer throws with the generic text, and that text must not carry the
        // WKT failure just before it.
        const geos::Geometry none(nullptr);
        FAIL() << "no error";
    } catch (const geos::GeosError& e) {
        EXPECT_STREQ(e.what(), "GEOS operation failed");
    }
}

TEST(GeosWrappers, AGeometryOutlivesTheThreadThatMadeIt) {
    geos::Geometry made;
    // The point is made on another thread and moved out before that thread ends.
    std::thread([&] { made = geos::make_point(1, 2); }).join();
    EXPECT_EQ(geos::point_x(made.get()), 1);
    // Reading, cloning and writing the moved geometry all happen on this thread's context.
    EXPECT_EQ(geos::to_wkt(made.clone().get()), "POINT (1 2)");
}  // freed here, through this thread's context

TEST(GeosWrappers, DrawingsRunOnSeveralThreadsAtOnce) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&wrong, t] {
            // Each drawing has geometries of its own: GEOS fills a geometry's
            // envelope on first use, so one geometry is not for several threads.
            const auto square = geos::make_polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
            const std::string word = "t" + std::to_string(t);
            for (int i = 0; i < 200; ++i) {
                // x runs from t to t + 1.99, which stays inside the square's 0 to 10 range.
                const double x = t + i * 0.01;
                const auto road = geos::make_line_string({{x, -5}, {x, 15}});
                const auto clipped = geos::intersection(road.get(), square.get());
                // A vertical line inside the square is cut to y 0 to 10, so its top must be 10.
                if (geos::bounds(clipped.get()).maxy != 10) {
                    ++wrong;
                }
                try {
                    // Each thread puts its own token, such as "t2", into bad WKT so that its error
                    // can be told apart from the others.
                    geos::from_wkt("POINT (1 " + word + ")");
                    ++wrong;
                } catch (const geos::GeosError& e) {
                    // Each thread sees its own GEOS message, never another's.
                    if (std::string(e.what()).find("'" + word + "'") == std::string::npos) {
                        ++wrong;
                    }
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Counting failures in an atomic and checking the total once avoids asserting from inside the
    // worker threads.
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
