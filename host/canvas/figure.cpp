/*
 * Builds a figure as a list of axes. Each axes stores items (fills, polylines, markers, texts,
 * arrows, rectangles) that are validated when they are added but are not drawn. Drawing waits for
 * save_png, which hands the whole FigureState to paint and then encodes the raster as PNG. Each
 * Axes maps data or axes-fraction coordinates to pixels through its limits and its rectangle
 * within the figure. Closing sets a flag in the shared FigureState that every Axes reads through
 * its figure pointer. After that, adding items or axes and saving all throw, and the stored items
 * are freed.
 */
#include <cmath>
#include <string>
#include <utility>

#include <glib.h>

#include "host/canvas/canvas.hpp"
#include "host/canvas/figure_state.hpp"
#include "host/canvas/painter.hpp"
#include "host/canvas/png_writer.hpp"

namespace korvu::host::canvas {

namespace detail {

int FigureState::width_px() const {
    // Rounds to the nearest pixel: 6.4 in at 100 dpi is 640 px, while 0.004 in at 100 dpi rounds
    // to 0 and is refused by the Figure constructor.
    return static_cast<int>(std::lround(width_in * dpi));
}
int FigureState::height_px() const {
    return static_cast<int>(std::lround(height_in * dpi));
}

}  // namespace detail

namespace {

// Identical limits would make the transformation singular: widen them a little,
// by 5 % of their magnitude (or to -0.05..0.05 around zero).
std::pair<double, double> nonsingular(double low, double high, const char* which) {
    // This test comes before the equality test, because NaN equals nothing and would otherwise
    // pass as a pair of distinct limits.
    if (!std::isfinite(low) || !std::isfinite(high)) {
        throw InvalidArgument(std::string("axis limits cannot be NaN or Inf (") + which + ")");
    }
    if (low == high) {
        if (low == 0.0) {
            return {-0.05, 0.05};
        }
        // Example: 2..2 becomes 1.9..2.1, and abs keeps -2..-2 widening outward to -2.1..-1.9.
        // Reversed limits are kept as given, and to_pixels then runs that axis backwards.
        return {low - 0.05 * std::abs(low), high + 0.05 * std::abs(high)};
    }
    return {low, high};
}

void check_color(const Color& c) {
    for (double component : {c.r, c.g, c.b, c.a}) {
        // Written as the negation of the range test so that NaN fails too, since no comparison
        // with NaN is true. The alpha and width checks below use the same form.
        if (!(component >= 0.0 && component <= 1.0)) {
            throw InvalidValue("colour components must lie within 0..1");
        }
    }
}

void check_alpha(const std::optional<double>& alpha) {
    if (alpha && !(*alpha >= 0.0 && *alpha <= 1.0)) {
        throw InvalidValue("alpha must lie within 0..1");
    }
}

void check_width(double width, const char* what) {
    // Zero is accepted, and the painter then draws no outline, line or marker. Negative, NaN and
    // infinite values are refused.
    if (!(width >= 0.0) || !std::isfinite(width)) {
        throw InvalidValue(std::string(what) + " must be a finite number of points, 0 or more");
    }
}

void check_zorder(double zorder) {
    // Infinite zorders still sort and put an item first or last. NaN is refused because it would
    // break the ordering that the painter's sort relies on.
    if (std::isnan(zorder)) {
        throw InvalidValue("zorder cannot be NaN");
    }
}

}  // namespace

// ---------------------------------------------------------------- Axes

void Axes::set_xlim(double left, double right) {
    // Limits are stored already widened, so later divisions by their span never divide by zero.
    xlim_ = nonsingular(left, right, "x");
}
void Axes::set_ylim(double bottom, double top) {
    ylim_ = nonsingular(bottom, top, "y");
}

void Axes::add(Item item) {
    // Every item adder ends here, so they all share the closed check. Each adder validates before
    // calling it, so a refused item is never stored.
    if (figure_->closed) {
        throw CanvasError("cannot draw on a closed figure");
    }
    items_.push_back(std::move(item));
}

void Axes::fill(std::vector<Point> ring, const FillStyle& style) {
    // A single ring is wrapped as a polygon of one ring. The painter fills rings even-odd, so an
    // inner ring in the other overload cuts a hole.
    std::vector<std::vector<Point>> rings;
    rings.push_back(std::move(ring));
    fill(std::move(rings), style);
}

void Axes::fill(std::vector<std::vector<Point>> rings, const FillStyle& style) {
    check_color(style.facecolor);
    check_color(style.edgecolor);
    check_alpha(style.alpha);
    check_width(style.linewidth, "linewidth");
    check_zorder(style.zorder);
    add(FillItem{std::move(rings), style});
}

void Axes::plot(std::vector<Point> points, const LineStyleSpec& style) {
    check_color(style.color);
    check_alpha(style.alpha);
    check_width(style.linewidth, "linewidth");
    check_zorder(style.zorder);
    add(PolylineItem{std::move(points), style});
}

void Axes::marker(Point at, const MarkerStyle& style) {
    check_color(style.color);
    check_alpha(style.alpha);
    check_width(style.size, "markersize");
    check_zorder(style.zorder);
    add(MarkerItem{at, style});
}

void Axes::text(Point at, std::string text, const TextStyle& style) {
    check_color(style.color);
    check_zorder(style.zorder);
    // Zero, negative, NaN and infinite sizes all fail here.
    if (!(style.fontsize > 0.0) || !std::isfinite(style.fontsize)) {
        throw InvalidValue("fontsize must be a positive number of points");
    }
    // Checked when the text is added, so a bad string fails here rather than later while painting
    // under the drawing lock.
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) == FALSE) {
        throw InvalidValue("text is not valid UTF-8");
    }
    if (!std::isfinite(style.rotation)) {
        throw InvalidValue("rotation must be a finite number of degrees");
    }
    add(TextItem{at, std::move(text), style});
}

