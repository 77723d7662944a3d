/*
 * Tests the cache invalidation code against a live Redis: the three background tasks (by layer,
 * whole namespace, by pattern), the entry points that schedule those tasks on an executor, and the
 * HTTP endpoint that awaits a task and answers with its count. The fixture seeds seven entries
 * inside the module's cache namespace and one rate-limit counter outside it. Each test then checks
 * which entries survive, which lines the korvu.tessera logger wrote, and sometimes the exact
 * commands Redis received through a MONITOR connection. All coroutines, including the monitor's
 * reader, progress only while the fixture's io_context is run through run or run_for.
 */
#include "api/routers/invalidation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/json.hpp>

#include "host/core/errors.hpp"
#include "host/core/logger.hpp"
#include "host/core/runtime.hpp"
#include "tests/support/private_redis_server.hpp"
#include "tests/tessera/handler_fixture.hpp"

namespace korvu::tessera {
namespace {
namespace asio = boost::asio;
namespace json = boost::json;
using host::LogLevel;
using test_support::run;

// Every command the Redis server receives while the monitor lives, as MONITOR
// reports it (one line each, arguments in double quotes).
class RedisMonitor {
  public:
    // Connects and sends MONITOR synchronously, and consumes the +OK reply before the reader
    // starts, so lines holds only monitored commands. The reader is a coroutine on io, so lines
    // grows only while the caller runs the context.
    explicit RedisMonitor(asio::io_context& io) : state_(std::make_shared<State>(io)) {
        asio::ip::tcp::resolver resolver(io);
        asio::connect(state_->socket, resolver.resolve(test_support::redis_host(),
                                                       std::to_string(test_support::redis_port())));
        asio::write(state_->socket, asio::buffer(std::string("MONITOR\r\n")));
        asio::read_until(state_->socket, state_->buffer, "\r\n");  // +OK
        state_->take_line();
        // The reader holds its own shared_ptr to State, so the socket and buffer outlive this
        // object until the pending read ends.
        asio::co_spawn(io, read_lines(state_), asio::detached);
    }
    // Closing the socket makes the pending async_read_until complete with an error, which ends
    // read_lines; the error code is dropped because a socket the server already closed is fine
    // here.
    ~RedisMonitor() {
        boost::system::error_code ignored;
        state_->socket.close(ignored);
    }

    // The lines received so far that mention `text`.
    std::vector<std::string> lines_with(const std::string& text) const {
        std::vector<std::string> out;
        for (const auto& line : state_->lines) {
            if (line.find(text) != std::string::npos) {
                out.push_back(line.substr(line.find("] ") + 2));
            }
        }
        return out;
    }

  private:
    struct State {
        explicit State(asio::io_context& io) : socket(io) {}
        // Consumes one line from the front of the buffer. getline splits at \n only, so the \r of
        // the \r\n terminator is stripped by hand. Bytes after that line stay in the buffer for
        // the next call.
        std::string take_line() {
            std::istream in(&buffer);
            std::string line;
            std::getline(in, line);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            return line;
        }
        asio::ip::tcp::socket socket;
        asio::streambuf buffer;
        std::vector<std::string> lines;
    };

    // Loops until a read fails, for example after the destructor closes the socket. as_tuple turns
    // that failure into a value, so the detached coroutine ends quietly instead of throwing.
    static asio::awaitable<void> read_lines(std::shared_ptr<State> state) {
        for (;;) {
            // A single read may bring several lines into the buffer. read_until returns at once
            // when the buffer already holds \r\n, so each turn takes exactly one line and none are
            // lost.
            auto [ec, n] = co_await asio::async_read_until(state->socket, state->buffer, "\r\n",
                                                           asio::as_tuple(asio::use_awaitable));
            if (ec) {
                co_return;
            }
            state->lines.push_back(state->take_line());
        }
    }

