/*
 * Holds the catalogue's data and lookups: six layers built once into a function-local static, a
 * linear name search over them, and the zoom bands. get_zoom_config first takes the layer's
 * minimum zoom from the catalogue, then walks the bands in order. Changing a layer's min_zoom or a
 * band's bound therefore changes which tiles are served and how long they stay cached.
 */
#include "api/routers/layer_catalogue.hpp"

#include <algorithm>
#include <array>

#include "api/routers/tile_constants.hpp"

namespace korvu::tessera {

// Linear scan in catalogue order; if two entries shared a name, the first would win. The pointer
// points into entries_, so it stays valid as long as the catalogue does, which for
// layer_catalogue() is the whole program.
const LayerConfig* LayerCatalogue::find(std::string_view name) const {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [name](const Entry& entry) { return entry.first == name; });
    return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> LayerCatalogue::names() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& entry : entries_) {
        out.push_back(entry.first);
    }
    return out;
}

namespace {

LayerCatalogue build_catalogue() {
    return LayerCatalogue({
        {"plots",
         {R"("GIS"."PLOT")",
          R"("ID")",
          R"("GEOMETRY")",
          {R"("ID")", R"("PLOT_NO")", R"("STATUS")", R"("AREA_SYSTEM")", R"("GENERAL_LU")",
           R"("CADZONE")", R"("DETAIL_LU")", R"("file_no")"},
          8}},
        {"beacons",
         {R"("GIS"."BEACON")",
          R"("ID")",
          R"("GEOMETRY")",
          {R"("ID")", R"("BEACON_NO")", R"("STATUS")", R"("REMARK")"},
          12}},
        {"cadzones",
         {R"("GIS"."CadZones")",
          R"("id")",
          R"("geometry")",
          {R"("id")", R"("name")", R"("district_id")"},
          4}},
        {"districts",
         {R"("GIS"."Districts")",
          R"("id")",
          R"("geometry")",
          {R"("id")", R"("name")", R"("lga_id")"},
          3}},
        {"lgas", {R"("GIS"."LGAs")", R"("id")", R"("geometry")", {R"("id")", R"("name")"}, 2}},
        {"roads",
         {R"("GIS"."ROAD")",
          R"("ID")",
          R"("GEOMETRY")",
          {R"("ID")", R"("ROAD_NAME")", R"("ROAD_TYPE")"},
          10}},
    });
}

struct Band {
    int max_zoom;  // inclusive upper bound; the last band has none
    ZoomConfig config;
};

// Tested in order; the first band whose bound the zoom does not exceed wins.
constexpr std::array<Band, 7> kBands{{
    {4, {1000, 2000, 512, CACHE_TTL_LONG}},
    {6, {500, 3000, 256, CACHE_TTL_LONG}},
    {8, {250, 5000, 256, CACHE_TTL_LONG}},
    {10, {100, 8000, 256, CACHE_TTL_LONG}},
    {12, {50, 10000, 256, CACHE_TTL_SHORT}},
    {14, {10, 15000, 64, CACHE_TTL_SHORT}},
    {16, {0, 20000, 16, CACHE_TTL_SHORT}},
}};
constexpr ZoomConfig kTopBand{0, 30000, 8, CACHE_TTL_SHORT};

}  // namespace

const LayerCatalogue& layer_catalogue() {
    // Initialised on the first call; the language makes this happen once, even when the first
    // callers arrive concurrently.
    static const LayerCatalogue catalogue = build_catalogue();
    return catalogue;
}

std::optional<ZoomConfig> get_zoom_config(int zoom, std::string_view layer_name) {
    const LayerConfig* layer = layer_catalogue().find(layer_name);
    const int min_zoom = layer != nullptr ? layer->min_zoom : 0;
    // Example: beacons has minimum zoom 12, so zoom 11 gives nothing, while zoom 13 takes the band
    // bounded by 14 (tolerance 10, 15000 features, buffer 64, short TTL).
    if (zoom < min_zoom) {
        return std::nullopt;
    }
    for (const Band& band : kBands) {
        // Zoom 5 exceeds 4 but not 6, so it gets tolerance 500 and buffer 256; any zoom above 16,
        // such as 18, falls through to kTopBand.
        if (zoom <= band.max_zoom) {
            return band.config;
        }
    }
    return kTopBand;
}

}  // namespace korvu::tessera
