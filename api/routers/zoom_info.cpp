/*
 * Describes a layer's zoom bands for the zoom-info route. zoom_info_data checks the layer, then
 * asks get_zoom_config about each zoom from 1 to 20. For each zoom it records whether the layer is
 * shown and, where it is, the band's tolerance, feature limit and grade. get_layer_zoom_info wraps
 * that record in the host's response envelope.
 */
#include "api/routers/zoom_info.hpp"

#include <string>

#include <boost/json.hpp>

#include "api/routers/layer_catalogue.hpp"
#include "api/routers/tessera.hpp"
#include "host/core/errors.hpp"

namespace korvu::tessera {
namespace json = boost::json;

// Example: 250 is above 100 but not above 500, so it is 'moderate'; 100 itself is 'light', and 0
// is 'none'.
std::string_view simplification_grade(int tolerance) {
    if (tolerance > 500) {
        return "heavy";
    }
    if (tolerance > 100) {
        return "moderate";
    }
    if (tolerance > 0) {
        return "light";
    }
    return "none";
}

json::object zoom_info_data(std::string_view layer_name) {
    const LayerConfig* layer = layer_catalogue().find(layer_name);
    if (layer == nullptr) {
        throw host::HttpError(404, "Layer '" + std::string(layer_name) + "' not found");
    }

    json::object zoom_levels;
    // Zooms become the string keys '1' to '20', since JSON object keys are strings.
    for (int zoom = 1; zoom <= 20; ++zoom) {
        json::object level;
        if (const auto band = get_zoom_config(zoom, layer_name)) {
            level["available"] = true;
            level["tolerance"] = band->tolerance;
            level["feature_limit"] = band->feature_limit;
            level["simplification"] = simplification_grade(band->tolerance);
        } else {
            // A zoom where the layer is not shown carries only this one field.
            level["available"] = false;
        }
        zoom_levels[std::to_string(zoom)] = std::move(level);
    }

    json::object data;
    data["layer"] = layer_name;
    data["min_zoom"] = layer->min_zoom;
    data["zoom_levels"] = std::move(zoom_levels);
    // Fixed text, the same for every layer that is asked about.
    data["recommendations"] = {
        {"world_view", "Use 'lgas' or 'districts' for zoom 1-6"},
        {"regional_view", "Use 'cadzones' for zoom 4-10"},
        {"detailed_view", "Use 'plots' for zoom 8+"},
        {"precise_view", "Use 'beacons' for zoom 12+"},
    };
    return data;
}

boost::asio::awaitable<host::Response> get_layer_zoom_info(const Tessera& module,
                                                           std::string layer_name) {
    host::ApiResponseArgs args;
    args.data = zoom_info_data(layer_name);
    // api_response builds the envelope from args, and api_router_response turns it into the
    // Response. A 404 from zoom_info_data is thrown before either runs.
    co_return module.api_router_response(module.api_response(std::move(args)));
}

}  // namespace korvu::tessera
