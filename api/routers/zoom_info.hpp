#pragma once
// GET /gis/{layer_name}/zoom-info/: at which zooms a layer is shown and how its
// tiles are simplified there. Computed from the catalogue and the zoom bands
// alone: no database, cache or log access.
#include <string_view>

#include <boost/json/object.hpp>

namespace korvu::tessera {

// The one-word grade of a band's tolerance: "heavy" above 500, "moderate"
// above 100, "light" above 0, else "none".
std::string_view simplification_grade(int tolerance);

// The answer's data record: "layer", "min_zoom", "zoom_levels" (keys "1" to
// "20") and "recommendations". Throws host::HttpError 404 for a name that is
// not a catalogue key.
boost::json::object zoom_info_data(std::string_view layer_name);

}  // namespace korvu::tessera
