// The plan document routes as korvu-server mounts them: what they refuse at
// once, how many documents they let wait, and that no document holds a pooled
// connection while it is drawn or rendered.
#include <libpq-fe.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/json.hpp>

#include "api/helpers/generate_plot.hpp"
#include "api/helpers/plots_module.hpp"
#include "api/services/plan_routes.hpp"
#include "api/services/plancraft_module.hpp"
#include "app/db_dependency.hpp"
#include "host/core/logger.hpp"
#include "host/core/registry.hpp"
#include "host/core/utils.hpp"
#include "host/data/database.hpp"
#include "host/data/repository.hpp"
#include "host/http/app.hpp"
#include "host/http/responses.hpp"
#include "host/pdf/pdf_renderer.hpp"
#include "plancraft_support.hpp"

namespace korvu::plancraft {
namespace {
namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace json = boost::json;
using testing::run;

// Backends of the test database other than the sampler: all of them, and
// those idle in a transaction.
struct Backends {
    int total = 0;
    int idle_in_transaction = 0;
};

// Reads pg_stat_activity on a connection of its own (usable from any thread).
class ActivitySampler {
  public:
    ActivitySampler() : conn_(PQconnectdb("dbname=korvu_test"), &PQfinish) {}

    Backends sample() {
        const std::lock_guard lock(mutex_);
        std::unique_ptr<PGresult, decltype(&PQclear)> res(
            PQexec(conn_.get(),
                   "SELECT count(*), count(*) FILTER (WHERE state = 'idle in transaction') "
                   "FROM pg_stat_activity WHERE datname = current_database() "
                   "AND pid <> pg_backend_pid() AND backend_type = 'client backend'"),
            &PQclear);
        if (PQresultStatus(res.get()) != PGRES_TUPLES_OK) {
            throw std::runtime_error(PQerrorMessage(conn_.get()));
        }
        return {std::stoi(PQgetvalue(res.get(), 0, 0)), std::stoi(PQgetvalue(res.get(), 0, 1))};
    }

  private:
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn_;
    std::mutex mutex_;
};

class PlanRoutes : public ::testing::Test {
  protected:
    void SetUp() override {
        drawing_ = testing::provide_plan_services(host_, renderer_);
        module_ = load(host_, fs::path(KORVU_SOURCE_DIR) / "api/services/plancraft_module.cpp");
    }

    // The routes over `module` in an app that gives each request a session
    // of `pool_`, closed after the handler, as korvu-server does.
    void mount(std::shared_ptr<const Plancraft> module, std::size_t max_waiting = 32,
               std::size_t max_reading = 2) {
        app_.include_router(plancraft::make_plan_router(std::move(module), drawing_->DST_CRS,
                                                        {max_waiting, max_reading}));
        app::provide_db_dependency(app_, [pool = pool_] { return pool->session(); });
    }

    host::Response get(const std::string& target) {
        return run(io_, app_.dispatch(host::Request::make("GET", target)));
    }

    // Answers of requests started together, in the order they completed.
    std::vector<std::pair<std::size_t, host::Response>> get_together(
        const std::vector<std::string>& targets) {
        std::vector<std::pair<std::size_t, host::Response>> answers;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            asio::co_spawn(
                io_,
                [this, &answers, i, target = targets[i]]() -> asio::awaitable<void> {
                    host::Response response =
                        co_await app_.dispatch(host::Request::make("GET", target));
                    answers.emplace_back(i, std::move(response));
                },
                asio::detached);
        }
        io_.restart();
        io_.run();
        return answers;
    }

    // The module with its drawing wrapped: `before` runs on the drawing
    // worker just before each drawing.
    std::shared_ptr<const Plancraft> drawing_watched(std::function<void()> before) {
        auto module = std::make_shared<Plancraft>(*module_);
        module->generate_plot = [inner = module_->generate_plot, before](
                                    const json::array& a, const json::value& b,
                                    const json::value& c, const std::string& d,
                                    const json::value& e, const json::value& f,
                                    const json::value& g) {
            before();
            return inner(a, b, c, d, e, f, g);
        };
        return module;
    }

