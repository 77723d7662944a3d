/*
 * Drives the plan image generator directly against a host given the plan services and the
 * plancraft module loaded from the checkout, and reads the deed and site plan PDFs it makes
 * through pdfinfo and pdftotext. deed_plan and site_plan each build a generator on a new session
 * from a pool, run one coroutine to completion on the fixture's io_context and close that session
 * before returning the document, or nullopt for an unknown plot. Either helper takes another
 * module, so a test can pass a copy loaded beside templates of its own or one whose generate_plot
 * is wrapped. Pools reach the korvu_test database unless given other connection settings.
 */
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <typeinfo>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "api/helpers/generate_plot.hpp"
#include "api/helpers/plots_module.hpp"
#include "api/services/plan_image_generator.hpp"
#include "api/services/plancraft_module.hpp"
#include "host/core/logger.hpp"
#include "host/core/registry.hpp"
#include "host/core/utils.hpp"
#include "host/data/database.hpp"
#include "host/data/repository.hpp"
#include "host/http/responses.hpp"
#include "host/pdf/pdf_renderer.hpp"
#include "plancraft_support.hpp"

namespace korvu::plancraft {
namespace {
namespace fs = std::filesystem;
using testing::command_output;
using testing::run;

// pdfinfo and pdftotext of a PDF held in memory.
struct PdfFacts {
    std::string info;
    std::string text;
};

// Writes the PDF to one temporary file per process, reused by each call, runs both tools on it and
// deletes it, so calls must not overlap.
PdfFacts inspect(const std::string& pdf) {
    const fs::path file =
        fs::temp_directory_path() / ("korvu_plan_" + std::to_string(getpid()) + ".pdf");
    std::ofstream(file, std::ios::binary) << pdf;
    PdfFacts facts{command_output("pdfinfo " + file.string()),
                   command_output("pdftotext -layout " + file.string() + " -")};
    fs::remove(file);
    return facts;
}

// The host as korvu-server sets it up for the plan documents, over `conninfo`.
class PlanDocuments : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::provide_plan_services(host_, renderer_);
        module_ = load(host_, fs::path(KORVU_SOURCE_DIR) / "api/services/plancraft_module.cpp");
    }

    std::shared_ptr<host::Pool> pool(const std::string& conninfo = "dbname=korvu_test") {
        return host::Pool::create(io_.get_executor(), host::PoolSettings{.conninfo = conninfo});
    }

    // Every deed plan gets the same particulars; the generator is captured by value so it outlives
    // each suspension of the coroutine that uses it.
    std::optional<std::string> deed_plan(std::int64_t plot_id, std::shared_ptr<host::Pool> p,
                                         std::shared_ptr<const Plancraft> module = nullptr) {
        auto generator =
            std::make_shared<PlanImageGenerator>(module ? module : module_, p->session());
        return run(io_,
                   [generator, plot_id]() -> boost::asio::awaitable<std::optional<std::string>> {
                       // The person's name carries & and <, which the first test finds upper-cased
                       // in the PDF text as those characters themselves.
                       auto pdf = co_await generator->generate_deedplan_html(
                           plot_id, "kabala district", "kd/0042", "Ada Obi & Sons <Ltd>", "zone a");
                       co_await generator->db()->close();
                       co_return pdf;
                   }());
    }

    std::optional<host::ApiEnvelope> site_plan(std::int64_t plot_id, std::shared_ptr<host::Pool> p,
                                               std::shared_ptr<const Plancraft> module = nullptr) {
        auto generator =
            std::make_shared<PlanImageGenerator>(module ? module : module_, p->session());
        return run(
            io_,
            [generator, plot_id]() -> boost::asio::awaitable<std::optional<host::ApiEnvelope>> {
                auto envelope = co_await generator->generate_siteplan_html(plot_id);
                co_await generator->db()->close();
                co_return envelope;
            }());
    }

    boost::asio::io_context io_;
    host::Host host_;
    std::shared_ptr<host::PdfRenderer> renderer_ =
        std::make_shared<host::PdfRenderer>(io_.get_executor());
    std::shared_ptr<const Plancraft> module_;
};

