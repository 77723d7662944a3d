#pragma once
// PNG encoding of a painted figure (internal to host/canvas): 8-bit RGB,
// compression level 6 without row filters (much faster at a similar size for
// plan sheets), the resolution in dots per inch recorded as pixels per metre.
#include <cstdint>
#include <vector>

#include "host/canvas/painter.hpp"

namespace korvu::host::canvas::detail {

// Throws CanvasError with libpng's message when encoding fails.
std::vector<std::uint8_t> encode_png(const Raster& raster, double dpi);

}  // namespace korvu::host::canvas::detail
