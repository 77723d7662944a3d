#pragma once
// The 2-D plotting canvas: a figure of a size in inches at a resolution, axes
// over rectangles of it with data limits, and drawing items (fills, polylines,
// markers, texts, arrows, rectangles) that are recorded as they are added and
// painted in stable z-order when the figure is saved. Rendering goes through
// Cairo and PangoCairo; PNG output through libpng.
//
// The recorded items are the canvas's public record of what was drawn, so tests
// can assert positions, styles and order without comparing pixels.
//
// A Figure and its Axes belong to one thread at a time. Painting (save_png)
// and resolved_font_family take one process-wide lock for their Cairo and
// Pango calls, which are not safe on several threads at once; recording items
// and the PNG encoding run in parallel.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "host/core/errors.hpp"

namespace korvu::host::canvas {

// A drawing or output step failed (a cairo status, a libpng error, use of a
// closed figure).
class CanvasError : public Error {
  public:
    using Error::Error;
};

// ---------------------------------------------------------------- colours

// An RGBA colour with components in 0..1. Built from a name ("black", "white",
// "red", ... and "none" for fully transparent), a hex text ("#rgb", "#rrggbb",
// "#rrggbbaa") or components. An unknown name or a malformed text throws
// InvalidValue. Implicit from text so styles read `.color = "black"`.
struct Color {
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
    double a = 1.0;

    constexpr Color() = default;
    constexpr Color(double red, double green, double blue, double alpha = 1.0)
        : r(red), g(green), b(blue), a(alpha) {}
    Color(std::string_view text);  // NOLINT(google-explicit-constructor)
    Color(const char* text) : Color(std::string_view(text)) {}         // NOLINT
    Color(const std::string& text) : Color(std::string_view(text)) {}  // NOLINT

    static constexpr Color none() { return {0.0, 0.0, 0.0, 0.0}; }
    bool visible() const noexcept { return a > 0.0; }

    friend bool operator==(const Color&, const Color&) = default;
};

// The colour with its alpha replaced by `alpha` when one is given.
Color with_alpha(Color color, std::optional<double> alpha);

// ---------------------------------------------------------------- geometry

struct Point {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const Point&, const Point&) = default;
};

// Which coordinate system an item's points are given in: the axes' data units,
// or axes fractions ((0, 0) lower-left, (1, 1) upper-right of the axes box).
enum class Coords { data, axes };

// A rectangle in figure fractions: left, bottom, width, height.
struct Rect {
    double left = 0.0;
    double bottom = 0.0;
    double width = 1.0;
    double height = 1.0;
};

// ---------------------------------------------------------------- styles

enum class LineStyle { solid, dashed, dotted, dashdot };
// "-", "solid", "--", "dashed", ":", "dotted", "-.", "dashdot"; others throw InvalidValue.
LineStyle parse_line_style(std::string_view text);

enum class FontWeight { normal, bold };
enum class HAlign { left, center, right };
enum class VAlign { top, center, bottom, baseline };
// `anchor`: the unrotated text is aligned on the anchor, then turned about it.
// `standard`: the text is turned first and its rotated bounding box is aligned.
enum class RotationMode { standard, anchor };

// Widths and sizes are in points (1/72 inch), z-orders compare as numbers.
struct FillStyle {
    Color facecolor = "black";
    Color edgecolor = Color::none();  // no outline unless given
    double linewidth = 1.0;
    LineStyle linestyle = LineStyle::solid;
    std::optional<double> alpha{};  // replaces the alpha of face and edge when given
    double zorder = 1.0;
    Coords coords = Coords::data;
};

struct LineStyleSpec {
    Color color = "black";
    double linewidth = 1.5;
    LineStyle linestyle = LineStyle::solid;
    std::optional<double> alpha{};
    double zorder = 2.0;
    Coords coords = Coords::data;
};

// A filled circle `size` points across (marker "o").
struct MarkerStyle {
    Color color = "black";
    double size = 6.0;
    std::optional<double> alpha{};
    double zorder = 2.0;
    Coords coords = Coords::data;
};

struct TextStyle {
    double fontsize = 10.0;
    FontWeight weight = FontWeight::normal;
    HAlign ha = HAlign::left;
    VAlign va = VAlign::baseline;
    double rotation = 0.0;  // degrees, counter-clockwise
    RotationMode rotation_mode = RotationMode::standard;
    Color color = "black";
    double zorder = 3.0;
    Coords coords = Coords::data;
};

// A filled arrow from tail to tip, head at the tip: a shaft `tail_width` wide
// and a triangular head `head_width` wide and `head_length` long (points).
struct ArrowStyle {
    Color facecolor = "black";
    Color edgecolor = Color::none();
    double linewidth = 0.0;
    double tail_width = 3.0;
    double head_width = 10.0;
    double head_length = 12.0;
    double zorder = 3.0;
    Coords coords = Coords::data;
};

// linewidth 0 draws no outline.
struct RectangleStyle {
    Color facecolor = "black";
    Color edgecolor = "black";
    double linewidth = 1.0;
    std::optional<double> alpha{};
    double zorder = 1.0;
    Coords coords = Coords::data;
};

// ---------------------------------------------------------------- recorded items

// Rings of a filled polygon: the first is the exterior, the others holes
// (filled with the even-odd rule).
struct FillItem {
    std::vector<std::vector<Point>> rings;
    FillStyle style;
};
struct PolylineItem {
    std::vector<Point> points;
    LineStyleSpec style;
};
struct MarkerItem {
    Point at;
    MarkerStyle style;
};
struct TextItem {
    Point at;
    std::string text;  // UTF-8
    TextStyle style;
};
struct ArrowItem {
    Point tail;
    Point tip;
    ArrowStyle style;
};
struct RectangleItem {
    Point lower_left;
    double width = 0.0;
    double height = 0.0;
    RectangleStyle style;
};