// The page must be A4 (595.28 x 841.89 points), and each particular appears upper-cased, so
// 'kd/0042' is looked for as 'KD/0042'.
TEST_F(PlanDocuments, DeedPlanIsAnA4PdfWithTheParticulars) {
    const auto pdf = deed_plan(1, pool());
    ASSERT_TRUE(pdf.has_value());
    const auto facts = inspect(*pdf);
    EXPECT_NE(facts.info.find("595.28 x 841.89 pts (A4)"), std::string::npos) << facts.info;
    for (const char* expected :
         {"KABALA DISTRICT", "KD/0042", "ADA OBI & SONS <LTD>", "ZONE A", "ORIN HALDEK"}) {
        EXPECT_NE(facts.text.find(expected), std::string::npos) << expected << "\n" << facts.text;
    }
}

// 987654321 is no plot of the test database; both documents then yield nullopt rather than an
// error.
TEST_F(PlanDocuments, UnknownPlotGivesNoDocument) {
    EXPECT_FALSE(deed_plan(987654321, pool()).has_value());
    EXPECT_FALSE(site_plan(987654321, pool()).has_value());
}

TEST_F(PlanDocuments, SitePlanIsAFileEnvelopeNamedAfterThePlot) {
    const auto envelope = site_plan(1, pool());
    ASSERT_TRUE(envelope.has_value());
    ASSERT_TRUE(envelope->is_file());
    EXPECT_EQ(envelope->filename, "SitePlan_1.pdf");
    EXPECT_EQ(envelope->media_type, "application/pdf");
    EXPECT_NE(inspect(*envelope->file).info.find("(A4)"), std::string::npos);
}

// A template folder of our own, to see what the placeholders become.
class OwnTemplates : public PlanDocuments {
  protected:
    // The services folder is created but stays empty: only the path given to load points into it,
    // and the two templates written in the sibling templates folder use the placeholders the tests
    // below look for.
    void SetUp() override {
        PlanDocuments::SetUp();
        fs::create_directories(root_ / "templates");
        fs::create_directories(root_ / "services");
        auto write = [this](const char* name, const char* html) {
            std::ofstream(root_ / "templates" / name) << html;
        };
        write("deedplan.html",
              "<p>[{{scale}}] [{{width}}x{{height}}] [{{tracing_no}}] [{{schedule_table}}]</p>"
              "<p>S[{{surveyed_by}}]</p>");
        write(
            "siteplan.html",
            "<p>[{{district}}] [{{tracing_no}}] [{{file_no}}] [{{scale}}] {{schedule_table}}</p>");
        own_ = load(host_, root_ / "services" / "plancraft_module.cpp");
    }
    // The folder name depends only on the process id, so it is removed after each test to give the
    // next one a bare folder.
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_ = fs::temp_directory_path() / ("korvu_templates_" + std::to_string(getpid()));
    std::shared_ptr<const Plancraft> own_;
};

// The sheet size fills in as 190x160 and the scale placeholder gets bare digits, so no '1:' and no
// '{{' remains anywhere in the text.
TEST_F(OwnTemplates, DeedPlanFillsSheetAndScaleDigits) {
    const auto pdf = deed_plan(1, pool(), own_);
    ASSERT_TRUE(pdf.has_value());
    const auto text = inspect(*pdf).text;
    EXPECT_NE(text.find("[190x160]"), std::string::npos) << text;
    EXPECT_EQ(text.find("1:"), std::string::npos) << text;
    EXPECT_EQ(text.find("{{"), std::string::npos) << text;
}

