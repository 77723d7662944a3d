#include "api/routers/health.hpp"

#include <string>

#include <boost/json.hpp>

#include "api/routers/tessera.hpp"
#include "host/core/runtime.hpp"

namespace korvu::tessera {
namespace asio = boost::asio;

namespace {

// The cache key a monitor probes; nothing writes it, and its value is not looked at.
constexpr const char* health_probe_key = "health_check";

asio::awaitable<bool> probe_cache(const BinaryRedisCache& cache, double probe_timeout) {
    try {
        co_await host::with_timeout(cache.get(health_probe_key), host::seconds(probe_timeout));
        co_return true;
    } catch (...) {
        // Whatever the failure (time-out, refused connection, error reply), the
        // answer only says "unhealthy"; nothing of the error reaches the client.
        co_return false;
    }
}

}  // namespace

asio::awaitable<host::Response> health_check(const Tessera& module, double probe_timeout) {
    const bool cache_ok = co_await probe_cache(*module.cache, probe_timeout);

    boost::json::array layers;
    for (const auto& name : module.LAYER_CONFIG->names()) {
        layers.emplace_back(name);
    }
    boost::json::object body;
    body["status"] = "healthy";
    body["cache_status"] = cache_ok ? "healthy" : "unhealthy";
    body["available_layers"] = std::move(layers);
    body["zoom_support"] = "1-20 with layer-specific minimums";
    co_return host::Response::json(body);
}

}  // namespace korvu::tessera
