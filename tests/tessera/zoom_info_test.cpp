/*
 * Checks zoom_info_data, which describes a layer for each zoom from 1 to 20. Each zoom entry says
 * whether the layer is shown and, if so, its simplification tolerance, feature limit and grade.
 * The result also carries the layer's min_zoom and a fixed set of recommendations. The tests also
 * cover simplification_grade's thresholds and the 404 for unknown names. Expected entries are
 * built with the shown and not_shown helpers so each zoom entry compares as one JSON value.
 */
#include "api/routers/zoom_info.hpp"

#include <gtest/gtest.h>

#include <string>

#include <boost/json.hpp>

#include "host/core/errors.hpp"

namespace korvu::tessera {
namespace {
namespace json = boost::json;

json::value shown(int tolerance, int feature_limit, const char* grade) {
    return json::object{{"available", true},
                        {"tolerance", tolerance},
                        {"feature_limit", feature_limit},
                        {"simplification", grade}};
}

const json::value not_shown = json::object{{"available", false}};

// The grade in each entry follows from its tolerance through simplification_grade. From zoom 17
// up, plots are unsimplified with a limit of 30000.
TEST(ZoomInfo, LevelsOfEachLayerFollowTheBands) {
    struct Case {
        const char* layer;
        int zoom;
        json::value expected;
    };
    const Case cases[] = {
        {"plots", 1, not_shown},
        {"plots", 7, not_shown},
        {"plots", 8, shown(250, 5000, "moderate")},
        {"plots", 9, shown(100, 8000, "light")},
        {"plots", 17, shown(0, 30000, "none")},
        {"plots", 20, shown(0, 30000, "none")},
        {"lgas", 1, not_shown},
        {"lgas", 2, shown(1000, 2000, "heavy")},
        {"lgas", 4, shown(1000, 2000, "heavy")},
        {"lgas", 5, shown(500, 3000, "moderate")},
        {"lgas", 10, shown(100, 8000, "light")},
        {"lgas", 13, shown(10, 15000, "light")},
        {"lgas", 15, shown(0, 20000, "none")},
        {"beacons", 11, not_shown},
        {"beacons", 12, shown(50, 10000, "light")},
    };
    for (const auto& c : cases) {
        const auto data = zoom_info_data(c.layer);
        EXPECT_EQ(data.at("zoom_levels").at(std::to_string(c.zoom)), c.expected)
            << c.layer << " zoom " << c.zoom;
    }
}

TEST(ZoomInfo, RecordLayoutAndFixedRecommendations) {
    for (const char* layer : {"plots", "beacons", "cadzones", "districts", "lgas", "roads"}) {
        const auto data = zoom_info_data(layer);
        std::string keys;
        // boost::json::object keeps insertion order, so the joined keys check the record's layout
        // order as well as its membership.
        for (const auto& member : data) {
            keys += std::string(member.key()) + ",";
        }
        EXPECT_EQ(keys, "layer,min_zoom,zoom_levels,recommendations,");
        EXPECT_EQ(data.at("layer"), layer);
        const auto& levels = data.at("zoom_levels").as_object();
        // Exactly twenty keys, "1" to "20", in ascending order. Zoom 0 has no entry.
        ASSERT_EQ(levels.size(), 20u) << layer;
        int expected_zoom = 1;
        for (const auto& member : levels) {
            EXPECT_EQ(member.key(), std::to_string(expected_zoom++));
        }
        // Compact serialization in insertion order fixes both the wording and the order of the
        // four recommendations, which are the same for every layer.
        EXPECT_EQ(json::serialize(data.at("recommendations")),
                  R"({"world_view":"Use 'lgas' or 'districts' for zoom 1-6",)"
                  R"("regional_view":"Use 'cadzones' for zoom 4-10",)"
                  R"("detailed_view":"Use 'plots' for zoom 8+",)"
                  R"("precise_view":"Use 'beacons' for zoom 12+"})");
    }
    // min_zoom matches the first shown zoom in the table above: plots 8, lgas 2.
    EXPECT_EQ(zoom_info_data("plots").at("min_zoom"), 8);
    EXPECT_EQ(zoom_info_data("lgas").at("min_zoom"), 2);
    EXPECT_EQ(zoom_info_data("roads").at("min_zoom"), 10);
}

// The thresholds are strict: above 500 is heavy, above 100 moderate, above 0 light, and zero or
// below none.
TEST(ZoomInfo, GradeBoundariesAreStrict) {
    EXPECT_EQ(simplification_grade(1000), "heavy");
    EXPECT_EQ(simplification_grade(501), "heavy");
    EXPECT_EQ(simplification_grade(500), "moderate");
    EXPECT_EQ(simplification_grade(101), "moderate");
    EXPECT_EQ(simplification_grade(100), "light");
    EXPECT_EQ(simplification_grade(1), "light");
    EXPECT_EQ(simplification_grade(0), "none");
    EXPECT_EQ(simplification_grade(-5), "none");
}

TEST(ZoomInfo, UnknownLayerIs404) {
    // Matching is case-sensitive, and the empty name and "all" are refused too. The detail quotes
    // the name exactly as given.
    for (const char* name : {"Plots", "parcels", "", "all"}) {
        try {
            zoom_info_data(name);
            ADD_FAILURE() << name;
        } catch (const host::HttpError& e) {
            EXPECT_EQ(e.status_code(), 404);
            EXPECT_EQ(e.detail(), "Layer '" + std::string(name) + "' not found");
        }
    }
}

}  // namespace
}  // namespace korvu::tessera
