#pragma once
// The geometry operations of the plan drawing, over the host's GEOS owners
// (host/data/geometry.hpp, host/data/geos_handles.hpp): each call runs in the
// calling thread's GEOS context, and every failing GEOS call throws GeosError
// with GEOS's own message.
#include <string>
#include <string_view>
#include <vector>

#include "host/data/geometry.hpp"
#include "host/data/geos_handles.hpp"

namespace korvu::plots::geos {

using GeosError = host::GeometryError;
using Geometry = host::Geometry;

// The calling thread's GEOS context (created on first use, freed at thread exit).
using host::geos::context;

struct Coord {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const Coord&, const Coord&) = default;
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
