// Cost of the XYZ tile route over the small demo cadastre (korvu_test) and the
// services' Redis (database 5):
// - a cache hit through the route (rate-limit count, cache read, dispatch)
//   against the bare Redis round trips it needs (INCR, GET);
// - a cache miss through the route (count, read, statement in its
//   transaction, write) against the same statement run directly through libpq.
// Needs scripts/services and scripts/demo small. The HTTP socket exchange is
// not part of either: requests go to App::dispatch in process.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "api/routers/tessera_module.hpp"
#include "api/routers/tile_sql.hpp"
#include "api/routers/xyz_tile.hpp"
#include "app/db_dependency.hpp"
#include "host/core/registry.hpp"
#include "host/core/runtime.hpp"
#include "host/core/utils.hpp"
#include "host/data/database.hpp"
#include "host/data/redis.hpp"
#include "host/http/app.hpp"
#include "host/http/responses.hpp"

namespace {

namespace asio = boost::asio;
namespace host = korvu::host;
namespace tessera = korvu::tessera;

// A demo tile at zoom 16 with a few dozen plots.
constexpr int kZ = 16, kX = 34131, kY = 31111;
const std::string kTarget = "/gis/plots/16/34131/31111.pbf";
const std::string kCacheKey = "mvt_v8:plots:16:34131:31111";
// Requests per client address: well inside one window's 40, so most requests
// are counted with INCR alone, as for a client panning a map.
constexpr int kRequestsPerClient = 30;

void use_service_environment() {
    ::setenv("PGHOST", "127.0.0.1", 0);
    ::setenv("PGPORT", "55432", 0);
    ::setenv("PGUSER", "postgres", 0);
    ::setenv("PGDATABASE", "korvu_test", 0);
    ::setenv("REDIS_HOST", "127.0.0.1", 0);
    ::setenv("REDIS_PORT", "56379", 0);
    ::setenv("REDIS_DB", "5", 1);
}

// The module loaded as the server loads it, its router mounted on an App.
struct Server {
    Server() {
        use_service_environment();
        pool = host::Pool::create(loop.executor());
        host::provide_database(registry, pool);
        host::provide_responses(registry);
        host::provide_utils(registry);
        registry.provide("runtime", "executor", loop.executor());
        std::ostringstream discard;
        auto* previous = std::cout.rdbuf(discard.rdbuf());
        module = tessera::load(registry);
        std::cout.rdbuf(previous);
        app.include_router(module->tessera);
        korvu::app::provide_db_dependency(app, module->get_db);
    }

