#pragma once
// Cache access that never fails a request: a read that fails or runs past its
// limit counts as a miss, a write that fails is dropped. Each failure leaves
// one WARNING line on the module logger, naming the caller's key.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace korvu::tessera {

struct Tessera;

// The stored bytes of `key` (without the namespace), or none on a miss, a
// failure or when the read takes longer than `timeout` seconds (it is then
// cancelled). A stored empty value comes back as an empty string.
boost::asio::awaitable<std::optional<std::string>> safe_cache_get(const Tessera& t, std::string key,
                                                                  double timeout = 1.0);

// Stores `value` under `key` for `ttl` seconds; a failure is logged and
// dropped. No time limit of its own beyond the Redis client's.
boost::asio::awaitable<void> safe_cache_set(const Tessera& t, std::string key, std::string value,
                                            std::int64_t ttl);

}  // namespace korvu::tessera
