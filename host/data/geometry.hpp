#pragma once
// Planar geometries: the one owner of a GEOS geometry, read from the database
// as WKB and written out again as WKB, WKT or a GeoJSON-like mapping. Every
// GEOS call runs in the calling thread's context (host/data/geos_handles.hpp).
#include <boost/json/object.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "host/core/errors.hpp"

// The GEOS C geometry type, declared here so that geos_c.h stays out of this header.
struct GEOSGeom_t;

namespace korvu::host {

// An owned GEOS geometry (move-only). Parts and rings of it are borrowed as
// `const GEOSGeometry*` and live as long as their owner.
class Geometry {
  public:
    Geometry() = default;
    // Takes ownership of `owned`; a null pointer throws GeometryError with the
    // last GEOS message (so a failed GEOS call can be wrapped directly).
    explicit Geometry(GEOSGeom_t* owned);

    static Geometry from_wkb(std::string_view wkb);
    static Geometry from_wkt(std::string_view wkt);

    explicit operator bool() const noexcept { return geom_ != nullptr; }
    GEOSGeom_t* get() const noexcept { return geom_.get(); }
    GEOSGeom_t* release() noexcept { return geom_.release(); }

    std::string type_name() const;  // "Point", "Polygon", ...
    bool is_empty() const;          // true for no geometry too
    std::string wkb() const;        // ISO WKB, no SRID
    std::string wkt() const;
    // {"type": ..., "coordinates": ...} with the stored coordinates (no reprojection).
    boost::json::object to_geojson() const;
    Geometry clone() const;  // no geometry clones to no geometry

  private:
    struct Deleter {
        void operator()(GEOSGeom_t* g) const noexcept;
    };
    std::unique_ptr<GEOSGeom_t, Deleter> geom_;
};

}  // namespace korvu::host
