/*
 * Exercises get_central_tile_info, which answers a layer's centroid, extent and suggested tile,
 * against the test database and Redis. The record is computed by the layer's centroid statement
 * and answered inside an envelope under "data". It is stored under centroid:<layer> in the
 * module's namespace as centroid-dialect text for four hours. A stored entry that reads back is
 * answered without the database, and one that does not is silently recomputed. Suites on their own
 * databases make tables missing, empty or slow, so that the 404, 500 and 408 paths can be reached.
 */
#include "api/routers/centroid.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/json.hpp>

#include "api/routers/centroid_json.hpp"
#include "api/routers/layer_catalogue.hpp"
#include "host/core/errors.hpp"
#include "host/core/logger.hpp"
#include "host/core/text_form.hpp"
#include "tests/tessera/handler_fixture.hpp"
#include "tests/tessera/tessera_test_support.hpp"

namespace korvu::tessera {
namespace {
namespace json = boost::json;
using host::LogLevel;
using test_support::run;

// Joins member names, each followed by a comma, in the order the object holds them.
std::string keys_of(const json::object& record) {
    std::string keys;
    for (const auto& member : record) {
        keys += std::string(member.key()) + ",";
    }
    return keys;
}

TEST(CentroidSql, StatementTextWithItsCommentLines) {
    const std::string expected =
        "\n"
        "        WITH layer_stats AS (\n"
        "            -- Use ST_EstimatedExtent for a fast approximation of the layer's bounding "
        "box.\n"
        "            -- This is significantly more performant than ST_Extent on large tables.\n"
        "            SELECT ST_EstimatedExtent('GIS\".\"PLOT', 'GEOMETRY') as bbox\n"
        "        )\n"
        "        SELECT\n"
        "            -- Calculate the centroid of the estimated bbox and transform it to WGS84 "
        "(lat/lon)\n"
        "            ST_Y(ST_Transform(ST_SetSRID(ST_Centroid(bbox), 3857), 4326)) as lat,\n"
        "            ST_X(ST_Transform(ST_SetSRID(ST_Centroid(bbox), 3857), 4326)) as lon,\n"
        "            \n"
        "            -- Extract the coordinates of the estimated bounding box\n"
        "            ST_XMin(bbox) as extent_minx,\n"
        "            ST_YMin(bbox) as extent_miny,\n"
        "            ST_XMax(bbox) as extent_maxx,\n"
        "            ST_YMax(bbox) as extent_maxy\n"
        "        FROM layer_stats\n"
        "        -- Ensure we don't proceed if the extent could not be calculated\n"
        "        WHERE bbox IS NOT NULL\n"
        "    ";
    // The SQL comment lines and blank line are part of the pinned text. The schema and table go to
    // ST_EstimatedExtent as one quoted string, and cadzones uses its lowercase geometry column.
    EXPECT_EQ(centroid_sql(*layer_catalogue().find("plots")), expected);
    EXPECT_NE(centroid_sql(*layer_catalogue().find("cadzones"))
                  .find("ST_EstimatedExtent('GIS\".\"CadZones', 'geometry')"),
              std::string::npos);
}

class Centroid : public ::testing::Test {
  protected:
    void SetUp() override {
        host::basic_config(LogLevel::info);
        admin = test_support::admin_redis(io);
    }
    void TearDown() override {
        // Only the three layers' namespaced centroid keys are removed, whichever a test stored.
        for (const char* layer : {"plots", "lgas", "cadzones"}) {
            run(io, admin->del(module.stored(std::string("centroid:") + layer)));
        }
    }

    host::Response ask(test_support::ModuleUnderTest& m, const std::string& layer,
                       std::optional<double> timeout = std::nullopt) {
        // The layer and the module's own session go to the handler, and timeout, when given, is
        // its statement limit.
        return run(io, get_central_tile_info(*m, layer, m.session(), timeout));
    }
    std::optional<std::string> stored(const std::string& layer) {
        return run(io, admin->get(module.stored("centroid:" + layer)));
    }

