// A plot's boundary legs reach the drawing in their stored ring order, also
// after an ordinary edit has moved a row within the table: PostgreSQL then
// returns the rows of an unordered selection in another order.
#include <libpq-fe.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "api/services/plancraft_module.hpp"
#include "api/services/plot_neighbourhood.hpp"
#include "host/core/registry.hpp"
#include "host/core/text_form.hpp"
#include "host/data/database.hpp"
#include "host/data/repository.hpp"
#include "host/pdf/pdf_renderer.hpp"
#include "plancraft_support.hpp"

namespace korvu::plancraft {
namespace {
namespace fs = std::filesystem;
namespace json = boost::json;
using testing::run;

// An irregular four-sided plot whose legs 1 to 4 run A, B, C, D; its last leg
// is short enough for the schedule at any scale the plot gets.
constexpr const char* kFixture = R"sql(
INSERT INTO "GIS"."PLOT" ("ID", "PLOT_NO", "AREA_SYSTEM", "GEOMETRY") VALUES
 (1, 'P1', 1000.0, ST_GeomFromText('POLYGON((0 0,40 0,45 30,2 2,0 0))', 3857));
INSERT INTO "GIS"."BEACON" ("ID", "BEACON_NO", "GEOMETRY") VALUES
 (1, 'A', ST_GeomFromText('POINT(0 0)', 3857)),
 (2, 'B', ST_GeomFromText('POINT(40 0)', 3857)),
 (3, 'C', ST_GeomFromText('POINT(45 30)', 3857)),
 (4, 'D', ST_GeomFromText('POINT(2 2)', 3857));
INSERT INTO "GIS"."BOUNDARY" ("ID", "PLOTID", "BEACON1ID", "LENGTH", "ANGLEDEG", "ANGLEMIN") VALUES
 (1, 1, 1, 40.0, 90, 0), (2, 1, 2, 30.41, 9, 28), (3, 1, 3, 51.31, 236, 56),
 (4, 1, 4, 2.83, 225, 0);
)sql";

// The same leg written again unchanged: deleted and inserted with its own id,
// so its row moves to the end of the table.
constexpr const char* kRewriteSecondLeg = R"sql(
DELETE FROM "GIS"."BOUNDARY" WHERE "ID" = 2;
INSERT INTO "GIS"."BOUNDARY" ("ID", "PLOTID", "BEACON1ID", "LENGTH", "ANGLEDEG", "ANGLEMIN")
 VALUES (2, 1, 2, 30.41, 9, 28);
)sql";

// Two neighbours of plot 1 and four roads, each 20 m from it. Without their
// spatial indexes the tables are scanned in physical order, as a planner may
// choose for any table.
constexpr const char* kSurroundings = R"sql(
DROP INDEX "GIS"."PLOT_GEOMETRY_gist";
DROP INDEX "GIS"."ROAD_GEOMETRY_gist";
INSERT INTO "GIS"."PLOT" ("ID", "PLOT_NO", "AREA_SYSTEM", "GEOMETRY") VALUES
 (2, 'P2', 100.0, ST_GeomFromText('POLYGON((50 0,60 0,60 10,50 10,50 0))', 3857)),
 (3, 'P3', 100.0, ST_GeomFromText('POLYGON((0 40,10 40,10 50,0 50,0 40))', 3857));
INSERT INTO "GIS"."ROAD" ("ID", "ROAD_NAME", "GEOMETRY") VALUES
 (1, 'north', ST_GeomFromText('LINESTRING(-100 50,100 50)', 3857)),
 (2, 'south', ST_GeomFromText('LINESTRING(-100 -20,100 -20)', 3857)),
 (3, 'west', ST_GeomFromText('LINESTRING(-20 -100,-20 100)', 3857)),
 (4, 'east', ST_GeomFromText('LINESTRING(65 -100,65 100)', 3857));
)sql";

// Plot 1 and the first road written again unchanged: both rows move to the end.
constexpr const char* kRewriteTargetAndFirstRoad = R"sql(
UPDATE "GIS"."PLOT" SET "PLOT_NO" = 'P1' WHERE "ID" = 1;
UPDATE "GIS"."ROAD" SET "ROAD_NAME" = 'north' WHERE "ID" = 1;
)sql";

