#pragma once
// The owners of the Cairo and Pango handles of the canvas (internal to host/canvas).
// Made and dropped only while a DrawingLock is held (drawing_lock.hpp).
#include <memory>

#include <cairo.h>
#include <pango/pangocairo.h>

namespace korvu::host::canvas::detail {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const noexcept { cairo_surface_destroy(surface); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

struct CairoDeleter {
    void operator()(cairo_t* cr) const noexcept { cairo_destroy(cr); }
};
using CairoPtr = std::unique_ptr<cairo_t, CairoDeleter>;

struct FontOptionsDeleter {
    void operator()(cairo_font_options_t* options) const noexcept {
        cairo_font_options_destroy(options);
    }
};
using FontOptionsPtr = std::unique_ptr<cairo_font_options_t, FontOptionsDeleter>;

struct FontDescriptionDeleter {
    void operator()(PangoFontDescription* desc) const noexcept {
        pango_font_description_free(desc);
    }
};
using FontDescriptionPtr = std::unique_ptr<PangoFontDescription, FontDescriptionDeleter>;

struct GObjectDeleter {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, GObjectDeleter>;

}  // namespace korvu::host::canvas::detail
