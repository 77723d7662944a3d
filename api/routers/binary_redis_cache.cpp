/*
 * Every method first builds its stored key through _make_key and then makes a single call on the
 * shared Redis client, so reads, writes and deletes all use the same "<namespace>:<key>" form. The
 * invalidation patterns built from namespace_ plus ":" match exactly these keys.
 */
#include "api/routers/binary_redis_cache.hpp"

#include <utility>

#include "host/data/redis.hpp"

namespace korvu::tessera {

BinaryRedisCache::BinaryRedisCache(std::shared_ptr<host::RedisClient> redis_client,
                                   std::string key_namespace)
    : redis(std::move(redis_client)), namespace_(std::move(key_namespace)) {}

std::string BinaryRedisCache::_make_key(std::string_view key) const {
    std::string stored;
    // Reserving the exact final length lets the three appends share one allocation; for example,
    // namespace "mvt" and key "centroid:roads" give "mvt:centroid:roads".
    stored.reserve(namespace_.size() + 1 + key.size());
    stored += namespace_;
    stored += ':';
    stored += key;
    return stored;
}

boost::asio::awaitable<std::optional<std::string>> BinaryRedisCache::get(std::string key) const {
    co_return co_await redis->get(_make_key(key));
}

boost::asio::awaitable<void> BinaryRedisCache::set(std::string key, std::string value,
                                                   std::int64_t ttl) const {
    co_await redis->set(_make_key(key), std::move(value), ttl);
}

boost::asio::awaitable<void> BinaryRedisCache::delete_(std::string key) const {
    co_await redis->del(_make_key(key));
}

}  // namespace korvu::tessera
