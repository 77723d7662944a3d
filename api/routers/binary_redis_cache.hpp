#pragma once
// A byte cache over Redis: every entry lives under "<namespace>:<key>" with its
// own time-to-live. Values are raw bytes (std::string as a byte container) and
// come back exactly as written. Errors of the client reach the caller unchanged.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace korvu::host {
class RedisClient;
}

namespace korvu::tessera {

class BinaryRedisCache {
  public:
    // Keeps (shares) the client; sends nothing.
    explicit BinaryRedisCache(std::shared_ptr<host::RedisClient> redis_client,
                              std::string key_namespace = "mvt");

    // The stored key: namespace, ":" and `key`, with no escaping.
    std::string _make_key(std::string_view key) const;

    // GET: the stored bytes, or none when the key does not exist.
    boost::asio::awaitable<std::optional<std::string>> get(std::string key) const;
    // SET ... EX ttl: replaces any earlier value and restarts its lifetime.
    // Redis refuses a ttl of 0 or less with an error reply.
    boost::asio::awaitable<void> set(std::string key, std::string value,
                                     std::int64_t ttl = 3600) const;
    // DEL; a key that does not exist is no error. (`delete` is a keyword.)
    boost::asio::awaitable<void> delete_(std::string key) const;

    // The shared Redis client; the rate limit and the invalidation use it directly.
    std::shared_ptr<host::RedisClient> redis;
    // The key prefix (`namespace` is a keyword, hence the underscore).
    std::string namespace_;
};

}  // namespace korvu::tessera
