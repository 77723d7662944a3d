#pragma once
// Per-client request counting in fixed one-second Redis windows. The counter
// of one client and use lives under the use's prefix followed by the client's
// address ("unknown" without one). The limit fails open: when Redis cannot be
// used the request goes on.
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace korvu::host {
struct Request;
}

namespace korvu::tessera {

struct Tessera;

struct RateLimitUse {
    std::string_view key_prefix;  // ends in a colon
    std::int64_t limit;           // requests allowed per window
    std::string_view detail;      // of the 429 refusal
    bool warn_on_failure;         // log "Rate limit check failed: ..." at WARNING
};

inline constexpr RateLimitUse XYZ_RATE_LIMIT{
    "rate_limit:gis:", 40, "Too many map requests. Please slow down panning.", true};
inline constexpr RateLimitUse BBOX_RATE_LIMIT{"rate_limit:gis:bbox:", 20, "Too many bbox requests.",
                                              false};

// The Redis key of the client of `request` for `use`.
std::string rate_limit_key(const host::Request& request, const RateLimitUse& use);

// Counts the request (INCR; EXPIRE 1 on the first count of a window) and
// throws host::HttpError 429 with the use's detail when the count is above the
// limit. With no request object the step is skipped. Any other failure is
// dropped (logged when the use says so).
//
// A counter that was left without an expiry (its EXPIRE failed after the first
// count) would otherwise count across windows for ever; before refusing, the
// step therefore checks that the counter has an expiry and, when it has none,
// starts a fresh window with this request as its first count.
boost::asio::awaitable<void> check_rate_limit(const Tessera& t, const host::Request* request,
                                              const RateLimitUse& use);

}  // namespace korvu::tessera