void Axes::arrow(Point tail, Point tip, const ArrowStyle& style) {
    check_color(style.facecolor);
    check_color(style.edgecolor);
    check_width(style.linewidth, "linewidth");
    check_width(style.tail_width, "tail width");
    check_width(style.head_width, "head width");
    check_width(style.head_length, "head length");
    check_zorder(style.zorder);
    add(ArrowItem{tail, tip, style});
}

void Axes::rectangle(Point lower_left, double width, double height, const RectangleStyle& style) {
    check_color(style.facecolor);
    check_color(style.edgecolor);
    check_alpha(style.alpha);
    check_width(style.linewidth, "linewidth");
    check_zorder(style.zorder);
    add(RectangleItem{lower_left, width, height, style});
}

Axes::PixelBox Axes::pixel_box() const {
    // Example: in an 800x600 px figure, a rect with left 0.1, bottom 0.1, width 0.8 and height 0.8
    // gives x0 80, y0 = 600 - 0.9*600 = 60, w 640 and h 480.
    const double fig_w = figure_->width_px();
    const double fig_h = figure_->height_px();
    double w = rect_.width * fig_w;
    double h = rect_.height * fig_h;
    double x0 = rect_.left * fig_w;
    // Figure fractions count from the bottom; pixels from the top.
    double y0 = fig_h - (rect_.bottom + rect_.height) * fig_h;
    if (aspect_equal_) {
        // Shrink the box about its centre until one data unit is as long on x as on y.
        const double data_ratio =
            std::abs(xlim_.second - xlim_.first) / std::abs(ylim_.second - ylim_.first);
        if (w / h > data_ratio) {
            const double new_w = h * data_ratio;
            x0 += (w - new_w) / 2.0;
            w = new_w;
        } else {
            const double new_h = w / data_ratio;
            y0 += (h - new_h) / 2.0;
            h = new_h;
        }
    }
    return {x0, y0, w, h};
}

