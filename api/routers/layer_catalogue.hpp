#pragma once
// The layer catalogue (LAYER_CONFIG): the six layers the tile service serves,
// each bound to one PostGIS table. Table and column names are stored with their
// SQL double quotes and are the only identifiers that ever reach tile SQL.
// Also the zoom bands that turn a zoom into the settings of one tile query.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvu::tessera {

struct LayerConfig {
    std::string table;                    // "GIS"."PLOT", quotes included
    std::string id_col;                   // "ID"
    std::string geom_col;                 // "GEOMETRY" (EPSG:3857 geometries)
    std::vector<std::string> properties;  // attribute columns in tile attribute order
    int min_zoom = 0;                     // lowest zoom at which the layer is shown

    bool operator==(const LayerConfig&) const = default;
};

// An ordered, read-only mapping from layer name to its LayerConfig. Names
// match by exact, case-sensitive equality.
class LayerCatalogue {
  public:
    using Entry = std::pair<std::string, LayerConfig>;

    explicit LayerCatalogue(std::vector<Entry> entries) : entries_(std::move(entries)) {}

    // The entry of `name`, or nullptr when the name is not a layer.
    const LayerConfig* find(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    // The layer names in catalogue order.
    std::vector<std::string> names() const;

    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    std::size_t size() const noexcept { return entries_.size(); }

  private:
    std::vector<Entry> entries_;
};

// The catalogue: "plots", "beacons", "cadzones", "districts", "lgas", "roads",
// in this order. Built once on first use, immutable afterwards.
const LayerCatalogue& layer_catalogue();

// The settings of one zoom band.
struct ZoomConfig {
    int tolerance = 0;      // simplification tolerance in metres; 0 = none
    int feature_limit = 0;  // features per tile before MAX_FEATURES_GLOBAL applies
    int buffer = 0;         // tile buffer in tile extent units
    int cache_ttl = 0;      // seconds a tile of this band stays cached

    bool operator==(const ZoomConfig&) const = default;
};

// The band of `zoom` for `layer_name`, or nothing when the layer is not shown
// at that zoom. A name outside the catalogue counts as minimum zoom 0; there is
// no upper zoom limit here.
std::optional<ZoomConfig> get_zoom_config(int zoom, std::string_view layer_name);

}  // namespace korvu::tessera