    host::Loop loop;
    std::shared_ptr<host::Pool> pool;
    host::Host registry;
    std::shared_ptr<const tessera::Tessera> module;
    host::App app;
};

std::string client_for(std::int64_t iteration, std::int64_t run) {
    const std::int64_t n = iteration / kRequestsPerClient;
    return "10.200." + std::to_string(run % 250) + "." + std::to_string(n % 250) + ":" +
           std::to_string(n / 250);
}

// Runs `body` as a coroutine on the server's loop; the benchmark loop lives inside it.
template <class Body>
void on_loop(benchmark::State& state, Server& server, Body body) {
    asio::co_spawn(
        server.loop.context(),
        [&]() -> asio::awaitable<void> {
            try {
                co_await body();
            } catch (const std::exception& e) {
                state.SkipWithError(e.what());
            }
        },
        asio::detached);
    server.loop.context().run();
}

std::int64_t run_counter = 0;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_XyzRouteHit(benchmark::State& state) {
    Server server;
    const std::int64_t run = ++run_counter;
    on_loop(state, server, [&]() -> asio::awaitable<void> {
        // Fill the cache once.
        auto first = co_await server.app.dispatch(
            host::Request::make("GET", kTarget, {}, {}, std::string("10.199.0.1")));
        if (first.status != 200) {
            throw std::runtime_error("tile not served: " + std::to_string(first.status));
        }
        std::int64_t i = 0;
        for (auto _ : state) {
            auto response = co_await server.app.dispatch(
                host::Request::make("GET", kTarget, {}, {}, client_for(i++, run)));
            if (response.status != 200 || response.header("X-Cache") == nullptr) {
                throw std::runtime_error("not a hit: " + std::to_string(response.status));
            }
            benchmark::DoNotOptimize(response);
        }
    });
}
BENCHMARK(BM_XyzRouteHit)->UseRealTime();

// The Redis work a hit cannot avoid: INCR (and EXPIRE for a client's first
// request of a window) and GET, straight through the client.
void BM_RedisRoundTripsOfAHit(benchmark::State& state) {
    Server server;
    const std::int64_t run = ++run_counter;
    auto& redis = *server.module->redis_client;
    on_loop(state, server, [&]() -> asio::awaitable<void> {
        co_await redis.set(kCacheKey, std::string(2048, 'x'), 600);
        std::int64_t i = 0;
        for (auto _ : state) {
            const std::string key = "bench_rate:" + client_for(i++, run);
            if (co_await redis.incr(key) == 1) {
                co_await redis.expire(key, 1);
            }
            auto value = co_await redis.get(kCacheKey);
            benchmark::DoNotOptimize(value);
        }
    });
}
BENCHMARK(BM_RedisRoundTripsOfAHit)->UseRealTime();

// A hit through the route and its bare Redis round trips, alternately, so that
// both see the same machine load. Counters: medians in microseconds and the
// route's cost beyond the round trips.
void BM_HitAgainstRedisRoundTrips(benchmark::State& state) {
    Server server;
    const std::int64_t run = ++run_counter;
    auto& redis = *server.module->redis_client;
    std::vector<double> route_us;
    std::vector<double> redis_us;
    using clock = std::chrono::steady_clock;
    on_loop(state, server, [&]() -> asio::awaitable<void> {
        co_await redis.del(kCacheKey);
        auto first = co_await server.app.dispatch(
            host::Request::make("GET", kTarget, {}, {}, std::string("10.199.0.4")));
        if (first.status != 200) {
            throw std::runtime_error("tile not served: " + std::to_string(first.status));
        }
        std::int64_t i = 0;
        for (auto _ : state) {
            const auto redis_start = clock::now();
            const std::string key = "bench_rate:" + client_for(i, run);
            if (co_await redis.incr(key) == 1) {
                co_await redis.expire(key, 1);
            }
            auto value = co_await redis.get(kCacheKey);
            benchmark::DoNotOptimize(value);
            const auto route_start = clock::now();
            auto response = co_await server.app.dispatch(
                host::Request::make("GET", kTarget, {}, {}, client_for(i, run)));
            const auto route_end = clock::now();
            ++i;
            if (response.status != 200 || response.header("X-Cache") == nullptr) {
                throw std::runtime_error("not a hit: " + std::to_string(response.status));
            }
            redis_us.push_back(
                std::chrono::duration<double, std::micro>(route_start - redis_start).count());
            route_us.push_back(
                std::chrono::duration<double, std::micro>(route_end - route_start).count());
            state.SetIterationTime(std::chrono::duration<double>(route_end - route_start).count());
        }
    });
    if (route_us.empty()) {
        return;
    }
    const double route = median(route_us);
    const double bare = median(redis_us);
    state.counters["route_median_us"] = route;
    state.counters["redis_median_us"] = bare;
    state.counters["beyond_redis_us"] = route - bare;
}
BENCHMARK(BM_HitAgainstRedisRoundTrips)->UseManualTime()->MinTime(2.0);

void BM_XyzRouteMiss(benchmark::State& state) {
    Server server;
    const std::int64_t run = ++run_counter;
    auto& redis = *server.module->redis_client;
    on_loop(state, server, [&]() -> asio::awaitable<void> {
        // Warm the pool's connection first.
        co_await redis.del(kCacheKey);
        co_await server.app.dispatch(
            host::Request::make("GET", kTarget, {}, {}, std::string("10.199.0.2")));
        std::int64_t i = 0;
        for (auto _ : state) {
            state.PauseTiming();
            co_await redis.del(kCacheKey);
            state.ResumeTiming();
            auto response = co_await server.app.dispatch(
                host::Request::make("GET", kTarget, {}, {}, client_for(i++, run)));
            if (response.status != 200 || response.header("X-Cache") != nullptr) {
                throw std::runtime_error("not a miss: " + std::to_string(response.status));
            }
            benchmark::DoNotOptimize(response);
        }
        co_await redis.del(kCacheKey);
    });
}
BENCHMARK(BM_XyzRouteMiss)->UseRealTime();

// The route's statement through a pooled session in its transaction guard:
// the database part of a miss, without Redis and dispatch.
void BM_TileStatementSession(benchmark::State& state) {
    Server server;
    const std::string sql = tessera::generate_mvt_sql("plots", kZ).sql;
    const auto bbox = host::xyz_to_bbox_web_mercator(kZ, kX, kY);
    on_loop(state, server, [&]() -> asio::awaitable<void> {
        for (auto _ : state) {
            auto db = server.pool->session();
            host::Params params{{"min_x", bbox.at("minx").as_double()},
                                {"min_y", bbox.at("miny").as_double()},
                                {"max_x", bbox.at("maxx").as_double()},
                                {"max_y", bbox.at("maxy").as_double()}};
            auto result = co_await db->execute(sql, std::move(params), host::ResultFormat::binary);
            benchmark::DoNotOptimize(result.scalar_bytes());
            co_await db->commit();
            co_await db->close();
        }
    });
}
BENCHMARK(BM_TileStatementSession)->UseRealTime();

// The route's statement for the same tile on a blocking libpq connection,
// binary result, no transaction around it.
void BM_TileStatementRawLibpq(benchmark::State& state) {
    use_service_environment();
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(""), &PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        state.SkipWithError(PQerrorMessage(conn.get()));
        return;
    }
    const auto parsed = host::parse_named_parameters(tessera::generate_mvt_sql("plots", kZ).sql);
    const auto bbox = host::xyz_to_bbox_web_mercator(kZ, kX, kY);
    std::vector<std::string> texts;
    for (const auto& name : parsed.names) {
        const std::string key = name.substr(0, 3) + name.substr(4);  // min_x -> minx
        std::ostringstream out;
        out.precision(17);
        out << bbox.at(key).as_double();
        texts.push_back(out.str());
    }
    std::vector<const char*> values;
    for (const auto& text : texts) {
        values.push_back(text.c_str());
    }
    for (auto _ : state) {
        PGresult* r = PQexecParams(conn.get(), parsed.sql.c_str(), static_cast<int>(values.size()),
                                   nullptr, values.data(), nullptr, nullptr, 1);
        if (PQresultStatus(r) != PGRES_TUPLES_OK) {
            state.SkipWithError(PQresultErrorMessage(r));
            PQclear(r);
            break;
        }
        benchmark::DoNotOptimize(r);
        PQclear(r);
    }
}
BENCHMARK(BM_TileStatementRawLibpq)->UseRealTime();

