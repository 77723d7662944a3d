#pragma once
// RAII over the GEOS C API (re-entrant `_r` functions). Each thread gets its
// own GEOS context on first use; a geometry must be used on the thread that
// made it. Every failing GEOS call throws GeosError with GEOS's own message.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <geos_c.h>

#include "host/core/errors.hpp"

namespace korvu::plots::geos {

class GeosError : public host::Error {
  public:
    using host::Error::Error;
};

// The calling thread's GEOS context (created on first use, freed at thread exit).
GEOSContextHandle_t context();

struct Coord {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const Coord&, const Coord&) = default;
};

// An owned geometry. Sub-geometries (parts, rings) are borrowed as
// `const GEOSGeometry*` and live as long as their owner.
class Geometry {
  public:
    Geometry() = default;
    // Takes ownership of `owned`; a null pointer throws GeosError with the
    // last GEOS message (so a failed GEOS call can be wrapped directly).
    explicit Geometry(GEOSGeometry* owned);

    GEOSGeometry* get() const noexcept { return ptr_.get(); }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }
    GEOSGeometry* release() noexcept { return ptr_.release(); }
    Geometry clone() const;

  private:
    struct Deleter {
        void operator()(GEOSGeometry* g) const noexcept;
    };
    std::unique_ptr<GEOSGeometry, Deleter> ptr_;
};

// ------------------------------------------------------------ reading and writing
Geometry from_wkt(std::string_view wkt);
std::string to_wkt(const GEOSGeometry* g);
// A GeoJSON geometry object (text) to a geometry; GeoJSON out with `indent` -1 = compact.
Geometry from_geojson(std::string_view geojson);
std::string to_geojson(const GEOSGeometry* g, int indent = -1);

// ------------------------------------------------------------ construction
Geometry make_point(double x, double y);
// A polygon from an exterior ring and holes; rings are closed when their
// last corner differs from the first.
Geometry make_polygon(const std::vector<Coord>& exterior,
                      const std::vector<std::vector<Coord>>& holes = {});
Geometry make_line_string(const std::vector<Coord>& coords);

// ------------------------------------------------------------ inspection
// "Point", "LineString", "LinearRing", "Polygon", "MultiPoint",
// "MultiLineString", "MultiPolygon", "GeometryCollection".
std::string type_name(const GEOSGeometry* g);
int type_id(const GEOSGeometry* g);  // GEOS_POINT ... GEOS_GEOMETRYCOLLECTION
bool is_empty(const GEOSGeometry* g);
int num_geometries(const GEOSGeometry* g);
const GEOSGeometry* geometry_n(const GEOSGeometry* g, int n);
const GEOSGeometry* exterior_ring(const GEOSGeometry* polygon);
int num_interior_rings(const GEOSGeometry* polygon);
const GEOSGeometry* interior_ring_n(const GEOSGeometry* polygon, int n);
// Vertices of a point, line string or linear ring, in order (closing vertex included).
std::vector<Coord> coordinates(const GEOSGeometry* g);
double point_x(const GEOSGeometry* point);
double point_y(const GEOSGeometry* point);

struct Bounds {
    double minx, miny, maxx, maxy;
};
Bounds bounds(const GEOSGeometry* g);  // throws GeosError for an empty geometry

// ------------------------------------------------------------ operations
Geometry intersection(const GEOSGeometry* a, const GEOSGeometry* b);
Geometry centroid(const GEOSGeometry* g);
bool intersects(const GEOSGeometry* a, const GEOSGeometry* b);
bool contains(const GEOSGeometry* a, const GEOSGeometry* b);
bool equals_exact(const GEOSGeometry* a, const GEOSGeometry* b, double tolerance = 0.0);

}  // namespace korvu::plots::geos
