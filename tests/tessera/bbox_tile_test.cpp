/*
 * Drives get_tile_bbox end to end against the test Redis and database through a module under test.
 * The tests cover refusals, the per-client rate limit, the tile cache and its headers, feature
 * limits, conversion failure, the statement timeout and a Redis outage. Each coroutine is run to
 * completion on the fixture's io_context, and logs are captured so a test can demand silence or
 * exact error lines. Tiles are stored under the module's key namespace. TearDown deletes every
 * bbox key there and the client's rate-limit counter, so no test sees another's entries.
 */
#include "api/routers/bbox_tile.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "api/routers/bbox_tile_sql.hpp"
#include "host/core/errors.hpp"
#include "host/core/logger.hpp"
#include "host/http/request.hpp"
#include "tests/tessera/handler_fixture.hpp"
#include "tests/tessera/tessera_test_support.hpp"

namespace korvu::tessera {
namespace {
using host::LogLevel;
using test_support::run;

// Used to show that a NaN coordinate is refused by the bounds checks, not let through by them.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The demo cadastre: 640 plots inside this box (EPSG:3857 metres) ...
BboxQuery demo_box_3857() {
    // BboxQuery's defaults supply the limit of 5000 and simplify true that the stored keys below
    // expect. Here srid is set to 3857, so no conversion runs.
    BboxQuery q;
    q.minx = 833000;
    q.miny = 1012300;
    q.maxx = 834500;
    q.maxy = 1013200;
    q.srid = 3857;
    return q;
}

// ... and inside this one in degrees (area 0.0004 square degrees).
BboxQuery demo_box_4326() {
    // srid stays at its default, which the tests treat as degrees. The box is 0.02 × 0.02 = 0.0004
    // square degrees, far below the 1.0 limit and below the 0.01 simplification threshold.
    BboxQuery q;
    q.minx = 7.48;
    q.miny = 9.05;
    q.maxx = 7.50;
    q.maxy = 9.07;
    return q;
}

// Returns the feature count of the first decoded layer with this name, or 0 when the tile has no
// such layer.
std::size_t feature_count(const std::string& tile, const std::string& layer) {
    for (const auto& decoded : testing::decode_tile(tile)) {
        if (decoded.name == layer) {
            return decoded.features.size();
        }
    }
    return 0;
}

class BboxTile : public ::testing::Test {
  protected:
    void SetUp() override {
        // Info-level logging lets LogCapture record the warnings and errors the tests check. admin
        // is a separate Redis connection, used to inspect and delete what the module stored.
        host::basic_config(LogLevel::info);
        admin = test_support::admin_redis(io);
    }

    void TearDown() override {
        // Every key this process stored lives under its own namespace.
        run(io, [this]() -> boost::asio::awaitable<void> {
            // The pattern goes through module.stored, so the scan only walks this process's
            // namespaced keys and deletes each one as it is found.
            auto keys = admin->scan_iter(module.stored("bbox:*"));
            while (auto key = co_await keys.next()) {
                co_await admin->del(*key);
            }
        }());
        // The rate-limit key is not namespaced: it is "rate_limit:gis:bbox:" plus the client.
        // Deleting it resets the count for the next test.
        run(io, admin->del("rate_limit:gis:bbox:" + client));
    }

    host::Response ask(test_support::ModuleUnderTest& m, const std::string& layer, BboxQuery q,
                       const host::Request* request = nullptr,
                       std::optional<double> timeout = std::nullopt) {
        // Each call uses the module's own session. A null request skips rate limiting, and
        // timeout, when given, is passed to the handler as its statement limit.
        return run(io, get_tile_bbox(*m, layer, q, request, m.session(), timeout));
    }

