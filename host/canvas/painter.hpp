#pragma once
// Paints a figure onto a Cairo image surface (internal to host/canvas).
#include <cstdint>
#include <vector>

#include "host/canvas/figure_state.hpp"

namespace korvu::host::canvas::detail {

// An opaque RGB24 image (each pixel a native-endian 0x00RRGGBB word). The
// pixels are ours, not Cairo's: the image outlives the drawing lock.
struct Raster {
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes per row
    std::vector<std::uint8_t> pixels;
};

// White sheet, then each axes in the order added with its items in stable
// z-order. Takes the drawing lock for the painting only. Throws CanvasError
// with Cairo's status text when painting fails.
Raster paint(const FigureState& figure);

}  // namespace korvu::host::canvas::detail
