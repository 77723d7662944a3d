// The demo cadastre holds the invariants of a surveyed register: every leg
// starts at an existing beacon, each plot's legs go round its polygon in the
// order the plan query returns them, stored lengths and bearings agree with the
// coordinates, and every plot, zone and district lies in exactly one parent area.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pg_connection.hpp"

namespace korvu::dbtest {
namespace {

struct Point {
    double x;
    double y;
};

// Whole-circle bearing from grid north, in whole minutes (0 .. 21599).
long bearing_minutes(Point from, Point to) {
    const double degrees = std::atan2(to.x - from.x, to.y - from.y) * 180.0 / std::numbers::pi;
    const long minutes = std::lround(degrees * 60.0);
    return ((minutes % 21600) + 21600) % 21600;
}

class DemoInvariantsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { db_ = std::make_unique<PgConnection>(); }
    static void TearDownTestSuite() { db_.reset(); }

    // Runs a query that lists offending rows (first column: an id) and fails
    // with the first few of them.
    static void expect_no_rows(const std::string& what, const std::string& sql) {
        const auto offenders = db_->query(sql);
        if (offenders.rows() == 0) {
            return;
        }
        std::ostringstream ids;
        for (int row = 0; row < std::min(offenders.rows(), 5); ++row) {
            ids << ' ' << offenders.text(row, 0);
        }
        ADD_FAILURE() << what << ": " << offenders.rows() << " rows, e.g." << ids.str();
    }

    static std::unique_ptr<PgConnection> db_;
};
std::unique_ptr<PgConnection> DemoInvariantsTest::db_;

TEST_F(DemoInvariantsTest, EveryTableHoldsData) {
    for (const char* table :
         {"PLOT", "BEACON", "BOUNDARY", "ROAD", "CadZones", "Districts", "LGAs", "LAND_PURPOSE"}) {
        const auto count = db_->query(std::string("SELECT count(*) FROM \"GIS\".\"") + table + '"');
        EXPECT_GT(count.integer(0, 0), 0) << table << " is empty";
    }
}

TEST_F(DemoInvariantsTest, EveryLegStartsAtAnExistingBeaconOfAnExistingPlot) {
    expect_no_rows("legs whose beacon is missing",
                   R"(SELECT b."ID" FROM "GIS"."BOUNDARY" b
                      WHERE NOT EXISTS (SELECT 1 FROM "GIS"."BEACON" c WHERE c."ID" = b."BEACON1ID"))");
    expect_no_rows("legs whose plot is missing",
                   R"(SELECT b."ID" FROM "GIS"."BOUNDARY" b
                      WHERE NOT EXISTS (SELECT 1 FROM "GIS"."PLOT" p WHERE p."ID" = b."PLOTID"))");
    expect_no_rows("plots with fewer than three legs",
                   R"(SELECT p."ID" FROM "GIS"."PLOT" p
                      WHERE (SELECT count(*) FROM "GIS"."BOUNDARY" b WHERE b."PLOTID" = p."ID") < 3)");
}

// Reads each plot's legs the way the plan query does (filter by plot, in id
// order) and walks them round the plot's polygon: leg k starts at ring
// vertex k, its stored length and bearing lead to the next leg's beacon, and the
// last leg returns to the first.
TEST_F(DemoInvariantsTest, LegsCloseEachRingInOrderWithStoredLengthsAndBearings) {
    std::map<long long, Point> beacons;
    const auto beacon_rows =
        db_->query(R"(SELECT "ID", ST_X("GEOMETRY"), ST_Y("GEOMETRY") FROM "GIS"."BEACON")");
    for (int row = 0; row < beacon_rows.rows(); ++row) {
        beacons[beacon_rows.integer(row, 0)] = {beacon_rows.real(row, 1), beacon_rows.real(row, 2)};
    }

    std::map<long long, std::vector<Point>> rings;  // plot id -> closed exterior ring
    const auto vertex_rows = db_->query(
        R"(SELECT p."ID", ST_X(d.geom), ST_Y(d.geom)
           FROM "GIS"."PLOT" p, ST_DumpPoints(ST_ExteriorRing(p."GEOMETRY")) d
           ORDER BY p."ID", d.path[2])");
    for (int row = 0; row < vertex_rows.rows(); ++row) {
        rings[vertex_rows.integer(row, 0)].push_back(
            {vertex_rows.real(row, 1), vertex_rows.real(row, 2)});
    }
    ASSERT_FALSE(rings.empty());

    for (const auto& [plot_id, ring] : rings) {
        if (HasFailure()) {
            break;  // the first broken plot tells enough
        }
        const auto legs = db_->query(
            R"(SELECT "BEACON1ID", "LENGTH", "ANGLEDEG", "ANGLEMIN" FROM "GIS"."BOUNDARY"
               WHERE "PLOTID" = $1 ORDER BY "ID")",
            {std::to_string(plot_id)});
        const int count = legs.rows();
        ASSERT_EQ(static_cast<std::size_t>(count) + 1, ring.size()) << "plot " << plot_id;
        for (int k = 0; k < count; ++k) {
            const Point from = beacons.at(legs.integer(k, 0));
            const Point to = beacons.at(legs.integer((k + 1) % count, 0));
            const auto where = "plot " + std::to_string(plot_id) + " leg " + std::to_string(k);

            const bool on_vertex =
                std::abs(from.x - ring[k].x) < 1e-6 && std::abs(from.y - ring[k].y) < 1e-6;
            EXPECT_TRUE(on_vertex) << where << ": beacon is not ring vertex " << k;

            EXPECT_NEAR(legs.real(k, 1), std::hypot(to.x - from.x, to.y - from.y), 0.005 + 1e-9)
                << where;

            const long degrees = legs.integer(k, 2);
            const long minutes = legs.integer(k, 3);
            EXPECT_TRUE(degrees >= 0 && degrees < 360 && minutes >= 0 && minutes < 60)
                << where << ": bearing " << degrees << " deg " << minutes << " min";
            const long stored = degrees * 60 + minutes;
            const long off = std::abs(stored - bearing_minutes(from, to));
            EXPECT_LE(std::min(off, 21600 - off), 1) << where << ": bearing " << stored;
        }
    }
}

