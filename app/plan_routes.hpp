#pragma once
// The host's routes for the survey plan documents:
//   GET /plans/{plot_id}/deed-plan.pdf?district=&cadzone=&file_no=&person_name=[&bbox=]
//   GET /plans/{plot_id}/site-plan.pdf[?bbox=]
// Both answer application/pdf, 404 for a plot that does not exist, 422 for
// bad parameters and 503 (with Retry-After) while too many documents wait.
#include <cstddef>
#include <memory>

#include "host/http/router.hpp"

namespace korvu::plancraft {
struct Plancraft;
}

namespace korvu::app {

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

// Needs the plots module loaded (the drawing's reference system).
host::Router make_plan_router(std::shared_ptr<const plancraft::Plancraft> plancraft,
                              PlanRouteSettings settings = PlanRouteSettings::from_environment());

}  // namespace korvu::app
