#include "app/modules.hpp"

#include "host/core/registry.hpp"
#include "host/http/router.hpp"

// Each module adds its include and its load below, between its own markers.

// [tessera: includes]
// [end tessera: includes]

// [plancraft: includes]
// [end plancraft: includes]

namespace korvu::app {

void load_modules([[maybe_unused]] host::Host& host, [[maybe_unused]] host::App& app) {
    // [tessera: load and mount]
    // [end tessera: load and mount]

    // [plancraft: load and mount]
    // [end plancraft: load and mount]
}

}  // namespace korvu::app
