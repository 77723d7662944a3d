#include "api/routers/invalidation.hpp"

#include <exception>
#include <functional>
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

// How one run ended: the keys it deleted, or why it failed.
struct Outcome {
    std::int64_t deleted_count = 0;
    std::optional<std::string> failure;  // the error's message text
};

// The body of every invalidation task: deletes the keys that match `match` and
// logs `done(count)` at INFO, or, on any failure, `failed` and the error at
// ERROR.
asio::awaitable<Outcome> run_invalidation(const BinaryRedisCache& cache, const host::Logger& logger,
                                          std::string match,
                                          const std::function<std::string(std::int64_t)>& done,
                                          const std::string& failed) {
    try {
        const std::int64_t deleted_count = co_await scan_and_delete(cache.redis, std::move(match));
        logger.info(done(deleted_count));
        co_return Outcome{deleted_count, std::nullopt};
    } catch (const std::exception& e) {
        logger.error(failed + e.what());
        co_return Outcome{0, std::string(e.what())};
    }
}

asio::awaitable<Outcome> invalidate_layer(BinaryRedisCache cache, host::Logger logger,
                                          std::string layer_name) {
    co_return co_await run_invalidation(
        cache, logger, cache.namespace_ + ":" + layer_name + ":*",
        [&](std::int64_t count) {
            return "Background task: Invalidated " + std::to_string(count) +
                   " cache entries for layer '" + layer_name + "'";
        },
        "Background task failed to invalidate cache for layer '" + layer_name + "': ");
}

asio::awaitable<Outcome> invalidate_all(BinaryRedisCache cache, host::Logger logger) {
    co_return co_await run_invalidation(
        cache, logger, cache.namespace_ + ":*",
        [](std::int64_t count) {
            return "Background task: Invalidated ALL cache entries: " + std::to_string(count) +
                   " keys deleted";
        },
        "Background task failed to invalidate all cache: ");
}

// Background tasks drop their result; the count shows only in the task's line.
asio::awaitable<void> discard_count(asio::awaitable<std::int64_t> task) {
    co_await std::move(task);
}

// Starts `task` in the background under `name`, then writes `scheduled` at DEBUG.
void start_in_background(const Tessera& module, const asio::any_io_executor& executor,
                         asio::awaitable<std::int64_t> task, std::string name,
                         const std::string& scheduled) {
    host::spawn_background(executor, discard_count(std::move(task)), std::move(name));
    module.logger.debug(scheduled);
}

host::Response deletion_answer(const Tessera& module, boost::json::object data,
                               std::string message) {
    host::ApiResponseArgs args;
    args.data = std::move(data);
    args.message = std::move(message);
    return module.api_router_response(module.api_response(std::move(args)));
}

constexpr const char* kRetryAfterSeconds = "5";

// A deletion that failed (Redis down, not answering, or answering an error):
// the cached entries may all still be there, so the caller is told to retry.
// The reason is the Redis client's error text, which names at most the
// server's host and port, never the credentials.
host::Response deletion_failed(const std::string& what, const std::string& failure) {
    return host::Response::json(
        boost::json::object{
            {"detail", what + " could not be invalidated; retry later. Reason: " + failure}},
        503, {{"Retry-After", kRetryAfterSeconds}});
}

}  // namespace

asio::awaitable<std::int64_t> _invalidate_layer_cache_task(BinaryRedisCache cache,
                                                           host::Logger logger,
                                                           std::string layer_name) {
    co_return (
        co_await invalidate_layer(std::move(cache), std::move(logger), std::move(layer_name)))
        .deleted_count;
}

asio::awaitable<std::int64_t> _invalidate_all_cache_task(BinaryRedisCache cache,
                                                         host::Logger logger) {
    co_return (co_await invalidate_all(std::move(cache), std::move(logger))).deleted_count;
}

asio::awaitable<std::int64_t> _invalidate_cache_by_pattern_task(BinaryRedisCache cache,
                                                                host::Logger logger,
                                                                std::string pattern) {
    co_return (co_await run_invalidation(
                   cache, logger, cache.namespace_ + ":" + pattern,
                   [&](std::int64_t count) {
                       return "Background task: Invalidated " + std::to_string(count) +
                              " cache entries matching pattern '" + pattern + "'";
                   },
                   "Background task failed to invalidate cache by pattern '" + pattern + "': "))
        .deleted_count;
}

void invalidate_layer_cache(const Tessera& module, const asio::any_io_executor& executor,
                            std::string layer_name) {
    start_in_background(module, executor,
                        _invalidate_layer_cache_task(*module.cache, module.logger, layer_name),
                        "_invalidate_layer_cache_task",
                        "Scheduled background cache invalidation for layer '" + layer_name + "'");
}

void invalidate_all_cache(const Tessera& module, const asio::any_io_executor& executor) {
    start_in_background(module, executor, _invalidate_all_cache_task(*module.cache, module.logger),
                        "_invalidate_all_cache_task",
                        "Scheduled background cache invalidation for ALL layers");
}

void invalidate_cache_by_pattern(const Tessera& module, const asio::any_io_executor& executor,
                                 std::string pattern) {
    start_in_background(module, executor,
                        _invalidate_cache_by_pattern_task(*module.cache, module.logger, pattern),
                        "_invalidate_cache_by_pattern_task",
                        "Scheduled background cache invalidation for pattern '" + pattern + "'");
}

asio::awaitable<host::Response> invalidate_cache_endpoint(const Tessera& module,
                                                          std::string layer_name) {
    if (layer_name == "all") {
        const Outcome outcome = co_await invalidate_all(*module.cache, module.logger);
        if (outcome.failure) {
            co_return deletion_failed("The tile cache", *outcome.failure);
        }
        boost::json::object data;
        data["deleted_count"] = outcome.deleted_count;
        co_return deletion_answer(module, std::move(data),
                                  "All cache invalidated successfully. " +
                                      std::to_string(outcome.deleted_count) + " keys deleted.");
    }
    const LayerCatalogue& catalogue = *module.LAYER_CONFIG;
    if (!catalogue.contains(layer_name)) {
        throw host::HttpError(404, "Layer '" + layer_name + "' not found. Valid layers: " +
                                       host::text_form(catalogue.names()));
    }
    const Outcome outcome = co_await invalidate_layer(*module.cache, module.logger, layer_name);
    if (outcome.failure) {
        co_return deletion_failed("The tile cache of layer '" + layer_name + "'", *outcome.failure);
    }
    boost::json::object data;
    data["layer"] = layer_name;
    data["deleted_count"] = outcome.deleted_count;
    co_return deletion_answer(module, std::move(data),
                              "Cache for layer '" + layer_name + "' invalidated successfully. " +
                                  std::to_string(outcome.deleted_count) + " keys deleted.");
}

}  // namespace korvu::tessera
