/*
 * Thin wrappers that turn GEOS's reentrant C API into owning Geometry values and plain C++
 * results, each call using the calling thread's context(). GEOS failure signals (null pointers,
 * zero status, negative counts, predicate code 2) all go to fail. Construction keeps sequences and
 * rings in their own owners until GEOS accepts them, and only then releases them to the containing
 * geometry. Accessors such as geometry_n, exterior_ring and interior_ring_n return pointers
 * borrowed from their parent, valid only while it lives.
 */
#include "api/helpers/geos.hpp"

#include <string>

namespace korvu::plots::geos {

namespace {

using host::geos::CoordSeqPtr;
using host::geos::fail;
using host::geos::GeoJsonReaderPtr;
using host::geos::GeoJsonWriterPtr;
using host::geos::take_text;
using host::geos::WktReaderPtr;
using host::geos::WktWriterPtr;

// GEOS predicates answer 1, 0 or 2 (exception).
bool predicate(char result, std::string_view what) {
    // The result is a char: 2 is GEOS's error code, and any value other than 1 reads as false.
    if (result == 2) {
        fail(what);
    }
    return result == 1;
}

CoordSeqPtr make_sequence(const std::vector<Coord>& coords, bool close) {
    // Closing appends a copy of the first coordinate: four rectangle corners give size 5 with
    // index 4 set to coords[0], while an already closed list of 5 keeps 5; an empty list is never
    // closed.
    const bool needs_closing = close && !coords.empty() && !(coords.front() == coords.back());
    const auto size = static_cast<unsigned>(coords.size() + (needs_closing ? 1 : 0));
    CoordSeqPtr seq(GEOSCoordSeq_create_r(context(), size, 2));
    if (!seq) {
        fail("cannot create a coordinate sequence");
    }
    for (unsigned i = 0; i < size; ++i) {
        // Indices past the input are reached only by the closing slot, which repeats the first
        // corner.
        const Coord& c = i < coords.size() ? coords[i] : coords.front();
        if (GEOSCoordSeq_setXY_r(context(), seq.get(), i, c.x, c.y) == 0) {
            fail("cannot set a coordinate");
        }
    }
    return seq;
}

Geometry make_ring(const std::vector<Coord>& coords) {
    auto seq = make_sequence(coords, true);
    // The sequence stays owned by seq until the ring exists, so a failure here still frees it.
    GEOSGeometry* ring = GEOSGeom_createLinearRing_r(context(), seq.get());
    if (ring == nullptr) {
        fail("cannot create a linear ring");
    }
    seq.release();  // the ring owns the sequence now
    return Geometry(ring);
}

}  // namespace

Geometry from_wkt(std::string_view wkt) {
    const WktReaderPtr reader(GEOSWKTReader_create_r(context()));
    const std::string text(wkt);
    GEOSGeometry* g = GEOSWKTReader_read_r(context(), reader.get(), text.c_str());
    if (g == nullptr) {
        fail("cannot read WKT");
    }
    return Geometry(g);
}

std::string to_wkt(const GEOSGeometry* g) {
    const WktWriterPtr writer(GEOSWKTWriter_create_r(context()));
    // Trimming drops trailing zeros and a rounding precision of -1 turns rounding off, so
    // coordinates are written at full precision.
    GEOSWKTWriter_setTrim_r(context(), writer.get(), 1);
    GEOSWKTWriter_setRoundingPrecision_r(context(), writer.get(), -1);
    return take_text(GEOSWKTWriter_write_r(context(), writer.get(), g), "cannot write WKT");
}

Geometry from_geojson(std::string_view geojson) {
    const GeoJsonReaderPtr reader(GEOSGeoJSONReader_create_r(context()));
    const std::string text(geojson);
    GEOSGeometry* g = GEOSGeoJSONReader_readGeometry_r(context(), reader.get(), text.c_str());
    if (g == nullptr) {
        fail("cannot read GeoJSON");
    }
    return Geometry(g);
}

std::string to_geojson(const GEOSGeometry* g, int indent) {
    const GeoJsonWriterPtr writer(GEOSGeoJSONWriter_create_r(context()));
    return take_text(GEOSGeoJSONWriter_writeGeometry_r(context(), writer.get(), g, indent),
                     "cannot write GeoJSON");
}

Geometry make_point(double x, double y) {
    GEOSGeometry* g = GEOSGeom_createPointFromXY_r(context(), x, y);
    if (g == nullptr) {
        fail("cannot create a point");
    }
    return Geometry(g);
}

Geometry make_polygon(const std::vector<Coord>& exterior,
                      const std::vector<std::vector<Coord>>& holes) {
    // Every ring is built into its own owner first, so if a later ring or the polygon fails, the
    // rings already made are freed.
    Geometry shell = make_ring(exterior);
    std::vector<Geometry> hole_rings;
    hole_rings.reserve(holes.size());
    for (const auto& hole : holes) {
        hole_rings.push_back(make_ring(hole));
    }
    // GEOS takes a plain array of ring pointers; the Geometry owners keep ownership until the
    // polygon has been created.
    std::vector<GEOSGeometry*> raw_holes;
    raw_holes.reserve(hole_rings.size());
    for (auto& h : hole_rings) {
        raw_holes.push_back(h.get());
    }
    GEOSGeometry* polygon = GEOSGeom_createPolygon_r(context(), shell.get(), raw_holes.data(),
                                                     static_cast<unsigned>(raw_holes.size()));
    if (polygon == nullptr) {
        fail("cannot create a polygon");
    }
    // The polygon owns its rings now.
    shell.release();
    for (auto& h : hole_rings) {
        h.release();
    }
    return Geometry(polygon);
}

Geometry make_line_string(const std::vector<Coord>& coords) {
    auto seq = make_sequence(coords, false);
    GEOSGeometry* line = GEOSGeom_createLineString_r(context(), seq.get());
    if (line == nullptr) {
        fail("cannot create a line string");
    }
    // Released only after the line string exists; before that, a failure frees the sequence
    // through seq.
    seq.release();
    return Geometry(line);
}

std::string type_name(const GEOSGeometry* g) {
    return take_text(GEOSGeomType_r(context(), g), "cannot read the geometry type");
}

int type_id(const GEOSGeometry* g) {
    const int id = GEOSGeomTypeId_r(context(), g);
    // A negative id is GEOS's error value.
    if (id < 0) {
        fail("cannot read the geometry type");
    }
    return id;
}

bool is_empty(const GEOSGeometry* g) {
    return predicate(GEOSisEmpty_r(context(), g), "emptiness test failed");
}

int num_geometries(const GEOSGeometry* g) {
    const int n = GEOSGetNumGeometries_r(context(), g);
    if (n < 0) {
        fail("cannot count the parts");
    }
    return n;
}

const GEOSGeometry* geometry_n(const GEOSGeometry* g, int n) {
    // The part belongs to g: it must not be freed and is gone once g is destroyed.
    const GEOSGeometry* part = GEOSGetGeometryN_r(context(), g, n);
    if (part == nullptr) {
        fail("no such part");
    }
    return part;
}

const GEOSGeometry* exterior_ring(const GEOSGeometry* polygon) {
    const GEOSGeometry* ring = GEOSGetExteriorRing_r(context(), polygon);
    if (ring == nullptr) {
        fail("geometry has no exterior ring");
    }
    return ring;
}

int num_interior_rings(const GEOSGeometry* polygon) {
    const int n = GEOSGetNumInteriorRings_r(context(), polygon);
    if (n < 0) {
        fail("geometry has no interior rings");
    }
    return n;
}

const GEOSGeometry* interior_ring_n(const GEOSGeometry* polygon, int n) {
    const GEOSGeometry* ring = GEOSGetInteriorRingN_r(context(), polygon, n);
    if (ring == nullptr) {
        fail("no such interior ring");
    }
    return ring;
}

std::vector<Coord> coordinates(const GEOSGeometry* g) {
    // Only geometries with a single coordinate sequence (points, line strings, rings) have one;
    // for polygons the callers pass the exterior ring.
    const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(context(), g);
    if (seq == nullptr) {
        fail("geometry has no coordinate sequence");
    }
    unsigned size = 0;
    if (GEOSCoordSeq_getSize_r(context(), seq, &size) == 0) {
        fail("cannot read the coordinate count");
    }
    // The vector is sized first so that getXY writes straight into each element.
    std::vector<Coord> out(size);
    for (unsigned i = 0; i < size; ++i) {
        if (GEOSCoordSeq_getXY_r(context(), seq, i, &out[i].x, &out[i].y) == 0) {
            fail("cannot read a coordinate");
        }
    }
    return out;
}

double point_x(const GEOSGeometry* point) {
    double x = 0.0;
    if (GEOSGeomGetX_r(context(), point, &x) == 0) {
        fail("geometry has no x");
    }
    return x;
}

double point_y(const GEOSGeometry* point) {
    double y = 0.0;
    if (GEOSGeomGetY_r(context(), point, &y) == 0) {
        fail("geometry has no y");
    }
    return y;
}

Bounds bounds(const GEOSGeometry* g) {
    // Emptiness is tested before the extent call, so an empty input throws GeosError with its own
    // message instead of reaching GEOS.
    if (is_empty(g)) {
        throw GeosError("an empty geometry has no bounds");
    }
    Bounds b{};
    if (GEOSGeom_getExtent_r(context(), g, &b.minx, &b.miny, &b.maxx, &b.maxy) == 0) {
        fail("cannot read the bounds");
    }
    return b;
}

Geometry intersection(const GEOSGeometry* a, const GEOSGeometry* b) {
    // The result is a new owned geometry that may be empty or of another type than its inputs,
    // such as a MultiLineString from one line cut by a rectangle.
    GEOSGeometry* g = GEOSIntersection_r(context(), a, b);
    if (g == nullptr) {
        fail("intersection failed");
    }
    return Geometry(g);
}

Geometry centroid(const GEOSGeometry* g) {
    GEOSGeometry* c = GEOSGetCentroid_r(context(), g);
    if (c == nullptr) {
        fail("centroid failed");
    }
    return Geometry(c);
}

bool intersects(const GEOSGeometry* a, const GEOSGeometry* b) {
    return predicate(GEOSIntersects_r(context(), a, b), "intersects test failed");
}

bool contains(const GEOSGeometry* a, const GEOSGeometry* b) {
    return predicate(GEOSContains_r(context(), a, b), "contains test failed");
}

// With tolerance 0 this requires the same vertices in the same order, a structural test rather
// than topological equality.
bool equals_exact(const GEOSGeometry* a, const GEOSGeometry* b, double tolerance) {
    return predicate(GEOSEqualsExact_r(context(), a, b, tolerance), "equality test failed");
}

}  // namespace korvu::plots::geos
