#pragma once
// The tessera module's load: the whole set-up, run once, in a fixed order:
// bind the host services (and the event loop its Redis client runs on), apply
// the environment file, configure logging, create the router, read the Redis
// settings, create the Redis client and the byte cache, print the four
// start-up lines, take the layer catalogue and register the routes.
#include <memory>
#include <string>

#include "api/routers/tessera.hpp"

namespace korvu::host {
class Host;
}  // namespace korvu::host

namespace korvu::tessera {

// Loads the module from the host's registry: "database", "helpers.responses",
// "helpers.utils" and the event loop ("executor" of "runtime") that the Redis
// client runs on. Throws host::LoadError when a host module or name is missing
// (before the environment file is applied, logging is configured or anything
// is printed), and host::InvalidValue when REDIS_PORT or REDIS_DB is not an
// integer. The host mounts the returned state's router `tessera` and keeps the
// state as long as it serves.
std::shared_ptr<const Tessera> load(host::Host& host);

// Reads an integer setting the way the environment gives it: surrounding white
// space ignored, an optional sign, digits optionally grouped by single
// underscores. Throws host::InvalidValue naming `variable` otherwise (also for
// a value outside the range of int).
int parse_int_setting(const std::string& variable, const std::string& text);

}  // namespace korvu::tessera