TEST_F(DemoInvariantsTest, NeighbouringPlotsShareBeaconsAndDoNotOverlap) {
    const auto shared = db_->query(
        R"(SELECT count(*) FROM (SELECT "BEACON1ID" FROM "GIS"."BOUNDARY"
                                 GROUP BY 1 HAVING count(DISTINCT "PLOTID") > 1) s)");
    EXPECT_GT(shared.integer(0, 0), 0) << "no beacon is shared by two plots";

    expect_no_rows("beacons at the same place as another",
                   R"(SELECT a."ID" FROM "GIS"."BEACON" a JOIN "GIS"."BEACON" b
                      ON a."ID" < b."ID" AND ST_DWithin(a."GEOMETRY", b."GEOMETRY", 0.01))");
    expect_no_rows("invalid plot polygons",
                   R"(SELECT "ID" FROM "GIS"."PLOT" WHERE NOT ST_IsValid("GEOMETRY"))");
    expect_no_rows("plots overlapping another",
                   R"(SELECT a."ID" FROM "GIS"."PLOT" a JOIN "GIS"."PLOT" b
                      ON a."ID" < b."ID" AND ST_Overlaps(a."GEOMETRY", b."GEOMETRY"))");
    expect_no_rows("plots whose stored area differs from the geometry",
                   R"(SELECT "ID" FROM "GIS"."PLOT"
                      WHERE abs("AREA_SYSTEM" - ST_Area("GEOMETRY")) > 0.005)");
}

TEST_F(DemoInvariantsTest, EveryAreaLiesInExactlyOneParent) {
    expect_no_rows("plots not in exactly one cadastral zone named by CADZONE",
                   R"(SELECT p."ID" FROM "GIS"."PLOT" p
                      WHERE (SELECT count(*) FROM "GIS"."CadZones" z
                             WHERE ST_Intersects(z."geometry", p."GEOMETRY")) <> 1
                         OR NOT EXISTS (SELECT 1 FROM "GIS"."CadZones" z
                                        WHERE ST_Within(p."GEOMETRY", z."geometry")
                                          AND z."name" = p."CADZONE"))");
    expect_no_rows("cadastral zones outside their district",
                   R"(SELECT z."id" FROM "GIS"."CadZones" z JOIN "GIS"."Districts" d
                      ON d."id" = z."district_id"
                      WHERE NOT ST_CoveredBy(z."geometry", d."geometry"))");
    expect_no_rows("districts outside their local government area",
                   R"(SELECT d."id" FROM "GIS"."Districts" d JOIN "GIS"."LGAs" l
                      ON l."id" = d."lga_id"
                      WHERE NOT ST_CoveredBy(d."geometry", l."geometry"))");
    expect_no_rows("cadastral zones without a district",
                   R"(SELECT "id" FROM "GIS"."CadZones" WHERE "district_id" IS NULL)");
    expect_no_rows("cadastral zone names used twice",
                   R"(SELECT "name" FROM "GIS"."CadZones" GROUP BY 1 HAVING count(*) > 1)");
}

