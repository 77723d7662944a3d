/*
 * Drives the XYZ tile route end to end through a loaded test environment backed by a real database
 * and Redis. A produced tile is stored in the cache for its zoom band's lifetime and is answered
 * with no extra headers. Only a cache hit adds Cache-Control and X-Cache headers. Further tests
 * cover 204 answers for empty tiles and for layers not shown at a zoom, 400/404/422 refusals, the
 * per-client rate limit, carrying on when Redis is down, and the 408 and 500 paths. The last two
 * run against throwaway databases whose statements sleep or fail. Tests share one Redis, so each
 * one deletes its cache keys before and after, and each uses its own client address.
 */
#include "api/routers/xyz_tile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "api/routers/rate_limit.hpp"
#include "api/routers/tile_sql.hpp"
#include "host/core/errors.hpp"
#include "host/core/logger.hpp"
#include "host/core/utils.hpp"
#include "tessera_test_support.hpp"

namespace korvu::tessera {
namespace {

using host::LogLevel;

// Tiles over the small demo cadastre.
constexpr int kZ16X = 34131, kZ16Y = 31111;
constexpr int kZ10X = 533, kZ10Y = 486;
constexpr int kZ12X = 2133, kZ12Y = 1944;

// Takes long values so negative and out-of-range numbers can be placed in the path for the refusal
// cases. For example ("plots", 16, 34131, 31111) gives "/gis/plots/16/34131/31111.pbf".
std::string tile_target(const std::string& layer, long z, long x, long y) {
    return "/gis/" + layer + "/" + std::to_string(z) + "/" + std::to_string(x) + "/" +
           std::to_string(y) + ".pbf";
}

// Reads the "detail" string from a JSON error body. It throws if the body is not such JSON, so it
// is only called on refused requests.
std::string detail_of(const host::Response& response) {
    return std::string(boost::json::parse(response.body).at("detail").as_string());
}

// Returns an empty list unless the tile decodes to exactly one layer. Sorting by feature_id lets
// two tiles compare equal whatever order their features were encoded in.
std::vector<testing::DecodedFeature> sorted_features(const std::string& bytes) {
    auto layers = testing::decode_tile(bytes);
    if (layers.size() != 1) {
        return {};
    }
    auto features = layers[0].features;
    std::sort(features.begin(), features.end(), [](const auto& a, const auto& b) {
        return a.attributes.at("feature_id") < b.attributes.at("feature_id");
    });
    return features;
}

// Each test gets a fresh LoadedTessera, but the cache and rate-limit counters live in the shared
// Redis, so keys are removed explicitly.
class XyzTileTest : public ::testing::Test {
  protected:
    testing::LoadedTessera env;

