#include "app/modules.hpp"

#include "host/core/registry.hpp"
#include "host/http/app.hpp"

// Each module adds its include and its load below, between its own markers.
// Every module has one shape: load() reads what it needs from the host's
// registry into the module state; the host keeps that state in the registry
// under the module's name and mounts the router built from it.

// [tessera: includes]
#include "api/routers/tessera_module.hpp"
// [end tessera: includes]

// [plancraft: includes]
#include "api/helpers/generate_plot.hpp"
#include "api/helpers/plots_module.hpp"
#include "api/services/plan_routes.hpp"
#include "api/services/plancraft_module.hpp"
// [end plancraft: includes]

namespace korvu::app {

void load_modules([[maybe_unused]] host::Host& host, [[maybe_unused]] host::App& app) {
    // [tessera: load and mount]
    // The routes refer to the state, which the registry keeps as long as the host.
    std::shared_ptr<const tessera::Tessera> tiles = tessera::load(host);
    host.provide(tessera::MODULE_NAME, "module", tiles);
    app.include_router(tiles->tessera);
    // [end tessera: load and mount]

    // [plancraft: load and mount]
    // The plan drawing is offered as "helpers.plots" once its module is loaded.
    std::shared_ptr<const plots::Plots> drawing = plots::load(host);
    host.provide("helpers.plots", "generate_plot", plots::bound_generate_plot(drawing));
    std::shared_ptr<const plancraft::Plancraft> plans = plancraft::load(host);
    host.provide("korvu.plancraft", "module", plans);
    app.include_router(plancraft::make_plan_router(plans, drawing->DST_CRS));
    // [end plancraft: load and mount]
}

}  // namespace korvu::app
