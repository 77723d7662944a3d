// The GeoJSON-like mapping of a geometry, built from GEOS's coordinates
// directly. A detour through GeoJSON text would cost the last bit of some
// coordinates: the JSON number parser is not correctly rounded.
#include <geos_c.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "host/data/geometry.hpp"
#include "host/data/geos_handles.hpp"

namespace korvu::host {
namespace json = boost::json;

namespace {

// Turns a borrowed GEOS geometry into the GeoJSON-like JSON object, recursing through collections
// and multi-part types with the context handle it was given; it frees nothing it reads.
class GeoJsonBuilder {
  public:
    explicit GeoJsonBuilder(GEOSContextHandle_t h) : h_(h) {}

    json::object geometry(const GEOSGeometry* g) const {
        json::object out;
        const int type = GEOSGeomTypeId_r(h_, g);
        // type_name runs before coordinates, so an unsupported type throws here and coordinates
        // only ever sees the types listed in type_name.
        out["type"] = type_name(type);
        if (type == GEOS_GEOMETRYCOLLECTION) {
            json::array members;
            // Members recurse through geometry, so a nested collection keeps its own "type" and
            // "geometries" entries.
            for_each_part(g, [&](const GEOSGeometry* part) { members.push_back(geometry(part)); });
            out["geometries"] = std::move(members);
        } else {
            out["coordinates"] = coordinates(g, type);
        }
        return out;
    }

  private:
    static const char* type_name(int type) {
        switch (type) {
            case GEOS_POINT:
                return "Point";
            case GEOS_LINESTRING:
            // GeoJSON has no ring type, so a linear ring is written as a line string.
            case GEOS_LINEARRING:
                return "LineString";
            case GEOS_POLYGON:
                return "Polygon";
            case GEOS_MULTIPOINT:
                return "MultiPoint";
            case GEOS_MULTILINESTRING:
                return "MultiLineString";
            case GEOS_MULTIPOLYGON:
                return "MultiPolygon";
            case GEOS_GEOMETRYCOLLECTION:
                return "GeometryCollection";
            default:
                throw GeometryError("cannot write a geometry of GEOS type " + std::to_string(type) +
                                    " as GeoJSON");
        }
    }

    template <class Visit>
    void for_each_part(const GEOSGeometry* g, Visit visit) const {
        // Parts are borrowed from g and must not be freed; a count of zero or less visits nothing.
        const int count = GEOSGetNumGeometries_r(h_, g);
        for (int i = 0; i < count; ++i) {
            visit(GEOSGetGeometryN_r(h_, g, i));
        }
    }

    json::value coordinates(const GEOSGeometry* g, int type) const {
        switch (type) {
            case GEOS_POINT: {
                json::array positions = position_list(g);
                // An empty point has no position, so it becomes [] instead of an [x, y] pair.
                return positions.empty() ? json::value(json::array{})
                                         : std::move(positions.front());
            }
            case GEOS_LINESTRING:
            case GEOS_LINEARRING:
                return position_list(g);
            case GEOS_POLYGON:
                return rings(g);
            // Unknown types have already thrown in geometry and collections never come here, so
            // only MultiPoint, MultiLineString and MultiPolygon arrive; each part is read as the
            // matching single type.
            default: {  // the multi-part types: one entry per part
                const int part_type = type == GEOS_MULTIPOINT        ? GEOS_POINT
                                      : type == GEOS_MULTILINESTRING ? GEOS_LINESTRING
                                                                     : GEOS_POLYGON;
                json::array parts;
                for_each_part(g, [&](const GEOSGeometry* part) {
                    parts.push_back(coordinates(part, part_type));
                });
                return parts;
            }
        }
    }

    // The exterior ring (an empty list for an empty polygon), then the holes.
    json::array rings(const GEOSGeometry* polygon) const {
        json::array out;
        // For an empty polygon the exterior ring is empty or null, and position_list turns either
        // into an empty list, giving [[]].
        out.push_back(position_list(GEOSGetExteriorRing_r(h_, polygon)));
        const int holes = GEOSGetNumInteriorRings_r(h_, polygon);
        for (int i = 0; i < holes; ++i) {
            out.push_back(position_list(GEOSGetInteriorRingN_r(h_, polygon, i)));
        }
        return out;
    }

    // [[x, y], ...] of a point, line or ring, as stored (Z is not carried).
    json::array position_list(const GEOSGeometry* g) const {
        json::array out;
        if (g == nullptr || GEOSisEmpty_r(h_, g) == 1) {
            return out;
        }
        const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h_, g);
        unsigned int size = 0;
        // A sequence that GEOS cannot return or size is an error, unlike an empty geometry, which
        // returned an empty list above.
        if (seq == nullptr || GEOSCoordSeq_getSize_r(h_, seq, &size) == 0) {
            throw GeometryError("cannot read the geometry's coordinates");
        }
        out.reserve(size);
        for (unsigned int i = 0; i < size; ++i) {
            double x = 0.0;
            double y = 0.0;
            // Only x and y are read, so a Z value in the data is dropped.
            if (GEOSCoordSeq_getXY_r(h_, seq, i, &x, &y) == 0) {
                throw GeometryError("cannot read the geometry's coordinates");
            }
            out.push_back(json::array{x, y});
        }
        return out;
    }

    GEOSContextHandle_t h_;
};

}  // namespace

boost::json::object Geometry::to_geojson() const {
    if (!geom_) {
        throw GeometryError("no geometry");
    }
    // Builds the mapping from the stored geometry in place, without copying it.
    return GeoJsonBuilder(geos::context()).geometry(geom_.get());
}

}  // namespace korvu::host
