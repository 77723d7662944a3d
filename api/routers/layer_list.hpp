#pragma once
// GET /gis/layers/: the whole layer catalogue as a client sees it, with the
// paths of each layer's routes and a fixed usage guide. Computed from the
// catalogue alone.
#include <boost/json/object.hpp>

namespace korvu::tessera {

// The answer's data record: "layers" (catalogue order), "total_layers" and
// "usage_guide".
boost::json::object layers_data();

}  // namespace korvu::tessera
