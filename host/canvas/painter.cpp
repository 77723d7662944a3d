/*
 * Renders a FigureState into a raster while holding the process-wide drawing lock. paint creates a
 * white RGB24 Cairo surface over the raster's own pixel buffer, then runs one AxesPainter for each
 * axes, in the order the axes were added. Each AxesPainter draws its items sorted by zorder, each
 * item inside a cairo_save/restore pair, so clip, dash and transform changes never carry over to
 * the next item. It then strokes the frame if the axis is on. Item positions come from
 * Axes::to_pixels, and sizes given in points are converted through the figure's dpi.
 */
#include "host/canvas/painter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <numeric>
#include <string>
#include <vector>

#include "host/canvas/cairo_handles.hpp"
#include "host/canvas/drawing_lock.hpp"
#include "host/canvas/text_layout.hpp"

namespace korvu::host::canvas::detail {

namespace {

bool finite(Point p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

void set_source(cairo_t* cr, const Color& c) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

// Dash patterns in points per point of line width (they grow with the line).
std::vector<double> dash_pattern(LineStyle style) {
    // Solid gives an empty pattern, which stroke_style turns into no dashing.
    switch (style) {
        case LineStyle::dashed:
            return {3.7, 1.6};
        case LineStyle::dotted:
            return {1.0, 1.65};
        case LineStyle::dashdot:
            return {6.4, 1.6, 1.0, 1.6};
        case LineStyle::solid:
            break;
    }
    return {};
}

// Paints the items of one axes; holds what every item needs.
class AxesPainter {
  public:
    // box_ is taken once per painter and serves for clipping and the frame. Items still place
    // their points through to_pixels.
    AxesPainter(const DrawingLock& lock, cairo_t* cr, const FigureState& figure, const Axes& axes)
        : lock_(lock), cr_(cr), figure_(figure), axes_(axes), box_(axes.pixel_box()) {}

    void paint() {
        std::vector<std::size_t> order(axes_.items().size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        // stable_sort keeps the order of addition among equal zorders, so of two items at zorder 2
        // the one added first is drawn first and ends up underneath.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return zorder_of(axes_.items()[a]) < zorder_of(axes_.items()[b]);
        });
        for (std::size_t index : order) {
            cairo_save(cr_);
            std::visit([this](const auto& item) { draw(item); }, axes_.items()[index]);
            cairo_restore(cr_);
            // cairo_restore does not restore the path, so the path is cleared before the next
            // item.
            cairo_new_path(cr_);
        }
        if (axes_.axis_on()) {
            // The frame is drawn after all items, so it lies on top of them.
            frame();
        }
    }

  private:
    double px(double points) const { return figure_.points_to_px(points); }
    Point at(Point p, Coords coords) const { return axes_.to_pixels(p, coords); }

    // Shapes and lines stay inside the axes box; texts and arrows only inside the sheet.
    void clip_to_axes() {
        cairo_rectangle(cr_, box_.x0, box_.y0, box_.width, box_.height);
        cairo_clip(cr_);
    }

    // Dash lengths scale with both dpi and line width: a dashed 2 pt line at 72 dpi gets dashes of
    // 3.7*2 = 7.4 px.
    void stroke_style(double linewidth, LineStyle style, cairo_line_join_t join) {
        cairo_set_line_width(cr_, px(linewidth));
        cairo_set_line_join(cr_, join);
        cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
        std::vector<double> dashes = dash_pattern(style);
        for (double& d : dashes) {
            d = px(d * linewidth);
        }
        // A line width of 0 makes every dash 0, which Cairo treats as an error. A pattern with any
        // entry that is not positive therefore falls back to solid.
        const bool usable = !dashes.empty() && std::all_of(dashes.begin(), dashes.end(),
                                                           [](double d) { return d > 0.0; });
        cairo_set_dash(cr_, usable ? dashes.data() : nullptr,
                       usable ? static_cast<int>(dashes.size()) : 0, 0.0);
    }

    // Face first, then the outline over it, both from the current path.
    void fill_and_stroke(const Color& face, const Color& edge, double linewidth, LineStyle style,
                         cairo_line_join_t join) {
        if (face.visible()) {
            set_source(cr_, face);
            // The preserve variants keep the path, so the outline is stroked on the same shape.
            // The stroke straddles the edge and half of it covers the face.
            cairo_fill_preserve(cr_);
        }
        if (edge.visible() && linewidth > 0.0) {
            set_source(cr_, edge);
            stroke_style(linewidth, style, join);
            cairo_stroke_preserve(cr_);
        }
        cairo_new_path(cr_);
    }

    void draw(const FillItem& item) {
        clip_to_axes();
        cairo_new_path(cr_);
        for (const auto& ring : item.rings) {
            // A ring with fewer than two points is skipped, and the other rings still draw.
            if (ring.size() < 2) {
                continue;
            }
            for (std::size_t i = 0; i < ring.size(); ++i) {
                const Point p = at(ring[i], item.style.coords);
                // One corner that cannot be placed, in any ring, drops every ring of the item.
                if (!finite(p)) {
                    cairo_new_path(cr_);
                    return;  // a polygon with a missing corner is not drawn
                }
                if (i == 0) {
                    cairo_move_to(cr_, p.x, p.y);
                } else {
                    cairo_line_to(cr_, p.x, p.y);
                }
            }
            cairo_close_path(cr_);
        }
        // Even-odd leaves a ring that lies inside another unfilled, so an inner ring makes a hole
        // whatever its winding direction.
        cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
        fill_and_stroke(with_alpha(item.style.facecolor, item.style.alpha),
                        with_alpha(item.style.edgecolor, item.style.alpha), item.style.linewidth,
                        item.style.linestyle, CAIRO_LINE_JOIN_MITER);
    }

    void draw(const PolylineItem& item) {
        const Color color = with_alpha(item.style.color, item.style.alpha);
        // Returns before clipping or building a path, so an invisible or zero-width line costs
        // nothing.
        if (!color.visible() || item.style.linewidth <= 0.0) {
            return;
        }
        clip_to_axes();
        cairo_new_path(cr_);
        // A point that cannot be placed breaks the line in two.
        bool pen_down = false;
        for (const Point& raw : item.points) {
            const Point p = at(raw, item.style.coords);
            if (!finite(p)) {
                // Example: the points A, B, NaN, C, D give two strokes, A-B and C-D. A lone finite
                // point between two breaks is only a move and shows nothing.
                pen_down = false;
                continue;
            }
            if (pen_down) {
                cairo_line_to(cr_, p.x, p.y);
            } else {
                cairo_move_to(cr_, p.x, p.y);
                pen_down = true;
            }
        }
        set_source(cr_, color);
        stroke_style(item.style.linewidth, item.style.linestyle, CAIRO_LINE_JOIN_ROUND);
        cairo_stroke(cr_);
    }

    void draw(const MarkerItem& item) {
        const Point p = at(item.at, item.style.coords);
        const Color color = with_alpha(item.style.color, item.style.alpha);
        if (!finite(p) || !color.visible() || item.style.size <= 0.0) {
            return;
        }
        clip_to_axes();
        cairo_new_path(cr_);
        // size is the diameter in points, so the radius is half of it, in pixels.
        cairo_arc(cr_, p.x, p.y, px(item.style.size) / 2.0, 0.0, 2.0 * std::numbers::pi);
        set_source(cr_, color);
        cairo_fill(cr_);
    }

    void draw(const RectangleItem& item) {
        const Point ll = item.lower_left;
        // Corners run from lower_left through the width, then the height. A negative width or
        // height mirrors the rectangle about lower_left.
        const std::array<Point, 4> corners{ll,
                                           {ll.x + item.width, ll.y},
                                           {ll.x + item.width, ll.y + item.height},
                                           {ll.x, ll.y + item.height}};
        clip_to_axes();
        cairo_new_path(cr_);
        for (const Point& corner : corners) {
            const Point p = at(corner, item.style.coords);
            if (!finite(p)) {
                cairo_new_path(cr_);
                return;
            }
            // When there is no current point, line_to acts as move_to, so the first corner starts
            // the path.
            cairo_line_to(cr_, p.x, p.y);
        }
        cairo_close_path(cr_);
        fill_and_stroke(with_alpha(item.style.facecolor, item.style.alpha),
                        with_alpha(item.style.edgecolor, item.style.alpha), item.style.linewidth,
                        LineStyle::solid, CAIRO_LINE_JOIN_MITER);
    }

    void draw(const ArrowItem& item) {
        const Point tail = at(item.tail, item.style.coords);
        const Point tip = at(item.tip, item.style.coords);
        if (!finite(tail) || !finite(tip)) {
            return;
        }
        const double length = std::hypot(tip.x - tail.x, tip.y - tail.y);
        // An arrow of zero length has no direction to take, so it is skipped.
        if (length == 0.0) {
            return;
        }
        // d is the unit direction from tail to tip, and n is perpendicular to it. The outline runs
        // up one side of the shaft to the head base, out to the head corner, to the tip, and back
        // down the other side.
        const Point d{(tip.x - tail.x) / length, (tip.y - tail.y) / length};
        const Point n{-d.y, d.x};
        // The head is capped at the arrow's length: a 4 px arrow whose head converts to 10 px gets
        // a 4 px head, which starts at the tail.
        const double head_length = std::min(px(item.style.head_length), length);
        const double head_half = px(item.style.head_width) / 2.0;
        const double tail_half = px(item.style.tail_width) / 2.0;
        const Point base{tip.x - d.x * head_length, tip.y - d.y * head_length};
        const std::array<Point, 7> outline{
            Point{tail.x + n.x * tail_half, tail.y + n.y * tail_half},
            Point{base.x + n.x * tail_half, base.y + n.y * tail_half},
            Point{base.x + n.x * head_half, base.y + n.y * head_half},
            tip,
            Point{base.x - n.x * head_half, base.y - n.y * head_half},
            Point{base.x - n.x * tail_half, base.y - n.y * tail_half},
            Point{tail.x - n.x * tail_half, tail.y - n.y * tail_half},
        };
        cairo_new_path(cr_);
        for (const Point& p : outline) {
            cairo_line_to(cr_, p.x, p.y);
        }
        cairo_close_path(cr_);
        // Nonzero winding keeps the shape solid where the outline crosses itself, for example when
        // the tail is wider than the head.
        cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
        fill_and_stroke(item.style.facecolor, item.style.edgecolor, item.style.linewidth,
                        LineStyle::solid, CAIRO_LINE_JOIN_MITER);
    }

    void draw(const TextItem& item) {
        const Point anchor = at(item.at, item.style.coords);
        if (!finite(anchor) || item.text.empty() || !item.style.color.visible()) {
            return;
        }
        const TextStyle& s = item.style;
        // The font size is converted to pixels, since the context draws in device pixels.
        LayoutPtr layout = make_layout(lock_, cr_, item.text, px(s.fontsize), s.weight);
        const TextBox box = text_box(lock_, layout.get());

        // The alignment point in layout coordinates (x right, y down from the layout origin).
        double ax = box.x;
        if (s.ha == HAlign::center) {
            ax += box.width / 2.0;
        } else if (s.ha == HAlign::right) {
            ax += box.width;
        }
        // Layout y grows downward, so top keeps the box's y and bottom adds its height. Baseline
        // replaces the value with the layout's baseline position.
        double ay = box.y;
        switch (s.va) {
            case VAlign::top:
                break;
            case VAlign::center:
                ay += box.height / 2.0;
                break;
            case VAlign::bottom:
                ay += box.height;
                break;
            case VAlign::baseline:
                ay = box.baseline;
                break;
        }

        // Counter-clockwise on the sheet is clockwise in device space (y down).
        const double theta = -s.rotation * std::numbers::pi / 180.0;
        cairo_translate(cr_, anchor.x, anchor.y);
        // Cairo applies the last transform call first, so each layout point is shifted by the
        // alignment point, then turned, then moved to the anchor. The alignment point therefore
        // lands on the anchor and the text turns about it.
        if (s.rotation_mode == RotationMode::anchor) {
            // Aligned first, then turned about the anchor.
            cairo_rotate(cr_, theta);
            cairo_translate(cr_, -ax, -ay);
        } else {
            // Turned first; the turned box is aligned on the anchor.
            const double c = std::cos(theta);
            const double sn = std::sin(theta);
            // Turns a layout point by theta. It is used to find the bounding box of the turned
            // text.
            auto turn = [&](double x, double y) { return Point{x * c - y * sn, x * sn + y * c}; };
            const std::array<Point, 4> corners{turn(box.x, box.y), turn(box.x + box.width, box.y),
                                               turn(box.x + box.width, box.y + box.height),
                                               turn(box.x, box.y + box.height)};
            double minx = corners[0].x, maxx = corners[0].x;
            double miny = corners[0].y, maxy = corners[0].y;
            for (const Point& p : corners) {
                minx = std::min(minx, p.x);
                maxx = std::max(maxx, p.x);
                miny = std::min(miny, p.y);
                maxy = std::max(maxy, p.y);
            }
            // Example: with ha set to right, the rightmost turned corner is chosen, so the turned
            // box ends at the anchor.
            const double rx = s.ha == HAlign::left    ? minx
                              : s.ha == HAlign::right ? maxx
                                                      : (minx + maxx) / 2.0;
            double ry = (miny + maxy) / 2.0;
            if (s.va == VAlign::top) {
                ry = miny;
            } else if (s.va == VAlign::bottom) {
                ry = maxy;
            } else if (s.va == VAlign::baseline) {
                // Baseline alignment uses the height of the turned left end of the baseline.
                ry = turn(box.x, box.baseline).y;
            }
            // In reverse call order, the text is turned first, then shifted by -rx,-ry so the
            // chosen point of the turned box sits at the origin, and then moved to the anchor.
            cairo_translate(cr_, -rx, -ry);
            cairo_rotate(cr_, theta);
        }
        // Brings the layout up to date with the matrix now set on the context before it is shown.
        pango_cairo_update_layout(cr_, layout.get());
        set_source(cr_, s.color);
        // The origin of the transformed space is the layout origin, where the show call places the
        // text.
        cairo_move_to(cr_, 0.0, 0.0);
        pango_cairo_show_layout(cr_, layout.get());
        cairo_new_path(cr_);
    }

    // A fixed black outline of the axes box, 0.8 pt wide and solid. It is wrapped in its own
    // save/restore because paint calls it outside the per-item pairs.
    void frame() {
        cairo_save(cr_);
        cairo_set_source_rgb(cr_, 0.0, 0.0, 0.0);
        cairo_set_line_width(cr_, px(0.8));
        cairo_set_dash(cr_, nullptr, 0, 0.0);
        cairo_rectangle(cr_, box_.x0, box_.y0, box_.width, box_.height);
        cairo_stroke(cr_);
        cairo_restore(cr_);
    }

    const DrawingLock& lock_;
    cairo_t* cr_;
    const FigureState& figure_;
    const Axes& axes_;
    Axes::PixelBox box_;
};

// Turns a Cairo status other than success into a CanvasError that carries Cairo's own message.
void check(cairo_status_t status, const char* what) {
    if (status != CAIRO_STATUS_SUCCESS) {
        throw CanvasError(std::string(what) + ": " + cairo_status_to_string(status));
    }
}

}  // namespace

Raster paint(const FigureState& figure) {
    Raster raster;
    raster.width = figure.width_px();
    raster.height = figure.height_px();
    // One 32-bit word a pixel: rows need no padding to Cairo's 4-byte alignment.
    raster.stride = 4 * raster.width;
    // The buffer starts zeroed and is painted white below.
    raster.pixels.assign(static_cast<std::size_t>(raster.stride) * raster.height, 0);

    // Cairo paints into our pixels; the surface and the context end before
    // the lock does (declared after it), the pixels stay.
    const DrawingLock lock;
    // Cairo draws straight into raster.pixels, so that vector must not be resized while the
    // surface exists.
    SurfacePtr surface(cairo_image_surface_create_for_data(
        raster.pixels.data(), CAIRO_FORMAT_RGB24, raster.width, raster.height, raster.stride));
    check(cairo_surface_status(surface.get()), "cannot create the image");
    CairoPtr cr(cairo_create(surface.get()));
    check(cairo_status(cr.get()), "cannot start drawing");

    // An opaque white sheet.
    cairo_set_source_rgb(cr.get(), 1.0, 1.0, 1.0);
    cairo_paint(cr.get());
    // Gray antialiasing is used instead of subpixel, so edges get no colour fringes.
    cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_GRAY);

    for (const auto& axes : figure.axes) {
        AxesPainter(lock, cr.get(), figure, *axes).paint();
        // Cairo keeps a failure in the context and ignores later calls, so one check after each
        // axes is enough to report it.
        check(cairo_status(cr.get()), "drawing failed");
    }
    // The flush makes all drawing reach the pixels before the raster is returned.
    cairo_surface_flush(surface.get());
    return raster;
}

}  // namespace korvu::host::canvas::detail
