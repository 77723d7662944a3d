// Round trips of the host's data path: a Redis GET hit through RedisClient, and
// one statement through a pooled Session (begin, statement, commit, close)
// against the same statement on a raw blocking libpq connection.
// Needs the services (scripts/services start) and the korvu_test database.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <memory>
#include <string>

#include "host/data/database.hpp"
#include "host/data/redis.hpp"

namespace {
namespace asio = boost::asio;
using korvu::host::Pool;
using korvu::host::PoolSettings;
using korvu::host::RedisClient;
using korvu::host::RedisSettings;

// Falls back when the variable is unset or empty.
std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

// The defaults point at the local test services and the korvu_test database.
std::string conninfo() {
    return "host=" + env_or("PGHOST", "127.0.0.1") + " port=" + env_or("PGPORT", "55432") +
           " user=" + env_or("PGUSER", "postgres") +
           " dbname=" + env_or("PGDATABASE", "korvu_test");
}

RedisSettings redis_settings() {
    RedisSettings s;
    s.host = env_or("REDIS_HOST", "127.0.0.1");
    // std::stoi throws on a REDIS_PORT that is not a number, before any benchmark loop starts.
    s.port = std::stoi(env_or("REDIS_PORT", "56379"));
    s.db = 5;
    return s;
}

// Runs `body` as a coroutine on a fresh loop; the benchmark loop lives inside it.
template <class Body>
void on_loop(benchmark::State& state, asio::io_context& io, Body body) {
    // The benchmark's timing loop runs inside this coroutine, so each iteration includes the
    // asynchronous round trip. An exception turns into SkipWithError instead of escaping the
    // detached coroutine.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            try {
                co_await body();
            } catch (const std::exception& e) {
                state.SkipWithError(e.what());
            }
        },
        asio::detached);
    // run returns once the coroutine has finished and nothing is left on the loop.
    io.run();
}

void BM_RedisGetHit(benchmark::State& state) {
    asio::io_context io;
    auto client = RedisClient::create(io.get_executor(), redis_settings());
    // The payload size comes from the argument: 16 bytes or 32 KiB.
    const std::string value(static_cast<std::size_t>(state.range(0)), '\x9c');
    on_loop(state, io, [&]() -> asio::awaitable<void> {
        co_await client->set("bench:data:get", value, 600);
        for (auto _ : state) {
            auto got = co_await client->get("bench:data:get");
            benchmark::DoNotOptimize(got);
        }
        co_await client->del("bench:data:get");
    });
    // For example, 1000 iterations at 32 KiB report 32,768,000 bytes.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RedisGetHit)->Arg(16)->Arg(32 * 1024)->UseRealTime();

void BM_SessionStatement(benchmark::State& state) {
    asio::io_context io;
    PoolSettings settings;
    settings.conninfo = conninfo();
    auto pool = Pool::create(io.get_executor(), settings);
    on_loop(state, io, [&]() -> asio::awaitable<void> {
        for (auto _ : state) {
            // Each iteration takes a new session and goes through execute, commit and close, so
            // the whole session cycle is measured and not only the statement.
            auto db = pool->session();
            korvu::host::Params params;
            params.emplace_back("x", 41);
            auto r = co_await db->execute("SELECT :x::int + 1", std::move(params));
            benchmark::DoNotOptimize(r);
            co_await db->commit();
            co_await db->close();
        }
    });
}
BENCHMARK(BM_SessionStatement)->UseRealTime();

void BM_RawLibpqStatement(benchmark::State& state) {
    // The unique_ptr calls PQfinish on every exit, including the early return after a failed
    // connection.
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(conninfo().c_str()), &PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        state.SkipWithError(PQerrorMessage(conn.get()));
        return;
    }
    // The parameter is passed as text, and the final 0 asks for text results.
    const char* values[] = {"41"};
    for (auto _ : state) {
        PGresult* r =
            PQexecParams(conn.get(), "SELECT $1::int + 1", 1, nullptr, values, nullptr, nullptr, 0);
        benchmark::DoNotOptimize(r);
        // Each result is cleared inside the loop, so results do not pile up across iterations.
        PQclear(r);
    }
}
BENCHMARK(BM_RawLibpqStatement)->UseRealTime();

// A plots tile of the demo cadastre, as the tile endpoint asks for it:
// through a session (with its transaction) and on a raw connection.
constexpr const char* tile_sql =
    "SELECT ST_AsMVT(q, 'plots', 4096, 'geom') FROM (SELECT \"ID\", \"PLOT_NO\", "
    "ST_AsMVTGeom(\"GEOMETRY\", ST_MakeEnvelope(:min_x, :min_y, :max_x, :max_y, 3857), 4096, 64, "
    "true) AS geom FROM \"GIS\".\"PLOT\" WHERE \"GEOMETRY\" && ST_MakeEnvelope(:min_x, :min_y, "
    ":max_x, :max_y, 3857)) q";

void BM_SessionTile(benchmark::State& state) {
    asio::io_context io;
    PoolSettings settings;
    settings.conninfo = conninfo();
    auto pool = Pool::create(io.get_executor(), settings);
    on_loop(state, io, [&]() -> asio::awaitable<void> {
        for (auto _ : state) {
            auto db = pool->session();
            // The envelope is a 611.5 m square in EPSG:3857 metres (834011.5 − 833400 and
            // 1013011.5 − 1012400).
            korvu::host::Params params{{"min_x", 833400.0},
                                       {"min_y", 1012400.0},
                                       {"max_x", 834011.5},
                                       {"max_y", 1013011.5}};
            // A binary result matches the raw variant's result format, so both fetch the same
            // bytes.
            auto r = co_await db->execute(tile_sql, std::move(params),
                                          korvu::host::ResultFormat::binary);
            benchmark::DoNotOptimize(r.scalar_bytes());
            co_await db->commit();
            co_await db->close();
        }
    });
}
BENCHMARK(BM_SessionTile)->UseRealTime();

void BM_RawLibpqTile(benchmark::State& state) {
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(conninfo().c_str()), &PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        state.SkipWithError(PQerrorMessage(conn.get()));
        return;
    }
    // Named parameters are turned into positional ones, so the same tile_sql runs on raw libpq.
    const auto parsed = korvu::host::parse_named_parameters(tile_sql);
    // The values go in min_x, min_y, max_x, max_y order, which is the order the names first appear
    // in tile_sql.
    const char* values[] = {"833400", "1012400", "834011.5", "1013011.5"};
    for (auto _ : state) {
        PGresult* r =
            PQexecParams(conn.get(), parsed.sql.c_str(), 4, nullptr, values, nullptr, nullptr, 1);
        benchmark::DoNotOptimize(r);
        PQclear(r);
    }
}
BENCHMARK(BM_RawLibpqTile)->UseRealTime();

}  // namespace

// Defines main, which runs every benchmark registered above.
BENCHMARK_MAIN();
