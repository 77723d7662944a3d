/*
 * Builds Pango layouts for drawing on Cairo contexts and measures them. make_layout turns off
 * glyph rounding and hinting, then sets the comma-joined family list from the settings, the weight
 * and an absolute pixel size. text_box reads a layout's logical extents and baseline and converts
 * them from Pango units to pixels. resolved_family takes the drawing lock itself, lays out the
 * text on a throwaway surface and reports the family of the font of the first run. The DrawingLock
 * parameters require the caller to hold that lock.
 */
#include "host/canvas/text_layout.hpp"

namespace korvu::host::canvas::detail {

LayoutPtr make_layout(const DrawingLock&, cairo_t* cr, const std::string& text, double size_px,
                      FontWeight weight) {
    LayoutPtr layout(pango_cairo_create_layout(cr));
    if (!layout) {
        throw CanvasError("cannot create a text layout");
    }
    PangoContext* context = pango_layout_get_context(layout.get());
    // Whole-pixel glyph positions and hinted metrics make letters snap apart
    // once the text is scaled or turned; keep the outlines' own metrics.
    pango_context_set_round_glyph_positions(context, FALSE);
    FontOptionsPtr options(cairo_font_options_create());
    cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context, options.get());
    // A layout caches results from its context, so it must be told that the context's options
    // changed.
    pango_layout_context_changed(layout.get());

    FontDescriptionPtr desc(pango_font_description_new());
    // Pango tries the comma-separated families in order. This call locks the settings mutex
    // briefly.
    const std::string families = font_family_list();
    pango_font_description_set_family(desc.get(), families.c_str());
    pango_font_description_set_weight(
        desc.get(), weight == FontWeight::bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    // The size is in Pango units; for example, 12 px gives 12 * 1024 = 12288.
    pango_font_description_set_absolute_size(desc.get(), size_px * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), desc.get());
    pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));
    return layout;
}

TextBox text_box(const DrawingLock&, PangoLayout* layout) {
    PangoRectangle logical{};
    pango_layout_get_extents(layout, nullptr, &logical);
    // Extents come in Pango units; for example, a width of 12288 gives 12.0 px.
    const double unit = PANGO_SCALE;
    return {logical.x / unit, logical.y / unit, logical.width / unit, logical.height / unit,
            pango_layout_get_baseline(layout) / unit};
}

std::string resolved_family(const std::string& text, FontWeight weight, double size_px) {
    const DrawingLock lock;
    // The 4x4 surface only provides a context for layout; nothing is drawn on it.
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 4));
    CairoPtr cr(cairo_create(surface.get()));
    LayoutPtr layout = make_layout(lock, cr.get(), text, size_px, weight);
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout.get(), 0);
    // Empty text yields no runs, and then the result is an empty string.
    if (line == nullptr || line->runs == nullptr) {
        return {};
    }
    // Only the first run of the first line is read, so this gives the font of the first character
    // only.
    const auto* run = static_cast<const PangoGlyphItem*>(line->runs->data);
    PangoFont* font = run->item->analysis.font;
    if (font == nullptr) {
        return {};
    }
    // pango_font_describe returns a new description owned by the handle; its family is copied into
    // a std::string before the handle frees it.
    FontDescriptionPtr described(pango_font_describe(font));
    const char* family = pango_font_description_get_family(described.get());
    return family != nullptr ? family : std::string();
}

}  // namespace korvu::host::canvas::detail