// A plot without a recorded surveyor (28) fills surveyed_by with the agency's name; a plot with
// one (1) shows that surveyor and no agency name at all.
TEST_F(OwnTemplates, NullSurveyorShowsTheAgency) {
    // The demo's plot 28 has no surveyor recorded, plot 1 has one.
    const auto agency = "S[MORVANE STATE GEOGRAPHIC INFORMATION SYSTEMS SERVICES]";
    const auto without = deed_plan(28, pool(), own_);
    ASSERT_TRUE(without.has_value());
    const auto without_text = inspect(*without).text;
    EXPECT_NE(without_text.find(agency), std::string::npos) << without_text;

    const auto with = deed_plan(1, pool(), own_);
    ASSERT_TRUE(with.has_value());
    const auto with_text = inspect(*with).text;
    EXPECT_NE(with_text.find("S[Surv. F. I. Okonkwo]"), std::string::npos) << with_text;
    EXPECT_EQ(with_text.find("MORVANE"), std::string::npos) << with_text;
}

// The site plan does not fill district or tracing_no, so those placeholders reach the PDF as
// written.
TEST_F(OwnTemplates, SitePlanLeavesItsUnusedPlaceholders) {
    const auto envelope = site_plan(1, pool(), own_);
    ASSERT_TRUE(envelope.has_value());
    const auto text = inspect(*envelope->file).text;
    EXPECT_NE(text.find("[{{district}}] [{{tracing_no}}]"), std::string::npos) << text;
}

// The connection settings name port 1 with a one-second timeout; the test passes only if the error
// thrown mentions the missing template, showing the template is read before any connection is
// tried.
TEST_F(OwnTemplates, MissingTemplateFailsBeforeAnyDatabaseWork) {
    fs::remove(root_ / "templates" / "deedplan.html");
    // The pool points at a server that does not exist: reaching it would be a
    // database error, not the template's.
    try {
        deed_plan(1, pool("host=127.0.0.1 port=1 connect_timeout=1"), own_);
        FAIL() << "expected an error";
    } catch (const host::DatabaseError&) {
        FAIL() << "the database was reached before the template was read";
    } catch (const host::Error& e) {
        EXPECT_NE(std::string(e.what()).find("deedplan.html"), std::string::npos) << e.what();
    }
}

// Plot 5 has a polygon but no BOUNDARY rows. Each document must fail with a plain host::Error
// naming the plot, yet only after one successful drawing, so the counter reads 1 after the deed
// plan and 2 after the site plan.
TEST_F(OwnTemplates, PlotWithoutLegsFailsAfterTheDrawing) {
    const testing::ThrowawayDatabase database("korvu_t_plancraft_doc", testing::Schema::cadastre);
    const std::string conninfo = database.conninfo();
    database.exec(R"sql(
        INSERT INTO "GIS"."PLOT" ("ID", "PLOT_NO", "GEOMETRY") VALUES
         (5, 'P5', ST_GeomFromText('POLYGON((0 0,20 0,20 20,0 20,0 0))', 3857));)sql");
    // The same module, its drawing counted.
    auto counted = std::make_shared<Plancraft>(*own_);
    // The counter sits behind a shared_ptr so the wrapper stored in counted and this test read the
    // same value.
    auto drawings = std::make_shared<std::atomic<int>>(0);
    // The wrapper calls the generate_plot of own_, not of counted, so it never calls itself.
    counted->generate_plot = [inner = own_->generate_plot, drawings](
                                 const boost::json::array& a, const boost::json::value& b,
                                 const boost::json::value& c, const std::string& d,
                                 const boost::json::value& e, const boost::json::value& f,
                                 const boost::json::value& g) {
        auto output = inner(a, b, c, d, e, f, g);
        ++*drawings;
        return output;
    };
    const auto expect_no_legs = [&](const std::function<void()>& make_document, int drawn) {
        try {
            make_document();
            ADD_FAILURE() << "expected an error";
        } catch (const host::Error& e) {
            // Comparing typeid rules out any class derived from host::Error; only that exact type
            // passes.
            EXPECT_EQ(typeid(e), typeid(host::Error)) << e.what();
            EXPECT_STREQ(e.what(), "Plot 5 has no boundary legs");
        }
        EXPECT_EQ(drawings->load(), drawn) << "the drawing runs (and succeeds) first";
    };
    expect_no_legs([&] { deed_plan(5, pool(conninfo), counted); }, 1);
    expect_no_legs([&] { site_plan(5, pool(conninfo), counted); }, 2);
}

}  // namespace
}  // namespace korvu::plancraft
