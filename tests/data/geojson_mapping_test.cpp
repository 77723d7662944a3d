// The GeoJSON-like mapping of stored geometries: GEOS's structure, and every
// coordinate exactly as stored.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "host/data/geometry.hpp"

namespace korvu::host {
namespace {

// ISO WKB (little endian) of a line string through `points`.
std::string line_wkb(const std::vector<std::pair<double, double>>& points) {
    std::string wkb;
    // Appends the value's bytes in memory order, so each double enters the WKB with every bit
    // intact and nothing is rounded through decimal text.
    auto put = [&wkb](const auto& value) {
        char bytes[sizeof value];
        std::memcpy(bytes, &value, sizeof value);
        wkb.append(bytes, sizeof value);
    };
    // The header byte below declares little endian while put writes native order, so a big-endian
    // build must fail here rather than emit bytes that contradict their header.
    static_assert(std::endian::native == std::endian::little);
    wkb.push_back('\x01');
    put(std::uint32_t{2});  // LineString
    // The point count comes before the pairs, x then y; for the 400 points built below the WKB is
    // 1 + 4 + 4 + 400 × 16 = 6409 bytes.
    put(static_cast<std::uint32_t>(points.size()));
    for (const auto& [x, y] : points) {
        put(x);
        put(y);
    }
    return wkb;
}

TEST(GeoJsonMapping, KeepsTheShapeOfEveryGeometryType) {
    struct Case {
        const char* wkt;
        const char* geojson;
    };
    // Both sides are compared as parsed JSON objects, so the line breaks inside the raw strings do
    // not matter; the cases pin edge rules: a Z ordinate is dropped, an empty point has empty
    // coordinates, an empty polygon has one empty ring.
    const Case cases[] = {
        {"POINT (1 2.5)", R"({"type":"Point","coordinates":[1.0,2.5]})"},
        {"POINT EMPTY", R"({"type":"Point","coordinates":[]})"},
        {"POINT Z (1 2 3)", R"({"type":"Point","coordinates":[1.0,2.0]})"},
        {"LINESTRING (1 2, 3 4)", R"({"type":"LineString","coordinates":[[1.0,2.0],[3.0,4.0]]})"},
        {"LINESTRING EMPTY", R"({"type":"LineString","coordinates":[]})"},
        {"POLYGON ((0 0, 4 0, 4 4, 0 0), (1 1, 2 1, 2 2, 1 1))",
         R"({"type":"Polygon","coordinates":[[[0.0,0.0],[4.0,0.0],[4.0,4.0],[0.0,0.0]],
             [[1.0,1.0],[2.0,1.0],[2.0,2.0],[1.0,1.0]]]})"},
        {"POLYGON EMPTY", R"({"type":"Polygon","coordinates":[[]]})"},
        {"MULTIPOINT ((1 2), (3 4))",
         R"({"type":"MultiPoint","coordinates":[[1.0,2.0],[3.0,4.0]]})"},
        {"MULTILINESTRING ((1 2, 3 4))",
         R"({"type":"MultiLineString","coordinates":[[[1.0,2.0],[3.0,4.0]]]})"},
        {"MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)))",
         R"({"type":"MultiPolygon","coordinates":[[[[0.0,0.0],[1.0,0.0],[1.0,1.0],[0.0,0.0]]]]})"},
        {"GEOMETRYCOLLECTION (POINT (1 2), LINESTRING (1 2, 3 4))",
         R"({"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[1.0,2.0]},
             {"type":"LineString","coordinates":[[1.0,2.0],[3.0,4.0]]}]})"},
        {"GEOMETRYCOLLECTION EMPTY", R"({"type":"GeometryCollection","geometries":[]})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Geometry::from_wkt(c.wkt).to_geojson(), boost::json::parse(c.geojson).as_object())
            << c.wkt;
    }
}

TEST(GeoJsonMapping, CarriesCoordinatesThatNeedSeventeenDigitsExactly) {
    // Stored coordinates of the demo cadastre whose shortest decimal form has
    // 17 significant digits, and their neighbours bit by bit.
    std::vector<std::pair<double, double>> points;
    // Two series of 200 points, 400 in all; x restarts from the same value for the second series,
    // so x values recur while y differs.
    for (double y : {1012423.8795931621, 0.30000000000000004}) {
        double x = 834512.5500000001;
        for (int i = 0; i < 200; ++i) {
            points.emplace_back(x, y);
            // Stepping toward 1e9 gives the next larger double, so neighbouring points differ only
            // in the last bit.
            x = std::nextafter(x, 1e9);
            y = std::nextafter(y, 1e9);
        }
    }
    // Built from WKB rather than WKT so the coordinates enter as exact bit patterns, not parsed
    // from decimal text.
    const auto mapping = Geometry::from_wkb(line_wkb(points)).to_geojson();
    const auto& coordinates = mapping.at("coordinates").as_array();
    // Fatal, since the loop below indexes coordinates by the points' indices.
    ASSERT_EQ(coordinates.size(), points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto& position = coordinates[i].as_array();
        // Comparing bit patterns rather than doubles demands the exact stored value, with no
        // tolerance.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(position.at(0).as_double()),
                  std::bit_cast<std::uint64_t>(points[i].first))
            << i;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(position.at(1).as_double()),
                  std::bit_cast<std::uint64_t>(points[i].second))
            << i;
    }
}

// Mapping a default-constructed Geometry must throw instead of yielding an empty object.
TEST(GeoJsonMapping, NoGeometryIsAnError) {
    EXPECT_THROW(Geometry().to_geojson(), GeometryError);
}

}  // namespace
}  // namespace korvu::host
