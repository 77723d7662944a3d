#pragma once
// The routes of the survey plan documents, built from the plancraft module state:
//   GET /plans/{plot_id}/deed-plan.pdf?district=&cadzone=&file_no=&person_name=[&bbox=]
//   GET /plans/{plot_id}/site-plan.pdf[?bbox=]
// Both answer application/pdf, 404 for a plot that does not exist, 422 for
// bad parameters and 503 (with Retry-After) while too many documents wait.
#include <cstddef>
#include <memory>

#include "api/helpers/proj.hpp"
#include "api/services/plancraft.hpp"
#include "host/http/router.hpp"

namespace korvu::plancraft {

struct PlanRouteSettings {
    // Documents accepted and not yet answered (waiting for the database, the
    // drawing worker or the renderer); one more is refused with 503.
    std::size_t max_waiting_documents = 32;
    // Documents reading the database at once (each holds one pooled
    // connection meanwhile); the others wait their turn, so a burst of
    // documents leaves the rest of the pool to other requests.
    std::size_t max_reading_documents = 2;

    // KORVU_PLANS_MAX_WAITING and KORVU_PLANS_MAX_READING, else the defaults;
    // throws host::LoadError for a value that is not a positive integer.
    static PlanRouteSettings from_environment();
};

// `plotting_crs` is the drawing's reference system (DST_CRS of the plots
// module state): boxes in degrees are checked after conversion into it.
host::Router make_plan_router(std::shared_ptr<const Plancraft> plancraft,
                              const plots::proj::Crs& plotting_crs,
                              PlanRouteSettings settings = PlanRouteSettings::from_environment());

}  // namespace korvu::plancraft
