// The drawing stage's time limit: a drawing that runs past it fails its
// document with 503 at once, the document's place is given back, and the
// drawing, which cannot be stopped, finishes later on its own copy of the
// inputs with its result dropped. Its turn at the drawing stays with it until
// it ends: the next document waits for the turn, where it can be dropped.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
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
// Long enough for a real drawing of a demo plot, also the first one of a
// process (fonts) under ThreadSanitizer on a busy two-core machine.
constexpr milliseconds kRouteLimit{4000};
// The longest a slow drawing is held when the test does not let it go.
constexpr milliseconds kHeld{15000};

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

// A turn at the drawing that says when it is given back.
class Turn {
  public:
    explicit Turn(std::promise<void>& given_back) : given_back_(given_back) {}
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() { given_back_.set_value(); }

  private:
    std::promise<void>& given_back_;
};

// A module whose drawing is `slow`, limited to `limit`, on `workers` worker
// threads (one stays busy with the slow drawing); `after` draws once `slow`
// is done.
std::shared_ptr<Plancraft> limited(const Plancraft& base, std::shared_ptr<SlowFirstDrawing> slow,
                                   milliseconds limit, plots::GeneratePlotFn after = {},
                                   std::size_t workers = 2) {
    auto module = std::make_shared<Plancraft>(base);
    module->drawing_time_limit = limit;
    module->drawing_workers = workers;
    module->drawing_worker = std::make_shared<asio::thread_pool>(workers);
    module->generate_plot = [slow, after](const json::array& a, const json::value& b,
                                          const json::value& c, const std::string& d,
                                          const json::value& e, const json::value& f,
                                          const json::value& g) {
        plots::plot_output output = (*slow)(a);
        return after ? after(a, b, c, d, e, f, g) : output;
    };
    return module;
}

// Runs `io` on a thread of its own while alive; when destroyed, lets what is
// under way finish first.
class LoopThread {
  public:
    explicit LoopThread(asio::io_context& io) : work_(asio::make_work_guard(io)) {
        io.restart();
        thread_ = std::thread([&io] { io.run(); });
    }
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;
    ~LoopThread() {
        work_.reset();
        thread_.join();
    }

  private:
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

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
    std::promise<void> given_back;  // outlives the workers
    std::future<void> turn_given_back = given_back.get_future();
    const auto module = limited(*module_, slow, kLimit);
    host::LogCapture logs;

    const Clock::time_point start = Clock::now();
    try {
        // The inputs end with this statement, long before the drawing does.
        run(io_, draw(*module, json::array{json::object{{"id", 42}}}, 42, nullptr, nullptr,
                      std::make_shared<Turn>(given_back)));
        FAIL() << "a drawing past its limit gave a drawing";
    } catch (const host::HttpError& error) {
        EXPECT_EQ(error.status_code(), 503);
        EXPECT_EQ(error.detail(), "The plan drawing did not finish in time");
    }
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, kLimit);
    EXPECT_LT(waited, kLimit + milliseconds(1500)) << "the document waited for the drawing";
    EXPECT_EQ(logs.messages(host::LogLevel::warning, "korvu.plans").size(), 1U);
    EXPECT_EQ(turn_given_back.wait_for(milliseconds(0)), std::future_status::timeout)
        << "the turn was given back while its drawing still runs";

    // The next drawing is served, on the other worker, while the slow one
    // still runs.
    EXPECT_EQ(
        run(io_, draw(*module, json::array{json::object{{"id", 7}}}, 7, nullptr, nullptr, nullptr))
            .scale,
        250);
    // The slow drawing finishes later on intact inputs of its own, and gives
    // its turn back then.
    slow->release.set_value();
    ASSERT_EQ(late_input.wait_for(kHeld), std::future_status::ready);
    EXPECT_EQ(late_input.get(), json::value(42));
    EXPECT_EQ(turn_given_back.wait_for(kHeld), std::future_status::ready);
}

