// Stored beacon coordinates reach the records, the drawing's geometries and
// the printed documents unchanged, to the last bit. Plots 2 and 4 of the demo
// cadastre start at beacons whose coordinates need 17 significant digits.
#include <libpq-fe.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "api/helpers/geos.hpp"
#include "api/helpers/plan_stages.hpp"
#include "api/helpers/plots_module.hpp"
#include "api/services/plan_image_generator.hpp"
#include "api/services/plancraft_module.hpp"
#include "api/services/plot_neighbourhood.hpp"
#include "host/core/logger.hpp"
#include "host/core/registry.hpp"
#include "host/core/text_form.hpp"
#include "host/core/utils.hpp"
#include "host/data/database.hpp"
#include "host/data/repository.hpp"
#include "host/http/responses.hpp"
#include "host/pdf/pdf_renderer.hpp"
#include "plancraft_support.hpp"

namespace korvu::plancraft {
namespace {
namespace fs = std::filesystem;
namespace json = boost::json;
using testing::run;

// Comparing the 64-bit patterns makes EXPECT_EQ exact: a difference in the last bit of the
// mantissa, or 0.0 against -0.0, counts as a mismatch.
std::uint64_t bits(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

// The beacon's stored (x, y), read as PostgreSQL's exact shortest text.
std::pair<double, double> stored_coordinates(std::int64_t beacon_id) {
    // Reads straight from the demo database korvu_test, not through the pool, so the reference
    // value does not pass through the code under test.
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb("dbname=korvu_test"), &PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        throw std::runtime_error(PQerrorMessage(conn.get()));
    }
    // PQexec sends both statements and returns the result of the last one, the SELECT. The setting
    // only changes how the floats are written as text.
    const std::string sql =
        "SET extra_float_digits = 1; SELECT ST_X(\"GEOMETRY\"), ST_Y(\"GEOMETRY\") FROM "
        "\"GIS\".\"BEACON\" WHERE \"ID\" = " +
        std::to_string(beacon_id);
    std::unique_ptr<PGresult, decltype(&PQclear)> res(PQexec(conn.get(), sql.c_str()), &PQclear);
    // Anything other than exactly one row means the beacon id from the record is not in BEACON.
    if (PQresultStatus(res.get()) != PGRES_TUPLES_OK || PQntuples(res.get()) != 1) {
        throw std::runtime_error("no beacon " + std::to_string(beacon_id));
    }
    // from_chars reads the shortest exact text back to the nearest double, which is the stored
    // value bit for bit.
    auto number = [&res](int column) {
        const std::string text = PQgetvalue(res.get(), 0, column);
        double value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        return value;
    };
    return {number(0), number(1)};
}

// The PDF is written to a temporary file whose name includes the process id. `pdftotext -raw` then
// prints the text to standard output, given as "-", in the order it appears in the content stream.
std::string pdf_text(const std::string& pdf) {
    const fs::path file =
        fs::temp_directory_path() / ("korvu_coordinates_" + std::to_string(getpid()) + ".pdf");
    std::ofstream(file, std::ios::binary) << pdf;
    std::unique_ptr<FILE, decltype(&pclose)> pipe(
        popen(("pdftotext -raw " + file.string() + " -").c_str(), "r"), &pclose);
    std::string out;
    char buf[4096];
    while (pipe && std::fgets(buf, sizeof buf, pipe.get())) {
        out += buf;
    }
    // pclose waits for pdftotext to exit, so the file is removed only after it has been read.
    pipe.reset();
    fs::remove(file);
    return out;
}

// The test parameter is a plot id of the demo cadastre.
class StoredCoordinates : public ::testing::TestWithParam<std::int64_t> {
  protected:
    // Registers the plan services, loads the plancraft module from its source path and makes a
    // pool over korvu_test. Every helper below uses these three.
    void SetUp() override {
        testing::provide_plan_services(host_, renderer_);
        module_ = load(host_, fs::path(KORVU_SOURCE_DIR) / "api/services/plancraft_module.cpp");
        pool_ = host::Pool::create(io_.get_executor(),
                                   host::PoolSettings{.conninfo = "dbname=korvu_test"});
    }

