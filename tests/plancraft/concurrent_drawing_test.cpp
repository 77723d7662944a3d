// The drawing stage of the plan documents under concurrent callers: the demo
// plots of korvu_test drawn by several documents at once, over and over, each
// drawing of a plot the same as its others, and none of them ever stuck.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/json.hpp>

#include "api/services/plan_drawing.hpp"
#include "api/services/plancraft_module.hpp"
#include "api/services/plot_neighbourhood.hpp"
#include "host/core/logger.hpp"
#include "host/core/registry.hpp"
#include "host/data/database.hpp"
#include "host/data/repository.hpp"
#include "host/pdf/pdf_renderer.hpp"
#include "plancraft_support.hpp"

namespace korvu::plancraft {
namespace {
namespace asio = boost::asio;
namespace json = boost::json;
using testing::run;

// Under ThreadSanitizer a drawing is many times slower: fewer rounds still
// let the drawings overlap.
#if defined(__SANITIZE_THREAD__)
constexpr std::size_t kRoundsPerCaller = 12;
#else
constexpr std::size_t kRoundsPerCaller = 500;
#endif
constexpr std::size_t kCallers = 4;
constexpr std::int64_t kDemoPlots = 640;
constexpr auto kStuckAfter = std::chrono::seconds(10);

// One demo plot's neighbourhood as the document reads it.
struct Neighbourhood {
    std::int64_t plot_id;
    json::array plots;
    json::value roads;
};

// Ends the whole process when no drawing has finished for `kStuckAfter`:
// threads stuck inside a drawing can be neither stopped nor joined, so the
// test could only hang. Started with the drawings, stopped when they are done.
class Watchdog {
  public:
    Watchdog() : thread_([this] { watch(); }) {}
    ~Watchdog() {
        stop_.store(true);
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void finished_one() {
        done_.fetch_add(1);
        last_ns_.store(now_ns());
    }
    std::size_t done() const { return done_.load(); }

  private:
    static std::int64_t now_ns() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    void watch() {
        const std::int64_t started = now_ns();
        last_ns_.store(started);
        const std::int64_t limit = std::chrono::nanoseconds(kStuckAfter).count();
        while (!stop_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const std::int64_t now = now_ns();
            if (now - last_ns_.load() > limit) {
                std::fprintf(stderr,
                             "FAILED: no plan drawing finished for %lld s; %zu drawings done in "
                             "%.1f s, the drawing threads are stuck\n",
                             static_cast<long long>(kStuckAfter.count()), done_.load(),
                             static_cast<double>(now - started) / 1e9);
                std::fflush(stderr);
                std::_Exit(EXIT_FAILURE);
            }
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> done_{0};
    std::atomic<std::int64_t> last_ns_{0};
    std::thread thread_;
};

class ConcurrentDrawing : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { host::basic_config(host::LogLevel::warning); }

    void SetUp() override {
        testing::provide_plan_services(host_, renderer_);
        auto module = std::make_shared<Plancraft>(*load(
            host_, std::filesystem::path(KORVU_SOURCE_DIR) / "api/services/plancraft_module.cpp"));
        module->drawing_worker = std::make_shared<asio::thread_pool>(kCallers);
        module_ = module;
    }

    // The neighbourhood of every plot of the small demo. Their legs run at
    // many bearings, so the drawings turn their texts by many angles: Cairo
    // makes a font for each size and angle and drops the least used ones.
    std::vector<Neighbourhood> demo_neighbourhoods() {
        auto pool = host::Pool::create(io_.get_executor(),
                                       host::PoolSettings{.conninfo = "dbname=korvu_test"});
        return run(io_, [&pool]() -> asio::awaitable<std::vector<Neighbourhood>> {
            auto db = pool->session();
            host::AsyncBaseRepository<host::PLOT> repository(db);
            std::vector<Neighbourhood> read;
            for (std::int64_t plot_id = 1; plot_id <= kDemoPlots; ++plot_id) {
                json::object data = co_await get_plot_with_nearby(repository, *db, plot_id);
                read.push_back({plot_id, data.at("plots").as_array(), data.at("roads")});
            }
            co_await db->close();
            co_return read;
        }());
    }

    asio::io_context io_;
    host::Host host_;
    std::shared_ptr<host::PdfRenderer> renderer_ =
        std::make_shared<host::PdfRenderer>(io_.get_executor());
    std::shared_ptr<const Plancraft> module_;
};

TEST_F(ConcurrentDrawing, ManyDocumentsDrawAtOnceWithoutStickingOrChangingTheDrawing) {
    const std::vector<Neighbourhood> inputs = demo_neighbourhoods();
    ASSERT_FALSE(inputs.empty());
    for (const auto& n : inputs) {
        ASSERT_FALSE(n.plots.empty()) << "demo plot " << n.plot_id << " missing from korvu_test";
    }
    ::testing::internal::CaptureStdout();  // the drawing prints each scale
    // A plot's first drawing, by whichever caller, is what every later drawing
    // of it must equal (kept as a hash: the images are ~270 KB each).
    std::map<std::int64_t, std::size_t> first_drawn;
    // Each caller is one document after another, like a client that asks for
    // the next plan as soon as the last one came; the callers start at
    // different plots so that different drawings overlap.
    std::atomic<std::size_t> failures{0};
    std::atomic<std::size_t> differing{0};
    {
        Watchdog watchdog;
        for (std::size_t c = 0; c < kCallers; ++c) {
            asio::co_spawn(
                io_,
                [&, c]() -> asio::awaitable<void> {
                    for (std::size_t i = 0; i < kRoundsPerCaller; ++i) {
                        const Neighbourhood& n =
                            inputs[(c * inputs.size() / kCallers + i) % inputs.size()];
                        try {
                            plots::plot_output output = co_await draw(*module_, n.plots, n.plot_id,
                                                                      n.roads, nullptr, nullptr);
                            const std::size_t hash = std::hash<std::string>{}(output.image64);
                            // The callers run on this thread only: no lock for the map.
                            if (first_drawn.try_emplace(n.plot_id, hash).first->second != hash) {
                                differing.fetch_add(1);
                            }
                        } catch (const std::exception&) {
                            failures.fetch_add(1);
                        }
                        watchdog.finished_one();
                    }
                },
                asio::detached);
        }
        io_.restart();
        io_.run();
        EXPECT_EQ(watchdog.done(), kCallers * kRoundsPerCaller);
    }
    ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(failures.load(), 0U);
    EXPECT_EQ(differing.load(), 0U) << "drawings that differ from the plot's first drawing";
}

}  // namespace
}  // namespace korvu::plancraft
