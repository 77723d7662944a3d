#pragma once
// The host services korvu-server offers to the modules.
#include <boost/asio/any_io_executor.hpp>

namespace korvu::host {
class Host;
class App;
}  // namespace korvu::host

namespace korvu::app {

// Registers the host modules ("runtime" with the loop's "executor", "logger",
// "helpers.responses", "helpers.utils", "database", "repository.repository",
// "models.*", "helpers.pdf") in `host` and the
// per-request dependency "db" (a database session, closed after the request)
// on `app`. Opens no connection: start-up needs no running PostgreSQL.
void register_host_services(host::Host& host, host::App& app,
                            const boost::asio::any_io_executor& executor);

}  // namespace korvu::app