    boost::asio::io_context io;
    test_support::ModuleUnderTest module{io};
    std::shared_ptr<host::RedisClient> admin;
    host::LogCapture logs;
};

TEST_F(Centroid, MissComputesAndStoresTheDialectThenAHitAnswersTheSameRecord) {
    const auto miss = ask(module, "plots");
    ASSERT_EQ(miss.status, 200);
    const auto envelope = read_centroid_json(miss.body).as_object();
    const auto& data = envelope.at("data").as_object();
    // Key order is fixed, down to the nested objects, because the stored text is written in this
    // order.
    EXPECT_EQ(keys_of(data),
              "layer,centroid_wgs84,extent_web_mercator,suggested_tile,suggested_tile_bbox,"
              "tile_url,layer_config,");
    EXPECT_EQ(keys_of(data.at("centroid_wgs84").as_object()), "latitude,longitude,");
    EXPECT_EQ(keys_of(data.at("extent_web_mercator").as_object()), "minx,miny,maxx,maxy,");
    EXPECT_EQ(keys_of(data.at("suggested_tile").as_object()), "z,x,y,");
    EXPECT_EQ(keys_of(data.at("suggested_tile_bbox").as_object()), "minx,miny,maxx,maxy,");
    EXPECT_EQ(keys_of(data.at("layer_config").as_object()), "min_zoom,properties,");

    // The demo cadastre lies around 9.05 N, 7.49 E.
    EXPECT_NEAR(data.at("centroid_wgs84").at("latitude").as_double(), 9.05, 0.1);
    EXPECT_NEAR(data.at("centroid_wgs84").at("longitude").as_double(), 7.49, 0.1);
    const auto& tile = data.at("suggested_tile");
    EXPECT_EQ(tile.at("z"), 16);
    // The URL is built from the suggested tile's z, x and y, with z fixed at 16 for this layer.
    EXPECT_EQ(data.at("tile_url").as_string(), "/gis/plots/16/" + json::serialize(tile.at("x")) +
                                                   "/" + json::serialize(tile.at("y")) + ".pbf");
    EXPECT_EQ(data.at("layer_config").at("min_zoom"), 8);
    EXPECT_EQ(data.at("layer_config").at("properties").as_array().size(), 8u);

    // Stored: exactly the dialect's text of the answered record, for four hours.
    const auto entry = stored("plots");
    ASSERT_TRUE(entry);
    // The stored text is exactly the writer's output for the answered data, so properties appear
    // as their quoted column names. The TTL window allows up to ten seconds within 14400.
    EXPECT_EQ(*entry, write_centroid_json(data));
    EXPECT_NE(entry->find(R"("properties": ["\"ID\"", "\"PLOT_NO\"")"), std::string::npos);
    const auto ttl = run(io, admin->command({"TTL", module.stored("centroid:plots")}));
    EXPECT_GT(ttl.integer, 14390);
    EXPECT_LE(ttl.integer, 14400);

    // A hit needs no database: a session on a database that does not exist
    // would fail the statement.
    test_support::ModuleOptions no_db = module.options();
    no_db.database = "t2_no_such_database";
    test_support::ModuleUnderTest cached_only(io, no_db);
    // The second module's database does not exist, so a 200 with identical bytes proves the stored
    // entry answered it.
    const auto hit = ask(cached_only, "plots");
    EXPECT_EQ(hit.status, 200);
    EXPECT_EQ(hit.body, miss.body);
    EXPECT_EQ(stored("plots"), entry);
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(Centroid, AHitAnswersTheStoredRecordAsIs) {
    const std::string entry =
        R"({"layer": "from cache", "n": [7.0, 7, 1e-05, -0.0], "t": "caf\u00e9 \"q\""})";
    // The entry is answered as stored even though it is not the shape of a computed record. Reals,
    // integers and escapes keep their kinds through read and re-write.
    run(io, admin->set(module.stored("centroid:lgas"), entry, 60));
    const auto answer = ask(module, "lgas");
    ASSERT_EQ(answer.status, 200);
    const auto data = read_centroid_json(answer.body).at("data");
    EXPECT_TRUE(host::values_equal(data, read_centroid_json(entry)));
    EXPECT_EQ(keys_of(data.as_object()), "layer,n,t,");
    EXPECT_TRUE(data.at("n").at(0).is_double());
    EXPECT_TRUE(data.at("n").at(1).is_int64());
    EXPECT_EQ(data.at("t"), "caf\xc3\xa9 \"q\"");

    // The dialect's named reals are read too: the entry is answered, not recomputed.
    run(io, admin->set(module.stored("centroid:lgas"), R"({"layer": "nan", "v": NaN})", 60));
    const auto named = ask(module, "lgas");
    EXPECT_EQ(named.status, 200);
    EXPECT_EQ(read_centroid_json(named.body).at("data").at("layer"), "nan");
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(Centroid, UnusableEntriesAreRecomputedSilently) {
    const std::vector<std::string> entries = {"", "\xff\xfe{}", "not json",
                                              R"({"layer": "plots",})", R"({"layer": "plots"} x)"};
    // Each entry fails to read as the dialect. The handler recomputes it without logging and
    // overwrites it with the fresh record's text.
    for (const auto& bad : entries) {
        run(io, admin->set(module.stored("centroid:plots"), bad, 60));
        logs.clear();
        const auto answer = ask(module, "plots");
        ASSERT_EQ(answer.status, 200) << bad;
        const auto data = read_centroid_json(answer.body).at("data");
        EXPECT_EQ(data.at("layer"), "plots");
        EXPECT_EQ(stored("plots"), write_centroid_json(data)) << bad;
        EXPECT_TRUE(logs.records().empty()) << bad;
    }
}

TEST_F(Centroid, UnknownLayerIsRefusedBeforeRedisOrTheDatabase) {
    test_support::ModuleOptions down = module.options();
    down.redis_port = test_support::closed_port;
    down.database = "t2_no_such_database";
    test_support::ModuleUnderTest unreachable(io, down);
    // The lookup is case-sensitive and happens before Redis or the database is used, so both 404s
    // come without any log line.
    for (const char* name : {"Plots", "parcels"}) {
        try {
            ask(unreachable, name);
            ADD_FAILURE() << name;
        } catch (const host::HttpError& e) {
            EXPECT_EQ(e.status_code(), 404);
            EXPECT_EQ(e.detail(), std::string("Layer '") + name + "' not found");
        }
    }
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(Centroid, RedisDownStillAnswersAndStoresNothing) {
    test_support::ModuleOptions down = module.options();
    down.redis_port = test_support::closed_port;
    test_support::ModuleUnderTest no_redis(io, down);
    // The answer is still computed and returned. The failed read and the failed write each log one
    // warning naming the key, and nothing ends up stored.
    const auto answer = ask(no_redis, "lgas");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(read_centroid_json(answer.body).at("data").at("layer_config").at("min_zoom"), 2);
    const auto warnings = logs.messages(LogLevel::warning, "korvu.tessera");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].rfind("Cache get failed for centroid:lgas: ", 0), 0u);
    EXPECT_EQ(warnings[1].rfind("Cache set failed for centroid:lgas: ", 0), 0u);
    EXPECT_FALSE(stored("lgas"));
}

class CentroidOwnDatabase : public Centroid {
  protected:
    static void SetUpTestSuite() {
        db =
            std::make_unique<testing::ThrowawayDatabase>(test_support::process_tag() + "_centroid");
        // An empty table has no statistics, so its extent cannot be estimated;
        // the plots table is missing altogether.
        db->exec(
            R"(CREATE SCHEMA "GIS"; CREATE TABLE "GIS"."LGAs" (id int, name text, geometry geometry))");
        // Zones with statistics whose centroid takes five seconds: a slow
        // ST_Centroid for the estimate's box type comes first on the path.
        db->exec(
            R"(CREATE TABLE "GIS"."CadZones" (id int, name text, district_id int, geometry geometry);
            INSERT INTO "GIS"."CadZones" SELECT g, 'z', 1, ST_MakeEnvelope(g, g, g + 1, g + 1, 3857)
                FROM generate_series(1, 50) g;
            ANALYZE "GIS"."CadZones";
            CREATE SCHEMA slow;
            CREATE FUNCTION slow.st_centroid(box2d) RETURNS geometry LANGUAGE sql AS
                'SELECT pg_sleep(5); SELECT public.ST_Centroid($1::geometry)';
            ALTER DATABASE )" +
            db->name() + " SET search_path = slow, public");
    }
    static void TearDownTestSuite() { db.reset(); }

