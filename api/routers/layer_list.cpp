/*
 * Turns the layer catalogue into the JSON data of GET /gis/layers/ and sends it through the
 * module's response envelope. Nothing is read from the database or the cache, so the answer
 * changes only when the catalogue does.
 */
#include "api/routers/layer_list.hpp"

#include <cstdint>
#include <string>

#include <boost/json.hpp>

#include "api/routers/layer_catalogue.hpp"
#include "api/routers/tessera.hpp"

namespace korvu::tessera {
namespace json = boost::json;

json::object layers_data() {
    json::object layers_info;
    // boost::json::object keeps insertion order, so "layers" lists the layers in catalogue order.
    for (const auto& [name, layer] : layer_catalogue()) {
        json::array properties;
        for (const auto& column : layer.properties) {
            properties.emplace_back(column);
        }
        // The "/gis/" prefix is fixed text, as clients see it.
        const std::string base = "/gis/" + name;
        json::object entry;
        entry["name"] = name;
        entry["min_zoom"] = layer.min_zoom;
        entry["properties"] = std::move(properties);
        entry["table"] = layer.table;
        // For plots the xyz entry reads "/gis/plots/{z}/{x}/{y}.pbf"; the braces stay literal for
        // the client to fill in.
        entry["endpoints"] = {
            {"xyz", base + "/{z}/{x}/{y}.pbf"},
            {"bbox", base + "/bbox/"},
            {"info", base + "/"},
            {"zoom_info", base + "/zoom-info/"},
        };
        layers_info[name] = std::move(entry);
    }

    json::object data;
    // Counted before the move on the next line, after which layers_info must not be read.
    const auto total = static_cast<std::int64_t>(layers_info.size());
    data["layers"] = std::move(layers_info);
    data["total_layers"] = total;
    data["usage_guide"] = {
        {"world_zoom_1_4", "Use 'lgas' layer"},
        {"country_zoom_5_7", "Use 'districts' or 'lgas' layer"},
        {"regional_zoom_6_10", "Use 'cadzones' layer"},
        {"local_zoom_8_14", "Use 'plots' layer"},
        {"detail_zoom_12_20", "Use 'beacons' layer"},
    };
    return data;
}

boost::asio::awaitable<host::Response> get_available_layers(const Tessera& module) {
    host::ApiResponseArgs args;
    args.data = layers_data();
    co_return module.api_router_response(module.api_response(std::move(args)));
}

}  // namespace korvu::tessera