    asio::io_context io_;
    host::Host host_;
    std::shared_ptr<host::PdfRenderer> renderer_ =
        std::make_shared<host::PdfRenderer>(io_.get_executor());
    std::shared_ptr<const Plancraft> module_;
    std::shared_ptr<host::Pool> pool_ = host::Pool::create(
        io_.get_executor(), host::PoolSettings{.conninfo = "dbname=korvu_test", .max_size = 10});
    std::shared_ptr<const plots::Plots> drawing_;
    host::App app_;
};

constexpr const char* kDeedPlan =
    "/plans/1/deed-plan.pdf?district=Kabala&cadzone=A&file_no=KD%2F1&person_name=Ada";
constexpr const char* kSitePlan = "/plans/1/site-plan.pdf";

std::string detail_text(const host::Response& response) {
    return json::serialize(json::parse(response.body).at("detail"));
}

TEST_F(PlanRoutes, ClientMistakesAreRefusedWithAReason) {
    mount(module_);
    struct Case {
        const char* query;  // added to the deed plan's particulars, or the site plan's only query
        bool deed_plan_only;
        const char* field;
        const char* reason;  // a part of the answer's msg
    };
    const std::vector<Case> cases = {
        {"bbox=-180,-90,180,90", false, "bbox", "between -90 and 90"},
        {"bbox=10,80,11,90", false, "bbox", "between -90 and 90"},
        {"bbox=-1e300,-1e300,1e300,1e300", false, "bbox", "too large"},
        {"bbox=1e308,1e308,-1e308,-1e308", false, "bbox", "too large"},
        {"bbox=1e300,1e300,1e300,1e300", false, "bbox", "too far from the origin"},
        {"bbox=833300,1012500,833100,1012400", false, "bbox",
         "inverted: maxx 833100.0 is below minx 833300.0"},
        {"bbox=833100,1012500,833300,1012400", false, "bbox",
         "inverted: maxy 1012400.0 is below miny 1012500.0"},
        {"bbox=7.4853,9.0565,7.4845,9.0573", false, "bbox", "inverted: maxx 7.4845 is below"},
        {"bbox=1,2,3", false, "bbox", "four comma-separated numbers"},
        {"bbox=1,2,3,nan", false, "bbox", "four comma-separated numbers"},
        {"district=a%00b", true, "district", "control character U+0000"},
        {"cadzone=zone%07", true, "cadzone", "control character U+0007"},
        {"file_no=kd%0A1", true, "file_no", "control character U+000A"},
        {"person_name=Ada%C2%85", true, "person_name", "control character U+0085"},
        {"person_name=Ada%7F", true, "person_name", "control character U+007F"},
        {"person_name=%09Ada", true, "person_name", "control character U+0009"},
        {"district=%FF%FE", true, "district", "not valid UTF-8"},
        {"cadzone=%C3", true, "cadzone", "not valid UTF-8"},
        {"file_no=%ED%A0%80", true, "file_no", "not valid UTF-8"},
    };
    for (const auto& c : cases) {
        for (const bool deed : {true, false}) {
            if (c.deed_plan_only && !deed) {
                continue;
            }
            const std::string target = deed ? std::string(kDeedPlan) + "&" + c.query
                                            : std::string(kSitePlan) + "?" + c.query;
            host::LogCapture logs;
            const host::Response response = get(target);
            SCOPED_TRACE(target);
            EXPECT_EQ(response.status, 422) << response.body;
            const json::value body = json::parse(response.body);
            const json::object& problem = body.at("detail").at(0).as_object();
            EXPECT_EQ(problem.at("loc"), (json::array{"query", c.field}));
            EXPECT_NE(std::string(problem.at("msg").as_string()).find(c.reason), std::string::npos)
                << response.body;
            EXPECT_TRUE(logs.messages(host::LogLevel::error).empty());
        }
    }
    // Nothing refused was queued: the pool lent no connection.
    EXPECT_EQ(pool_->size(), 0U);
}

TEST_F(PlanRoutes, SoundRequestsStillGiveDocuments) {
    mount(module_);
    for (const std::string& target :
         {std::string(kDeedPlan), std::string(kDeedPlan) + "&person_name=%C3%89mile%20Zola%20",
          std::string(kSitePlan) + "?bbox=7.4845,9.0565,7.4853,9.0573",
          std::string(kSitePlan) + "?bbox=833100,1012400,833300,1012500",
          // A box of no width or height is drawn at 1:1000 around its middle.
          std::string(kSitePlan) + "?bbox=833200,1012400,833200,1012500"}) {
        SCOPED_TRACE(target);
        host::LogCapture logs;
        const host::Response response = get(target);
        EXPECT_EQ(response.status, 200) << response.body;
        EXPECT_TRUE(response.body.starts_with("%PDF-")) << response.body.substr(0, 200);
        EXPECT_TRUE(logs.messages(host::LogLevel::error).empty());
    }
    EXPECT_EQ(get("/plans/987654321/site-plan.pdf").status, 404);
}

TEST_F(PlanRoutes, NoConnectionIsHeldWhileDocumentsAreDrawnOrRendered) {
    ActivitySampler sampler;
    std::mutex mutex;
    std::vector<Backends> while_drawing;
    mount(drawing_watched([&] {
        const Backends backends = sampler.sample();
        const std::lock_guard lock(mutex);
        while_drawing.push_back(backends);
    }));

    // One document: while it is drawn, no backend is in a transaction.
    ASSERT_EQ(get(kDeedPlan).status, 200);
    ASSERT_EQ(while_drawing.size(), 1U);
    EXPECT_EQ(while_drawing[0].idle_in_transaction, 0);

    // Several at once: the drawings run one after another, each after its
    // document's reading. While the k-th is drawn, only the documents not yet
    // drawn may still be reading; the last drawing starts when all reading
    // is done, so by then no backend is in a transaction.
    while_drawing.clear();
    const std::vector<std::string> targets(6, kDeedPlan);
    const auto answers = get_together(targets);
    ASSERT_EQ(answers.size(), targets.size());
    for (const auto& [index, response] : answers) {
        EXPECT_EQ(response.status, 200) << index << ": " << response.body;
    }
    ASSERT_EQ(while_drawing.size(), targets.size());
    for (std::size_t k = 0; k < while_drawing.size(); ++k) {
        const auto not_yet_drawn = static_cast<int>(targets.size() - k - 1);
        EXPECT_LE(while_drawing[k].idle_in_transaction, not_yet_drawn) << "drawing " << k;
        // Two documents read at a time (the default): the pool never opened more.
        EXPECT_LE(while_drawing[k].total, 2) << "drawing " << k;
    }
    EXPECT_EQ(while_drawing.back().idle_in_transaction, 0);
    // Every connection is back in the pool, none in a transaction.
    EXPECT_LE(pool_->size(), 2U);
    EXPECT_EQ(pool_->idle_count(), pool_->size());
    EXPECT_EQ(sampler.sample().idle_in_transaction, 0);
}

TEST_F(PlanRoutes, BeyondTheBoundDocumentsAreRefusedAtOnce) {
    host::LogCapture logs;
    mount(module_, 2);
    const std::vector<std::string> targets = {kDeedPlan, kSitePlan, kDeedPlan, kSitePlan};
    const auto answers = get_together(targets);
    ASSERT_EQ(answers.size(), 4U);
    // The two refused ones answer before either waiting document is done.
    for (std::size_t k = 0; k < 2; ++k) {
        const auto& [index, response] = answers[k];
        EXPECT_GE(index, 2U);
        EXPECT_EQ(response.status, 503) << response.body;
        ASSERT_NE(response.header("Retry-After"), nullptr);
        EXPECT_GT(std::stoi(*response.header("Retry-After")), 0);
        EXPECT_NE(detail_text(response).find("limit 2"), std::string::npos) << response.body;
    }
    for (std::size_t k = 2; k < 4; ++k) {
        EXPECT_EQ(answers[k].second.status, 200) << answers[k].second.body;
    }
    EXPECT_EQ(logs.messages(host::LogLevel::warning, "korvu.plans").size(), 2U);
    EXPECT_TRUE(logs.messages(host::LogLevel::error).empty());
    // The places were given back.
    EXPECT_EQ(get(kSitePlan).status, 200);
}

TEST(PlanRouteSettings, LimitsComeFromTheEnvironment) {
    ::unsetenv("KORVU_PLANS_MAX_WAITING");
    ::unsetenv("KORVU_PLANS_MAX_READING");
    ::unsetenv("KORVU_PLANS_READ_TIMEOUT");
    EXPECT_EQ(plancraft::PlanRouteSettings::from_environment().max_waiting_documents, 32U);
    EXPECT_EQ(plancraft::PlanRouteSettings::from_environment().max_reading_documents, 2U);
    EXPECT_EQ(plancraft::PlanRouteSettings::from_environment().read_timeout,
              std::chrono::seconds(30));
    ::setenv("KORVU_PLANS_MAX_WAITING", "7", 1);
    ::setenv("KORVU_PLANS_MAX_READING", "3", 1);
    ::setenv("KORVU_PLANS_READ_TIMEOUT", "4", 1);
    EXPECT_EQ(plancraft::PlanRouteSettings::from_environment().max_waiting_documents, 7U);
    EXPECT_EQ(plancraft::PlanRouteSettings::from_environment().max_reading_documents, 3U);
    EXPECT_EQ(plancraft::PlanRouteSettings::from_environment().read_timeout,
              std::chrono::seconds(4));
    for (const char* variable :
         {"KORVU_PLANS_MAX_WAITING", "KORVU_PLANS_MAX_READING", "KORVU_PLANS_READ_TIMEOUT"}) {
        for (const char* bad : {"0", "-3", "ten", "", "5 "}) {
            ::setenv(variable, bad, 1);
            try {
                plancraft::PlanRouteSettings::from_environment();
                ADD_FAILURE() << variable << "=" << bad;
            } catch (const host::LoadError& e) {
                EXPECT_NE(std::string(e.what()).find(variable), std::string::npos) << e.what();
            }
        }
        ::unsetenv(variable);
    }
}

}  // namespace
}  // namespace korvu::plancraft
