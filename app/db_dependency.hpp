#pragma once
// The per-request dependency "db" as korvu-server provides it; the tests and
// benchmarks that mount routes use the same one.
#include "host/data/database.hpp"

namespace korvu::host {
class App;
}  // namespace korvu::host

namespace korvu::app {

// Registers "db" on `app`: a session from `get_db` per request, closed
// (rolled back when a transaction is still open) after the handler, whatever
// it did.
void provide_db_dependency(host::App& app, host::GetDbFn get_db);

}  // namespace korvu::app
