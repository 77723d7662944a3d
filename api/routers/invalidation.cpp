#include "api/routers/invalidation.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <boost/json.hpp>

#include "api/routers/layer_catalogue.hpp"
#include "api/routers/tessera.hpp"
#include "host/core/errors.hpp"
#include "host/core/runtime.hpp"
#include "host/core/text_form.hpp"
#include "host/data/redis.hpp"
#include "host/http/responses.hpp"

namespace korvu::tessera {
namespace asio = boost::asio;

namespace {

// One key at a time: the next key is taken (and the next SCAN sent) only after
// the previous DEL has been answered, so a run has one command outstanding and
// holds no more than one SCAN reply. The DEL reply is not read: every key the
// scan yields counts, even one that had vanished meanwhile.
asio::awaitable<std::int64_t> scan_and_delete(const std::shared_ptr<host::RedisClient>& redis,
                                              std::string match) {
    std::int64_t deleted_count = 0;
    host::ScanIterator keys = redis->scan_iter(std::move(match), 100);
    while (auto key = co_await keys.next()) {
        co_await redis->del(std::move(*key));
        ++deleted_count;
    }
    co_return deleted_count;
}

}  // namespace

asio::awaitable<std::int64_t> _invalidate_layer_cache_task(BinaryRedisCache cache,
                                                           host::Logger logger,
                                                           std::string layer_name) {
    try {
        const std::int64_t deleted_count =
            co_await scan_and_delete(cache.redis, cache.namespace_ + ":" + layer_name + ":*");
        logger.info("Background task: Invalidated " + std::to_string(deleted_count) +
                    " cache entries for layer '" + layer_name + "'");
        co_return deleted_count;
    } catch (const std::exception& e) {
        logger.error("Background task failed to invalidate cache for layer '" + layer_name +
                     "': " + e.what());
    }
    co_return 0;
}

asio::awaitable<std::int64_t> _invalidate_all_cache_task(BinaryRedisCache cache,
                                                         host::Logger logger) {
    try {
        const std::int64_t deleted_count =
            co_await scan_and_delete(cache.redis, cache.namespace_ + ":*");
        logger.info("Background task: Invalidated ALL cache entries: " +
                    std::to_string(deleted_count) + " keys deleted");
        co_return deleted_count;
    } catch (const std::exception& e) {
        logger.error(std::string("Background task failed to invalidate all cache: ") + e.what());
    }
    co_return 0;
}

asio::awaitable<std::int64_t> _invalidate_cache_by_pattern_task(BinaryRedisCache cache,
                                                                host::Logger logger,
                                                                std::string pattern) {
    try {
        const std::string full_pattern = cache.namespace_ + ":" + pattern;
        const std::int64_t deleted_count = co_await scan_and_delete(cache.redis, full_pattern);
        logger.info("Background task: Invalidated " + std::to_string(deleted_count) +
                    " cache entries matching pattern '" + pattern + "'");
        co_return deleted_count;
    } catch (const std::exception& e) {
        logger.error("Background task failed to invalidate cache by pattern '" + pattern +
                     "': " + e.what());
    }
    co_return 0;
}

namespace {

// Background tasks drop their result; the count shows only in the task's line.
asio::awaitable<void> discard_count(asio::awaitable<std::int64_t> task) {
    co_await std::move(task);
}

}  // namespace

void invalidate_layer_cache(const Tessera& module, const asio::any_io_executor& executor,
                            std::string layer_name) {
    host::spawn_background(
        executor,
        discard_count(_invalidate_layer_cache_task(*module.cache, module.logger, layer_name)),
        "_invalidate_layer_cache_task");
    module.logger.debug("Scheduled background cache invalidation for layer '" + layer_name + "'");
}

void invalidate_all_cache(const Tessera& module, const asio::any_io_executor& executor) {
    host::spawn_background(executor,
                           discard_count(_invalidate_all_cache_task(*module.cache, module.logger)),
                           "_invalidate_all_cache_task");
    module.logger.debug("Scheduled background cache invalidation for ALL layers");
}

void invalidate_cache_by_pattern(const Tessera& module, const asio::any_io_executor& executor,
                                 std::string pattern) {
    host::spawn_background(
        executor,
        discard_count(_invalidate_cache_by_pattern_task(*module.cache, module.logger, pattern)),
        "_invalidate_cache_by_pattern_task");
    module.logger.debug("Scheduled background cache invalidation for pattern '" + pattern + "'");
}

asio::awaitable<host::Response> invalidate_cache_endpoint(const Tessera& module,
                                                          std::string layer_name) {
    if (layer_name == "all") {
        const std::int64_t deleted_count =
            co_await _invalidate_all_cache_task(*module.cache, module.logger);
        boost::json::object data;
        data["deleted_count"] = deleted_count;
        host::ApiResponseArgs args;
        args.data = std::move(data);
        args.message = "All cache invalidated successfully. " + std::to_string(deleted_count) +
                       " keys deleted.";
        co_return module.api_router_response(module.api_response(std::move(args)));
    }
    const LayerCatalogue& catalogue = *module.LAYER_CONFIG;
    if (!catalogue.contains(layer_name)) {
        throw host::HttpError(404, "Layer '" + layer_name + "' not found. Valid layers: " +
                                       host::text_form(catalogue.names()));
    }
    const std::int64_t deleted_count =
        co_await _invalidate_layer_cache_task(*module.cache, module.logger, layer_name);
    boost::json::object data;
    data["layer"] = layer_name;
    data["deleted_count"] = deleted_count;
    host::ApiResponseArgs args;
    args.data = std::move(data);
    args.message = "Cache for layer '" + layer_name + "' invalidated successfully. " +
                   std::to_string(deleted_count) + " keys deleted.";
    co_return module.api_router_response(module.api_response(std::move(args)));
}

}  // namespace korvu::tessera
