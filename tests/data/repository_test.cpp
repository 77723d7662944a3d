/*
 * Tests table repositories, row selection and geometry handling against a PostGIS database.
 * SetUpTestSuite inserts fixture rows with ids in the 9000s once for the suite, and each test
 * opens a session from a pool it creates on first use on its own io_context. Column values come
 * back as boost::json values whose kind follows the stored type, and geometries as Geometry
 * objects decoded from WKB. The last two tests need no database: they check module registration in
 * a Host, the SQL text built for a Selection, and Geometry's WKB/WKT conversions.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "data_support.hpp"
#include "host/core/registry.hpp"
#include "host/data/repository.hpp"

namespace korvu::host {
namespace {
namespace asio = boost::asio;
using testing::run;

// A small neighbourhood around plot 9001 (a 20 m square at the origin):
// plot 9002 touches it, 9003 lies 50 m away (inside), 9004 100 m away;
// roads at 10, 30, 50, 40 and 80 m.
class RepositoryTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Coordinates use SRID 3857 units. From the square 0..20, plot 9002 shares the edge x=20
        // (distance 0), 9003 starts at x=70 (distance 50) and 9004 at x=120 (distance 100). The
        // roads at x=-10, y=50, x=-40, y=-50 and x=-80 lie 10, 30, 40, 50 and 80 away.
        testing::admin_exec(R"sql(
            INSERT INTO "GIS"."PLOT" ("ID", "PLOT_NO", "AREA_SYSTEM", "file_no", "SURVEYED_BY",
                                      "ADDRESS", "PLAN_LAYOUT_NO", "GEOMETRY") VALUES
              (9001, 'P-1', 400.0, 'F/1', 'Surveyor A', '12 market road', NULL,
               ST_GeomFromText('POLYGON((0 0, 20 0, 20 20, 0 20, 0 0))', 3857)),
              (9002, 'P-2', 400.5, NULL, NULL, NULL, 'L-2',
               ST_GeomFromText('POLYGON((20 0, 40 0, 40 20, 20 20, 20 0))', 3857)),
              (9003, 'P-3', NULL, NULL, NULL, NULL, NULL,
               ST_GeomFromText('POLYGON((70 0, 80 0, 80 10, 70 10, 70 0))', 3857)),
              (9004, 'P-4', NULL, NULL, NULL, NULL, NULL,
               ST_GeomFromText('POLYGON((120 0, 130 0, 130 10, 120 10, 120 0))', 3857)),
              (9005, 'no shape', NULL, NULL, NULL, NULL, NULL, NULL);
            INSERT INTO "GIS"."BEACON" ("ID", "BEACON_NO", "GEOMETRY") VALUES
              (9101, 'B1', ST_GeomFromText('POINT(0 0)', 3857)),
              (9102, 'B2', ST_GeomFromText('POINT(20.5 0.25)', 3857));
            INSERT INTO "GIS"."BOUNDARY" ("ID", "PLOTID", "BEACON1ID", "LENGTH", "ANGLEDEG", "ANGLEMIN")
              VALUES (9201, 9001, 9101, 20.0, 90, 0), (9202, 9001, 9102, 20.25, NULL, 5);
            INSERT INTO "GIS"."ROAD" ("ID", "ROAD_NAME", "GEOMETRY") VALUES
              (9301, 'ten', ST_GeomFromText('LINESTRING(-10 -100, -10 100)', 3857)),
              (9302, 'thirty', ST_GeomFromText('LINESTRING(-100 50, 100 50)', 3857)),
              (9303, 'fifty', ST_GeomFromText('LINESTRING(-100 -50, 100 -50)', 3857)),
              (9304, 'forty', ST_GeomFromText('LINESTRING(-40 -100, -40 100)', 3857)),
              (9305, 'eighty', ST_GeomFromText('LINESTRING(-80 -100, -80 100)', 3857));
            INSERT INTO "GIS"."LAND_PURPOSE" ("ID", "GENERAL_LU", "DETAIL_LU") VALUES
              (9401, 'Residential', 'H2 test detached');
        )sql");
    }

    std::shared_ptr<Session> session() {
        // The pool is built on the first call and reused for every later session of the same test,
        // since the fixture is created anew for each test.
        if (!pool_) {
            PoolSettings settings;
            settings.conninfo = testing::test_conninfo();
            pool_ = Pool::create(io.get_executor(), settings);
        }
        return pool_->session();
    }

    asio::io_context io;
    std::shared_ptr<Pool> pool_;
};

TEST_F(RepositoryTest, GetByIdGivesTheRowWithValuesAsStored) {
    auto db = session();
    AsyncBaseRepository<PLOT> plots(db);
    const auto plot = run(io, plots.get_by_id(9001));
    ASSERT_TRUE(plot);
    EXPECT_EQ(plot->id, boost::json::value(std::int64_t{9001}));
    EXPECT_EQ(plot->plot_no, boost::json::value("P-1"));
    // 400.0 is integral but is stored as a floating value, so it must stay a double and not turn
    // into an integer.
    EXPECT_TRUE(plot->area_system.is_double());
    EXPECT_EQ(plot->area_system, boost::json::value(400.0));
    EXPECT_EQ(plot->file_no, boost::json::value("F/1"));
    EXPECT_EQ(plot->address, boost::json::value("12 market road"));
    EXPECT_TRUE(plot->plan_layout_no.is_null());
    ASSERT_TRUE(plot->geometry);
    EXPECT_EQ(plot->geometry.type_name(), "Polygon");
    EXPECT_EQ(plot->geometry.to_geojson(), boost::json::parse(R"({"type": "Polygon", "coordinates":
                  [[[0.0, 0.0], [20.0, 0.0], [20.0, 20.0], [0.0, 20.0], [0.0, 0.0]]]})")
                                               .as_object());

    // A missing id gives an empty result, and a row whose geometry is NULL gives a Geometry that
    // tests false.
    EXPECT_FALSE(run(io, plots.get_by_id(123456789)));
    const auto shapeless = run(io, plots.get_by_id(9005));
    ASSERT_TRUE(shapeless);
    EXPECT_FALSE(shapeless->geometry) << "a NULL geometry reads as no geometry";
    run(io, db->close());
}

TEST_F(RepositoryTest, SelectionsFilterOrderAndLimitWithBoundValues) {
    auto db = session();
    AsyncBaseRepository<PLOT> plots(db);
    const auto reference = run(io, plots.get_by_id(9001));
    ASSERT_TRUE(reference);
    // The reference plot's WKB is bound as :reference, where ST_GeomFromWKB rebuilds it in SRID
    // 3857.
    const Value shape = Bytes{reference->geometry.wkb()};

    Selection near_plots;
    // column maps the field name to its column expression. The road selection below writes
    // "GEOMETRY" directly, so raw SQL fragments work as well.
    near_plots.where = std::string("ST_DWithin(") + std::string(PLOT::model().column("geometry")) +
                       ", ST_GeomFromWKB(:reference, 3857), :distance)";
    near_plots.params = {{"reference", shape}, {"distance", 50}};
    near_plots.order_by = std::string(PLOT::model().column("id"));
    const auto neighbours = run(io, select_rows<PLOT>(*db, near_plots));
    std::vector<std::int64_t> ids;
    for (const auto& p : neighbours) {
        ids.push_back(p.id.as_int64());
    }
    // ST_DWithin includes the limit, so 9003, exactly 50 away, is selected and 9004 at 100 is not.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{9001, 9002, 9003})) << "50 units away counts as near";

    Selection roads;
    roads.where = R"(ST_DWithin("GEOMETRY", ST_GeomFromWKB(:reference, 3857), :distance))";
    roads.params = {{"reference", shape}, {"distance", 50}};
    // :reference appears in both where and order_by with a single binding. Of the four roads
    // within 50 (10, 30, 40, 50), ordering by distance with a limit of 3 keeps ten, thirty and
    // forty.
    roads.order_by = R"(ST_Distance(ST_GeomFromWKB(:reference, 3857), "GEOMETRY"))";
    roads.limit = 3;
    const auto nearest = run(io, AsyncBaseRepository<ROAD>(db).select(roads));
    std::vector<std::string> names;
    for (const auto& r : nearest) {
        names.emplace_back(r.road_name.as_string());
        EXPECT_EQ(r.geometry.type_name(), "LineString");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"ten", "thirty", "forty"}));
    run(io, db->close());
}

TEST_F(RepositoryTest, BoundaryBeaconAndLandPurposeRowsKeepTheirKinds) {
    auto db = session();
    Selection legs;
    legs.where = R"("PLOTID" = :plot)";
    legs.params = {{"plot", 9001}};
    legs.order_by = R"("ID")";
    const auto rows = run(io, select_rows<BOUNDARY>(*db, legs));
    ASSERT_EQ(rows.size(), 2u);
    // Integer columns read as int64, LENGTH as a double, and a NULL angle as a JSON null.
    EXPECT_EQ(rows[0].angledeg, boost::json::value(std::int64_t{90}));
    EXPECT_EQ(rows[0].anglemin, boost::json::value(std::int64_t{0}));
    EXPECT_EQ(rows[0].length, boost::json::value(20.0));
    EXPECT_TRUE(rows[1].angledeg.is_null());
    EXPECT_EQ(rows[1].beacon1id, boost::json::value(std::int64_t{9102}));

    const auto beacon = run(io, AsyncBaseRepository<BEACON>(db).get_by_id(9102));
    ASSERT_TRUE(beacon);
    EXPECT_EQ(beacon->beacon_no, boost::json::value("B2"));
    const auto point = beacon->geometry.to_geojson();
    EXPECT_EQ(point.at("type"), "Point");
    // 20.5 and 0.25 are exact in binary floating point, so they can be compared for equality.
    EXPECT_EQ(point.at("coordinates"), (boost::json::array{20.5, 0.25}));

    const auto purpose = run(io, AsyncBaseRepository<LandPurpose>(db).get_by_id(9401));
    ASSERT_TRUE(purpose);
    EXPECT_EQ(purpose->detail_lu, boost::json::value("H2 test detached"));
    EXPECT_TRUE(purpose->description.is_null());
    run(io, db->close());
}

TEST(Repository, RegistersTheRepositoryAndModelModules) {
    Host host;
    provide_repository(host);
    EXPECT_NO_THROW(host.require<RepositoryModule>("repository.repository", "AsyncBaseRepository"));
    struct Case {
        const char* module;
        const char* name;
        const char* table;
    };
    const Case cases[] = {{"models.gis_model", "PLOT", R"("GIS"."PLOT")"},
                          {"models.gis_model", "BEACON", R"("GIS"."BEACON")"},
                          {"models.gis_model", "BOUNDARY", R"("GIS"."BOUNDARY")"},
                          {"models.gis_model", "ROAD", R"("GIS"."ROAD")"},
                          {"models.landuse_model", "LandPurpose", R"("GIS"."LAND_PURPOSE")"}};
    for (const auto& c : cases) {
        EXPECT_EQ(host.require<const TableModel*>(c.module, c.name)->table, c.table);
    }
    // A field name the model does not have raises InvalidArgument.
    EXPECT_THROW(PLOT::model().column("colour"), InvalidArgument);
    // The Selection here is where, params, order_by and limit. Every column is aliased to its
    // field name, the geometry is wrapped in ST_AsBinary so it arrives as WKB, and :id is left in
    // the text for binding.
    EXPECT_EQ(selection_sql(ROAD::model(), {"\"ID\" = :id", {}, "\"ID\"", 2}),
              R"(SELECT "ID" AS "id", "ROAD_NAME" AS "road_name", "ROAD_TYPE" AS "road_type", )"
              R"(ST_AsBinary("GEOMETRY") AS "geometry" FROM "GIS"."ROAD" WHERE "ID" = :id )"
              R"(ORDER BY "ID" LIMIT 2)");
}

TEST(Geometry, RoundTripsWkbAndRefusesBadInput) {
    const Geometry square = Geometry::from_wkt("POLYGON((0 0, 1 0, 1 1, 0 1, 0 0))");
    const Geometry again = Geometry::from_wkb(square.wkb());
    // The round trip keeps every coordinate, and the WKT writer puts a space after the type name.
    EXPECT_EQ(again.wkt(), "POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))");
    EXPECT_THROW(Geometry::from_wkb("not wkb"), GeometryError);
    // "POINT EMPTY" parses to a geometry that reports itself empty.
    EXPECT_TRUE(Geometry::from_wkt("POINT EMPTY").is_empty());

    Geometry held = square.clone();
    held = Geometry::from_wkt("POINT (1 2)");  // the old geometry goes first
    EXPECT_EQ(held.type_name(), "Point");
}

}  // namespace
}  // namespace korvu::host