    // Goes through the module's cache with the bare key. ttl_of, by contrast, asks Redis directly,
    // so it must add the "mvt_v8:" prefix itself.
    void forget(const std::string& cache_key) { env.run(env.module().cache->delete_(cache_key)); }
    std::int64_t ttl_of(const std::string& cache_key) {
        // TTL gives the remaining seconds. Redis answers -2 for a missing key and -1 for a key
        // without expiry, and both fail the range checks that follow.
        return env.run(env.redis->command({std::string("TTL"), "mvt_v8:" + cache_key})).integer;
    }
    // The tile as the same statement gives it when run directly.
    std::string direct_tile(const std::string& layer, int z, int x, int y) {
        const auto bbox = host::xyz_to_bbox_web_mercator(z, x, y);
        // The bbox corners are bound to the same named parameters that the statement's envelopes
        // use, so the direct run sees the same tile area as the route.
        host::Params params{{"min_x", bbox.at("minx").as_double()},
                            {"min_y", bbox.at("miny").as_double()},
                            {"max_x", bbox.at("maxx").as_double()},
                            {"max_y", bbox.at("maxy").as_double()}};
        auto session = env.pool->session();
        // Requested in binary format because the single value is raw MVT bytes. A NULL result
        // becomes an empty string through value_or.
        auto result = env.run(
            session->execute(generate_mvt_sql(layer, z).sql, params, host::ResultFormat::binary));
        env.run(session->close());
        return result.scalar_bytes().value_or("");
    }
};

TEST_F(XyzTileTest, ProducedTileIsStoredThenServedFromTheCache) {
    const std::string key = xyz_cache_key("plots", 16, kZ16X, kZ16Y);
    EXPECT_EQ(key, "plots:16:34131:31111");
    forget(key);

    const host::Response produced = env.get(tile_target("plots", 16, kZ16X, kZ16Y), "10.91.0.1");
    ASSERT_EQ(produced.status, 200) << produced.body;
    EXPECT_EQ(produced.media_type, "application/vnd.mapbox-vector-tile");
    // A freshly produced tile carries no headers at all; Cache-Control and X-Cache appear only on
    // hits.
    EXPECT_TRUE(produced.headers.empty());
    EXPECT_EQ(produced.header("Cache-Control"), nullptr);
    EXPECT_EQ(produced.header("X-Cache"), nullptr);

    // Stored for the band's lifetime (zoom 16: 1800 seconds).
    const auto ttl = ttl_of(key);
    // The range allows up to ten seconds between storing the tile and reading its TTL.
    EXPECT_GT(ttl, 1790);
    EXPECT_LE(ttl, 1800);

    const host::Response hit = env.get(tile_target("plots", 16, kZ16X, kZ16Y), "10.91.0.1");
    ASSERT_EQ(hit.status, 200);
    EXPECT_EQ(hit.body, produced.body);
    EXPECT_EQ(hit.media_type, "application/vnd.mapbox-vector-tile");
    // The hit repeats the produced bytes exactly, and its max-age equals the zoom-16 lifetime of
    // 1800 seconds.
    EXPECT_EQ(hit.headers,
              (host::Headers{{"Cache-Control", "public, max-age=1800"}, {"X-Cache", "HIT"}}));
    forget(key);
}

TEST_F(XyzTileTest, TileHoldsTheLayersFeaturesWithTheirAttributes) {
    const std::string key = xyz_cache_key("plots", 16, kZ16X - 1, kZ16Y);
    forget(key);
    const host::Response response =
        env.get(tile_target("plots", 16, kZ16X - 1, kZ16Y), "10.91.0.2");
    ASSERT_EQ(response.status, 200);

    const auto layers = testing::decode_tile(response.body);
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0].name, "plots");
    EXPECT_EQ(layers[0].extent, 4096u);
    ASSERT_FALSE(layers[0].features.empty());
    const std::set<std::string> allowed{"ID",          "PLOT_NO",    "STATUS",
                                        "AREA_SYSTEM", "GENERAL_LU", "CADZONE",
                                        "DETAIL_LU",   "file_no",    "feature_id"};
    std::set<std::string> ids;
    for (const auto& feature : layers[0].features) {
        for (const auto& [name, value] : feature.attributes) {
            EXPECT_TRUE(allowed.contains(name)) << name;
        }
        ASSERT_TRUE(feature.attributes.contains("feature_id"));
        EXPECT_EQ(feature.attributes.at("ID"), feature.attributes.at("feature_id"));
        EXPECT_EQ(feature.type, 3u);  // polygons
        ids.insert(feature.attributes.at("feature_id"));
    }
    EXPECT_EQ(ids.size(), layers[0].features.size());  // each plot once

    // The same features as the statement run directly (bytes may differ).
    EXPECT_EQ(sorted_features(response.body),
              sorted_features(direct_tile("plots", 16, kZ16X - 1, kZ16Y)));
    forget(key);
}

TEST_F(XyzTileTest, CacheHeadersFollowTheZoomBand) {
    struct Case {
        int z, x, y;
        std::string max_age;
    };
    // Any valid address will do: the cached bytes are answered as they are.
    const std::vector<Case> cases{{10, 1, 1, "public, max-age=7200"},
                                  {11, 1, 1, "public, max-age=1800"}};
    for (const Case& c : cases) {
        const std::string key = xyz_cache_key("plots", c.z, c.x, c.y);
        // Stored with only 60 seconds to live, yet the expected max-age is 7200 or 1800. The
        // header therefore follows the zoom band, not the key's remaining lifetime.
        env.run(env.module().cache->set(key, "cached-bytes", 60));
        const host::Response hit = env.get(tile_target("plots", c.z, c.x, c.y), "10.91.0.3");
        EXPECT_EQ(hit.status, 200);
        EXPECT_EQ(hit.body, "cached-bytes");
        EXPECT_EQ(hit.headers, (host::Headers{{"Cache-Control", c.max_age}, {"X-Cache", "HIT"}}));
        forget(key);
    }
}

TEST_F(XyzTileTest, TileUpToZoom10IsStoredForTwoHours) {
    const std::string key = xyz_cache_key("plots", 10, kZ10X, kZ10Y);
    forget(key);
    const host::Response produced = env.get(tile_target("plots", 10, kZ10X, kZ10Y), "10.91.0.4");
    ASSERT_EQ(produced.status, 200);
    EXPECT_TRUE(produced.headers.empty());
    const auto ttl = ttl_of(key);
    EXPECT_GT(ttl, 7190);
    EXPECT_LE(ttl, 7200);
    forget(key);
}

