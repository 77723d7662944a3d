#pragma once
// Loading of the plug-in modules into korvu-server.
namespace korvu::host {
class Host;
class App;
}  // namespace korvu::host

namespace korvu::app {

// Loads every module that is built into this server, binding host services
// from `host`, and mounts their routers on `app`. A module that fails to load
// stops the start-up (its error propagates).
void load_modules(host::Host& host, host::App& app);

}  // namespace korvu::app
