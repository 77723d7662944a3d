/*
 * Pins the exact text of the bbox tile route's building blocks: the cache key with each coordinate
 * rounded to whole metres, the rule for when geometry is simplified, the tile statement built from
 * a catalogue layer, and the fixed statement that converts a box to EPSG:3857. The cases are
 * worked values, so any change in rounding, key field order or statement whitespace fails here
 * directly.
 */
#include "api/routers/bbox_tile_sql.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "api/routers/layer_catalogue.hpp"

namespace korvu::tessera {
namespace {

// Rounding is half to even on the exact double: 2.5 gives 2 and 3.5 gives 4, but
// 2.5000000000000004 lies just above the half and gives 3. A negative value that rounds to zero
// keeps its sign as "-0". Large values are written out in full digits, never in exponent form.
TEST(BboxCacheKey, WholeMetresHalfToEvenWithSign) {
    const std::pair<double, const char*> cases[] = {
        {2.5, "2"},
        {3.5, "4"},
        {-1.5, "-2"},
        {-0.3, "-0"},
        {-0.5, "-0"},
        {0.5, "0"},
        {0.0, "0"},
        {-0.0, "-0"},
        {100.4, "100"},
        {200.5, "200"},
        {300.5, "300"},
        {1e16, "10000000000000000"},
        {-8238310.6, "-8238311"},
        {1e22, "10000000000000000000000"},
        {2.5000000000000004, "3"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(whole_metres(value), expected) << value;
    }
    // 1e308 is written with all 309 digits, and infinity comes out as "inf" instead of being
    // refused.
    EXPECT_EQ(whole_metres(1e308).size(), 309u);
    EXPECT_EQ(whole_metres(std::numeric_limits<double>::infinity()), "inf");
}

// The fields are "bbox", the layer, minx, miny, maxx, maxy, the feature limit and the flag as
// "True" or "False", joined by colons. The corners are not reordered, and a negative limit such as
// -7 passes through unchanged.
TEST(BboxCacheKey, FieldsInOrder) {
    EXPECT_EQ(bbox_cache_key("plots", 100.4, -0.3, 200.5, 300.5, 15000, false),
              "bbox:plots:100:-0:200:300:15000:False");
    EXPECT_EQ(bbox_cache_key("lgas", -1.5, 2.5, 3.5, 4.49, -7, true), "bbox:lgas:-2:2:4:4:-7:True");
}

// Only a 4326 box with simplify set is simplified, and only when its absolute area is strictly
// above 0.01. 0.2 × 0.05 is 0.010000000000000002 in doubles, so it counts; 0.01 × 1 is exactly
// 0.01, so it does not. A 3857 box is never simplified by this rule, whatever its size.
TEST(BboxTileSql, SimplifiedOnlyAboveAHundredthOfASquareDegree) {
    struct Case {
        std::int64_t srid;
        double minx, miny, maxx, maxy;
        bool simplify;
        bool expected;
    };
    const Case cases[] = {
        {4326, 0, 0, 0.2, 0.05, true, true},  // 0.010000000000000002 in double precision
        {4326, 0, 0, 0.01, 1, true, false},   // exactly 0.01
        {4326, 0, 0, 1, 1, true, true},
        {4326, 1, 1, 0, 0, true, true},  // swapped corners count as positive
        {4326, 0, 0, 1, 1, false, false},
        {3857, 0, 0, 1e6, 1e6, true, false},
        {3857, 0, 0, 1e6, 1e6, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bbox_tile_simplified(c.srid, c.minx, c.miny, c.maxx, c.maxy, c.simplify),
                  c.expected)
            << c.srid << " " << c.maxx << "x" << c.maxy << " " << c.simplify;
    }
}

// Quoted config columns come first, then the id column again as feature_id. The geometry passes
// through ST_SimplifyPreserveTopology with tolerance 50. The same envelope placeholders feed both
// the && filter and ST_Intersects. Larger features come first under :max_features.
TEST(BboxTileSql, StatementTextLineByLine) {
    const LayerConfig* plots = layer_catalogue().find("plots");
    ASSERT_NE(plots, nullptr);
    const std::string expected =
        "\n"
        "    SELECT ST_AsMVT(mvt_data, 'plots', 4096, 'mvt_geom') AS mvt\n"
        "    FROM (\n"
        "        SELECT \"ID\", \"PLOT_NO\", \"STATUS\", \"AREA_SYSTEM\", \"GENERAL_LU\", "
        "\"CADZONE\", \"DETAIL_LU\", \"file_no\",\n"
        "            \"ID\" AS feature_id,\n"
        "            ST_AsMVTGeom(\n"
        "                ST_SimplifyPreserveTopology(\"GEOMETRY\", 50),\n"
        "                ST_MakeEnvelope(:min_x, :min_y, :max_x, :max_y, 3857),\n"
        "                4096,\n"
        "                32,\n"
        "                true\n"
        "            ) AS mvt_geom\n"
        "        FROM \"GIS\".\"PLOT\"\n"
        "        WHERE \"GEOMETRY\" && ST_MakeEnvelope(:min_x, :min_y, :max_x, :max_y, 3857)\n"
        "            AND ST_Intersects(\"GEOMETRY\", ST_MakeEnvelope(:min_x, :min_y, :max_x, "
        ":max_y, 3857))\n"
        "        ORDER BY ST_Area(\"GEOMETRY\") DESC\n"
        "        LIMIT :max_features\n"
        "    ) AS mvt_data\n"
        "    WHERE mvt_data.mvt_geom IS NOT NULL\n"
        "    ";
    EXPECT_EQ(bbox_tile_sql("plots", *plots, true), expected);

    const LayerConfig* lgas = layer_catalogue().find("lgas");
    ASSERT_NE(lgas, nullptr);
    // Without simplification, the layer's bare geometry column stands where the simplify call was,
    // and the layer's own lowercase columns and tile layer name are used.
    const std::string plain = bbox_tile_sql("lgas", *lgas, false);
    EXPECT_NE(plain.find("\n                \"geometry\",\n"), std::string::npos);
    EXPECT_EQ(plain.find("Simplify"), std::string::npos);
    EXPECT_NE(plain.find("        SELECT \"id\", \"name\",\n"), std::string::npos);
    EXPECT_NE(plain.find("'lgas', 4096"), std::string::npos);
}

// The conversion statement takes :x1, :y1, :x2, :y2 and :input_srid and returns min_x, min_y,
// max_x and max_y in 3857. Its leading newline and trailing spaces are part of the pinned text.
TEST(BboxTileSql, ConversionStatementText) {
    EXPECT_EQ(std::string(bbox_transform_sql),
              "\n"
              "            SELECT \n"
              "                ST_XMin(bbox_3857) as min_x, ST_YMin(bbox_3857) as min_y,\n"
              "                ST_XMax(bbox_3857) as max_x, ST_YMax(bbox_3857) as max_y\n"
              "            FROM (\n"
              "                SELECT ST_Transform(\n"
              "                    ST_MakeEnvelope(:x1, :y1, :x2, :y2, :input_srid), 3857\n"
              "                ) as bbox_3857\n"
              "            ) as sub\n"
              "        ");
}

}  // namespace
}  // namespace korvu::tessera