TEST_F(DemoInvariantsTest, RoadsRunBetweenBlocksAndReachEveryPlot) {
    expect_no_rows("roads crossing a plot",
                   R"(SELECT r."ID" FROM "GIS"."ROAD" r JOIN "GIS"."PLOT" p
                      ON ST_Intersects(r."GEOMETRY", p."GEOMETRY"))");
    // The plan shows the roads within 50 m; every demo plot fronts a street.
    expect_no_rows("plots without a road within 50 m",
                   R"(SELECT p."ID" FROM "GIS"."PLOT" p WHERE NOT EXISTS
                      (SELECT 1 FROM "GIS"."ROAD" r WHERE ST_DWithin(r."GEOMETRY", p."GEOMETRY", 50)))");
    expect_no_rows(
        "roads that are not line strings",
        R"(SELECT "ID" FROM "GIS"."ROAD" WHERE GeometryType("GEOMETRY") <> 'LINESTRING')");
}

// Like a real register, the demo leaves some particulars empty, but not most.
TEST_F(DemoInvariantsTest, SomeParticularsAreMissingAsInARealRegister) {
    for (const char* column :
         {"PLOT_NO", "STATUS", "file_no", "SURVEYED_BY", "ADDRESS", "PLAN_LAYOUT_NO"}) {
        const auto counts = db_->query(std::string("SELECT count(*) FILTER (WHERE \"") + column +
                                       "\" IS NULL), count(*) FROM \"GIS\".\"PLOT\"");
        const long long nulls = counts.integer(0, 0);
        const long long all = counts.integer(0, 1);
        EXPECT_GT(nulls, 0) << column;
        EXPECT_LT(nulls * 5, all) << column;
    }
    const auto named = db_->query(
        R"(SELECT count(*) FILTER (WHERE "ROAD_NAME" IS NULL), count(*) FROM "GIS"."ROAD")");
    EXPECT_LT(named.integer(0, 0) * 5, named.integer(0, 1));
}

// The demo sits on a real place, so web maps show it: the city centre
// (7.49E 9.06N) lies within the plots' extent and a zoom-16 tile there holds
// plots, beacons and roads.
TEST_F(DemoInvariantsTest, DemoLiesAroundTheCityCentre) {
    const auto counts = db_->query(R"(
        WITH tile AS (SELECT ST_Expand(ST_Transform(ST_SetSRID(ST_MakePoint(7.49, 9.06), 4326),
                                                    3857), 305) AS box)
        SELECT (SELECT count(*) FROM "GIS"."PLOT", tile WHERE "GEOMETRY" && box),
               (SELECT count(*) FROM "GIS"."BEACON", tile WHERE "GEOMETRY" && box),
               (SELECT count(*) FROM "GIS"."ROAD", tile WHERE "GEOMETRY" && box))");
    EXPECT_GT(counts.integer(0, 0), 0) << "plots";
    EXPECT_GT(counts.integer(0, 1), 0) << "beacons";
    EXPECT_GT(counts.integer(0, 2), 0) << "roads";
}

// Records added after the demo get fresh ids: the identity sequences continue
// after the generated ones.
TEST_F(DemoInvariantsTest, NewRowsGetFreshIds) {
    for (const char* table : {"PLOT", "BEACON", "BOUNDARY", "ROAD"}) {
        db_->query("BEGIN");
        EXPECT_NO_THROW(
            db_->query(std::string("INSERT INTO \"GIS\".\"") + table + "\" DEFAULT VALUES"))
            << table;
        db_->query("ROLLBACK");
    }
}

}  // namespace
}  // namespace korvu::dbtest
