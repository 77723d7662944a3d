/*
 * Places a north arrow and its "N" label on the axes in axes-fraction coordinates, so both stay at
 * the same spot on the sheet whatever the plan's limits.
 */
#include "api/helpers/north_arrow.hpp"

namespace korvu::plots {

namespace canvas = host::canvas;

void add_north_arrow(canvas::Axes& ax, std::pair<double, double> loc, double size) {
    const auto [arrow_x, arrow_y] = loc;
    // The 0.01 gap is an axes fraction too, so it grows or shrinks with the axes height.
    ax.text({arrow_x, arrow_y + size + 0.01}, "N",
            {.fontsize = 12,
             .weight = canvas::FontWeight::bold,
             .ha = canvas::HAlign::center,
             .va = canvas::VAlign::bottom,
             .zorder = 10,
             .coords = canvas::Coords::axes});
    ax.arrow({arrow_x, arrow_y}, {arrow_x, arrow_y + size},
             {.facecolor = "black",
              .tail_width = 3,
              .head_width = 10,
              .head_length = 12,
              .zorder = 10,
              .coords = canvas::Coords::axes});
}

}  // namespace korvu::plots
