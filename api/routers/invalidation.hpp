#pragma once
// Removal of cached entries from the tile cache in Redis: the XYZ tiles of one
// layer, every entry of the namespace, or the entries matching a glob given
// relative to the namespace.
//
// The three tasks walk SCAN (MATCH, COUNT 100) and send one DEL per key,
// waiting for each reply before taking the next key. They never fail: an
// error ends the run with one ERROR line and the result 0; a run that ends
// normally writes one INFO line with its count. Both lines begin with
// "Background task", also when the invalidation route waits for the task.
//
// The tasks take the cache and the logger by value, so a task started in the
// background owns what it uses and outlives its caller safely.
#include <cstdint>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "api/routers/binary_redis_cache.hpp"
#include "host/core/logger.hpp"

#include "host/http/response.hpp"

namespace korvu::tessera {

struct Tessera;

// MATCH "<namespace>:<layer_name>:*": the layer's XYZ tiles only (bbox tiles
// and centroid answers have other key families).
boost::asio::awaitable<std::int64_t> _invalidate_layer_cache_task(BinaryRedisCache cache,
                                                                  host::Logger logger,
                                                                  std::string layer_name);
// MATCH "<namespace>:*": everything the cache stores; never the rate-limit counters.
boost::asio::awaitable<std::int64_t> _invalidate_all_cache_task(BinaryRedisCache cache,
                                                                host::Logger logger);
// MATCH "<namespace>:<pattern>": glob characters in `pattern` keep their meaning.
boost::asio::awaitable<std::int64_t> _invalidate_cache_by_pattern_task(BinaryRedisCache cache,
                                                                       host::Logger logger,
                                                                       std::string pattern);

// Background entry points for the host: each starts its task on the event loop
// behind `executor` without waiting for it, writes one DEBUG line and returns.
// They must be called on that loop's thread while it runs (from a handler or
// another coroutine, e.g. with `co_await asio::this_coro::executor`); anywhere
// else they throw host::NoRunningLoopError, start nothing and log nothing.
void invalidate_layer_cache(const Tessera& module, const boost::asio::any_io_executor& executor,
                            std::string layer_name);
void invalidate_all_cache(const Tessera& module, const boost::asio::any_io_executor& executor);
void invalidate_cache_by_pattern(const Tessera& module,
                                 const boost::asio::any_io_executor& executor, std::string pattern);

// POST /gis/cache/invalidate/{layer_name}: "all" clears the namespace, a
// catalogue layer its XYZ tiles; the deletion is waited for and its count
// answered through the response envelope. A deletion that fails (its task's
// ERROR line written) is answered 503 with Retry-After and why, never as a
// success. Any other name: HttpError 404 listing the valid layers, and no
// Redis command.
boost::asio::awaitable<host::Response> invalidate_cache_endpoint(const Tessera& module,
                                                                 std::string layer_name);

}  // namespace korvu::tessera
