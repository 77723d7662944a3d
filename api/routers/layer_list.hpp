#pragma once
// GET /gis/layers/: the whole layer catalogue as a client sees it, with the
// paths of each layer's routes and a fixed usage guide. Computed from the
// catalogue alone.
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include "host/http/response.hpp"

namespace korvu::tessera {

// The answer's data record: "layers" (catalogue order), "total_layers" and
// "usage_guide".
boost::json::object layers_data();

struct Tessera;

// The route's handler: layers_data through the response envelope.
boost::asio::awaitable<host::Response> get_available_layers(const Tessera& module);

}  // namespace korvu::tessera
