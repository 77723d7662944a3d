#pragma once
// Planar geometries read from the database: WKB into GEOS (C API, reentrant
// functions), and out again as WKB or as a GeoJSON-like mapping.
#include <boost/json/object.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "host/core/errors.hpp"

// GEOS C types, declared here so that geos_c.h stays out of this header.
struct GEOSContextHandle_HS;
struct GEOSGeom_t;

namespace korvu::host {

// Raised when GEOS refuses a geometry (bad WKB, a failed conversion).
class GeometryError : public Error {
  public:
    using Error::Error;
};

// A GEOS context handle. A context and the geometries made with it must be used
// by one thread at a time; the repository uses one per thread (thread_context()).
class GeosContext {
  public:
    GeosContext();
    ~GeosContext();
    GeosContext(const GeosContext&) = delete;
    GeosContext& operator=(const GeosContext&) = delete;
    GEOSContextHandle_HS* handle() const noexcept { return handle_; }

    // The calling thread's shared context.
    static std::shared_ptr<GeosContext> thread_context();

  private:
    GEOSContextHandle_HS* handle_;
};

// An owned GEOS geometry (move-only) with the context it was made in.
class Geometry {
  public:
    Geometry() = default;
    Geometry(std::shared_ptr<GeosContext> ctx, GEOSGeom_t* geom);  // takes ownership
    ~Geometry();
    Geometry(Geometry&&) noexcept = default;
    // Releases the old geometry before its context.
    Geometry& operator=(Geometry&& other) noexcept;

    static Geometry from_wkb(std::string_view wkb,
                             std::shared_ptr<GeosContext> ctx = GeosContext::thread_context());
    static Geometry from_wkt(std::string_view wkt,
                             std::shared_ptr<GeosContext> ctx = GeosContext::thread_context());

    explicit operator bool() const noexcept { return geom_ != nullptr; }
    const GEOSGeom_t* get() const noexcept { return geom_.get(); }
    GEOSContextHandle_HS* context_handle() const noexcept {
        return ctx_ ? ctx_->handle() : nullptr;
    }
    const std::shared_ptr<GeosContext>& context() const noexcept { return ctx_; }

    std::string type_name() const;  // "Point", "Polygon", ...
    bool is_empty() const;
    std::string wkb() const;  // ISO WKB, no SRID
    std::string wkt() const;
    // {"type": ..., "coordinates": ...} with the stored coordinates (no reprojection).
    boost::json::object to_geojson() const;
    Geometry clone() const;

  private:
    struct Deleter {
        GEOSContextHandle_HS* ctx;
        void operator()(GEOSGeom_t* g) const noexcept;
    };
    std::shared_ptr<GeosContext> ctx_;
    std::unique_ptr<GEOSGeom_t, Deleter> geom_{nullptr, Deleter{nullptr}};
};

}  // namespace korvu::host
