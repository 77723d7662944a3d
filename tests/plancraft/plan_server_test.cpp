// The plan documents behind the real HTTP server on a loopback port: a
// database that stops answering costs a document its reading time limit, not
// more, and callers that hang up at once cost next to no drawing.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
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
#include "host/http/server.hpp"
#include "host/pdf/pdf_renderer.hpp"
#include "tests/plancraft/plancraft_support.hpp"
#include "tests/support/freezable_relay.hpp"

namespace korvu::plancraft {
namespace {
namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace json = boost::json;
using asio::ip::tcp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kDeedPlan =
    "/plans/1/deed-plan.pdf?district=Kabala&cadzone=A&file_no=KD%2F1&person_name=Ada";

// One answer as the wire carried it.
struct Answer {
    int status = 0;  // 0: the connection ended without an answer
    std::string head;
    std::string body;
    Clock::duration took{};
};

class PlanServer : public ::testing::Test {
  protected:
    void SetUp() override {
        drawing_ = testing::provide_plan_services(host_, renderer_);
        auto module = std::make_shared<Plancraft>(
            *load(host_, fs::path(KORVU_SOURCE_DIR) / "api/services/plancraft_module.cpp"));
        // Every drawing is counted.
        module->generate_plot = [inner = module->generate_plot, this](
                                    const json::array& a, const json::value& b,
                                    const json::value& c, const std::string& d,
                                    const json::value& e, const json::value& f,
                                    const json::value& g) {
            ++drawings_;
            return inner(a, b, c, d, e, f, g);
        };
        module_ = std::move(module);
    }

    // Serves the plan routes on a loopback port, the loop on two threads,
    // each request with a session of a pool over `conninfo`.
    void start(PlanRouteSettings settings, const std::string& conninfo = "dbname=korvu_test") {
        pool_ = host::Pool::create(
            io_.get_executor(),
            host::PoolSettings{.conninfo = conninfo, .max_size = 10, .cancel_grace = kGrace});
        app_.include_router(make_plan_router(module_, drawing_->DST_CRS, settings));
        app::provide_db_dependency(app_, [pool = pool_] { return pool->session(); });
        host::ServerOptions options;
        options.port = 0;
        server_ = std::make_unique<host::Server>(io_.get_executor(), app_, options);
        server_->listen();
        asio::co_spawn(io_, server_->run(), asio::detached);
        for (auto& loop : loops_) {
            loop = std::thread([this] { io_.run(); });
        }
    }

    void TearDown() override {
        if (server_) {
            asio::post(io_, [this] { server_->stop(); });
        }
        for (auto& loop : loops_) {
            if (loop.joinable()) {
                loop.join();
            }
        }
    }

    tcp::socket connect(asio::io_context& io) const {
        tcp::socket socket(io);
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->port()));
        return socket;
    }

    // Asks for `target` and reads the whole answer (the server closes after it).
    Answer fetch(const std::string& target) const {
        asio::io_context io;
        const auto started = Clock::now();
        tcp::socket socket = connect(io);
        asio::write(socket, asio::buffer("GET " + target +
                                         " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
        std::string text;
        boost::system::error_code ec;
        asio::read(socket, asio::dynamic_buffer(text), ec);
        Answer answer;
        answer.took = Clock::now() - started;
        const auto head_end = text.find("\r\n\r\n");
        if (text.starts_with("HTTP/1.1 ") && head_end != std::string::npos) {
            answer.status = std::stoi(text.substr(9, 3));
            answer.head = text.substr(0, head_end);
            answer.body = text.substr(head_end + 4);
        }
        return answer;
    }

    static constexpr auto kGrace = 500ms;

    asio::io_context io_;
    host::Host host_;
    std::shared_ptr<host::PdfRenderer> renderer_ =
        std::make_shared<host::PdfRenderer>(io_.get_executor());
    std::shared_ptr<const plots::Plots> drawing_;
    std::shared_ptr<const Plancraft> module_;
    std::atomic<int> drawings_{0};
    std::shared_ptr<host::Pool> pool_;
    host::App app_;
    std::unique_ptr<host::Server> server_;
    std::thread loops_[2];
};

TEST_F(PlanServer, AFrozenDatabaseCostsADocumentItsReadingLimitAndHoldsNothing) {
    korvu::testing::FreezableRelay relay;
    constexpr auto limit = 1s;
    // Generous: a loaded machine is slow, but nowhere near the relay's self-thaw.
    constexpr auto slack = 3s;
    start({.max_waiting_documents = 32, .max_reading_documents = 1, .read_timeout = limit},
          relay.conninfo("dbname=korvu_test"));
    ASSERT_EQ(fetch(kDeedPlan).status, 200) << "warm: a connection through the relay";

    host::LogCapture logs;
    relay.freeze_for(20s);
    // One document reads (the only slot), two wait for the slot behind it:
    // each is answered within the limit (plus the cancel's grace).
    std::vector<std::future<Answer>> frozen;
    for (int i = 0; i < 3; ++i) {
        frozen.push_back(std::async(std::launch::async, [this] { return fetch(kDeedPlan); }));
    }
    for (auto& pending : frozen) {
        const Answer answer = pending.get();
        EXPECT_EQ(answer.status, 503) << answer.head << "\n" << answer.body;
        EXPECT_NE(answer.head.find("\r\nRetry-After: 5"), std::string::npos) << answer.head;
        EXPECT_EQ(json::parse(answer.body).at("detail"),
                  "The database did not answer in time; retry later");
        EXPECT_GE(answer.took, limit);
        EXPECT_LT(answer.took, limit + kGrace + slack);
    }
    EXPECT_EQ(logs.messages(host::LogLevel::warning, "korvu.plans").size(), 3U);
    relay.thaw();

    // Nothing was kept: one slot, and three documents in a row get it.
    for (int i = 0; i < 3; ++i) {
        const Answer answer = fetch(kDeedPlan);
        EXPECT_EQ(answer.status, 200) << i << ": " << answer.body;
        EXPECT_LT(answer.took, 15s) << i;
    }
}

TEST_F(PlanServer, CallersThatHangUpAtOnceCostAlmostNoDrawing) {
    start({});
    ASSERT_EQ(fetch(kDeedPlan).status, 200);
    drawings_ = 0;

    host::basic_config(host::LogLevel::info);
    host::LogCapture logs;
    std::vector<std::thread> callers;
    for (int i = 0; i < 40; ++i) {
        callers.emplace_back([this] {
            asio::io_context io;
            tcp::socket socket = connect(io);
            asio::write(socket, asio::buffer("GET " + std::string(kDeedPlan) +
                                             " HTTP/1.1\r\nHost: t\r\n\r\n"));
            std::this_thread::sleep_for(300ms);
        });  // the socket closes here
    }
    for (auto& caller : callers) {
        caller.join();
    }
    const Answer next = fetch(kDeedPlan);
    EXPECT_EQ(next.status, 200) << next.body;
    // Once the drawing has settled: besides the one asked for next, only
    // documents that had their turn at the drawing before their callers left
    // were drawn (a turn per drawing worker, a few rounds in 0.3 s).
    for (int last = -1, i = 0; last != drawings_.load() && i < 30; ++i) {
        last = drawings_.load();
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_LE(drawings_.load() - 1, 16);
    const auto dropped = logs.messages(host::LogLevel::info, "korvu.plans");
    EXPECT_GE(dropped.size(), 24U);
    for (const auto& line : dropped) {
        EXPECT_NE(line.find(": the caller has gone"), std::string::npos) << line;
    }
    host::basic_config(host::LogLevel::warning);
}

}  // namespace
}  // namespace korvu::plancraft