    // The plot's own record from its neighbourhood.
    json::object plot_record(std::int64_t plot_id) {
        auto data = run(io_, [this, plot_id]() -> boost::asio::awaitable<json::object> {
            auto db = pool_->session();
            host::AsyncBaseRepository<host::PLOT> plots(db);
            auto nearby = co_await get_plot_with_nearby(plots, *db, plot_id);
            co_await db->close();
            co_return nearby;
        }());
        // The neighbourhood also holds nearby plots, so only the record whose id equals plot_id is
        // returned.
        for (const auto& plot : data.at("plots").as_array()) {
            if (plot.at("id") == json::value(plot_id)) {
                return plot.as_object();
            }
        }
        throw std::runtime_error("plot not in its neighbourhood");
    }

    std::string site_plan_text(std::int64_t plot_id) {
        // The generator is captured by value as a shared_ptr, so it and its session live until the
        // coroutine ends.
        auto generator = std::make_shared<PlanImageGenerator>(module_, pool_->session());
        auto envelope =
            run(io_,
                [generator, plot_id]() -> boost::asio::awaitable<std::optional<host::ApiEnvelope>> {
                    auto answer = co_await generator->generate_siteplan_html(plot_id);
                    co_await generator->db()->close();
                    co_return answer;
                }());
        // A missing envelope or file gives an empty string, which the test's ASSERT_FALSE then
        // reports.
        return envelope && envelope->file ? pdf_text(*envelope->file) : std::string();
    }

    // The deed plan's other arguments are fixed text. Only the coordinates printed in the PDF are
    // checked.
    std::string deed_plan_text(std::int64_t plot_id) {
        auto generator = std::make_shared<PlanImageGenerator>(module_, pool_->session());
        auto pdf =
            run(io_, [generator, plot_id]() -> boost::asio::awaitable<std::optional<std::string>> {
                auto answer = co_await generator->generate_deedplan_html(
                    plot_id, "kabala district", "kd/0042", "ada obi", "zone a");
                co_await generator->db()->close();
                co_return answer;
            }());
        return pdf ? pdf_text(*pdf) : std::string();
    }

    boost::asio::io_context io_;
    host::Host host_;
    std::shared_ptr<host::PdfRenderer> renderer_ =
        std::make_shared<host::PdfRenderer>(io_.get_executor());
    std::shared_ptr<const Plancraft> module_;
    std::shared_ptr<host::Pool> pool_;
};

TEST_P(StoredCoordinates, ReachRecordsDrawingAndDocumentsUnchanged) {
    const json::object plot = plot_record(GetParam());
    const auto& first_leg = plot.at("boundary").as_array().at(0).as_object();
    const auto [x, y] = stored_coordinates(first_leg.at("beacon_id").as_int64());
    // If the y coordinate's text had fewer than 17 digits, any rounding to fewer digits could pass
    // unnoticed, so the test stops early in that case.
    const std::string y_text = host::text_form(y);
    ASSERT_EQ(
        std::count_if(y_text.begin(), y_text.end(), [](char c) { return c >= '0' && c <= '9'; }),
        17)
        << y_text << ": the fixture needs 17 significant digits";

    const auto& position = first_leg.at("geometry").at("coordinates").as_array();
    // The record's point coordinates must equal the stored ones exactly.
    EXPECT_EQ(bits(position.at(0).as_double()), bits(x)) << host::text_form(x);
    EXPECT_EQ(bits(position.at(1).as_double()), bits(y)) << y_text;

    // The drawing rebuilds its beacons from the record.
    const auto beacon = plots::projected_geometry_of(*plots::load(host_), first_leg);
    EXPECT_EQ(bits(plots::geos::point_x(beacon.get())), bits(x));
    EXPECT_EQ(bits(plots::geos::point_y(beacon.get())), bits(y));

    // Both the site plan and the deed plan must print x and y with every digit, as text_form
    // writes them.
    for (const std::string& text : {site_plan_text(GetParam()), deed_plan_text(GetParam())}) {
        ASSERT_FALSE(text.empty());
        EXPECT_NE(text.find(y_text), std::string::npos) << y_text << "\n" << text;
        EXPECT_NE(text.find(host::text_form(x)), std::string::npos) << host::text_form(x);
    }
}

INSTANTIATE_TEST_SUITE_P(DemoPlots, StoredCoordinates, ::testing::Values(2, 4));

}  // namespace
}  // namespace korvu::plancraft
