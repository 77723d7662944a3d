#pragma once
// The north arrow of a plan, in axes fractions: a filled black arrow pointing
// up the sheet with a bold "N" above its tip.
#include <utility>

#include "host/canvas/canvas.hpp"

namespace korvu::plots {

// Adds to `ax` the letter "N" (bottom centre at (x, y + size + 0.01), 12 pt
// bold, z-order 10) and then the arrow from the tail (x, y) = `loc` to the
// tip (x, y + size) (tail 3 pt, head 10 pt wide and 12 pt long, z-order 10).
// Neither is clamped to the axes or the sheet.
void add_north_arrow(host::canvas::Axes& ax, std::pair<double, double> loc = {0.05, 0.92},
                     double size = 0.08);

}  // namespace korvu::plots
