#include "app/modules.hpp"

#include "host/core/registry.hpp"
#include "host/http/router.hpp"

// Each module adds its include and its load below, between its own markers.

// [tessera: includes]
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "api/routers/tessera_module.hpp"
// [end tessera: includes]

// [plancraft: includes]
#include "api/helpers/generate_plot.hpp"
#include "api/helpers/plots_module.hpp"
#include "api/services/plancraft_module.hpp"
#include "app/plan_routes.hpp"
// [end plancraft: includes]

namespace korvu::app {

void load_modules([[maybe_unused]] host::Host& host, [[maybe_unused]] host::App& app) {
    // [tessera: load and mount]
    // The tile module's Redis client runs on the event loop, which the host
    // offers as "executor" of its "runtime" module. The registry keeps the
    // module alive as long as the host (its routes refer to it).
    std::shared_ptr<tessera::Tessera> tiles =
        tessera::load(host, host.require<boost::asio::any_io_executor>("runtime", "executor"));
    app.include_router(tiles->tessera);
    host.provide(tessera::MODULE_NAME, "module", tiles);
    // [end tessera: load and mount]

    // [plancraft: load and mount]
    // The plan drawing is offered as "helpers.plots" once its module is started.
    plots::load(host);
    host.provide("helpers.plots", "generate_plot", plancraft::GeneratePlotFn(plots::generate_plot));
    app.include_router(make_plan_router(plancraft::load(host)));
    // [end plancraft: load and mount]
}

}  // namespace korvu::app
