#pragma once
// GET /gis/{layer_name}/zoom-info/: at which zooms a layer is shown and how its
// tiles are simplified there. Computed from the catalogue and the zoom bands
// alone: no database, cache or log access.
#include <string_view>

#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include "host/http/response.hpp"

namespace korvu::tessera {

// The one-word grade of a band's tolerance: "heavy" above 500, "moderate"
// above 100, "light" above 0, else "none".
std::string_view simplification_grade(int tolerance);

// The answer's data record: "layer", "min_zoom", "zoom_levels" (keys "1" to
// "20") and "recommendations". Throws host::HttpError 404 for a name that is
// not a catalogue key.
boost::json::object zoom_info_data(std::string_view layer_name);

struct Tessera;

// The route's handler: zoom_info_data through the response envelope.
boost::asio::awaitable<host::Response> get_layer_zoom_info(const Tessera& module,
                                                           std::string layer_name);

}  // namespace korvu::tessera