    std::shared_ptr<State> state_;
};

class Invalidation : public ::testing::Test {
  protected:
    // Each entry is written with a 600 s expiry. The rate key is written raw, not through
    // module.stored, so it lies outside the cache namespace that every task works in.
    void SetUp() override {
        host::basic_config(LogLevel::info);
        admin = test_support::admin_redis(io);
        // The process tag gives this counter a per-process name. The tests check that it survives
        // every invalidation, including the namespace-wide one.
        rate_key = "rate_limit:gis:" + test_support::process_tag();
        // The entry families of the cache, as the tile routes store them.
        keys = {
            module.stored("plots:10:1:2"),   module.stored("plots:18:5:6"),
            module.stored("plots:18:7:8"),   module.stored("plotsx:10:1:2"),
            module.stored("beacons:14:1:2"), module.stored("bbox:plots:100:-0:200:300:15000:False"),
            module.stored("centroid:plots"),
        };
        for (const auto& key : keys) {
            // The explicit length 3 keeps the embedded zero byte, which a plain C-string
            // constructor would cut off. The value is binary bytes followed by the key.
            run(io, admin->set(key, std::string("\x1a\x00\xff", 3) + key, 600));
        }
        run(io, admin->set(rate_key, "3", 600));
    }

    // Deletes every seeded key whether or not the test removed it, so a failing test leaves
    // nothing for the next one.
    void TearDown() override {
        for (const auto& key : keys) {
            run(io, admin->del(key));
        }
        run(io, admin->del(rate_key));
    }

    // A key counts as present when GET returns a value; a missing key yields an empty optional.
    bool exists(const std::string& key) { return run(io, admin->get(key)).has_value(); }

    // Returns the surviving keys in seeding order, with the namespace and one separator stripped.
    // With namespace ns, ns:plots:10:1:2 comes back as plots:10:1:2.
    std::vector<std::string> remaining() {
        std::vector<std::string> out;
        for (const auto& key : keys) {
            if (exists(key)) {
                out.push_back(key.substr(module.options().cache_namespace.size() + 1));
            }
        }
        return out;
    }

