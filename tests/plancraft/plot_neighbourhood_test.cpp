/*
 * Tests get_plot_with_nearby against a throwaway cadastre database, seeded once per suite with the
 * hand-made plots, beacons, boundary legs and roads below. Each test calls nearby(), which runs
 * the coroutine to its end on the test's own io_context through a pooled session and returns the
 * JSON object with its "plots" and "roads". The tests check an unknown plot, the 50 m neighbour
 * radius, the three nearest roads in distance order, the key order and formatting of a plot
 * record, beacons shared by two plots, a plot with no legs, and a leg whose beacon is missing.
 */
#include "api/services/plot_neighbourhood.hpp"

#include <gtest/gtest.h>

#include <memory>

#include <boost/json.hpp>

#include "host/core/errors.hpp"
#include "host/data/database.hpp"
#include "plancraft_support.hpp"

namespace korvu::plancraft {
namespace {
namespace json = boost::json;
using testing::run;

// Plot 1 is a 20 m square at the origin. Plot 2 touches it and shares two
// beacons; plot 4 lies exactly 50 m east; plot 3 is far away; plot 5 has no
// legs; plot 6 has a leg whose beacon was never captured. Roads lie 5, 10, 30,
// 45, 50 and 60 m north of plot 1.
constexpr const char* kFixture = R"sql(
INSERT INTO "GIS"."PLOT" ("ID", "PLOT_NO", "AREA_SYSTEM", "file_no", "SURVEYED_BY", "ADDRESS", "PLAN_LAYOUT_NO", "GEOMETRY") VALUES
 (1, 'P1', 400.0, 'F/1', 'Surv. A', '12 market road', 'TPL/1', ST_GeomFromText('POLYGON((0 0,20 0,20 20,0 20,0 0))', 3857)),
 (2, 'P2', 400.5, NULL, NULL, '', NULL, ST_GeomFromText('POLYGON((20 0,40 0,40 20,20 20,20 0))', 3857)),
 (3, 'P3', 100.0, NULL, NULL, NULL, NULL, ST_GeomFromText('POLYGON((1000 1000,1010 1000,1010 1010,1000 1010,1000 1000))', 3857)),
 (4, 'P4', 400.0, NULL, NULL, NULL, NULL, ST_GeomFromText('POLYGON((70 0,90 0,90 20,70 20,70 0))', 3857)),
 (5, 'P5', 1.0, NULL, NULL, 'straße 1', NULL, ST_GeomFromText('POLYGON((0 -200,1 -200,1 -199,0 -199,0 -200))', 3857)),
 (6, 'P6', 1.0, NULL, NULL, NULL, NULL, ST_GeomFromText('POLYGON((5000 5000,5001 5000,5001 5001,5000 5001,5000 5000))', 3857));
INSERT INTO "GIS"."BEACON" ("ID", "BEACON_NO", "GEOMETRY") VALUES
 (1, 'PB 1', ST_GeomFromText('POINT(0 0)', 3857)),
 (2, 'PB 2', ST_GeomFromText('POINT(20 0)', 3857)),
 (3, 'PB 3', ST_GeomFromText('POINT(20 20)', 3857)),
 (4, NULL, ST_GeomFromText('POINT(0 20)', 3857)),
 (5, 'PB 5', ST_GeomFromText('POINT(40 0)', 3857)),
 (6, 'PB 6', ST_GeomFromText('POINT(40 20)', 3857));
INSERT INTO "GIS"."BOUNDARY" ("PLOTID", "BEACON1ID", "LENGTH", "ANGLEDEG", "ANGLEMIN") VALUES
 (1, 1, 20.0, 90, 0), (1, 2, 20.0, 0, 5), (1, 3, 20.0, 270, 0), (1, 4, 20.0, 180, NULL),
 (2, 2, 20.0, 90, 0), (2, 5, 20.0, 0, 0), (2, 6, 20.0, 270, 0), (2, 3, 20.0, 180, 0),
 (6, 999, 1.0, 0, 0);
INSERT INTO "GIS"."ROAD" ("ROAD_NAME", "GEOMETRY") VALUES
 ('r60', ST_GeomFromText('LINESTRING(-100 80,100 80)', 3857)),
 ('r30', ST_GeomFromText('LINESTRING(-100 50,100 50)', 3857)),
 ('r5',  ST_GeomFromText('LINESTRING(-100 25,100 25)', 3857)),
 ('r50', ST_GeomFromText('LINESTRING(-100 70,100 70)', 3857)),
 ('r10', ST_GeomFromText('LINESTRING(-100 30,100 30)', 3857)),
 ('r45', ST_GeomFromText('LINESTRING(-100 65,100 65)', 3857));
)sql";

class PlotNeighbourhood : public ::testing::Test {
  protected:
    // Runs before any test object is built, so the static conninfo_ is already set when each
    // test's pool_ initializer reads it.
    static void SetUpTestSuite() {
        database_ = std::make_unique<testing::ThrowawayDatabase>("korvu_t_plancraft_nb",
                                                                 testing::Schema::cadastre);
        database_->exec(kFixture);
        conninfo_ = database_->conninfo();
    }
    // Destroys the suite's ThrowawayDatabase after the last test.
    static void TearDownTestSuite() { database_.reset(); }

