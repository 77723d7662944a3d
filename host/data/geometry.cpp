#include "host/data/geometry.hpp"

#include <geos_c.h>

namespace korvu::host {
namespace {

// Frees buffers that GEOS allocated.
struct GeosBuffer {
    GEOSContextHandle_t ctx;
    void* data;
    ~GeosBuffer() {
        if (data != nullptr) {
            GEOSFree_r(ctx, data);
        }
    }
};

void check_context(const std::shared_ptr<GeosContext>& ctx) {
    if (!ctx) {
        throw GeometryError("no GEOS context");
    }
}

}  // namespace

GeosContext::GeosContext() : handle_(GEOS_init_r()) {
    if (handle_ == nullptr) {
        throw GeometryError("cannot create a GEOS context");
    }
}

GeosContext::~GeosContext() {
    GEOS_finish_r(handle_);
}

std::shared_ptr<GeosContext> GeosContext::thread_context() {
    thread_local std::shared_ptr<GeosContext> ctx = std::make_shared<GeosContext>();
    return ctx;
}

void Geometry::Deleter::operator()(GEOSGeom_t* g) const noexcept {
    if (g != nullptr) {
        GEOSGeom_destroy_r(ctx, g);
    }
}

Geometry::Geometry(std::shared_ptr<GeosContext> ctx, GEOSGeom_t* geom)
    : ctx_(std::move(ctx)), geom_(geom, Deleter{ctx_ ? ctx_->handle() : nullptr}) {}

Geometry::~Geometry() = default;

Geometry& Geometry::operator=(Geometry&& other) noexcept {
    if (this != &other) {
        geom_.reset();
        geom_ = std::move(other.geom_);
        ctx_ = std::move(other.ctx_);
    }
    return *this;
}

Geometry Geometry::from_wkb(std::string_view wkb, std::shared_ptr<GeosContext> ctx) {
    check_context(ctx);
    GEOSContextHandle_t h = ctx->handle();
    GEOSWKBReader* raw_reader = GEOSWKBReader_create_r(h);
    GEOSGeometry* g = GEOSWKBReader_read_r(
        h, raw_reader, reinterpret_cast<const unsigned char*>(wkb.data()), wkb.size());
    GEOSWKBReader_destroy_r(h, raw_reader);
    if (g == nullptr) {
        throw GeometryError("cannot read the geometry's WKB");
    }
    return Geometry(std::move(ctx), g);
}

Geometry Geometry::from_wkt(std::string_view wkt, std::shared_ptr<GeosContext> ctx) {
    check_context(ctx);
    GEOSContextHandle_t h = ctx->handle();
    GEOSWKTReader* reader = GEOSWKTReader_create_r(h);
    const std::string text(wkt);
    GEOSGeometry* g = GEOSWKTReader_read_r(h, reader, text.c_str());
    GEOSWKTReader_destroy_r(h, reader);
    if (g == nullptr) {
        throw GeometryError("cannot read the geometry's WKT");
    }
    return Geometry(std::move(ctx), g);
}

std::string Geometry::type_name() const {
    if (!geom_) {
        throw GeometryError("no geometry");
    }
    GeosBuffer type{context_handle(), GEOSGeomType_r(context_handle(), geom_.get())};
    if (type.data == nullptr) {
        throw GeometryError("cannot read the geometry type");
    }
    return static_cast<const char*>(type.data);
}

bool Geometry::is_empty() const {
    if (!geom_) {
        return true;
    }
    return GEOSisEmpty_r(context_handle(), geom_.get()) == 1;
}

std::string Geometry::wkb() const {
    if (!geom_) {
        throw GeometryError("no geometry");
    }
    GEOSContextHandle_t h = context_handle();
    GEOSWKBWriter* writer = GEOSWKBWriter_create_r(h);
    GEOSWKBWriter_setOutputDimension_r(h, writer, 3);  // keeps Z when there is one
    std::size_t size = 0;
    GeosBuffer buf{h, GEOSWKBWriter_write_r(h, writer, geom_.get(), &size)};
    GEOSWKBWriter_destroy_r(h, writer);
    if (buf.data == nullptr) {
        throw GeometryError("cannot write the geometry as WKB");
    }
    return std::string(static_cast<const char*>(buf.data), size);
}

std::string Geometry::wkt() const {
    if (!geom_) {
        throw GeometryError("no geometry");
    }
    GEOSContextHandle_t h = context_handle();
    GEOSWKTWriter* writer = GEOSWKTWriter_create_r(h);
    GEOSWKTWriter_setTrim_r(h, writer, 1);
    GeosBuffer buf{h, GEOSWKTWriter_write_r(h, writer, geom_.get())};
    GEOSWKTWriter_destroy_r(h, writer);
    if (buf.data == nullptr) {
        throw GeometryError("cannot write the geometry as WKT");
    }
    return static_cast<const char*>(buf.data);
}

Geometry Geometry::clone() const {
    if (!geom_) {
        return Geometry();
    }
    GEOSGeometry* copy = GEOSGeom_clone_r(context_handle(), geom_.get());
    if (copy == nullptr) {
        throw GeometryError("cannot copy the geometry");
    }
    return Geometry(ctx_, copy);
}

}  // namespace korvu::host