    asio::io_context io;
    // Declared after io because it is built from it. Members are destroyed in reverse order, so
    // the module and the admin client go before the context.
    test_support::ModuleUnderTest module{io};
    std::shared_ptr<host::RedisClient> admin;
    std::vector<std::string> keys;
    std::string rate_key;
    // Collects log records from fixture construction on; tests call clear() to look at one step
    // alone.
    host::LogCapture logs;
};

// The layer pattern reaches only keys whose first segment is exactly plots: three tiles. plotsx
// differs before the colon, and bbox:plots and centroid:plots carry plots in a later segment.
TEST_F(Invalidation, LayerTaskReachesOnlyThatLayersXyzTiles) {
    const auto count =
        run(io, _invalidate_layer_cache_task(*module->cache, module->logger, "plots"));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(remaining(), (std::vector<std::string>{"plotsx:10:1:2", "beacons:14:1:2",
                                                     "bbox:plots:100:-0:200:300:15000:False",
                                                     "centroid:plots"}));
    EXPECT_TRUE(exists(rate_key));
    EXPECT_EQ(
        logs.messages(LogLevel::info, "korvu.tessera"),
        std::vector<std::string>{"Background task: Invalidated 3 cache entries for layer 'plots'"});
    EXPECT_TRUE(logs.messages(LogLevel::error).empty());
}

TEST_F(Invalidation, ScansWithTheLayerPatternAndDeletesOneKeyPerCommand) {
    const std::string& ns = module.options().cache_namespace;
    {
        // The monitor lives only inside this block, so it records just the commands of this one
        // task.
        RedisMonitor monitor(io);
        EXPECT_EQ(run(io, _invalidate_layer_cache_task(*module->cache, module->logger, "plots")),
                  3);
        // Gives the reader coroutine time to drain the MONITOR stream into lines before they are
        // inspected.
        test_support::run_for(io, std::chrono::milliseconds(200));
        const auto scans = monitor.lines_with("\"SCAN\"");
        ASSERT_FALSE(scans.empty());
        EXPECT_EQ(scans.front(),
                  "\"SCAN\" \"0\" \"MATCH\" \"" + ns + ":plots:*\" \"COUNT\" \"100\"");
        const auto deletes = monitor.lines_with("\"DEL\"");
        ASSERT_EQ(deletes.size(), 3u);
        for (const auto& line : deletes) {
            // "DEL" and exactly one key.
            EXPECT_EQ(std::count(line.begin(), line.end(), '"'), 4) << line;
            // rfind with position 0 tests for a prefix: the deleted key must lie under ns:plots:.
            EXPECT_EQ(line.rfind("\"DEL\" \"" + ns + ":plots:", 0), 0u) << line;
        }
    }
    // Runs the context after the monitor is gone, so the reader sees the closed socket and its
    // coroutine finishes.
    test_support::run_for(io, std::chrono::milliseconds(50));
}

TEST_F(Invalidation, LayerNameIsAGlobPieceAndEndsBeforeAColon) {
    // "plot" stops at the colon: the keys of "plots" are not reached.
    EXPECT_EQ(run(io, _invalidate_layer_cache_task(*module->cache, module->logger, "plot")), 0);
    EXPECT_EQ(remaining().size(), keys.size());
    // A star in the name keeps its glob meaning: every layer starting with p.
    EXPECT_EQ(run(io, _invalidate_layer_cache_task(*module->cache, module->logger, "p*")), 4);
    EXPECT_EQ(remaining(),
              (std::vector<std::string>{"beacons:14:1:2", "bbox:plots:100:-0:200:300:15000:False",
                                        "centroid:plots"}));
    EXPECT_EQ(
        logs.messages(LogLevel::info, "korvu.tessera"),
        (std::vector<std::string>{"Background task: Invalidated 0 cache entries for layer 'plot'",
                                  "Background task: Invalidated 4 cache entries for layer 'p*'"}));
}

TEST_F(Invalidation, AllTaskClearsTheNamespaceButNotRateLimitCounters) {
    // All seven seeded entries lie in the namespace; the raw rate key does not and stays.
    EXPECT_EQ(run(io, _invalidate_all_cache_task(*module->cache, module->logger)), 7);
    EXPECT_TRUE(remaining().empty());
    EXPECT_TRUE(exists(rate_key));
    EXPECT_EQ(
        logs.messages(LogLevel::info, "korvu.tessera"),
        std::vector<std::string>{"Background task: Invalidated ALL cache entries: 7 keys deleted"});
    // Nothing left: the count is 0 and the line is still written.
    logs.clear();
    EXPECT_EQ(run(io, _invalidate_all_cache_task(*module->cache, module->logger)), 0);
    EXPECT_EQ(
        logs.messages(LogLevel::info, "korvu.tessera"),
        std::vector<std::string>{"Background task: Invalidated ALL cache entries: 0 keys deleted"});
}

// The cases run in order against the same keys, but their matches do not overlap, so each count is
// independent of the earlier deletions.
TEST_F(Invalidation, PatternTaskMatchesRelativeToTheNamespace) {
    struct Case {
        std::string pattern;
        std::int64_t count;
    };
    const Case cases[] = {
        {"plots:18:*", 2},
        // Already carrying the namespace: it is put in front once more and matches nothing.
        {module.options().cache_namespace + ":plots:*", 0},
        // The empty pattern reaches only a key that is the namespace and a colon.
        {"", 0},
        {"bbox:*", 1},
        {"centroid:plot?", 1},
    };
    // After all cases, the survivors are plots:10:1:2 (zoom 10), plotsx and beacons.
    // centroid:plot? matches centroid:plots because ? stands for exactly one character.
    for (const auto& c : cases) {
        logs.clear();
        EXPECT_EQ(
            run(io, _invalidate_cache_by_pattern_task(*module->cache, module->logger, c.pattern)),
            c.count)
            << c.pattern;
        EXPECT_EQ(
            logs.messages(LogLevel::info, "korvu.tessera"),
            std::vector<std::string>{"Background task: Invalidated " + std::to_string(c.count) +
                                     " cache entries matching pattern '" + c.pattern + "'"});
    }
    EXPECT_EQ(remaining(),
              (std::vector<std::string>{"plots:10:1:2", "plotsx:10:1:2", "beacons:14:1:2"}));
    EXPECT_TRUE(exists(rate_key));
}

// A module pointed at a closed port: each task catches the failure, writes one ERROR line with its
// own prefix, returns 0, and writes no INFO line.
TEST_F(Invalidation, RedisDownLogsTheErrorLineAndReportsZero) {
    test_support::ModuleOptions options;
    options.redis_port = test_support::closed_port;
    test_support::ModuleUnderTest down(io, options);

    EXPECT_EQ(run(io, _invalidate_layer_cache_task(*down->cache, down->logger, "plots")), 0);
    EXPECT_EQ(run(io, _invalidate_all_cache_task(*down->cache, down->logger)), 0);
    EXPECT_EQ(run(io, _invalidate_cache_by_pattern_task(*down->cache, down->logger, "x:*")), 0);

    const auto errors = logs.messages(LogLevel::error, "korvu.tessera");
    ASSERT_EQ(errors.size(), 3u);
    const std::string prefixes[] = {
        "Background task failed to invalidate cache for layer 'plots': ",
        "Background task failed to invalidate all cache: ",
        "Background task failed to invalidate cache by pattern 'x:*': ",
    };
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(errors[i].rfind(prefixes[i], 0), 0u) << errors[i];
    }
    EXPECT_TRUE(logs.messages(LogLevel::info, "korvu.tessera").empty());
    // The fixture's keys live on the working Redis, which the failing module never reaches.
    EXPECT_EQ(remaining().size(), keys.size());
}

TEST_F(Invalidation, EntryPointsReturnAtOnceAndTheTaskRunsLater) {
    bool ran_before_return = true;
    // The three calls only schedule work: the tasks cannot start before this coroutine yields at
    // its end.
    run(io, [&]() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        invalidate_layer_cache(*module, executor, "plots");
        invalidate_cache_by_pattern(*module, executor, "bbox:*");
        invalidate_all_cache(*module, executor);
        // The tasks get their first turn only once this coroutine yields.
        ran_before_return = !logs.records().empty();
        co_return;
    }());
    EXPECT_FALSE(ran_before_return);
    // The debug lines are below the INFO threshold the module configures.
    EXPECT_TRUE(logs.messages(LogLevel::debug).empty());
    // Waits at most 100 × 20 ms = 2 s for the three INFO lines. The tasks run in no fixed order,
    // so only their number is checked.
    for (int i = 0; i < 100 && logs.messages(LogLevel::info, "korvu.tessera").size() < 3; ++i) {
        test_support::run_for(io, std::chrono::milliseconds(20));
    }
    const auto lines = logs.messages(LogLevel::info, "korvu.tessera");
    ASSERT_EQ(lines.size(), 3u);
    // Between them the three tasks (plots, bbox:*, all) leave no seeded entry.
    EXPECT_TRUE(remaining().empty());
    EXPECT_TRUE(exists(rate_key));
}

