#pragma once
// The graphic scale of a plan: four segments, black and white in turn, with
// ticks, distance labels and the unit, at the lower right of the view.
#include <cstdint>
#include <utility>

#include "host/canvas/canvas.hpp"

namespace korvu::plots {

// Segment length in whole metres for 1:scale: the nice step (1, 2, 5, 10, 20,
// 25, 50, 100; the smaller on a tie) nearest to a quarter of 50 mm of paper,
// or that quarter rounded half-to-even to a multiple of 100 when above 100 m.
// Throws host::InvalidArgument when the quarter is above 100 but not finite.
std::int64_t scale_bar_step(double scale);

// Adds to `ax`, placed by the view limits it has now (data units, metres):
// the outline rectangle, per segment its black block (even segments) and
// divider, per tick its line and label, then the unit "m": 3 rectangles,
// 9 lines and 6 texts. `position` is accepted and not used: the bar always
// sits at the lower right of the view. Items added before an error stay.
void add_scale_bar(host::canvas::Axes& ax, double scale,
                   std::pair<double, double> position = {0.5, 0.05});

}  // namespace korvu::plots