// A miss through the route and the raw statement, alternately, so that both
// see the same machine load. Counters: the median of each, in microseconds,
// and the miss's overhead over the raw statement in percent.
void BM_MissAgainstRawStatement(benchmark::State& state) {
    Server server;
    const std::int64_t run = ++run_counter;
    auto& redis = *server.module->redis_client;
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(""), &PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        state.SkipWithError(PQerrorMessage(conn.get()));
        return;
    }
    const auto parsed = host::parse_named_parameters(tessera::generate_mvt_sql("plots", kZ).sql);
    const std::string sql = tessera::generate_mvt_sql("plots", kZ).sql;
    const auto bbox = host::xyz_to_bbox_web_mercator(kZ, kX, kY);
    std::vector<std::string> texts;
    for (const auto& name : parsed.names) {
        std::ostringstream out;
        out.precision(17);
        out << bbox.at(name.substr(0, 3) + name.substr(4)).as_double();
        texts.push_back(out.str());
    }
    std::vector<const char*> values;
    for (const auto& text : texts) {
        values.push_back(text.c_str());
    }
    std::vector<double> raw_us;
    std::vector<double> miss_us;
    std::vector<double> session_us;
    using clock = std::chrono::steady_clock;
    on_loop(state, server, [&]() -> asio::awaitable<void> {
        co_await redis.del(kCacheKey);
        co_await server.app.dispatch(
            host::Request::make("GET", kTarget, {}, {}, std::string("10.199.0.3")));
        std::int64_t i = 0;
        for (auto _ : state) {
            co_await redis.del(kCacheKey);
            // Alternate the order so that neither side always runs first.
            const bool raw_first = (i % 2) == 0;
            double raw_time = 0;
            double session_time = 0;
            double miss_time = 0;
            for (int step = 0; step < 3; ++step) {
                const int which = raw_first ? step : 2 - step;  // 0 raw, 1 session, 2 route
                const auto start = clock::now();
                if (which == 0) {
                    PGresult* r = PQexecParams(conn.get(), parsed.sql.c_str(),
                                               static_cast<int>(values.size()), nullptr,
                                               values.data(), nullptr, nullptr, 1);
                    PQclear(r);
                    raw_time =
                        std::chrono::duration<double, std::micro>(clock::now() - start).count();
                } else if (which == 1) {
                    auto db = server.pool->session();
                    host::Params params{{"min_x", bbox.at("minx").as_double()},
                                        {"min_y", bbox.at("miny").as_double()},
                                        {"max_x", bbox.at("maxx").as_double()},
                                        {"max_y", bbox.at("maxy").as_double()}};
                    auto result =
                        co_await db->execute(sql, std::move(params), host::ResultFormat::binary);
                    benchmark::DoNotOptimize(result.scalar_bytes());
                    co_await db->commit();
                    co_await db->close();
                    session_time =
                        std::chrono::duration<double, std::micro>(clock::now() - start).count();
                } else {
                    auto response = co_await server.app.dispatch(
                        host::Request::make("GET", kTarget, {}, {}, client_for(i, run)));
                    miss_time =
                        std::chrono::duration<double, std::micro>(clock::now() - start).count();
                    if (response.status != 200 || response.header("X-Cache") != nullptr) {
                        throw std::runtime_error("not a miss: " + std::to_string(response.status));
                    }
                }
            }
            ++i;
            raw_us.push_back(raw_time);
            session_us.push_back(session_time);
            miss_us.push_back(miss_time);
            state.SetIterationTime(miss_time / 1e6);
        }
        co_await redis.del(kCacheKey);
    });
    if (raw_us.empty()) {
        return;
    }
    const double raw = median(raw_us);
    const double miss = median(miss_us);
    state.counters["raw_median_us"] = raw;
    state.counters["miss_median_us"] = miss;
    state.counters["overhead_pct"] = (miss / raw - 1.0) * 100.0;
    state.counters["session_median_us"] = median(session_us);
}
BENCHMARK(BM_MissAgainstRawStatement)->UseManualTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