    // The HttpError a request ends with (status 0 when it does not fail).
    std::pair<int, std::string> refusal(test_support::ModuleUnderTest& m, const std::string& layer,
                                        BboxQuery q, const host::Request* request = nullptr,
                                        std::optional<double> timeout = std::nullopt) {
        // Only HttpError is turned into a pair; any other exception propagates and fails the test.
        try {
            ask(m, layer, q, request, timeout);
        } catch (const host::HttpError& e) {
            return {e.status_code(), e.detail()};
        }
        return {0, ""};
    }

    std::string stored_key(const BboxQuery& q3857, std::int64_t max_features, bool simplify) {
        // Builds the key as the handler stores it for plots. The caller passes the box in metres
        // and the limit and flag as the handler uses them, after capping.
        return module.stored(bbox_cache_key("plots", q3857.minx, q3857.miny, q3857.maxx, q3857.maxy,
                                            max_features, simplify));
    }

    boost::asio::io_context io;
    test_support::ModuleUnderTest module{io};
    std::shared_ptr<host::RedisClient> admin;
    // The client name is tagged by process, so parallel test processes keep separate rate-limit
    // counters.
    std::string client = test_support::process_tag() + "-bbox";
    host::LogCapture logs;
};

// The cases follow the handler's order of checks: layer, SRID, longitude, latitude, area.
// "parcels" also has the unsupported SRID 2154 yet gets 404, so the layer comes first, and "Plots"
// shows the lookup is case-sensitive. 200/100 breaks both ranges but reports longitude. Area is
// the absolute product: 2 × 0.6 = 1.2, and the swapped 1 × 1.001 is also over 1.0.
TEST_F(BboxTile, RefusalsInTheirOrderBeforeAnyRedisOrDatabaseWork) {
    // Neither Redis nor the database can be reached: every refusal below
    // comes before either is used.
    test_support::ModuleOptions options;
    options.redis_port = test_support::closed_port;
    options.database = "t2_no_such_database";
    test_support::ModuleUnderTest unreachable(io, options);

    struct Case {
        const char* layer;
        double minx, miny, maxx, maxy;
        std::int64_t srid;
        int status;
        const char* detail;
    };
    const Case cases[] = {
        {"parcels", 0, 0, 1, 1, 2154, 404, "Layer 'parcels' not found"},
        {"Plots", 0, 0, 1, 1, 4326, 404, "Layer 'Plots' not found"},
        {"plots", 500, 500, 900, 900, 2154, 400,
         "Only SRID 4326 (WGS84) and 3857 (Web Mercator) are supported"},
        {"plots", 180.5, 0, 180, 1, 4326, 400, "Invalid longitude values"},
        {"plots", 0, 0, -180.01, 1, 4326, 400, "Invalid longitude values"},
        {"plots", nan, 0, 1, 1, 4326, 400, "Invalid longitude values"},
        {"plots", 200, 100, 201, 101, 4326, 400, "Invalid longitude values"},
        {"plots", 0, 0, 1, 90.5, 4326, 400, "Invalid latitude values"},
        {"plots", 0, nan, 1, 1, 4326, 400, "Invalid latitude values"},
        {"plots", 0, 0, 2, 0.6, 4326, 400,
         "Bounding box too large. Maximum area: 1.0 square degrees"},
        {"plots", 1, 1, 0, -0.001, 4326, 400,
         "Bounding box too large. Maximum area: 1.0 square degrees"},
    };
    for (const auto& c : cases) {
        BboxQuery q;
        q.minx = c.minx;
        q.miny = c.miny;
        q.maxx = c.maxx;
        q.maxy = c.maxy;
        q.srid = c.srid;
        EXPECT_EQ(refusal(unreachable, c.layer, q), std::make_pair(c.status, std::string(c.detail)))
            << c.layer << " " << c.minx << "," << c.miny << "," << c.maxx << "," << c.maxy;
    }
    // No refusal logs anything, and no request object is given, so the closed Redis port is never
    // touched.
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(BboxTile, BoundsAreInclusiveAndAMetreBoxMayHaveAnySize) {
    BboxQuery corner;
    corner.minx = 179;
    corner.miny = 89;
    corner.maxx = 180;
    corner.maxy = 90;
    // Both bounds are inclusive: 180 and 90 exactly pass, and a result of 0 means no HttpError was
    // raised.
    EXPECT_EQ(refusal(module, "plots", corner).first, 0);

    BboxQuery whole_degree;  // area exactly 1.0
    whole_degree.minx = 0;
    whole_degree.miny = 0;
    whole_degree.maxx = 1;
    whole_degree.maxy = 1;
    // Exactly 1.0 square degrees is allowed, since only a larger area is refused. No plots lie
    // there, so the answer is 204.
    EXPECT_EQ(ask(module, "plots", whole_degree).status, 204);

    BboxQuery huge_swapped;
    huge_swapped.minx = 2e7;
    huge_swapped.miny = 2e7;
    huge_swapped.maxx = -2e7;
    huge_swapped.maxy = -2e7;
    huge_swapped.srid = 3857;
    // A 3857 box has no size limit, and swapped corners are accepted as they are.
    EXPECT_EQ(refusal(module, "plots", huge_swapped).first, 0);
}

// The counter goes up before the layer lookup, so even 404s count. The 21st call sees 21, over the
// limit of 20, and is refused with 429; the refused call is counted too.
TEST_F(BboxTile, TheTwentyFirstRequestOfAClientIsRefused) {
    const auto request = host::Request::make("GET", "/gis/parcels/bbox/", {}, {}, client);
    const BboxQuery q = demo_box_3857();
    // Refused later requests count too: twenty 404s, then the 429.
    for (int i = 1; i <= 20; ++i) {
        EXPECT_EQ(refusal(module, "parcels", q, &request).first, 404) << i;
    }
    EXPECT_EQ(refusal(module, "parcels", q, &request),
              std::make_pair(429, std::string("Too many bbox requests.")));
    EXPECT_EQ(run(io, admin->get("rate_limit:gis:bbox:" + client)), "21");
    // A call without a request object is never counted or refused.
    EXPECT_EQ(refusal(module, "parcels", q).first, 404);
    EXPECT_EQ(run(io, admin->get("rate_limit:gis:bbox:" + client)), "21");
}

TEST_F(BboxTile, MetreBoxMissThenHitWithCacheHeaders) {
    const BboxQuery q = demo_box_3857();
    const auto miss = ask(module, "plots", q);
    // The first call builds the tile: 200, the vector-tile media type, Cache-Control before
    // X-Cache MISS, and all 640 demo plots.
    ASSERT_EQ(miss.status, 200);
    EXPECT_EQ(miss.media_type, "application/vnd.mapbox-vector-tile");
    EXPECT_EQ(miss.headers,
              (host::Headers{{"Cache-Control", "public, max-age=1800"}, {"X-Cache", "MISS"}}));
    EXPECT_EQ(feature_count(miss.body, "plots"), 640u);

    const std::string key = stored_key(q, 5000, true);
    EXPECT_EQ(key, module.stored("bbox:plots:833000:1012300:834500:1013200:5000:True"));
    EXPECT_EQ(run(io, admin->get(key)), miss.body);
    // The entry lives 1800 seconds; the window allows up to ten seconds to pass before TTL is
    // read.
    const auto ttl = run(io, admin->command({"TTL", key}));
    EXPECT_GT(ttl.integer, 1790);
    EXPECT_LE(ttl.integer, 1800);

    // The same whole metres share the entry: answered from it with HIT.
    BboxQuery nudged = q;
    // 833000.4 rounds to 833000 and 1013199.5 rounds half to even to 1013200, so the nudged box
    // builds the same key and is answered from the stored bytes.
    nudged.minx += 0.4;
    nudged.maxy -= 0.5;
    const auto hit = ask(module, "plots", nudged);
    EXPECT_EQ(hit.status, 200);
    EXPECT_EQ(hit.headers,
              (host::Headers{{"Cache-Control", "public, max-age=1800"}, {"X-Cache", "HIT"}}));
    EXPECT_EQ(hit.body, miss.body);
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(BboxTile, DegreeBoxIsConvertedAndKeyedInWholeMetres) {
    const BboxQuery q = demo_box_4326();
    const auto miss = ask(module, "plots", q);
    ASSERT_EQ(miss.status, 200);
    EXPECT_EQ(miss.headers.back(), (std::pair<std::string, std::string>{"X-Cache", "MISS"}));
    EXPECT_EQ(feature_count(miss.body, "plots"), 640u);

    // The key carries the converted box as PostGIS computes it.
    auto session = module.session();
    // Repeats the conversion in the database with a binary result format so the doubles match the
    // handler's exactly before rounding.
    const auto converted = run(
        io, session->execute("SELECT ST_XMin(b), ST_YMin(b), ST_XMax(b), ST_YMax(b) FROM "
                             "(SELECT ST_Transform(ST_MakeEnvelope(7.48, 9.05, 7.50, 9.07, 4326), "
                             "3857) AS b) s",
                             {}, host::ResultFormat::binary));
    BboxQuery in_metres;
    in_metres.minx = *converted.as_double(0, 0);
    in_metres.miny = *converted.as_double(0, 1);
    in_metres.maxx = *converted.as_double(0, 2);
    in_metres.maxy = *converted.as_double(0, 3);
    run(io, session->close());
    // The key records simplify as True although this 0.0004 square-degree box is below the
    // simplification threshold: the key holds the requested flag, not bbox_tile_simplified's
    // result.
    EXPECT_EQ(run(io, admin->get(stored_key(in_metres, 5000, true))), miss.body);

    const auto hit = ask(module, "plots", q);
    EXPECT_EQ(hit.headers.back(), (std::pair<std::string, std::string>{"X-Cache", "HIT"}));
    EXPECT_EQ(hit.body, miss.body);
}

TEST_F(BboxTile, FeatureCountIsCappedAndPassedToTheStatement) {
    BboxQuery q = demo_box_3857();
    q.max_features = 20000;
    q.simplify = false;
    EXPECT_EQ(ask(module, "plots", q).status, 200);
    // A limit of 20000 is stored under 15000, so the handler caps the limit before building the
    // key and the statement.
    EXPECT_TRUE(run(io, admin->get(stored_key(q, 15000, false))));

    q.max_features = 3;
    const auto three = ask(module, "plots", q);
    EXPECT_EQ(feature_count(three.body, "plots"), 3u);

    // No features: nothing to answer and nothing stored.
    q.max_features = 0;
    // A limit of 0 leaves the tile empty, which gives 204 and stores nothing.
    EXPECT_EQ(ask(module, "plots", q).status, 204);
    EXPECT_FALSE(run(io, admin->get(stored_key(q, 0, false))));
    EXPECT_TRUE(logs.records().empty());

    // PostgreSQL refuses a negative LIMIT.
    q.max_features = -1;
    // -1 is not checked by the handler; it reaches the statement, PostgreSQL rejects it, and the
    // answer is a generic 500 while the full error, which mentions LIMIT, is logged once.
    EXPECT_EQ(refusal(module, "plots", q),
              std::make_pair(500, std::string("Internal server error")));
    const auto errors = logs.messages(LogLevel::error, "korvu.tessera");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Error generating bbox tile for plots: ", 0), 0u);
    EXPECT_NE(errors[0].find("LIMIT"), std::string::npos) << errors[0];
}

TEST_F(BboxTile, FailedConversionIs400) {
    test_support::ModuleOptions options = module.options();
    options.database = "t2_no_such_database";
    test_support::ModuleUnderTest no_db(io, options);
    // A degree box is converted in the database before any tile work. A session on a missing
    // database fails there, which is answered as 400, and the underlying error naming the database
    // is logged.
    EXPECT_EQ(refusal(no_db, "plots", demo_box_4326()),
              std::make_pair(400, std::string("Invalid coordinate transformation")));
    const auto errors = logs.messages(LogLevel::error, "korvu.tessera");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Coordinate transformation error: ", 0), 0u);
    EXPECT_NE(errors[0].find("t2_no_such_database"), std::string::npos) << errors[0];
}

class BboxTileOwnDatabase : public BboxTile {
  protected:
    // One plot whose area takes five seconds to compute: a slow ST_Area comes
    // first on the database's search path.
    static void SetUpTestSuite() {
        // The name gets the process tag here and the process id from ThrowawayDatabase, so
        // concurrent runs never share the database.
        db = std::make_unique<testing::ThrowawayDatabase>(test_support::process_tag() + "_bbox");
        db->exec(R"(CREATE SCHEMA "GIS";
            CREATE TABLE "GIS"."PLOT" ("ID" int, "PLOT_NO" text, "STATUS" text,
                "AREA_SYSTEM" text, "GENERAL_LU" text, "CADZONE" text, "DETAIL_LU" text,
                "file_no" text, "GEOMETRY" geometry);
            INSERT INTO "GIS"."PLOT" ("ID", "GEOMETRY")
                VALUES (1, ST_MakeEnvelope(833100, 1012400, 833200, 1012500, 3857));
            CREATE SCHEMA slow;
            CREATE FUNCTION slow.st_area(geometry) RETURNS float8 LANGUAGE sql AS
                'SELECT pg_sleep(5); SELECT public.ST_Area($1)';
            ALTER DATABASE )" +
                 db->name() + " SET search_path = slow, public");
    }
    // Resetting the pointer drops the database once the suite ends.
    static void TearDownTestSuite() { db.reset(); }

    static inline std::unique_ptr<testing::ThrowawayDatabase> db;
};

TEST_F(BboxTileOwnDatabase, StatementOverItsLimitIs408) {
    test_support::ModuleOptions options = module.options();
    options.database = db->name();
    test_support::ModuleUnderTest slow(io, options);
    // A 0.3-second limit against the five-second sleep gives 408 and one exact error line. Nothing
    // is stored under the key the tile would have used.
    EXPECT_EQ(refusal(slow, "plots", demo_box_3857(), nullptr, 0.3),
              std::make_pair(408, std::string("Query timeout")));
    EXPECT_EQ(logs.messages(LogLevel::error, "korvu.tessera"),
              std::vector<std::string>{"Timeout generating bbox tile for plots"});
    EXPECT_FALSE(run(io, admin->get(stored_key(demo_box_3857(), 5000, true))));
}

TEST_F(BboxTile, RedisDownNeitherLimitsNorFailsTheRequest) {
    test_support::ModuleOptions options = module.options();
    options.redis_port = test_support::closed_port;
    test_support::ModuleUnderTest no_redis(io, options);
    const auto request = host::Request::make("GET", "/gis/plots/bbox/", {}, {}, client);
    // With Redis down the rate limit fails open: all 21 calls get past it to the layer lookup's
    // 404, and nothing is logged.
    for (int i = 1; i <= 21; ++i) {
        EXPECT_EQ(refusal(no_redis, "parcels", demo_box_3857(), &request).first, 404) << i;
    }
    // The rate limit fails open without a word.
    EXPECT_TRUE(logs.records().empty());

    // The tile is still built and answered as MISS. The failed cache read and the failed cache
    // write each log one warning with the bbox key.
    const auto answer = ask(no_redis, "plots", demo_box_3857(), &request);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.headers.back(), (std::pair<std::string, std::string>{"X-Cache", "MISS"}));
    const auto warnings = logs.messages(LogLevel::warning, "korvu.tessera");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].rfind("Cache get failed for bbox:plots:", 0), 0u);
    EXPECT_EQ(warnings[1].rfind("Cache set failed for bbox:plots:", 0), 0u);
}

}  // namespace
}  // namespace korvu::tessera
