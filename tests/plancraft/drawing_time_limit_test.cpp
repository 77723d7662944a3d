// The drawing stage's time limit: a drawing that runs past it fails its
// document with 503 at once, the document's place is given back, and the
// drawing, which cannot be stopped, finishes later on its own copy of the
// inputs with its result dropped.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/json.hpp>

#include "api/helpers/generate_plot.hpp"
#include "api/helpers/plots_module.hpp"
#include "api/services/plan_drawing.hpp"
#include "api/services/plan_routes.hpp"
#include "api/services/plancraft_module.hpp"
#include "app/db_dependency.hpp"
#include "host/core/errors.hpp"
#include "host/core/logger.hpp"
#include "host/core/registry.hpp"
#include "host/data/database.hpp"
#include "host/http/app.hpp"
#include "host/pdf/pdf_renderer.hpp"
#include "plancraft_support.hpp"

namespace korvu::plancraft {
namespace {
namespace asio = boost::asio;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing::run;

constexpr milliseconds kLimit{300};
// Long enough for a real drawing of a demo plot, also under ThreadSanitizer.
constexpr milliseconds kRouteLimit{2000};
// The longest a slow drawing is held when the test does not let it go.
constexpr milliseconds kHeld{8000};

// A drawing that, the first time, is held until the test lets it go (at most
// kHeld), and takes no time afterwards. When the held one goes on it reads
// its inputs and reports the first plot's id.
struct SlowFirstDrawing {
    std::atomic<bool> first{true};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<json::value> late_input;

    plots::plot_output operator()(const json::array& plots) {
        if (first.exchange(false)) {
            released.wait_for(kHeld);
            late_input.set_value(plots.at(0).at("id"));
        }
        plots::plot_output output;
        output.scale = 250;
        return output;
    }
};

// A module whose drawing is `slow`, limited to `limit`, on two worker threads
// (one stays busy with the slow drawing); `after` draws once `slow` is done.
std::shared_ptr<Plancraft> limited(const Plancraft& base, std::shared_ptr<SlowFirstDrawing> slow,
                                   milliseconds limit, plots::GeneratePlotFn after = {}) {
    auto module = std::make_shared<Plancraft>(base);
    module->drawing_time_limit = limit;
    module->drawing_worker = std::make_shared<asio::thread_pool>(2);
    module->generate_plot = [slow, after](const json::array& a, const json::value& b,
                                          const json::value& c, const std::string& d,
                                          const json::value& e, const json::value& f,
                                          const json::value& g) {
        plots::plot_output output = (*slow)(a);
        return after ? after(a, b, c, d, e, f, g) : output;
    };
    return module;
}

class DrawingTimeLimit : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::provide_plan_services(host_, renderer_);
        module_ = load(
            host_, std::filesystem::path(KORVU_SOURCE_DIR) / "api/services/plancraft_module.cpp");
    }

    asio::io_context io_;
    host::Host host_;
    std::shared_ptr<host::PdfRenderer> renderer_ =
        std::make_shared<host::PdfRenderer>(io_.get_executor());
    std::shared_ptr<const Plancraft> module_;
};

TEST_F(DrawingTimeLimit, IsThirtySecondsUnlessSet) {
    EXPECT_EQ(module_->drawing_time_limit, std::chrono::seconds(30));
}

TEST_F(DrawingTimeLimit, ADrawingPastItFailsAtTheLimitAndTheNextOneIsServed) {
    auto slow = std::make_shared<SlowFirstDrawing>();
    std::future<json::value> late_input = slow->late_input.get_future();
    const auto module = limited(*module_, slow, kLimit);
    host::LogCapture logs;

    const Clock::time_point start = Clock::now();
    try {
        // The inputs end with this statement, long before the drawing does.
        run(io_, draw(*module, json::array{json::object{{"id", 42}}}, 42, nullptr, nullptr));
        FAIL() << "a drawing past its limit gave a drawing";
    } catch (const host::HttpError& error) {
        EXPECT_EQ(error.status_code(), 503);
        EXPECT_EQ(error.detail(), "The plan drawing did not finish in time");
    }
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, kLimit);
    EXPECT_LT(waited, kLimit + milliseconds(1500)) << "the document waited for the drawing";
    EXPECT_EQ(logs.messages(host::LogLevel::warning, "korvu.plans").size(), 1U);

    // The next drawing is served while the slow one still runs.
    EXPECT_EQ(
        run(io_, draw(*module, json::array{json::object{{"id", 7}}}, 7, nullptr, nullptr)).scale,
        250);
    // The slow drawing finishes later on intact inputs of its own.
    slow->release.set_value();
    ASSERT_EQ(late_input.wait_for(kHeld), std::future_status::ready);
    EXPECT_EQ(late_input.get(), json::value(42));
}

TEST_F(DrawingTimeLimit, TheDrawingsOwnFailurePassesOnUnchanged) {
    auto module = std::make_shared<Plancraft>(*module_);
    module->drawing_time_limit = kLimit;
    module->generate_plot = [](const json::array&, const json::value&, const json::value&,
                               const std::string&, const json::value&, const json::value&,
                               const json::value&) -> plots::plot_output {
        throw host::InvalidValue("max_width_mm must be positive");
    };
    EXPECT_THROW(run(io_, draw(*module, json::array{}, 1, nullptr, nullptr)), host::InvalidValue);
}

// The same at the document route: the answer is 503 with its reason as JSON,
// the only waiting place is given back, and the next document is made.
TEST_F(DrawingTimeLimit, TheDocumentRouteAnswers503AndServesTheNextDocument) {
    auto slow = std::make_shared<SlowFirstDrawing>();
    host::App app;
    auto pool =
        host::Pool::create(io_.get_executor(), host::PoolSettings{.conninfo = "dbname=korvu_test"});
    auto drawing = plots::load(host_);
    app.include_router(
        make_plan_router(limited(*module_, slow, kRouteLimit, plots::bound_generate_plot(drawing)),
                         drawing->DST_CRS, {1, 1}));
    app::provide_db_dependency(app, [pool] { return pool->session(); });
    host::LogCapture logs;

    const Clock::time_point start = Clock::now();
    const host::Response timed_out =
        run(io_, app.dispatch(host::Request::make("GET", "/plans/1/site-plan.pdf")));
    EXPECT_LT(Clock::now() - start, kRouteLimit + milliseconds(1500));
    EXPECT_EQ(timed_out.status, 503) << timed_out.body;
    EXPECT_EQ(json::parse(timed_out.body),
              json::parse(R"({"detail":"The plan drawing did not finish in time"})"));
    EXPECT_TRUE(logs.messages(host::LogLevel::error).empty());

    const host::Response next =
        run(io_, app.dispatch(host::Request::make("GET", "/plans/1/site-plan.pdf")));
    EXPECT_EQ(next.status, 200) << next.body;
    EXPECT_TRUE(next.body.starts_with("%PDF-"));
    slow->release.set_value();
}

}  // namespace
}  // namespace korvu::plancraft
