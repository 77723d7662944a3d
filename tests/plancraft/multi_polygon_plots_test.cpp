// Plots stored as multi-polygons, which the schema allows: the documents of
// such a plot and of the plots around it are served, and a multi-polygon of
// one member is drawn exactly as its polygon.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "api/helpers/generate_plot.hpp"
#include "api/helpers/plots_module.hpp"
#include "api/services/plan_routes.hpp"
#include "api/services/plancraft_module.hpp"
#include "app/db_dependency.hpp"
#include "host/core/registry.hpp"
#include "host/data/database.hpp"
#include "host/http/app.hpp"
#include "host/pdf/pdf_renderer.hpp"
#include "plancraft_support.hpp"

namespace korvu::plancraft {
namespace {
namespace fs = std::filesystem;
namespace json = boost::json;
using testing::run;

// Three 20 x 30 m plots in a row 5 m apart, west (1), middle (2) and east
// (3), each ring clockwise from its south-west corner. Apart, the order in
// which neighbours are drawn cannot change a pixel.
constexpr const char* kThreePlots = R"sql(
    INSERT INTO "GIS"."BEACON" ("ID", "BEACON_NO", "GEOMETRY")
    SELECT 4 * (p - 1) + k, 'SB ' || p || k,
           ST_SetSRID(ST_MakePoint(833675 + 25 * p + dx, 1012700 + dy), 3857)
    FROM generate_series(1, 3) AS p,
         (VALUES (1, 0, 0), (2, 0, 30), (3, 20, 30), (4, 20, 0)) AS corner(k, dx, dy);
    INSERT INTO "GIS"."PLOT" ("ID", "PLOT_NO", "AREA_SYSTEM", "GEOMETRY")
    SELECT p, 'P' || p, 600, ST_MakeEnvelope(833675 + 25 * p, 1012700, 833695 + 25 * p,
                                             1012730, 3857)
    FROM generate_series(1, 3) AS p;
    INSERT INTO "GIS"."BOUNDARY" ("PLOTID", "BEACON1ID", "LENGTH", "ANGLEDEG", "ANGLEMIN")
    SELECT p, 4 * (p - 1) + k, l, d, 0
    FROM generate_series(1, 3) AS p,
         (VALUES (1, 30, 0), (2, 20, 90), (3, 30, 180), (4, 20, 270)) AS leg(k, l, d)
    ORDER BY p, k;)sql";

class MultiPolygonPlots : public ::testing::Test {
  protected:
    void SetUp() override {
        database_.exec(kThreePlots);
        const auto drawing = testing::provide_plan_services(host_, renderer_);
        auto module = std::make_shared<Plancraft>(
            *load(host_, fs::path(KORVU_SOURCE_DIR) / "api/services/plancraft_module.cpp"));
        // The last drawing is kept, to be compared.
        module->generate_plot = [inner = module->generate_plot, this](
                                    const json::array& a, const json::value& b,
                                    const json::value& c, const std::string& d,
                                    const json::value& e, const json::value& f,
                                    const json::value& g) {
            plots::plot_output output = inner(a, b, c, d, e, f, g);
            const std::lock_guard lock(mutex_);
            last_drawing_ = output;
            return output;
        };
        app_.include_router(make_plan_router(module, drawing->DST_CRS, {}));
        app::provide_db_dependency(app_, [pool = pool_] { return pool->session(); });
    }

    // The document's answer and the drawing made for it.
    std::pair<host::Response, plots::plot_output> get(const std::string& target) {
        host::Response response = run(io_, app_.dispatch(host::Request::make("GET", target)));
        const std::lock_guard lock(mutex_);
        return {std::move(response), std::exchange(last_drawing_, {})};
    }

    // Both documents of each plot, by target.
    std::map<std::string, plots::plot_output> every_document() {
        std::map<std::string, plots::plot_output> drawings;
        for (int plot = 1; plot <= 3; ++plot) {
            const std::string base = "/plans/" + std::to_string(plot);
            for (const std::string& target :
                 {base + "/deed-plan.pdf?district=D&cadzone=Z&file_no=F&person_name=N",
                  base + "/site-plan.pdf"}) {
                SCOPED_TRACE(target);
                auto [response, drawing] = get(target);
                EXPECT_EQ(response.status, 200) << response.body.substr(0, 300);
                EXPECT_TRUE(response.body.starts_with("%PDF-")) << response.body.substr(0, 300);
                drawings[target] = std::move(drawing);
            }
        }
        return drawings;
    }

    const testing::ThrowawayDatabase database_{"korvu_t_multi_polygon", testing::Schema::cadastre};
    boost::asio::io_context io_;
    host::Host host_;
    std::shared_ptr<host::PdfRenderer> renderer_ =
        std::make_shared<host::PdfRenderer>(io_.get_executor());
    std::shared_ptr<host::Pool> pool_ = host::Pool::create(
        io_.get_executor(), host::PoolSettings{.conninfo = database_.conninfo(), .max_size = 2});
    host::App app_;
    std::mutex mutex_;
    plots::plot_output last_drawing_;
};

TEST_F(MultiPolygonPlots, EveryDocumentAroundThemIsServedAndDrawnAsBefore) {
    const auto as_polygons = every_document();
    ASSERT_EQ(as_polygons.size(), 6U);

    struct Case {
        const char* name;
        const char* update;  // turns plots into multi-polygons
        bool same_drawings;  // every document draws exactly as with polygons
    };
    const Case cases[] = {
        {"the middle plot, one member", R"(WHERE "ID" = 2)", true},
        {"every plot, one member each", "", true},
        // A second member 40 m south of the middle plot: its bounds and
        // centroid take in both, so its own plan changes scale.
        {"the middle plot, two members",
         R"(SET "GEOMETRY" = ST_Collect("GEOMETRY",
              ST_MakeEnvelope(833725, 1012630, 833745, 1012660, 3857)) WHERE "ID" = 2)",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string update = c.update;
        database_.exec(R"(UPDATE "GIS"."PLOT" )" +
                       (update.starts_with("SET")
                            ? update
                            : R"(SET "GEOMETRY" = ST_Multi("GEOMETRY") )" + update));
        const auto drawings = every_document();
        for (const auto& [target, drawing] : drawings) {
            SCOPED_TRACE(target);
            const plots::plot_output& before = as_polygons.at(target);
            EXPECT_EQ(drawing.schedule, before.schedule);
            if (c.same_drawings) {
                EXPECT_EQ(drawing.scale, before.scale);
                EXPECT_TRUE(drawing.image64 == before.image64) << "the drawing changed";
            }
        }
        if (!c.same_drawings) {
            const auto& middle = drawings.at("/plans/2/site-plan.pdf");
            EXPECT_EQ(middle.scale, 1000) << "bounds of both members: 20 x 100 m";
            EXPECT_EQ(drawings.at("/plans/1/site-plan.pdf").scale,
                      as_polygons.at("/plans/1/site-plan.pdf").scale);
        }
        database_.exec(R"(UPDATE "GIS"."PLOT" SET "GEOMETRY" = ST_MakeEnvelope(
            833675 + 25 * "ID", 1012700, 833695 + 25 * "ID", 1012730, 3857))");
    }
}

}  // namespace
}  // namespace korvu::plancraft