Point Axes::to_pixels(Point p, Coords coords) const {
    // The box is worked out again on every call, so limit or aspect changes made after items were
    // added still apply at paint time.
    const PixelBox box = pixel_box();
    double fx = p.x;
    double fy = p.y;
    if (coords == Coords::data) {
        // Data coordinates become fractions of the limits, while axes coordinates are fractions
        // already. Example: x 5 within 0..10 gives 0.5, the box's middle. Points outside the
        // limits land outside the box and are clipped by the painter.
        fx = (p.x - xlim_.first) / (xlim_.second - xlim_.first);
        fy = (p.y - ylim_.first) / (ylim_.second - ylim_.first);
    }
    return {box.x0 + fx * box.width, box.y0 + (1.0 - fy) * box.height};
}

double zorder_of(const Item& item) {
    // The painter sorts by this value, and every item style carries a zorder.
    return std::visit([](const auto& it) { return it.style.zorder; }, item);
}

// ---------------------------------------------------------------- Figure

Figure::Figure(double width_in, double height_in, double dpi)
    : state_(std::make_unique<detail::FigureState>()) {
    // The negated test also refuses NaN.
    for (double v : {width_in, height_in, dpi}) {
        if (!(v > 0.0) || !std::isfinite(v)) {
            throw InvalidArgument("figure size and dpi must be positive and finite");
        }
    }
    state_->width_in = width_in;
    state_->height_in = height_in;
    state_->dpi = dpi;
    // Checked after storing, because the pixel size is worked out from the stored fields.
    if (state_->width_px() < 1 || state_->height_px() < 1) {
        throw InvalidArgument("figure is smaller than one pixel");
    }
    // Cairo image surfaces stop at 32767 pixels a side.
    if (state_->width_px() > 32767 || state_->height_px() > 32767) {
        throw InvalidArgument("figure is larger than 32767 pixels a side");
    }
}

Figure::~Figure() = default;
Figure::Figure(Figure&&) noexcept = default;
Figure& Figure::operator=(Figure&&) noexcept = default;

Axes& Figure::add_axes(Rect rect) {
    if (state_->closed) {
        throw CanvasError("cannot add axes to a closed figure");
    }
    for (double v : {rect.left, rect.bottom, rect.width, rect.height}) {
        if (!std::isfinite(v)) {
            throw InvalidArgument("axes rectangle must be finite");
        }
    }
    if (!(rect.width > 0.0) || !(rect.height > 0.0)) {
        throw InvalidArgument("axes rectangle must have a positive width and height");
    }
    // The constructor is private to Axes; Figure is its friend.
    state_->axes.push_back(std::unique_ptr<Axes>(new Axes(*state_, rect)));
    return *state_->axes.back();
}

std::vector<const Axes*> Figure::axes() const {
    std::vector<const Axes*> out;
    // A closed figure reports no axes, although its Axes objects still exist.
    if (state_->closed) {
        return out;
    }
    for (const auto& a : state_->axes) {
        out.push_back(a.get());
    }
    return out;
}

double Figure::width_in() const noexcept {
    return state_->width_in;
}
double Figure::height_in() const noexcept {
    return state_->height_in;
}
double Figure::dpi() const noexcept {
    return state_->dpi;
}
int Figure::width_px() const {
    return state_->width_px();
}
int Figure::height_px() const {
    return state_->height_px();
}
bool Figure::closed() const noexcept {
    return state_->closed;
}

std::vector<std::uint8_t> Figure::save_png() const {
    if (state_->closed) {
        throw CanvasError("cannot save a closed figure");
    }
    // paint takes the drawing lock and releases it on return, so the PNG encoding runs outside it.
    const detail::Raster raster = detail::paint(*state_);
    return detail::encode_png(raster, state_->dpi);
}

void Figure::close() noexcept {
    // A figure that has been moved from has a null state_, so closing it does nothing.
    if (state_) {
        state_->closed = true;
        // The Axes objects stay, so references callers still hold fail cleanly
        // on use; what they hold is released.
        for (auto& a : state_->axes) {
            a->items_.clear();
            // shrink_to_fit asks for the capacity to be released as well, not just the elements.
            a->items_.shrink_to_fit();
        }
    }
}

}  // namespace korvu::host::canvas