TEST_F(XyzTileTest, EmptyCachedValueCountsAsAMiss) {
    const std::string key = xyz_cache_key("plots", 12, kZ12X, kZ12Y);
    // An empty stored value is treated as a miss. The tile is produced again, answered without hit
    // headers, and written back over the empty value.
    env.run(env.module().cache->set(key, "", 60));
    const host::Response response = env.get(tile_target("plots", 12, kZ12X, kZ12Y), "10.91.0.5");
    ASSERT_EQ(response.status, 200);
    EXPECT_FALSE(response.body.empty());
    EXPECT_TRUE(response.headers.empty());
    EXPECT_EQ(env.run(env.module().cache->get(key)), std::optional<std::string>(response.body));
    forget(key);
}

TEST_F(XyzTileTest, LayerNotShownAtTheZoomIs204WithItsInfoLines) {
    struct Case {
        std::string layer;
        int z;
        std::vector<std::string> lines;
    };
    // The first line wraps generate_mvt_sql's message after a short prefix. The "Try these layers"
    // line lists layers alphabetically in quoted-list form. The cases at zoom 1 and zoom 7 expect
    // no such line.
    const std::vector<Case> cases{
        {"plots",
         7,
         {"Layer plots not available at zoom 7: Layer plots not available at zoom level 7"}},
        {"plots",
         5,
         {"Layer plots not available at zoom 5: Layer plots not available at zoom level 5",
          "Try these layers at zoom 5: ['cadzones', 'districts', 'lgas']"}},
        {"beacons",
         2,
         {"Layer beacons not available at zoom 2: Layer beacons not available at zoom level 2",
          "Try these layers at zoom 2: ['lgas']"}},
        {"roads",
         3,
         {"Layer roads not available at zoom 3: Layer roads not available at zoom level 3",
          "Try these layers at zoom 3: ['districts', 'lgas']"}},
        {"lgas",
         1,
         {"Layer lgas not available at zoom 1: Layer lgas not available at zoom level 1"}},
    };
    for (const Case& c : cases) {
        host::LogCapture log;
        // x = y = 0 is a valid address at every zoom from 1 upward, so the 204 here comes from the
        // layer's zoom range, not from the coordinate check.
        const host::Response response = env.get(tile_target(c.layer, c.z, 0, 0), "10.91.0.6");
        EXPECT_EQ(response.status, 204) << c.layer << c.z;
        EXPECT_TRUE(response.body.empty());
        EXPECT_EQ(log.messages(LogLevel::info, "korvu.tessera"), c.lines);
    }
}

// Tile 0/0 at zoom 16 lies far from the demo data, so it holds no features. It is answered with
// 204 and is not stored. One info line logs the bbox, and its minx is the western edge of the Web
// Mercator range.
TEST_F(XyzTileTest, EmptyTileIs204AndNotStored) {
    const std::string key = xyz_cache_key("plots", 16, 0, 0);
    forget(key);
    host::LogCapture log;
    const host::Response response = env.get(tile_target("plots", 16, 0, 0), "10.91.0.7");
    EXPECT_EQ(response.status, 204);
    EXPECT_TRUE(response.body.empty());
    EXPECT_FALSE(env.run(env.module().cache->get(key)));
    const auto lines = log.messages(LogLevel::info, "korvu.tessera");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(
        lines[0].rfind("Empty tile generated for plots/16/0/0 - bbox: {'minx': -20037508.34", 0),
        0u)
        << lines[0];
}

TEST_F(XyzTileTest, RefusedAddressesAndLayers) {
    struct Case {
        std::string target;
        int status;
        std::string detail;
    };
    // The layer name is checked before the coordinates: "parcels" at z=0 gives 404 rather than
    // 400, and "Plots" fails because names are case-sensitive.
    const std::vector<Case> cases{
        {tile_target("plots", 0, 0, 0), 400, "Invalid tile coordinates: z=0, x=0, y=0"},
        {tile_target("plots", 21, 5, 6), 400, "Invalid tile coordinates: z=21, x=5, y=6"},
        {tile_target("plots", 5, -1, 0), 400, "Invalid tile coordinates: z=5, x=-1, y=0"},
        {tile_target("plots", 3, 8, 0), 400, "Invalid tile coordinates: z=3, x=8, y=0"},
        {tile_target("plots", 3, 0, 8), 400, "Invalid tile coordinates: z=3, x=0, y=8"},
        {tile_target("Plots", 16, kZ16X, kZ16Y), 404, "Layer 'Plots' not found"},
        {tile_target("parcels", 0, 0, 0), 404, "Layer 'parcels' not found"},
    };
    for (const Case& c : cases) {
        const host::Response response = env.get(c.target, "10.91.0.8");
        EXPECT_EQ(response.status, c.status) << c.target;
        EXPECT_EQ(detail_of(response), c.detail) << c.target;
    }
}

