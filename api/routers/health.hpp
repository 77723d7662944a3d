#pragma once
// GET /gis/health/: whether the tile cache's Redis answers within two seconds,
// and which layers the module serves. Always status 200; never logs.
#include <boost/asio/awaitable.hpp>

#include "host/http/response.hpp"

namespace korvu::tessera {

struct Tessera;

// {"status": "healthy", "cache_status": "healthy"|"unhealthy",
//  "available_layers": [...], "zoom_support": "1-20 with layer-specific minimums"}.
// The probe is one GET of the cache key "health_check", cut off after
// `probe_timeout` seconds (2.0 unless a test says otherwise).
boost::asio::awaitable<host::Response> health_check(const Tessera& module,
                                                    double probe_timeout = 2.0);

}  // namespace korvu::tessera
