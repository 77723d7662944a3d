#pragma once
// The host's routes for the survey plan documents:
//   GET /plans/{plot_id}/deed-plan.pdf?district=&cadzone=&file_no=&person_name=[&bbox=]
//   GET /plans/{plot_id}/site-plan.pdf[?bbox=]
// Both answer application/pdf, 404 for a plot that does not exist and 422 for
// bad parameters.
#include <memory>

#include "host/http/router.hpp"

namespace korvu::plancraft {
struct Plancraft;
}

namespace korvu::app {

host::Router make_plan_router(std::shared_ptr<const plancraft::Plancraft> plancraft);

}  // namespace korvu::app
