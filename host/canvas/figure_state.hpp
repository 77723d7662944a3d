#pragma once
// What a Figure owns (internal to host/canvas): its size, resolution, whether
// it is closed, and its axes. Axes point here, so the address must not change
// while the figure lives; the Figure holds it by unique_ptr.
#include <memory>
#include <vector>

#include "host/canvas/canvas.hpp"

namespace korvu::host::canvas::detail {

struct FigureState {
    double width_in = 0.0;
    double height_in = 0.0;
    double dpi = 0.0;
    bool closed = false;
    std::vector<std::unique_ptr<Axes>> axes;

    int width_px() const;
    int height_px() const;
    // Points (1/72 inch) to device pixels.
    double points_to_px(double points) const { return points * dpi / 72.0; }
};

}  // namespace korvu::host::canvas::detail
