#pragma once
// Paints a figure onto a Cairo image surface (internal to host/canvas).
#include <cstdint>

#include "host/canvas/cairo_handles.hpp"
#include "host/canvas/figure_state.hpp"

namespace korvu::host::canvas::detail {

// An opaque RGB24 image (each pixel a native-endian 0x00RRGGBB word).
struct Raster {
    SurfacePtr surface;
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes per row
    const std::uint8_t* data = nullptr;
};

// White sheet, then each axes in the order added with its items in stable
// z-order. Throws CanvasError with Cairo's status text when painting fails.
Raster paint(const FigureState& figure);

}  // namespace korvu::host::canvas::detail
