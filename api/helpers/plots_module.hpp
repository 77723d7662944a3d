#pragma once
// The plan module's start-up: binds the host's logger factory, fixes the
// process-wide drawing settings (raster back end, serif fonts), takes its
// logger, logs that it is loaded and builds the projection objects that
// project_geometry applies to every geometry of a plan.
#include <memory>

#include "api/helpers/plots.hpp"

namespace korvu::host {
class Host;
}  // namespace korvu::host

namespace korvu::plots {

// The serif families texts are set in, in order of preference.
inline constexpr const char* kSerifFonts[] = {"DejaVu Serif", "Liberation Serif", "Times New Roman",
                                              "serif"};

// Loads the module from the host's registry on the first call and returns its
// state; later calls return the same state without touching `host`, so the
// process holds one. Steps, each after the previous one succeeded: bind
// "get_logger" of the host module "logger" (host::LoadError when missing,
// before anything is changed or logged); select the raster back end "Agg"; set
// the font family "serif" and the serif list; take the logger; log one INFO
// line; create SRC_CRS, DST_CRS and TRANSFORMER. A failing step ends the load
// with its error (settings already made stay); the next call tries again.
std::shared_ptr<const Plots> load(host::Host& host);

// The load steps without the once-per-process memo: builds a new state each
// time (tests of the load itself use it).
std::shared_ptr<const Plots> load_module(host::Host& host);

}  // namespace korvu::plots
