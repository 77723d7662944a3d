#pragma once
// The texts of the bounding-box tile route: its conversion statement, its
// vector-tile statement and its cache key. Pure text building.
#include <cstdint>
#include <string>
#include <string_view>

#include "api/routers/layer_catalogue.hpp"

namespace korvu::tessera {

// Converts a box given in :input_srid to EPSG:3857; binds :x1, :y1, :x2, :y2
// and :input_srid and yields the columns min_x, min_y, max_x, max_y.
extern const std::string_view bbox_transform_sql;

// The vector-tile statement of a box in EPSG:3857 (bound as :min_x, :min_y,
// :max_x, :max_y) with at most :max_features features, largest first.
// `simplified` wraps the geometry in ST_SimplifyPreserveTopology with tolerance 50.
// Only catalogue identifiers and the catalogue key `layer_name` reach the text.
std::string bbox_tile_sql(std::string_view layer_name, const LayerConfig& layer, bool simplified);

// Whether the tile statement simplifies: only when the client allows it and the
// box is in EPSG:4326 with an area above 0.01 square degrees (a box in
// EPSG:3857 counts as exactly 0.01, so it never is). The product is compared as
// computed, with no tolerance.
bool bbox_tile_simplified(std::int64_t srid, double minx, double miny, double maxx, double maxy,
                          bool simplify);

// A coordinate in whole metres for the cache key: nearest integer, ties to
// even, every digit written out, a "-" kept on a negative value that rounds
// to zero (-0.3 gives "-0").
std::string whole_metres(double value);

// "bbox:" + layer, the four EPSG:3857 bounds in whole metres, the capped
// feature count and "True"/"False", joined by colons.
std::string bbox_cache_key(std::string_view layer_name, double min_x, double min_y, double max_x,
                           double max_y, std::int64_t max_features, bool simplify);

}  // namespace korvu::tessera
