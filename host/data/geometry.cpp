/*
 * Implements the Geometry owner over GEOS. The readers build a Geometry from WKB or WKT, and the
 * writers turn it back into WKB, WKT or a type name. Each GEOS reader, writer and returned buffer
 * is held in a scoped owner from geos_handles, so it is freed on every exit, throws included.
 * Every call goes through the calling thread's context.
 */
#include "host/data/geometry.hpp"

#include "host/data/geos_handles.hpp"

namespace korvu::host {

void Geometry::Deleter::operator()(GEOSGeom_t* g) const noexcept {
    // Uses the context of whichever thread runs the destructor, not the thread that created the
    // geometry.
    GEOSGeom_destroy_r(geos::context(), g);
}

Geometry::Geometry(GEOSGeom_t* owned) : geom_(owned) {
    if (!geom_) {
        // fail appends the last GEOS message, so a failed GEOS call wrapped directly reports why
        // it failed.
        geos::fail("GEOS operation failed");
    }
}

Geometry Geometry::from_wkb(std::string_view wkb) {
    const geos::WkbReaderPtr reader(GEOSWKBReader_create_r(geos::context()));
    GEOSGeometry* g =
        GEOSWKBReader_read_r(geos::context(), reader.get(),
                             reinterpret_cast<const unsigned char*>(wkb.data()), wkb.size());
    if (g == nullptr) {
        // A null read throws with this fixed message only; any message GEOS reported is cleared.
        geos::fail_plainly("cannot read the geometry's WKB");
    }
    return Geometry(g);
}

Geometry Geometry::from_wkt(std::string_view wkt) {
    const geos::WktReaderPtr reader(GEOSWKTReader_create_r(geos::context()));
    // Copied because GEOS takes a NUL-terminated string and a string_view need not end in one.
    const std::string text(wkt);
    GEOSGeometry* g = GEOSWKTReader_read_r(geos::context(), reader.get(), text.c_str());
    if (g == nullptr) {
        geos::fail_plainly("cannot read the geometry's WKT");
    }
    return Geometry(g);
}

std::string Geometry::type_name() const {
    if (!geom_) {
        throw GeometryError("no geometry");
    }
    const geos::BufferPtr type(GEOSGeomType_r(geos::context(), geom_.get()));
    if (!type) {
        geos::fail_plainly("cannot read the geometry type");
    }
    // The returned std::string is built before `type` is destroyed, so the text is copied before
    // GEOS frees it.
    return static_cast<const char*>(type.get());
}

bool Geometry::is_empty() const {
    if (!geom_) {
        return true;
    }
    return GEOSisEmpty_r(geos::context(), geom_.get()) == 1;
}

std::string Geometry::wkb() const {
    if (!geom_) {
        throw GeometryError("no geometry");
    }
    const geos::WkbWriterPtr writer(GEOSWKBWriter_create_r(geos::context()));
    // Keeps Z when there is one.
    GEOSWKBWriter_setOutputDimension_r(geos::context(), writer.get(), 3);
    std::size_t size = 0;
    const geos::BufferPtr bytes(
        GEOSWKBWriter_write_r(geos::context(), writer.get(), geom_.get(), &size));
    if (!bytes) {
        geos::fail_plainly("cannot write the geometry as WKB");
    }
    // Built from `size` rather than read as C text, because WKB bytes may contain zero bytes.
    return std::string(static_cast<const char*>(bytes.get()), size);
}

std::string Geometry::wkt() const {
    if (!geom_) {
        throw GeometryError("no geometry");
    }
    const geos::WktWriterPtr writer(GEOSWKTWriter_create_r(geos::context()));
    GEOSWKTWriter_setTrim_r(geos::context(), writer.get(), 1);
    const geos::BufferPtr text(GEOSWKTWriter_write_r(geos::context(), writer.get(), geom_.get()));
    if (!text) {
        geos::fail_plainly("cannot write the geometry as WKT");
    }
    return static_cast<const char*>(text.get());
}

Geometry Geometry::clone() const {
    if (!geom_) {
        return Geometry();
    }
    GEOSGeometry* copy = GEOSGeom_clone_r(geos::context(), geom_.get());
    if (copy == nullptr) {
        geos::fail_plainly("cannot copy the geometry");
    }
    return Geometry(copy);
}

}  // namespace korvu::host
