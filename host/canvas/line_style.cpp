/*
 * Maps a line-style name or its symbol ("-", "--", ":", "-.") to a LineStyle, matching
 * case-sensitively. Anything else throws InvalidValue.
 */
#include <string>

#include "host/canvas/canvas.hpp"

namespace korvu::host::canvas {

LineStyle parse_line_style(std::string_view text) {
    if (text == "-" || text == "solid") {
        return LineStyle::solid;
    }
    if (text == "--" || text == "dashed") {
        return LineStyle::dashed;
    }
    if (text == ":" || text == "dotted") {
        return LineStyle::dotted;
    }
    if (text == "-." || text == "dashdot") {
        return LineStyle::dashdot;
    }
    throw InvalidValue("unknown line style '" + std::string(text) + "'");
}

}  // namespace korvu::host::canvas
