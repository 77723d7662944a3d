/*
 * Tests the map and date helpers. xyz_to_bbox_web_mercator gives a tile's Web Mercator bounds,
 * latlon_to_xyz finds the tile that holds a point, and format_date_html writes a date with an
 * ordinal day. provide_utils registers all three under helpers.utils. Tile lookups are checked
 * against an independent spherical Mercator projection rather than against fixed numbers.
 */
#include "host/core/utils.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "host/core/registry.hpp"

namespace korvu::host {
namespace {

// Half the width of the projected square world, so both axes span -E to E.
constexpr double E = web_mercator_half_extent;

double num(const boost::json::object& o, const char* key) {
    // Reads a member as a double whether it is stored as an integer or a real.
    return o.at(key).to_number<double>();
}

// Spherical Mercator forward projection, for checking tiles independently.
std::pair<double, double> project(double lat, double lon) {
    // Longitude maps linearly, so 180 degrees gives E.
    const double x = lon * E / 180.0;
    // y = ln(tan(pi/4 + lat/2)) scaled so that pi maps to E; at latitude 0 this gives
    // ln(tan(pi/4)) = 0.
    const double y =
        std::log(std::tan((90.0 + lat) * std::numbers::pi / 360.0)) * E / std::numbers::pi;
    return {x, y};
}

TEST(XyzToBbox, GivesTheTileBoundsTopDownInKeyOrder) {
    struct Case {
        int z, x, y;
        double minx, miny, maxx, maxy;
    };
    // At zoom 2 each tile is E/2 wide, so column 3 spans E/2 to E, and row 0, the top row, spans
    // E/2 to E.
    const Case cases[] = {
        {0, 0, 0, -E, -E, E, E},
        {1, 0, 0, -E, 0, 0, E},  // row 0 is the northern half
        {1, 1, 1, 0, -E, E, 0},
        {2, 3, 0, E / 2, E / 2, E, E},
    };
    for (const auto& c : cases) {
        const auto bbox = xyz_to_bbox_web_mercator(c.z, c.x, c.y);
        SCOPED_TRACE(std::to_string(c.z) + "/" + std::to_string(c.x) + "/" + std::to_string(c.y));
        ASSERT_EQ(bbox.size(), 4u);
        auto it = bbox.begin();
        EXPECT_EQ((it++)->key(), "minx");
        EXPECT_EQ((it++)->key(), "miny");
        EXPECT_EQ((it++)->key(), "maxx");
        EXPECT_EQ((it++)->key(), "maxy");
        // Bounds are reals even where the value is whole, such as 0.
        EXPECT_TRUE(bbox.at("minx").is_double());
        EXPECT_NEAR(num(bbox, "minx"), c.minx, 1e-6);
        EXPECT_NEAR(num(bbox, "miny"), c.miny, 1e-6);
        EXPECT_NEAR(num(bbox, "maxx"), c.maxx, 1e-6);
        EXPECT_NEAR(num(bbox, "maxy"), c.maxy, 1e-6);
    }
    EXPECT_THROW(xyz_to_bbox_web_mercator(-1, 0, 0), InvalidArgument);
}

TEST(LatLonToXyz, GivesTheTileThatHoldsThePoint) {
    const std::pair<double, double> points[] = {{6.4550, 3.3841},
                                                {9.0765, 7.3986},
                                                {-33.8688, 151.2093},
                                                {51.5074, -0.1278},
                                                {0.0001, 0.0001}};
    for (const auto& [lat, lon] : points) {
        for (int zoom : {1, 8, 16, 20}) {
            const auto tile = latlon_to_xyz(lat, lon, zoom);
            ASSERT_TRUE(tile.at("x").is_int64());
            EXPECT_EQ(tile.at("z").as_int64(), zoom);
            const auto bbox =
                xyz_to_bbox_web_mercator(zoom, static_cast<int>(tile.at("x").as_int64()),
                                         static_cast<int>(tile.at("y").as_int64()));
            const auto [px, py] = project(lat, lon);
            SCOPED_TRACE(std::to_string(lat) + "," + std::to_string(lon) + " z" +
                         std::to_string(zoom));
            // The lower bounds are inclusive and the upper bounds exclusive, so a point on a
            // shared edge belongs to one tile only.
            EXPECT_LE(num(bbox, "minx"), px);
            EXPECT_GT(num(bbox, "maxx"), px);
            EXPECT_LE(num(bbox, "miny"), py);
            EXPECT_GT(num(bbox, "maxy"), py);
        }
    }
}

TEST(LatLonToXyz, MapsTheWorldsEdgesToTheEdgeTiles) {
    struct Case {
        double lat, lon;
        std::int64_t x, y;
    };
    // Zoom 2 has four tiles per axis. The poles and ±180 land on tiles 0 and 3 instead of falling
    // outside, and 179.9999 still falls in the last column.
    const Case cases[] = {{90.0, -180.0, 0, 0}, {-90.0, 180.0, 3, 3}, {89.9, 179.9999, 3, 0}};
    for (const auto& c : cases) {
        const auto tile = latlon_to_xyz(c.lat, c.lon, 2);
        EXPECT_EQ(tile.at("x").as_int64(), c.x);
        EXPECT_EQ(tile.at("y").as_int64(), c.y);
    }
    EXPECT_THROW(latlon_to_xyz(std::nan(""), 0.0, 3), InvalidArgument);
    // Zoom 31 is refused, as is a NaN latitude above.
    EXPECT_THROW(latlon_to_xyz(0.0, 0.0, 31), InvalidArgument);
}

TEST(FormatDateHtml, WritesDayWithOrdinalMonthNameAndYear) {
    using namespace std::chrono;
    struct Case {
        unsigned day;
        const char* text;
    };
    const Case cases[] = {
        {1, "1st March, 2024"},   {2, "2nd March, 2024"},   {3, "3rd March, 2024"},
        {4, "4th March, 2024"},   {11, "11th March, 2024"}, {12, "12th March, 2024"},
        {13, "13th March, 2024"}, {21, "21st March, 2024"}, {22, "22nd March, 2024"},
        {23, "23rd March, 2024"}, {31, "31st March, 2024"}};
    for (const auto& c : cases) {
        const LocalDateTime when =
            local_days{year{2024} / March / day{c.day}} + hours{23} + minutes{59};
        EXPECT_EQ(format_date_html(when), c.text);
    }
    // A bare local_days value with no time of day formats the same way.
    EXPECT_EQ(format_date_html(local_days{year{1999} / December / day{25}}), "25th December, 1999");
}

TEST(Utils, RegistersTheHelpersModule) {
    Host host;
    provide_utils(host);
    EXPECT_EQ(
        host.require<XyzToBboxFn>("helpers.utils", "xyz_to_bbox_web_mercator")(0, 0, 0).size(), 4u);
    EXPECT_EQ(host.require<LatLonToXyzFn>("helpers.utils", "latlon_to_xyz")(0, 0, 0).at("x"), 0);
    const auto today =
        host.require<FormatDateHtmlFn>("helpers.utils", "format_date_html")(local_now());
    EXPECT_FALSE(today.empty());
}

}  // namespace
}  // namespace korvu::host
