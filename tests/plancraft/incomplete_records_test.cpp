// Stored rows that leave a value empty where the schema allows it: a beacon
// without its number, a leg without its length. The documents of such a plot
// are still made, and show the missing value as "None".
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <boost/json.hpp>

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
using testing::command_output;
using testing::run;

// Three copies of one plot, 1 km apart: beacons A (0 2), B (2 0), C (30 0),
// D (30 20), E (0 20). Its leg A to B (2.83 m) is too short to be written on
// the plan at any scale the plot gets, so it is the schedule's one row. Plot 1
// is complete; plot 2's beacon A has no number; plot 3's leg A to B no length.
constexpr const char* kFixture = R"sql(
INSERT INTO "GIS"."PLOT" ("ID", "PLOT_NO", "AREA_SYSTEM", "GEOMETRY")
SELECT k, 'P' || k, 598.0,
       ST_Translate(ST_GeomFromText('POLYGON((0 2,2 0,30 0,30 20,0 20,0 2))', 3857), 1000 * k, 0)
FROM generate_series(1, 3) k;
INSERT INTO "GIS"."BEACON" ("ID", "BEACON_NO", "GEOMETRY")
SELECT 10 * k + i, name, ST_SetSRID(ST_MakePoint(1000 * k + x, y), 3857)
FROM generate_series(1, 3) k,
     (VALUES (1, 'A', 0, 2), (2, 'B', 2, 0), (3, 'C', 30, 0), (4, 'D', 30, 20), (5, 'E', 0, 20))
         AS b (i, name, x, y);
INSERT INTO "GIS"."BOUNDARY" ("ID", "PLOTID", "BEACON1ID", "LENGTH", "ANGLEDEG", "ANGLEMIN")
SELECT 10 * k + i, k, 10 * k + i, length, deg, min
FROM generate_series(1, 3) k,
     (VALUES (1, 2.83, 135, 0), (2, 28.0, 90, 0), (3, 20.0, 0, 0), (4, 30.0, 270, 0),
             (5, 18.0, 180, 0)) AS l (i, length, deg, min);
UPDATE "GIS"."BEACON" SET "BEACON_NO" = NULL WHERE "ID" = 21;
UPDATE "GIS"."BOUNDARY" SET "LENGTH" = NULL WHERE "ID" = 31;
)sql";

// The text of a PDF with every run of blanks and line breaks as one blank.
std::string pdf_words(const std::string& pdf) {
    const fs::path file =
        fs::temp_directory_path() / ("korvu_incomplete_" + std::to_string(getpid()) + ".pdf");
    std::ofstream(file, std::ios::binary) << pdf;
    const std::string text = command_output("pdftotext -raw " + file.string() + " -");
    fs::remove(file);
    std::string words;
    for (const char c : text) {
        const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\f';
        if (!blank) {
            words += c;
        } else if (!words.empty() && words.back() != ' ') {
            words += ' ';
        }
    }
    return words;
}

class IncompleteRecords : public ::testing::Test {
  protected:
    void SetUp() override {
        database_.exec(kFixture);
        auto drawing = testing::provide_plan_services(host_, renderer_);
        auto module = load(host_, fs::path(KORVU_SOURCE_DIR) / "api/services/plancraft_module.cpp");
        app_.include_router(make_plan_router(std::move(module), drawing->DST_CRS, {32, 2}));
        app::provide_db_dependency(app_, [pool = pool_] { return pool->session(); });
    }

    host::Response get(const std::string& target) {
        return run(io_, app_.dispatch(host::Request::make("GET", target)));
    }

    testing::ThrowawayDatabase database_{"korvu_t_plancraft_gaps", testing::Schema::cadastre};
    boost::asio::io_context io_;
    host::Host host_;
    std::shared_ptr<host::PdfRenderer> renderer_ =
        std::make_shared<host::PdfRenderer>(io_.get_executor());
    std::shared_ptr<host::Pool> pool_ = host::Pool::create(
        io_.get_executor(), host::PoolSettings{.conninfo = database_.conninfo()});
    host::App app_;
};

TEST_F(IncompleteRecords, DocumentsShowTheMissingValueAsNone) {
    struct Case {
        const char* what;
        int plot;
        const char* origin;  // the first beacon's name as the document prints it
        const char* row;     // the schedule's row as the document prints it
    };
    const Case cases[] = {
        {"complete", 1, "A", "A B 135° 0' 2.83"},
        {"beacon without a number", 2, "None", "None B 135° 0' 2.83"},
        {"leg without a length", 3, "A", "A B 135° 0' None"},
    };
    for (const auto& c : cases) {
        const std::string plot = std::to_string(c.plot);
        for (const std::string& target :
             {"/plans/" + plot + "/deed-plan.pdf?district=D&cadzone=Z&file_no=F&person_name=P",
              "/plans/" + plot + "/site-plan.pdf"}) {
            SCOPED_TRACE(std::string(c.what) + ": " + target);
            const host::Response response = get(target);
            ASSERT_EQ(response.status, 200) << response.body;
            ASSERT_TRUE(response.body.starts_with("%PDF-")) << response.body.substr(0, 200);
            const std::string words = pdf_words(response.body);
            EXPECT_NE(words.find("From To Bearing Dist(m) " + std::string(c.row)),
                      std::string::npos)
                << words;
            EXPECT_NE(words.find("Origin beacon " + std::string(c.origin) + " "), std::string::npos)
                << words;
        }
    }
}

}  // namespace
}  // namespace korvu::plancraft
