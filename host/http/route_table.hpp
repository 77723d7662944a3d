#pragma once
// Internal to the HTTP library: routes compiled for matching, and the
// matcher that picks the most specific route for a path.
#include <string>
#include <utility>
#include <vector>

#include "host/http/path_template.hpp"
#include "host/http/router.hpp"

namespace korvu::host::detail {

struct CompiledRoute {
    std::string method;
    std::string full_path;  // prefix + path, as described in /openapi.json
    std::vector<Segment> segments;
    std::vector<std::string> tags;
    RouteSpec route_spec;
    Handler handler;

    // Parameters in path order with their declared types.
    std::vector<PathParam> path_params() const;
};

struct Match {
    const CompiledRoute* route = nullptr;
    std::vector<std::pair<std::string, std::string>> path_values;  // name, raw text
};

// The routes that match `segments` (any method), most specific first.
std::vector<Match> match_routes(const std::vector<CompiledRoute>& routes,
                                const std::vector<std::string>& segments);

}  // namespace korvu::host::detail
