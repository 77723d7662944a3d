#pragma once
// The plots module state: the logger and the projection objects that every
// drawing reads. Made once by load() (plots_module.hpp), never changed
// afterwards, and handed to each drawing; the logger and the projection
// objects are safe to read from several threads at once.
#include "api/helpers/proj.hpp"
#include "host/core/logger.hpp"

namespace korvu::plots {

struct Plots {
    host::Logger logger;
    proj::Crs SRC_CRS;              // EPSG:3857
    proj::Crs DST_CRS;              // EPSG:3857, made separately; plans are drawn in it
    proj::Transformer TRANSFORMER;  // SRC_CRS to DST_CRS, x first

    explicit Plots(host::Logger module_logger);
};

}  // namespace korvu::plots