TEST_F(DrawingTimeLimit, TheDrawingsOwnFailurePassesOnUnchanged) {
    auto module = std::make_shared<Plancraft>(*module_);
    module->drawing_time_limit = kLimit;
    module->generate_plot = [](const json::array&, const json::value&, const json::value&,
                               const std::string&, const json::value&, const json::value&,
                               const json::value&) -> plots::plot_output {
        throw host::InvalidValue("max_width_mm must be positive");
    };
    EXPECT_THROW(run(io_, draw(*module, json::array{}, 1, nullptr, nullptr, nullptr)),
                 host::InvalidValue);
}

// The same at the document route: the answer is 503 with its reason as JSON,
// the only waiting place is given back, and the next document is made on the
// drawing worker the slow drawing leaves free.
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

// With one drawing worker (one core) the slow drawing keeps its turn past its
// document's 503: the next document waits for the turn rather than behind the
// slow drawing in the worker's queue, where its own limit would run out and
// its caller's leaving would go unnoticed. One whose caller leaves meanwhile
// is dropped; the other is drawn once the slow drawing has ended.
TEST_F(DrawingTimeLimit, OnOneWorkerTheNextDocumentWaitsForTheTurnWhereItCanBeDropped) {
    auto slow = std::make_shared<SlowFirstDrawing>();
    // Real drawings: the slow one draws too once let go.
    auto drawings = std::make_shared<std::atomic<int>>(0);
    host::App app;
    auto pool =
        host::Pool::create(io_.get_executor(), host::PoolSettings{.conninfo = "dbname=korvu_test"});
    auto drawing = plots::load(host_);
    plots::GeneratePlotFn counted =
        [drawings, inner = plots::bound_generate_plot(drawing)](
            const json::array& a, const json::value& b, const json::value& c, const std::string& d,
            const json::value& e, const json::value& f, const json::value& g) {
            ++*drawings;
            return inner(a, b, c, d, e, f, g);
        };
    app.include_router(make_plan_router(limited(*module_, slow, kRouteLimit, std::move(counted), 1),
                                        drawing->DST_CRS, {.max_waiting_documents = 3}));
    app::provide_db_dependency(app, [pool] { return pool->session(); });
    const std::string target = "/plans/1/site-plan.pdf";

    const host::Response timed_out = run(io_, app.dispatch(host::Request::make("GET", target)));
    ASSERT_EQ(timed_out.status, 503) << timed_out.body;

    host::basic_config(host::LogLevel::info);
    host::LogCapture logs;
    std::atomic<bool> gone{false};
    const LoopThread loop(io_);
    host::Request leaving = host::Request::make("GET", target);
    leaving.caller_gone_probe = [&gone] { return gone.load(); };
    auto dropped = asio::co_spawn(io_, app.dispatch(std::move(leaving)), asio::use_future);
    auto served =
        asio::co_spawn(io_, app.dispatch(host::Request::make("GET", target)), asio::use_future);

    // Past the drawing limit both still wait: for the turn, not for a worker.
    EXPECT_EQ(dropped.wait_for(kRouteLimit + milliseconds(500)), std::future_status::timeout);
    gone = true;
    ASSERT_EQ(dropped.wait_for(milliseconds(1500)), std::future_status::ready);
    const host::Response left = dropped.get();
    EXPECT_EQ(left.status, 503) << left.body;
    EXPECT_EQ(json::parse(left.body),
              json::parse(R"({"detail":"The caller has gone; the document was dropped"})"));
    const auto lines = logs.messages(host::LogLevel::info, "korvu.plans");
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0], "Dropped " + target + " before its drawing: the caller has gone");
    EXPECT_EQ(served.wait_for(milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(drawings->load(), 0);

    slow->release.set_value();
    const host::Response next = served.get();
    EXPECT_EQ(next.status, 200) << next.body;
    EXPECT_TRUE(next.body.starts_with("%PDF-"));
    EXPECT_EQ(drawings->load(), 2) << "the slow one's and the served one's, not the dropped one's";
}

}  // namespace
}  // namespace korvu::plancraft
