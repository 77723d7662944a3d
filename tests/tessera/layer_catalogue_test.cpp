/*
 * Checks the static layer catalogue (the six names in order, SQL identifiers stored with their
 * double quotes, the minimum zoom of each layer) and get_zoom_config. get_zoom_config maps a zoom
 * and a layer name to a zoom band, or to nothing when the zoom is below that layer's minimum.
 */
#include "api/routers/layer_catalogue.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvu::tessera {
namespace {

TEST(LayerCatalogue, HoldsTheSixLayersInOrder) {
    EXPECT_EQ(layer_catalogue().names(), (std::vector<std::string>{"plots", "beacons", "cadzones",
                                                                   "districts", "lgas", "roads"}));
}

TEST(LayerCatalogue, StoresIdentifiersWithTheirQuotes) {
    const LayerConfig* plots = layer_catalogue().find("plots");
    ASSERT_NE(plots, nullptr);
    EXPECT_EQ(plots->table, "\"GIS\".\"PLOT\"");
    // "GIS"."PLOT" is 12 characters because the four double quotes are part of the stored string:
    // 5 + 1 + 6.
    EXPECT_EQ(plots->table.size(), 12u);
    EXPECT_EQ(plots->properties.front(), "\"ID\"");
    EXPECT_EQ(plots->properties.back(), "\"file_no\"");
    EXPECT_EQ(plots->properties.size(), 8u);

    const LayerConfig* cadzones = layer_catalogue().find("cadzones");
    ASSERT_NE(cadzones, nullptr);
    EXPECT_EQ(cadzones->table, "\"GIS\".\"CadZones\"");
    EXPECT_EQ(cadzones->geom_col, "\"geometry\"");
    EXPECT_EQ(cadzones->properties,
              (std::vector<std::string>{"\"id\"", "\"name\"", "\"district_id\""}));
}

// Lookups are exact string matches: a different case or an empty name finds nothing.
TEST(LayerCatalogue, MatchesNamesCaseSensitively) {
    EXPECT_TRUE(layer_catalogue().contains("plots"));
    EXPECT_FALSE(layer_catalogue().contains("Plots"));
    EXPECT_FALSE(layer_catalogue().contains(""));
    EXPECT_EQ(layer_catalogue().find("PLOTS"), nullptr);
}

TEST(LayerCatalogue, MinimumZooms) {
    const std::vector<std::pair<std::string, int>> cases{{"plots", 8},    {"beacons", 12},
                                                         {"cadzones", 4}, {"districts", 3},
                                                         {"lgas", 2},     {"roads", 10}};
    for (const auto& [name, min_zoom] : cases) {
        ASSERT_TRUE(layer_catalogue().contains(name)) << name;
        EXPECT_EQ(layer_catalogue().find(name)->min_zoom, min_zoom) << name;
    }
}

// An empty expected value means the zoom is below the layer's minimum, so no band applies.
struct ZoomCase {
    std::string layer;
    int zoom;
    std::optional<ZoomConfig> expected;
};

// As the cases show, the band depends only on the zoom once it reaches the minimum: up to 4 gives
// band1, 5–6 band2, 8 band3, 10 band4, 11–12 band5, 13–14 band6, 16 band7, and 17 or more band8.
TEST(GetZoomConfig, BandsAndMinimumZooms) {
    const ZoomConfig band1{1000, 2000, 512, 7200};
    const ZoomConfig band2{500, 3000, 256, 7200};
    const ZoomConfig band3{250, 5000, 256, 7200};
    const ZoomConfig band4{100, 8000, 256, 7200};
    const ZoomConfig band5{50, 10000, 256, 1800};
    const ZoomConfig band6{10, 15000, 64, 1800};
    const ZoomConfig band7{0, 20000, 16, 1800};
    const ZoomConfig band8{0, 30000, 8, 1800};
    const std::vector<ZoomCase> cases{
        {"plots", 7, std::nullopt},
        {"plots", 8, band3},
        {"lgas", 1, std::nullopt},
        {"lgas", 2, band1},
        {"lgas", 4, band1},
        {"lgas", 5, band2},
        {"lgas", 6, band2},
        {"roads", 9, std::nullopt},
        {"roads", 10, band4},
        {"roads", 11, band5},
        {"roads", 12, band5},
        {"roads", 13, band6},
        {"roads", 14, band6},
        {"roads", 16, band7},
        {"roads", 17, band8},
        {"beacons", 11, std::nullopt},
        {"beacons", 12, band5},
        {"beacons", 30, band8},
        // A name outside the catalogue counts as minimum zoom 0.
        {"parcels", 0, band1},
        {"parcels", 4, band1},
        {"parcels", 25, band8},
        {"parcels", -1, std::nullopt},
        {"Plots", 3, band1},
    };
    for (const ZoomCase& c : cases) {
        EXPECT_EQ(get_zoom_config(c.zoom, c.layer), c.expected) << c.layer << " z" << c.zoom;
    }
}

// Iterating the catalogue yields name and config pairs; each layer must be hidden one zoom below
// its minimum and shown at it.
TEST(GetZoomConfig, FirstShownZoomPerLayer) {
    for (const auto& [name, layer] : layer_catalogue()) {
        EXPECT_FALSE(get_zoom_config(layer.min_zoom - 1, name)) << name;
        EXPECT_TRUE(get_zoom_config(layer.min_zoom, name)) << name;
    }
}

}  // namespace
}  // namespace korvu::tessera
