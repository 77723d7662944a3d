#pragma once
// The plan module's start-up: binds the host's logger factory, fixes the
// process-wide drawing settings (raster back end, serif fonts), takes its
// logger, logs that it is loaded and builds the projection objects that
// project_geometry applies to every geometry of a plan.
#include <memory>

#include "api/helpers/proj.hpp"
#include "host/core/logger.hpp"
#include "host/core/registry.hpp"

namespace korvu::plots {

// Module-level objects, made once by the load and never changed afterwards.
struct PlotsModule {
    host::Logger logger;
    proj::Crs SRC_CRS;              // EPSG:3857
    proj::Crs DST_CRS;              // EPSG:3857, made separately; plans are drawn in it
    proj::Transformer TRANSFORMER;  // SRC_CRS to DST_CRS, x first

    explicit PlotsModule(host::Logger module_logger);
};

// The serif families texts are set in, in order of preference.
inline constexpr const char* kSerifFonts[] = {"DejaVu Serif", "Liberation Serif", "Times New Roman",
                                              "serif"};

// Loads the module on the first call and returns it; later calls return the
// same module without touching `host`. Steps, each after the previous one
// succeeded: bind "get_logger" of the host module "logger" (host::LoadError
// when missing, before anything is changed or logged); select the raster back
// end "Agg"; set the font family "serif" and the serif list; take the logger;
// log one INFO line; create SRC_CRS, DST_CRS and TRANSFORMER. A failing step
// ends the load with its error (settings already made stay); the next call
// tries again.
const PlotsModule& load(host::Host& host);

bool is_loaded();
// The loaded module; throws host::LoadError when the module is not loaded.
const PlotsModule& loaded_module();

// The load steps without the once-per-process memo: builds a new module
// object each time (tests of the load itself use it).
std::unique_ptr<PlotsModule> load_module(host::Host& host);

}  // namespace korvu::plots