    // run blocks until the coroutine has finished. The session is closed inside the same run,
    // before the data is handed back.
    json::object nearby(std::int64_t plot_id) {
        return run(io_, [this, plot_id]() -> boost::asio::awaitable<json::object> {
            auto db = pool_->session();
            host::AsyncBaseRepository<host::PLOT> plots(db);
            auto data = co_await get_plot_with_nearby(plots, *db, plot_id);
            co_await db->close();
            co_return data;
        }());
    }

    // Searches by comparing JSON values, so an int64 id matches the record's number. The returned
    // reference points into `data`, which must outlive it. A missing plot throws, which fails the
    // test instead of reading nothing.
    static const json::object& plot_with_id(const json::object& data, std::int64_t id) {
        for (const auto& p : data.at("plots").as_array()) {
            if (p.at("id") == json::value(id)) {
                return p.as_object();
            }
        }
        throw std::runtime_error("plot not in neighbourhood");
    }

    static inline std::unique_ptr<testing::ThrowawayDatabase> database_;
    static inline std::string conninfo_;
    boost::asio::io_context io_;
    // One pool per test object, bound to that test's io_context and made from the suite's
    // conninfo_.
    std::shared_ptr<host::Pool> pool_ =
        host::Pool::create(io_.get_executor(), host::PoolSettings{.conninfo = conninfo_});
};

// Plot 77 does not exist, and its roads come back as null, not as an empty array.
TEST_F(PlotNeighbourhood, UnknownPlotGivesNoPlotsAndNoRoads) {
    EXPECT_EQ(json::value(nearby(77)), json::parse(R"({"plots": [], "roads": null})"));
}

// Plot 1's east edge is x 20 and plot 4's west edge is x 70, so the gap is exactly 50 m and the
// limit is inclusive. Plot 3, near (1000, 1000), is left out. Roads are measured from plot 1's top
// edge at y 20: r5 lies at y 25 (5 m), r10 at 30 (10 m), r30 at 50 (30 m), then r45, r50 and r60.
// Only the nearest three come back, nearest first, although the fixture inserts them in a
// scrambled order.
TEST_F(PlotNeighbourhood, PlotsWithinFiftyMetresAndTheThreeNearestRoads) {
    const auto data = nearby(1);
    std::set<std::int64_t> ids;
    for (const auto& p : data.at("plots").as_array()) {
        ids.insert(p.at("id").as_int64());
    }
    EXPECT_EQ(ids, (std::set<std::int64_t>{1, 2, 4}));  // plot 4 at exactly 50 m counts

    std::vector<std::string> roads;
    for (const auto& r : data.at("roads").as_array()) {
        roads.emplace_back(r.at("name").as_string());
        EXPECT_EQ(r.at("geometry").at("type"), "LineString");
    }
    EXPECT_EQ(roads, (std::vector<std::string>{"r5", "r10", "r30"}));
}

TEST_F(PlotNeighbourhood, PlotRecordCarriesStoredValuesAndLegsInRowOrder) {
    const auto data = nearby(1);
    const auto& plot = plot_with_id(data, 1);
    std::vector<std::string> keys;
    for (const auto& [key, value] : plot) {
        keys.emplace_back(key);
    }
    // The keys must come in exactly this order, not just as the same set.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "name", "area", "file_no", "geometry", "boundary",
                                        "surveyed_by", "address", "plan_layout_no"}));
    EXPECT_EQ(plot.at("name"), "P1");
    EXPECT_EQ(plot.at("area"), 400.0);
    // The stored "12 market road" comes back upper-cased.
    EXPECT_EQ(plot.at("address"), "12 MARKET ROAD");
    EXPECT_EQ(plot.at("geometry").at("type"), "Polygon");

    const auto& legs = plot.at("boundary").as_array();
    ASSERT_EQ(legs.size(), 4u);
    // Leg 1 joins beacon 1 with its point. The bearing text is built from ANGLEDEG 90 and ANGLEMIN
    // 0, and distance_to_next is the LENGTH column.
    EXPECT_EQ(legs[0], json::parse(R"({"beacon_id": 1, "beacon_name": "PB 1",
        "geometry": {"type": "Point", "coordinates": [0.0, 0.0]}, "distance_to_next": 20.0,
        "bearing_to_next": "90°0'", "bearing_deg_to_next": "90°", "bearing_min_to_next": "0'"})"));
    // The second leg row has ANGLEDEG 0 and ANGLEMIN 5, so the legs keep the order of the rows.
    EXPECT_EQ(legs[1].at("bearing_to_next"), "0°5'");
    EXPECT_EQ(legs[3].at("beacon_name"), nullptr);
    // Beacon 4 has a NULL BEACON_NO, so its name is null. Its leg has a NULL ANGLEMIN, which is
    // rendered in the text as "None".
    EXPECT_EQ(legs[3].at("bearing_to_next"), "180°None'");
}