    // A module with the same options as the fixture's, apart from the database, which is this
    // suite's throwaway one.
    test_support::ModuleUnderTest own() {
        test_support::ModuleOptions options = module.options();
        options.database = db->name();
        return test_support::ModuleUnderTest(io, options);
    }

    static inline std::unique_ptr<testing::ThrowawayDatabase> db;
};

// With no statistics the estimate is NULL, and the statement's WHERE drops the row. The handler
// then answers 404 as an envelope in the body, with data null, instead of raising, and stores
// nothing.
TEST_F(CentroidOwnDatabase, NullEstimateIsTheEnvelopes404AndStoresNothing) {
    auto m = own();
    const auto answer = ask(m, "lgas");
    EXPECT_EQ(answer.status, 404);
    const auto envelope = read_centroid_json(answer.body);
    EXPECT_EQ(envelope.at("message"), "No valid geometry found for layer 'lgas'");
    EXPECT_TRUE(envelope.at("data").is_null());
    EXPECT_FALSE(stored("lgas"));
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(CentroidOwnDatabase, StatementFailureIs500AndATimeoutIs408) {
    auto m = own();
    // The plots table is missing, so the statement fails. The caller gets a 500 "Database error",
    // and the log line carries the database's text, which names GIS.
    try {
        ask(m, "plots");
        ADD_FAILURE();
    } catch (const host::HttpError& e) {
        EXPECT_EQ(e.status_code(), 500);
        EXPECT_EQ(e.detail(), "Database error");
    }
    auto errors = logs.messages(LogLevel::error, "korvu.tessera");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Error calculating centroid for plots: ", 0), 0u);
    EXPECT_NE(errors[0].find("GIS"), std::string::npos) << errors[0];

    logs.clear();
    // The slow st_centroid sleeps five seconds against a 0.3-second limit, which gives 408 and one
    // exact error line. Neither failure stores an entry.
    try {
        ask(m, "cadzones", 0.3);
        ADD_FAILURE();
    } catch (const host::HttpError& e) {
        EXPECT_EQ(e.status_code(), 408);
        EXPECT_EQ(e.detail(), "Centroid calculation timeout");
    }
    errors = logs.messages(LogLevel::error, "korvu.tessera");
    EXPECT_EQ(errors, std::vector<std::string>{"Timeout calculating centroid for cadzones"});
    EXPECT_FALSE(stored("plots"));
    EXPECT_FALSE(stored("cadzones"));
}

}  // namespace
}  // namespace korvu::tessera