TEST_F(XyzTileTest, UnconvertiblePathIsRefusedBeforeTheHandlerCounts) {
    // The probe carries the same client address as the request below, so rate_limit_key yields the
    // counter key that request would use.
    const host::Request probe = host::Request::make("GET", "/", {}, {}, std::string("10.91.0.9"));
    const std::string rate_key = rate_limit_key(probe, XYZ_RATE_LIMIT);
    env.run(env.redis->del(rate_key));
    const host::Response response = env.get("/gis/plots/a/1/2.pbf", "10.91.0.9");
    EXPECT_EQ(response.status, 422);
    // The 422 comes from the path conversion itself. Because no counter key was created, the
    // handler's rate check never ran.
    EXPECT_FALSE(env.run(env.redis->get(rate_key)));
}

TEST_F(XyzTileTest, FortyFirstRequestOfAWindowIs429) {
    const host::Request probe = host::Request::make("GET", "/", {}, {}, std::string("10.91.0.10"));
    const std::string rate_key = rate_limit_key(probe, XYZ_RATE_LIMIT);
    // Refused requests count too, and the 429 comes before the 404. The 40
    // must land in one window: start over if a pause of Redis elsewhere let it
    // run out midway.
    for (int attempt = 0; attempt < 3; ++attempt) {
        env.run(env.redis->del(rate_key));
        for (int i = 1; i <= 40; ++i) {
            // Each of these requests is refused with 404 and still increments the counter.
            ASSERT_EQ(env.get(tile_target("parcels", 1, 0, 0), "10.91.0.10").status, 404) << i;
        }
        // A counter of exactly "40" shows that all forty requests fell in one window. After three
        // attempts the test goes on whatever the counter shows.
        if (env.run(env.redis->get(rate_key)) == std::optional<std::string>("40")) {
            break;
        }
    }
    // The forty-first request is refused with 429 even for a valid, cached-or-producible tile.
    const host::Response refused = env.get(tile_target("plots", 16, kZ16X, kZ16Y), "10.91.0.10");
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(detail_of(refused), "Too many map requests. Please slow down panning.");
    env.run(env.redis->del(rate_limit_key(probe, XYZ_RATE_LIMIT)));
}

TEST(XyzTileRedisDown, TilesStillComeFromTheDatabase) {
    // This environment runs with Redis unreachable, as the three warnings show. The rate check,
    // the cache read and the cache write each log a warning and are skipped, and the tile is still
    // produced from the database.
    testing::LoadedTessera down(1);
    host::LogCapture log;
    const host::Response response = down.get(tile_target("plots", 16, kZ16X, kZ16Y), "10.91.0.11");
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(testing::decode_tile(response.body).at(0).name, "plots");
    const auto warnings = log.messages(LogLevel::warning, "korvu.tessera");
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0].rfind("Rate limit check failed: ", 0), 0u) << warnings[0];
    EXPECT_EQ(warnings[1].rfind("Cache get failed for plots:16:34131:31111: ", 0), 0u)
        << warnings[1];
    EXPECT_EQ(warnings[2].rfind("Cache set failed for plots:16:34131:31111: ", 0), 0u)
        << warnings[2];
}

// Statements that fail in the database, in throwaway databases of their own.
class XyzTileFailures : public ::testing::Test {
  protected:
    // Builds two databases once for the suite. In "slow", PLOT is a one-row view whose geometry
    // sleeps ten seconds. In "broken", PLOT has only ID and GEOMETRY, so the statement's select
    // list fails to resolve.
    static void SetUpTestSuite() {
        slow = std::make_unique<testing::ThrowawayDatabase>("korvu_t1_slow");
        // Every geometry of this "PLOT" takes ten seconds to compute.
        slow->exec(R"(
            CREATE SCHEMA "GIS";
            CREATE FUNCTION slow_geometry(g geometry) RETURNS geometry
                LANGUAGE plpgsql VOLATILE AS $$ BEGIN PERFORM pg_sleep(10); RETURN g; END $$;
            CREATE VIEW "GIS"."PLOT" AS SELECT 1::bigint AS "ID", 'P1'::text AS "PLOT_NO",
                'A'::text AS "STATUS", 1.0::float8 AS "AREA_SYSTEM", 'R'::text AS "GENERAL_LU",
                'Z'::text AS "CADZONE", 'D'::text AS "DETAIL_LU", 'F'::text AS "file_no",
                slow_geometry(ST_MakeEnvelope(833300, 1012500, 833400, 1012600, 3857))
                    AS "GEOMETRY";
        )");
        broken = std::make_unique<testing::ThrowawayDatabase>("korvu_t1_broken");
        broken->exec(R"(
            CREATE SCHEMA "GIS";
            CREATE TABLE "GIS"."PLOT" ("ID" bigint, "GEOMETRY" geometry(Geometry, 3857));
        )");
    }
    static void TearDownTestSuite() {
        slow.reset();
        broken.reset();
    }