using Item = std::variant<FillItem, PolylineItem, MarkerItem, TextItem, ArrowItem, RectangleItem>;

double zorder_of(const Item& item);

// ---------------------------------------------------------------- process-wide settings

// Raster back end by name; only the off-screen raster "Agg" exists. Other
// names throw InvalidValue.
void use_backend(std::string_view name);
std::string backend();

// The generic family that texts use ("serif", "sans-serif", "monospace"), and
// the preference list behind each generic family. They apply to every text
// painted afterwards in the process. Before any call: "sans-serif" with
// "DejaVu Sans", "Liberation Sans", "Arial", "sans-serif".
void set_font_family(std::string_view generic);
void set_font_list(std::string_view generic, std::vector<std::string> families);
// The Pango family list in force, e.g. "DejaVu Serif,Liberation Serif,Times New Roman,serif".
std::string font_family_list();
// The family of the font that a text of this weight is actually set in.
std::string resolved_font_family(std::string_view sample = "N",
                                 FontWeight weight = FontWeight::normal);

// ---------------------------------------------------------------- figure and axes

class Figure;
namespace detail {
struct FigureState;
}

// One axes over a rectangle of its figure. Lives as long as its Figure (the
// figure owns it; references stay valid when the figure moves).
class Axes {
  public:
    Axes(const Axes&) = delete;
    Axes& operator=(const Axes&) = delete;

    void set_xlim(double left, double right);
    void set_ylim(double bottom, double top);
    std::pair<double, double> get_xlim() const { return xlim_; }
    std::pair<double, double> get_ylim() const { return ylim_; }

    // Equal aspect: one data unit has the same length along x and y. The axes
    // box shrinks about its centre to fit the limits (they stay as set).
    void set_aspect_equal() { aspect_equal_ = true; }
    bool aspect_equal() const noexcept { return aspect_equal_; }
    // Hidden axis: no frame, ticks, labels or background.
    void set_axis_off() { axis_on_ = false; }
    bool axis_on() const noexcept { return axis_on_; }

    // Drawing. Each call records one item and returns nothing; a call on a
    // closed figure throws CanvasError, an unusable style (colour component or
    // alpha outside 0..1, negative width, NaN z-order, text size not positive,
    // text that is not UTF-8) InvalidValue. Points outside the axes are kept;
    // points that are not finite are skipped when painting.
    void fill(std::vector<Point> ring, const FillStyle& style);
    void fill(std::vector<std::vector<Point>> rings, const FillStyle& style);
    void plot(std::vector<Point> points, const LineStyleSpec& style);
    void marker(Point at, const MarkerStyle& style);
    void text(Point at, std::string text, const TextStyle& style);
    void arrow(Point tail, Point tip, const ArrowStyle& style);
    void rectangle(Point lower_left, double width, double height, const RectangleStyle& style);

    // Everything added so far, in call order.
    const std::vector<Item>& items() const noexcept { return items_; }

    // The axes box in figure pixels (x right, y down), after equal aspect.
    struct PixelBox {
        double x0, y0, width, height;
    };
    PixelBox pixel_box() const;
    // Where a point lands on the image, in pixels from the top-left corner.
    Point to_pixels(Point p, Coords coords) const;

  private:
    friend class Figure;
    Axes(const detail::FigureState& figure, Rect rect) : figure_(&figure), rect_(rect) {}
    void add(Item item);

    const detail::FigureState* figure_;  // owned by the Figure, stable across moves
    Rect rect_;
    std::pair<double, double> xlim_{0.0, 1.0};
    std::pair<double, double> ylim_{0.0, 1.0};
    bool aspect_equal_ = false;
    bool axis_on_ = true;
    std::vector<Item> items_;
};

class Figure {
  public:
    // A figure of width_in by height_in inches at `dpi` dots per inch. Sizes
    // and dpi must be positive and finite, and the image from 1 to 32767
    // pixels a side (InvalidArgument otherwise). A moved-from Figure may only
    // be destroyed or assigned to.
    Figure(double width_in, double height_in, double dpi = 100.0);
    ~Figure();
    Figure(Figure&&) noexcept;
    Figure& operator=(Figure&&) noexcept;
    Figure(const Figure&) = delete;
    Figure& operator=(const Figure&) = delete;

    // Adds an axes over `rect` (figure fractions) and returns it.
    Axes& add_axes(Rect rect = {});
    // The axes in the order added (empty once closed).
    std::vector<const Axes*> axes() const;

    double width_in() const noexcept;
    double height_in() const noexcept;
    double dpi() const noexcept;
    // Image size: inches times dpi, rounded to the nearest whole pixel.
    int width_px() const;
    int height_px() const;

    // Paints the whole figure on an opaque white sheet (axes in the order
    // added, each one's items in stable z-order; fills, lines, markers and
    // rectangles cut at their axes box, texts and arrows only at the sheet's
    // edge) and returns the PNG bytes: 8-bit RGB, the resolution recorded in
    // the file. Throws CanvasError when painting or encoding fails.
    std::vector<std::uint8_t> save_png() const;

    // Releases everything drawn. The Axes objects stay, so references still
    // held fail cleanly: drawing on, adding axes to or saving a closed figure
    // throws CanvasError. Idempotent.
    void close() noexcept;
    bool closed() const noexcept;

  private:
    std::unique_ptr<detail::FigureState> state_;
};

}  // namespace korvu::host::canvas
