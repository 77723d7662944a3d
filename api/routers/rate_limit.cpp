/*
 * Applies the per-client limit: rate_limit_key names the counter, count_request does the Redis
 * window work, and check_rate_limit turns its answer into a 429 or lets the request go on,
 * dropping Redis errors.
 */
#include "api/routers/rate_limit.hpp"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "api/routers/tessera.hpp"
#include "host/core/errors.hpp"
#include "host/data/redis.hpp"
#include "host/http/request.hpp"

namespace korvu::tessera {

std::string rate_limit_key(const host::Request& request, const RateLimitUse& use) {
    // Clients without a known host share one counter, for example "rate_limit:gis:bbox:unknown".
    return std::string(use.key_prefix) + request.client_host.value_or("unknown");
}

namespace {

// True when the request may go on. A counter above the limit only refuses
// while it has an expiry; a stale one (TTL -1) is restarted at 1 for one second.
boost::asio::awaitable<bool> count_request(host::RedisClient& redis, const std::string& key,
                                           std::int64_t limit) {
    const std::int64_t request_count = co_await redis.incr(key);
    // Only the first count of a window sets the expiry, so the window runs one second from that
    // request and later counts do not extend it.
    if (request_count == 1) {
        co_await redis.expire(key, 1);
    }
    // With XYZ_RATE_LIMIT the 40th request passes and the 41st goes on to the TTL check.
    if (request_count <= limit) {
        co_return true;
    }
    std::vector<std::string> ttl_command{"TTL", key};
    const host::RedisReply ttl = co_await redis.command(std::move(ttl_command));
    if (ttl.kind == host::RedisReply::Kind::integer && ttl.integer == -1) {
        co_await redis.set(key, "1", 1);
        co_return true;
    }
    // Any other TTL reply, including one for a counter that expired in the meantime, refuses the
    // request.
    co_return false;
}

}  // namespace

boost::asio::awaitable<void> check_rate_limit(const Tessera& t, const host::Request* request,
                                              const RateLimitUse& use) {
    if (request == nullptr) {
        co_return;
    }
    const std::string key = rate_limit_key(*request, use);
    bool allowed = true;
    std::string message;
    bool failed = false;
    // Only the Redis work sits inside the try, so the 429 thrown below is not caught as a failure.
    try {
        allowed = co_await count_request(*t.redis_client, key, use.limit);
    } catch (const std::exception& error) {
        failed = true;
        message = error.what();
    }
    if (failed) {
        if (use.warn_on_failure) {
            t.logger.warning("Rate limit check failed: " + message);
        }
        co_return;
    }
    if (!allowed) {
        throw host::HttpError(429, std::string(use.detail));
    }
}

}  // namespace korvu::tessera
