#pragma once
// Pango text layouts for the canvas (internal to host/canvas). Layouts are set
// in the process-wide font family list with unrounded glyph positions and no
// hinting, so text keeps its shape at any scale and rotation.
#include <string>

#include "host/canvas/cairo_handles.hpp"
#include "host/canvas/canvas.hpp"
#include "host/canvas/drawing_lock.hpp"

namespace korvu::host::canvas::detail {

// A layout of `text` for drawing on `cr`, `size_px` device pixels high (em size).
LayoutPtr make_layout(const DrawingLock&, cairo_t* cr, const std::string& text, double size_px,
                      FontWeight weight);

// The logical box of a layout in device pixels, and its first baseline from the top.
struct TextBox {
    double x = 0.0;  // offset of the logical box from the layout origin
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    double baseline = 0.0;
};
TextBox text_box(const DrawingLock&, PangoLayout* layout);

// The family of the font Pango picks for the first character of `text`;
// takes the drawing lock.
std::string resolved_family(const std::string& text, FontWeight weight, double size_px);

}  // namespace korvu::host::canvas::detail