    // Each pool is kept in pools so it outlives the session it hands out.
    std::shared_ptr<host::Session> session_on(const testing::ThrowawayDatabase& database) {
        host::PoolSettings settings;
        settings.conninfo = "dbname=" + database.name();
        pools.push_back(host::Pool::create(env.loop.executor(), settings));
        return pools.back()->session();
    }
    // The handler's refusal, or 0 when it answered.
    std::pair<int, std::string> call(std::shared_ptr<host::Session> db,
                                     std::optional<double> limit) {
        const host::Request request =
            host::Request::make("GET", "/", {}, {}, std::string("10.91.0.12"));
        try {
            // Calls the handler directly with the given session, bypassing routing. limit caps the
            // statement's run time in seconds, and 0.3 below cuts the ten-second geometry short.
            env.run(get_tile_xyz(env.module(), "plots", 16, kZ16X, kZ16Y, request, std::move(db),
                                 limit));
            return {0, ""};
        } catch (const host::HttpError& error) {
            return {error.status_code(), error.detail()};
        }
    }

    static std::unique_ptr<testing::ThrowawayDatabase> slow;
    static std::unique_ptr<testing::ThrowawayDatabase> broken;
    testing::LoadedTessera env;
    std::vector<std::shared_ptr<host::Pool>> pools;
};

std::unique_ptr<testing::ThrowawayDatabase> XyzTileFailures::slow;
std::unique_ptr<testing::ThrowawayDatabase> XyzTileFailures::broken;

TEST_F(XyzTileFailures, StatementPastItsLimitIs408) {
    // Removing the cached tile forces the handler to reach the database.
    env.run(env.module().cache->delete_(xyz_cache_key("plots", 16, kZ16X, kZ16Y)));
    auto db = session_on(*slow);
    host::LogCapture log;
    const auto started = std::chrono::steady_clock::now();
    const auto [status, detail] = call(db, 0.3);
    // Cut short at the limit, not run to its end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
    EXPECT_EQ(status, 408);
    EXPECT_EQ(detail, "Tile generation timeout at zoom 16");
    // After a timeout the handler closes the session it was given.
    EXPECT_TRUE(db->closed());
    EXPECT_EQ(log.messages(LogLevel::error, "korvu.tessera"),
              std::vector<std::string>{"Timeout generating tile plots/16/34131/31111"});
}

TEST_F(XyzTileFailures, FailedStatementIs500DatabaseError) {
    env.run(env.module().cache->delete_(xyz_cache_key("plots", 16, kZ16X, kZ16Y)));
    auto db = session_on(*broken);
    host::LogCapture log;
    const auto [status, detail] = call(db, std::nullopt);
    EXPECT_EQ(status, 500);
    EXPECT_EQ(detail, "Database error");
    EXPECT_TRUE(db->closed());
    const auto errors = log.messages(LogLevel::error, "korvu.tessera");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Database error for tile plots/16/34131/31111: ", 0), 0u)
        << errors[0];
    // The logged error includes the database's message, which names the missing PLOT_NO column.
    EXPECT_NE(errors[0].find("PLOT_NO"), std::string::npos) << errors[0];
}

TEST(XyzQueryTimeout, GrowsWithTheZoom) {
    // The pairs sit at each band edge: 10 s up to zoom 6, 12 s to 10, 15 s to 14, 20 s to 16, and
    // 30 s above that.
    const std::vector<std::pair<int, double>> cases{{1, 10.0},  {6, 10.0},  {7, 12.0},  {10, 12.0},
                                                    {11, 15.0}, {14, 15.0}, {15, 20.0}, {16, 20.0},
                                                    {17, 30.0}, {20, 30.0}};
    for (const auto& [z, seconds] : cases) {
        EXPECT_EQ(xyz_query_timeout(z), seconds) << z;
    }
}

}  // namespace
}  // namespace korvu::tessera