// The first column of an unordered selection, as PostgreSQL returns it.
std::vector<std::string> unordered_ids(const std::string& conninfo, const char* sql) {
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(conninfo.c_str()), &PQfinish);
    std::unique_ptr<PGresult, decltype(&PQclear)> res(PQexec(conn.get(), sql), &PQclear);
    if (PQresultStatus(res.get()) != PGRES_TUPLES_OK) {
        throw std::runtime_error(PQerrorMessage(conn.get()));
    }
    std::vector<std::string> ids;
    for (int row = 0; row < PQntuples(res.get()); ++row) {
        ids.emplace_back(PQgetvalue(res.get(), row, 0));
    }
    return ids;
}

class RingOrder : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::provide_plan_services(host_, renderer_);
        module_ = load(host_, fs::path(KORVU_SOURCE_DIR) / "api/services/plancraft_module.cpp");
        database_.exec(kFixture);
    }

    // The neighbourhood of plot 1 as the documents read it.
    json::object neighbourhood() {
        auto pool = host::Pool::create(io_.get_executor(),
                                       host::PoolSettings{.conninfo = database_.conninfo()});
        return run(io_, [pool]() -> boost::asio::awaitable<json::object> {
            auto db = pool->session();
            host::AsyncBaseRepository<host::PLOT> plots(db);
            auto data = co_await get_plot_with_nearby(plots, *db, 1);
            co_await db->close();
            co_return data;
        }());
    }

    // The beacon names of plot 1's legs, in record order, and its drawing.
    struct Reading {
        std::vector<std::string> legs;
        plots::plot_output drawing;
    };

    Reading read_and_draw() {
        const json::object data = neighbourhood();
        const json::array& plots = data.at("plots").as_array();
        Reading reading;
        for (const auto& leg : plots.at(0).at("boundary").as_array()) {
            reading.legs.emplace_back(leg.at("beacon_name").as_string());
        }
        reading.drawing =
            module_->generate_plot(plots, 1, data.at("roads"), "id", nullptr, 190, 160);
        return reading;
    }

    boost::asio::io_context io_;
    host::Host host_;
    std::shared_ptr<host::PdfRenderer> renderer_ =
        std::make_shared<host::PdfRenderer>(io_.get_executor());
    std::shared_ptr<const Plancraft> module_;
    testing::ThrowawayDatabase database_{"korvu_t_plancraft_ring", testing::Schema::cadastre};
};

TEST_F(RingOrder, ARewrittenLegLeavesThePlanAsItWas) {
    ::testing::internal::CaptureStdout();  // the drawing prints its scale
    const Reading before = read_and_draw();
    database_.exec(kRewriteSecondLeg);
    ASSERT_EQ(unordered_ids(database_.conninfo(),
                            R"(SELECT "ID" FROM "GIS"."BOUNDARY" WHERE "PLOTID" = 1)"),
              (std::vector<std::string>{"1", "3", "4", "2"}))
        << "the rewrite must move the row, or this test shows nothing";
    const Reading after = read_and_draw();
    ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(before.legs, (std::vector<std::string>{"A", "B", "C", "D"}));
    EXPECT_EQ(after.legs, before.legs);
    EXPECT_EQ(after.drawing.schedule, before.drawing.schedule);
    ASSERT_EQ(before.drawing.schedule.size(), 1U);
    EXPECT_EQ(before.drawing.schedule[0].at("from"), "D");
    EXPECT_EQ(after.drawing.scale, before.drawing.scale);
    EXPECT_TRUE(after.drawing.image64 == before.drawing.image64) << "the plan image changed";
}

// Which neighbours and roads a plan shows, and the order in which they are
// drawn over each other, do not follow the table's physical order either.
TEST_F(RingOrder, RewrittenRowsLeaveNeighboursAndRoadsInTheirOrder) {
    database_.exec(kSurroundings);
    const auto read_ids = [this] {
        const json::object data = neighbourhood();
        std::vector<std::string> ids;
        for (const auto& plot : data.at("plots").as_array()) {
            ids.push_back(host::text_form(plot.at("id")));
        }
        for (const auto& road : data.at("roads").as_array()) {
            ids.emplace_back(road.at("name").as_string());
        }
        return ids;
    };
    const std::vector<std::string> expected{"1", "2", "3", "north", "south", "west"};
    EXPECT_EQ(read_ids(), expected);

    database_.exec(kRewriteTargetAndFirstRoad);
    ASSERT_EQ(unordered_ids(database_.conninfo(), R"(SELECT "ID" FROM "GIS"."PLOT")"),
              (std::vector<std::string>{"2", "3", "1"}))
        << "the rewrite must move the row, or this test shows nothing";
    EXPECT_EQ(read_ids(), expected);
}

}  // namespace
}  // namespace korvu::plancraft