// Beacon 2 is the second leg of plot 1 and the first leg of plot 2. Each plot gets its own leg
// record for it. Plot 2's empty address stays "" and its NULL file_no stays null.
TEST_F(PlotNeighbourhood, SharedBeaconGivesEachPlotItsOwnRecord) {
    const auto data = nearby(1);
    const auto& second = plot_with_id(data, 2);
    EXPECT_EQ(second.at("boundary").as_array()[0].at("beacon_id"), 2);
    EXPECT_EQ(plot_with_id(data, 1).at("boundary").as_array()[1].at("beacon_id"), 2);
    EXPECT_EQ(second.at("address"), "");
    EXPECT_EQ(second.at("file_no"), nullptr);
}

// Plot 5 lies at y -200, 199 m below plot 1, so it is alone in its neighbourhood and no road is
// returned, which gives null roads. Upper-casing "straße 1" turns ß into SS.
TEST_F(PlotNeighbourhood, LonelyPlotWithoutLegsOrRoads) {
    const auto data = nearby(5);
    ASSERT_EQ(data.at("plots").as_array().size(), 1u);
    EXPECT_TRUE(data.at("roads").is_null());
    const auto& plot = plot_with_id(data, 5);
    EXPECT_TRUE(plot.at("boundary").as_array().empty());
    EXPECT_EQ(plot.at("address"), "STRASSE 1");
}

// Plot 6's only leg names beacon 999, which is not in BEACON. The whole read must fail with this
// exact message, not return a partial record.
TEST_F(PlotNeighbourhood, LegWithoutItsBeaconFailsTheWholeRead) {
    try {
        nearby(6);
        // Reached only if nearby returned normally.
        FAIL() << "expected an error";
    } catch (const host::DatabaseError& e) {
        // Caught first, so a database error fails the test even if it is also a host::Error.
        FAIL() << "a database error, not the missing beacon: " << e.what();
    } catch (const host::Error& e) {
        EXPECT_STREQ(e.what(), "Beacon 999 of a boundary leg of plot 6 does not exist");
    }
}

}  // namespace
}  // namespace korvu::plancraft
