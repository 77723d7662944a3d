/*
 * Keeps cache trouble from ever reaching a request. Each helper catches any std::exception and
 * keeps its message, then logs one WARNING naming the key after the catch block has closed.
 */
#include "api/routers/safe_cache.hpp"

#include <exception>
#include <utility>

#include "api/routers/tessera.hpp"
#include "host/core/runtime.hpp"

namespace korvu::tessera {

boost::asio::awaitable<std::optional<std::string>> safe_cache_get(const Tessera& t, std::string key,
                                                                  double timeout) {
    std::string message;
    try {
        // A read that runs past `timeout` seconds also ends in the catch below, so a slow cache
        // counts as a miss.
        co_return co_await host::with_timeout(t.cache->get(key), host::seconds(timeout));
    } catch (const std::exception& error) {
        message = error.what();
    }
    t.logger.warning("Cache get failed for " + key + ": " + message);
    co_return std::nullopt;
}

boost::asio::awaitable<void> safe_cache_set(const Tessera& t, std::string key, std::string value,
                                            std::int64_t ttl) {
    std::string message;
    try {
        // The value is moved into the write; the caller's copy is not used again after this.
        co_await t.cache->set(key, std::move(value), ttl);
        co_return;
    } catch (const std::exception& error) {
        message = error.what();
    }
    t.logger.warning("Cache set failed for " + key + ": " + message);
}

}  // namespace korvu::tessera
