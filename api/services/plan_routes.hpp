#pragma once
// The routes of the survey plan documents, built from the plancraft module state:
//   GET /plans/{plot_id}/deed-plan.pdf?district=&cadzone=&file_no=&person_name=[&bbox=]
//   GET /plans/{plot_id}/site-plan.pdf[?bbox=]
// Both answer application/pdf, 404 for a plot that does not exist, 422 for
// bad parameters and 503 (with Retry-After) while too many documents wait or
// when the database does not answer in time. A document whose caller has hung
// up is dropped before its next stage.
#include <chrono>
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
    // How long a document may take to read the database, its wait for a
    // reading slot included; past it the document is answered 503 (with
    // Retry-After) and gives its slot and connection back.
    std::chrono::milliseconds read_timeout = std::chrono::seconds(30);

    // KORVU_PLANS_MAX_WAITING, KORVU_PLANS_MAX_READING and
    // KORVU_PLANS_READ_TIMEOUT (whole seconds), else the defaults; throws
    // host::LoadError for a value that is not a positive integer.
    static PlanRouteSettings from_environment();
};

// `plotting_crs` is the drawing's reference system (DST_CRS of the plots
// module state): boxes in degrees are checked after conversion into it.
host::Router make_plan_router(std::shared_ptr<const Plancraft> plancraft,
                              const plots::proj::Crs& plotting_crs,
                              PlanRouteSettings settings = PlanRouteSettings::from_environment());

}  // namespace korvu::plancraft