TEST_F(Invalidation, EntryPointsOffTheLoopFailAndStartNothing) {
    // The executor is taken while io is not running, so each entry point throws instead of
    // scheduling.
    const auto executor = io.get_executor();
    EXPECT_THROW(invalidate_layer_cache(*module, executor, "plots"), host::NoRunningLoopError);
    EXPECT_THROW(invalidate_all_cache(*module, executor), host::NoRunningLoopError);
    EXPECT_THROW(invalidate_cache_by_pattern(*module, executor, "plots:*"),
                 host::NoRunningLoopError);
    // From another thread while the loop is idle: the same.
    std::thread other(
        [&] { EXPECT_THROW(invalidate_all_cache(*module, executor), host::NoRunningLoopError); });
    other.join();
    // Runs the loop afterwards to show that nothing was queued before the throws: keys and logs
    // stay untouched.
    test_support::run_for(io, std::chrono::milliseconds(100));
    EXPECT_EQ(remaining().size(), keys.size());
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(Invalidation, RouteWaitsForTheDeletionAndAnswersTheCount) {
    // The endpoint awaits the layer task and builds its answer from the returned count, here the 3
    // plots tiles.
    const auto layer_answer = run(io, invalidate_cache_endpoint(*module, "plots"));
    EXPECT_EQ(layer_answer.status, 200);
    const auto layer_body = json::parse(layer_answer.body).as_object();
    EXPECT_EQ(layer_body.at("message"),
              "Cache for layer 'plots' invalidated successfully. 3 keys deleted.");
    EXPECT_EQ(json::serialize(layer_body.at("data")), R"({"layer":"plots","deleted_count":3})");
    EXPECT_TRUE(exists(module.stored("centroid:plots")));
    EXPECT_TRUE(exists(module.stored("bbox:plots:100:-0:200:300:15000:False")));

    const auto all_answer = run(io, invalidate_cache_endpoint(*module, "all"));
    const auto all_body = json::parse(all_answer.body).as_object();
    // After the layer call, 4 of the 7 seeded entries remain, so the namespace-wide task reports
    // 4.
    EXPECT_EQ(all_body.at("message"), "All cache invalidated successfully. 4 keys deleted.");
    EXPECT_EQ(json::serialize(all_body.at("data")), R"({"deleted_count":4})");
    EXPECT_TRUE(exists(rate_key));
    // The route's lines are the tasks' own, "Background task" included.
    EXPECT_EQ(logs.messages(LogLevel::info, "korvu.tessera"),
              (std::vector<std::string>{
                  "Background task: Invalidated 3 cache entries for layer 'plots'",
                  "Background task: Invalidated ALL cache entries: 4 keys deleted"}));
}

TEST_F(Invalidation, RouteRefusesOtherNamesWithTheLayerList) {
    // Names are compared case-sensitively, so ALL and All are neither the keyword all nor a layer.
    // Each name must throw a 404 and delete nothing.
    for (const char* name : {"parcels", "ALL", "Plots", "All"}) {
        try {
            run(io, invalidate_cache_endpoint(*module, name));
            ADD_FAILURE() << name;
        } catch (const host::HttpError& e) {
            EXPECT_EQ(e.status_code(), 404);
            EXPECT_EQ(e.detail(), std::string("Layer '") + name +
                                      "' not found. Valid layers: ['plots', 'beacons', "
                                      "'cadzones', 'districts', 'lgas', 'roads']");
        }
    }
    EXPECT_EQ(remaining().size(), keys.size());
    EXPECT_TRUE(logs.records().empty());
}

// A deletion that fails is no success: the route answers 503 with Retry-After
// and why, beside the task's one ERROR line; the same request once Redis is
// back deletes the entries and answers their count. The reason never carries
// the Redis password.
TEST_F(Invalidation, RouteAnswers503WhileRedisFailsAndTheCountOnceItIsBack) {
    // The faults are: no server on the port (down), a server that accepts connections but stops
    // answering (frozen), and a server whose password differs from the module's (refused_login).
    enum class Fault { down, frozen, refused_login };
    struct Case {
        const char* name;
        Fault fault;
        std::string layer;
    };
    const Case cases[] = {
        {"Redis down, all", Fault::down, "all"},
        {"Redis down, a layer", Fault::down, "plots"},
        {"Redis not answering, all", Fault::frozen, "all"},
        {"Redis not answering, a layer", Fault::frozen, "plots"},
        {"login refused, all", Fault::refused_login, "all"},
    };
    const std::string server_password = "server-secret-2718";
    const std::string module_password = "module-secret-3141";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh port for each case keeps a server started by an earlier case from answering this
        // one.
        const int port = korvu::testing::PrivateRedisServer::free_port();
        // Only refused_login gives the server a password, and it is not the one the module sends,
        // so the module's login fails.
        const auto start_redis = [&] {
            return std::make_unique<korvu::testing::PrivateRedisServer>(
                c.fault == Fault::refused_login
                    ? std::vector<std::string>{"--requirepass", server_password}
                    : std::vector<std::string>{},
                port);
        };
        std::unique_ptr<korvu::testing::PrivateRedisServer> redis;
        if (c.fault != Fault::down) {
            redis = start_redis();
        }
        test_support::ModuleOptions options;
        options.redis_host = "127.0.0.1";
        options.redis_port = port;
        if (c.fault == Fault::refused_login) {
            options.redis_password = module_password;
        }
        test_support::ModuleUnderTest failing(io, options);
        // One cached tile of plots on the private server, reached by both names.
        const auto seed = [&](std::optional<std::string> password) {
            host::RedisSettings settings;
            settings.host = "127.0.0.1";
            settings.port = port;
            settings.db = options.redis_db;
            settings.password = std::move(password);
            auto seeder = host::RedisClient::create(io.get_executor(), settings);
            run(io, seeder->set(failing.stored("plots:10:1:2"), "tile", 600));
            return seeder;
        };
        std::shared_ptr<host::RedisClient> seeder;
        if (c.fault == Fault::frozen) {
            // In the frozen case the tile is written first and the server frozen afterwards; the
            // seeder client returned here is dropped.
            seed(std::nullopt);
            redis->freeze();
        } else if (c.fault == Fault::refused_login) {
            // The seeder keeps a logged-in connection, used later to change the server's password.
            seeder = seed(server_password);
        }

        logs.clear();
        const auto sent = std::chrono::steady_clock::now();
        // The endpoint answers 503 itself instead of throwing, and it must do so within the time
        // limit checked next.
        const auto refused = run(io, invalidate_cache_endpoint(*failing, c.layer));
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(8))
            << "the client's 5 s socket time limit ends the wait";
        EXPECT_EQ(refused.status, 503);
        ASSERT_NE(refused.header("Retry-After"), nullptr);
        EXPECT_EQ(*refused.header("Retry-After"), "5");
        const auto detail = std::string(json::parse(refused.body).at("detail").as_string());
        const std::string what =
            c.layer == "all" ? "The tile cache" : "The tile cache of layer '" + c.layer + "'";
        const std::string refusal = what + " could not be invalidated; retry later. Reason: ";
        EXPECT_EQ(detail.rfind(refusal, 0), 0u) << detail;
        // The reason after the fixed sentence must not be empty.
        EXPECT_GT(detail.size(), refusal.size()) << "the reason is given: " << detail;
        EXPECT_EQ(detail.find(module_password), std::string::npos) << detail;
        EXPECT_EQ(detail.find(server_password), std::string::npos) << detail;
        const auto errors = logs.messages(LogLevel::error, "korvu.tessera");
        // The route adds no log line of its own: there is exactly one ERROR line, written by the
        // task.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind(c.layer == "all"
                                      ? "Background task failed to invalidate all cache: "
                                      : "Background task failed to invalidate cache for layer '" +
                                            c.layer + "': ",
                                  0),
                  0u)
            << errors[0];
        EXPECT_TRUE(logs.messages(LogLevel::info, "korvu.tessera").empty());

        // Redis back: the tile is still cached and goes now.
        if (c.fault == Fault::down) {
            redis = start_redis();
            seed(std::nullopt);
        } else if (c.fault == Fault::frozen) {
            redis->thaw();
        } else {
            // Setting the server's password to the module's one lets the module's next login
            // succeed.
            run(io, seeder->command({"CONFIG", "SET", "requirepass", module_password}));
        }
        host::Response answer = refused;
        const auto back = std::chrono::steady_clock::now();
        // Retries for up to 6 s. sleep_for blocks the thread without running io, so no work moves
        // between attempts.
        while (answer.status != 200 &&
               std::chrono::steady_clock::now() - back < std::chrono::seconds(6)) {
            // Fails fast for the client's cool-down after an outage, then probes.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            answer = run(io, invalidate_cache_endpoint(*failing, c.layer));
        }
        ASSERT_EQ(answer.status, 200) << answer.body;
        const auto body = json::parse(answer.body).as_object();
        // The single seeded tile is the only key in the namespace on the private server, so both
        // the layer and the all case delete 1.
        EXPECT_EQ(body.at("data").at("deleted_count"), 1);
        EXPECT_EQ(body.at("message"), c.layer == "all"
                                          ? "All cache invalidated successfully. 1 keys deleted."
                                          : "Cache for layer 'plots' invalidated successfully. "
                                            "1 keys deleted.");
        EXPECT_EQ(answer.header("Retry-After"), nullptr);
    }
}

}  // namespace
}  // namespace korvu::tessera
