#pragma once
// GET /gis/{layer_name}/: where a web map should start for a layer. The centre
// of the layer's estimated extent (planner statistics, not a table scan) in
// degrees, that extent in EPSG:3857 metres, the tile holding the centre at
// DEFAULT_CENTROID_ZOOM with its bounds and URL, and the layer's minimum zoom
// and attributes. The answer is cached as JSON text (centroid_json.hpp) for
// four hours under "centroid:<layer>".
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "api/routers/layer_catalogue.hpp"
#include "host/http/response.hpp"

namespace korvu::host {
class Session;
}

namespace korvu::tessera {

struct Tessera;

// The centroid statement of a layer; only catalogue identifiers reach the text
// (without their outer double quotes, as ST_EstimatedExtent takes them).
std::string centroid_sql(const LayerConfig& layer);

// Answers through the response envelope: the cached record on a hit, else the
// record computed now (then stored). A layer whose extent cannot be estimated
// is answered with the envelope's 404 and nothing is stored. Throws
// host::HttpError 404 for a name outside the catalogue, 408 when the statement
// runs past `timeout` seconds (15.0 unless a test says otherwise) and 500 for
// any other failure of the statement. `db` is used only on a miss.
boost::asio::awaitable<host::Response> get_central_tile_info(
    const Tessera& module, std::string layer_name, std::shared_ptr<host::Session> db,
    std::optional<double> timeout = std::nullopt);

}  // namespace korvu::tessera
