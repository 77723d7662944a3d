#pragma once
// Internal to the HTTP library: the OpenAPI description of compiled routes.
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "host/http/route_table.hpp"

namespace korvu::host::detail {

boost::json::object build_openapi(const std::string& title, const std::string& version,
                                  const std::vector<CompiledRoute>& routes);

}  // namespace korvu::host::detail
