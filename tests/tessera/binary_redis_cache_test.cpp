/*
 * Checks BinaryRedisCache against the test Redis: its key prefix, byte-exact storage, lifetimes,
 * and how Redis errors reach the caller. The fixture's LoadedTessera supplies a module whose cache
 * uses the namespace mvt_v8, plus a raw Redis client for reading keys as stored and their TTL.
 */
#include "api/routers/binary_redis_cache.hpp"

#include <gtest/gtest.h>

#include <string>

#include "host/core/errors.hpp"
#include "tessera_test_support.hpp"

namespace korvu::tessera {
namespace {

using boost::asio::awaitable;

class BinaryRedisCacheTest : public ::testing::Test {
  protected:
    testing::LoadedTessera env;
    const BinaryRedisCache& cache() { return *env.module().cache; }

    std::optional<std::string> raw_get(std::string key) { return env.run(env.redis->get(key)); }
    std::int64_t ttl_of(std::string key) {
        return env.run(env.redis->command({std::string("TTL"), key})).integer;
    }
};

TEST_F(BinaryRedisCacheTest, StoredKeyIsNamespaceColonKey) {
    // A cache built from just the client uses the namespace "mvt". A key is the namespace, a colon
    // and the key, with no escaping of empty keys or glob characters.
    BinaryRedisCache default_namespace(env.module().redis_client);
    EXPECT_EQ(default_namespace.namespace_, "mvt");
    EXPECT_EQ(default_namespace._make_key("k"), "mvt:k");
    EXPECT_EQ(cache()._make_key("k"), "mvt_v8:k");
    EXPECT_EQ(cache()._make_key(""), "mvt_v8:");
    EXPECT_EQ(cache()._make_key("plots:5:10:12"), "mvt_v8:plots:5:10:12");
    EXPECT_EQ(cache()._make_key("a*[b]?"), "mvt_v8:a*[b]?");
}

TEST_F(BinaryRedisCacheTest, BytesRoundTripUnchanged) {
    const std::string key = "t1-test:binary";
    // The explicit length of 11 keeps the embedded NUL byte and the bytes after it.
    std::string bytes("\x1a\xff\x00\x80\xc3\x28 tile", 11);
    env.run(cache().set(key, bytes, 60));
    EXPECT_EQ(raw_get("mvt_v8:" + key), bytes);
    EXPECT_EQ(env.run(cache().get(key)), bytes);

    env.run(cache().set(key, "", 60));
    const auto empty = env.run(cache().get(key));
    // A stored empty string comes back as an engaged optional holding "", distinct from a missing
    // key.
    ASSERT_TRUE(empty);  // an empty value is not none
    EXPECT_EQ(*empty, "");

    env.run(cache().delete_(key));
    EXPECT_FALSE(env.run(cache().get(key)));
    env.run(cache().delete_(key));  // deleting a missing key is no error
}

// set overwrites the value and restarts the lifetime. Without a lifetime it uses 3600 seconds, and
// the window allows ten seconds to pass.
TEST_F(BinaryRedisCacheTest, SetReplacesAndRestartsTheLifetime) {
    const std::string key = "t1-test:ttl";
    env.run(cache().set(key, "a", 5));
    EXPECT_LE(ttl_of("mvt_v8:" + key), 5);
    env.run(cache().set(key, "b"));
    EXPECT_EQ(env.run(cache().get(key)), std::optional<std::string>("b"));
    const auto ttl = ttl_of("mvt_v8:" + key);
    EXPECT_GT(ttl, 3590);
    EXPECT_LE(ttl, 3600);
    env.run(cache().delete_(key));
}

// The lifetime is passed to Redis as given, and Redis rejects 0 and -5 with RedisError.
TEST_F(BinaryRedisCacheTest, RedisRefusesANonPositiveLifetime) {
    EXPECT_THROW(env.run(cache().set("t1-test:zero", "x", 0)), host::RedisError);
    EXPECT_THROW(env.run(cache().set("t1-test:zero", "x", -5)), host::RedisError);
}

// get, set and delete_ each let RedisError through to the caller instead of swallowing it.
TEST(BinaryRedisCacheDown, ErrorsReachTheCaller) {
    testing::LoadedTessera down(1);  // nothing listens on port 1
    const BinaryRedisCache& cache = *down.module().cache;
    EXPECT_THROW(down.run(cache.get("k")), host::RedisError);
    EXPECT_THROW(down.run(cache.set("k", "v", 10)), host::RedisError);
    EXPECT_THROW(down.run(cache.delete_("k")), host::RedisError);
}

}  // namespace
}  // namespace korvu::tessera
