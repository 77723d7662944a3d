/*
 * Tests the SQL text that generate_mvt_sql builds for a layer and an optional zoom, along with the
 * ZoomConfig it returns. Two cases compare a whole statement against the expected text. A table of
 * cases then checks only three lines found by position (simplification, buffer and LIMIT) and
 * counts the envelopes. The counts tell apart the box-test-only form (19 lines, two envelopes)
 * from the form that adds ST_Intersects (22 lines, three envelopes). Small local helpers join,
 * split and count text so those positions and counts can be checked. The last test pins the
 * InvalidArgument messages for unknown layers and for zooms a layer does not serve.
 */
#include "api/routers/tile_sql.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/core/errors.hpp"

namespace korvu::tessera {
namespace {

// Parts are joined with "\n" between them and none after the last one. A leading "" therefore
// makes the statement start with a newline, and a trailing "    " makes its last line four spaces,
// matching what generate_mvt_sql emits.
std::string lines(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        out += (i == 0 ? "" : "\n") + parts[i];
    }
    return out;
}

// Starts from one empty line, so text with no newline gives one line and text ending in "\n" gives
// a trailing empty line; for example "a\nb" gives {"a", "b"}. This is why the spaces-only last
// line of a statement is counted in the line totals.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out{""};
    for (char c : text) {
        if (c == '\n') {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

// Resumes the search one character past each match. For the needles used here, which cannot
// overlap themselves, the result equals the number of occurrences.
std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) {
        ++n;
    }
    return n;
}

// The envelope text every statement must contain verbatim: the four named parameters in min_x,
// min_y, max_x, max_y order and SRID 3857. A change to any parameter name or to their order breaks
// the counts below.
const std::string kEnvelope = "ST_MakeEnvelope(:min_x, :min_y, :max_x, :max_y, 3857)";

// At zoom 8 plots uses the exact form: the && test on its own line, then ST_Intersects, then a
// blank line of eight spaces, for 22 lines in all. The returned ZoomConfig is compared field by
// field as {250, 5000, 256, 7200}.
TEST(GenerateMvtSql, PlotsAtZoom8WithTheExactTest) {
    const auto [sql, zoom_config] = generate_mvt_sql("plots", 8);
    const std::string expected = lines({
        "",
        "    SELECT ST_AsMVT(mvt_data, 'plots', 4096, 'mvt_geom') AS mvt",
        "    FROM (",
        "        SELECT \"ID\", \"PLOT_NO\", \"STATUS\", \"AREA_SYSTEM\", \"GENERAL_LU\", "
        "\"CADZONE\", \"DETAIL_LU\", \"file_no\",",
        "            \"ID\" AS feature_id,",
        "            ST_AsMVTGeom(",
        "                ST_SimplifyPreserveTopology(\"GEOMETRY\", 250),",
        "                " + kEnvelope + ",",
        "                4096,",
        "                256,",
        "                true",
        "            ) AS mvt_geom",
        "        FROM \"GIS\".\"PLOT\"",
        "        WHERE ",
        "        \"GEOMETRY\" && " + kEnvelope,
        "        AND ST_Intersects(\"GEOMETRY\", " + kEnvelope + ")",
        "        ",
        "        ORDER BY ST_Area(\"GEOMETRY\") DESC",
        "        LIMIT 5000",
        "    ) AS mvt_data",
        "    WHERE mvt_data.mvt_geom IS NOT NULL;",
        "    ",
    });
    EXPECT_EQ(sql, expected);
    EXPECT_EQ(split_lines(sql).size(), 22u);
    EXPECT_EQ(zoom_config, (ZoomConfig{250, 5000, 256, 7200}));
}

// In the box-only form the && test shares the WHERE line and no blank line follows it. That makes
// the statement three lines shorter than the exact form and leaves two envelopes instead of three.
TEST(GenerateMvtSql, LgasAtZoom4WithTheBoxTestAlone) {
    const auto [sql, zoom_config] = generate_mvt_sql("lgas", 4);
    const std::string expected = lines({
        "",
        "    SELECT ST_AsMVT(mvt_data, 'lgas', 4096, 'mvt_geom') AS mvt",
        "    FROM (",
        "        SELECT \"id\", \"name\",",
        "            \"id\" AS feature_id,",
        "            ST_AsMVTGeom(",
        "                ST_SimplifyPreserveTopology(\"geometry\", 1000),",
        "                " + kEnvelope + ",",
        "                4096,",
        "                512,",
        "                true",
        "            ) AS mvt_geom",
        "        FROM \"GIS\".\"LGAs\"",
        "        WHERE \"geometry\" && " + kEnvelope,
        "        ORDER BY ST_Area(\"geometry\") DESC",
        "        LIMIT 2000",
        "    ) AS mvt_data",
        "    WHERE mvt_data.mvt_geom IS NOT NULL;",
        "    ",
    });
    EXPECT_EQ(sql, expected);
    EXPECT_EQ(split_lines(sql).size(), 19u);
    EXPECT_EQ(zoom_config, (ZoomConfig{1000, 2000, 512, 7200}));
}

// The three expected lines are compared at fixed positions: index 6, index 9, and the fourth line
// from the end. These cases hold only while both statement forms keep this layout.
struct ShapeCase {
    std::string layer;
    std::optional<int> zoom;
    std::size_t line_count;
    std::string geometry_line;  // line 7
    std::string buffer_line;    // line 10
    std::string limit_line;     // line 16 (counted from 1)
};

// Each row fixes a band by its tolerance, buffer and limit. Rows with 19 lines are the box-only
// form. At beacons 16 and 18 there is no ST_SimplifyPreserveTopology call and the raw column is
// used.
TEST(GenerateMvtSql, ShapeByZoom) {
    const std::vector<ShapeCase> cases{
        {"cadzones", 6, 19, "                ST_SimplifyPreserveTopology(\"geometry\", 500),",
         "                256,", "        LIMIT 3000"},
        {"cadzones", 7, 22, "                ST_SimplifyPreserveTopology(\"geometry\", 250),",
         "                256,", "        LIMIT 5000"},
        // No zoom: band of zoom 10 with the exact test.
        {"cadzones", std::nullopt, 22,
         "                ST_SimplifyPreserveTopology(\"geometry\", 100),", "                256,",
         "        LIMIT 8000"},
        // Zoom 0: band of zoom 10 but the box test alone.
        {"plots", 0, 19, "                ST_SimplifyPreserveTopology(\"GEOMETRY\", 100),",
         "                256,", "        LIMIT 8000"},
        {"roads", 13, 22, "                ST_SimplifyPreserveTopology(\"GEOMETRY\", 10),",
         "                64,", "        LIMIT 15000"},
        {"roads", 14, 22, "                ST_SimplifyPreserveTopology(\"GEOMETRY\", 10),",
         "                64,", "        LIMIT 15000"},
        {"beacons", 16, 22, "                \"GEOMETRY\",", "                16,",
         "        LIMIT 15000"},
        // The band allows 30000; the global cap wins.
        {"beacons", 18, 22, "                \"GEOMETRY\",", "                8,",
         "        LIMIT 15000"},
    };
    for (const ShapeCase& c : cases) {
        // The trace labels a case with an absent zoom as "None", the same word the refusal
        // messages use.
        SCOPED_TRACE(c.layer + " z" + (c.zoom ? std::to_string(*c.zoom) : "None"));
        const std::string sql = generate_mvt_sql(c.layer, c.zoom).sql;
        const auto text_lines = split_lines(sql);
        ASSERT_EQ(text_lines.size(), c.line_count);
        EXPECT_EQ(text_lines[6], c.geometry_line);
        EXPECT_EQ(text_lines[9], c.buffer_line);
        // LIMIT is always the fourth line from the end, because three lines follow it: ") AS
        // mvt_data", the IS NOT NULL filter and the spaces-only closing line.
        EXPECT_EQ(text_lines[text_lines.size() - 4], c.limit_line);
        // Every envelope uses SRID 3857 and the parameters in order: twice with
        // the box test alone, three times with the exact test.
        const std::size_t envelopes = c.line_count == 19 ? 2 : 3;
        EXPECT_EQ(count(sql, kEnvelope), envelopes);
        EXPECT_EQ(count(sql, ":min_x"), envelopes);
        EXPECT_EQ(count(sql, "ST_MakeEnvelope"), envelopes);
        // Lines must be separated by a bare "\n" only; a carriage return anywhere fails the case.
        EXPECT_EQ(sql.find('\r'), std::string::npos);
    }
}

TEST(GenerateMvtSql, LayerNameInTheTile) {
    for (const char* name : {"districts", "roads"}) {
        // The requested name is quoted as the layer name inside ST_AsMVT, so the decoded tile's
        // layer carries the same name.
        EXPECT_NE(generate_mvt_sql(name, 12).sql.find(std::string("ST_AsMVT(mvt_data, '") + name +
                                                      "', 4096, 'mvt_geom') AS mvt"),
                  std::string::npos);
    }
}

// The name check is case-sensitive ("Plots" is unknown) and runs before the zoom check. An absent
// zoom is written as "None" in the message.
TEST(GenerateMvtSql, RefusesWithInvalidArgument) {
    struct Case {
        std::string layer;
        std::optional<int> zoom;
        std::string message;
    };
    const std::vector<Case> cases{
        {"plots", 7, "Layer plots not available at zoom level 7"},
        {"lgas", 1, "Layer lgas not available at zoom level 1"},
        {"beacons", std::nullopt, "Layer beacons not available at zoom level None"},
        {"Plots", 8, "Unknown layer: Plots"},
        // The name is checked first, whatever the zoom.
        {"parcels", 1, "Unknown layer: parcels"},
        {"", std::nullopt, "Unknown layer: "},
    };
    for (const Case& c : cases) {
        try {
            // A return instead of a throw records a failure. An exception of another type is not
            // caught here and fails the test on its own.
            generate_mvt_sql(c.layer, c.zoom);
            ADD_FAILURE() << "no error for " << c.layer;
        } catch (const host::InvalidArgument& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

}  // namespace
}  // namespace korvu::tessera
