#pragma once
// Internal to the HTTP library: routes compiled for matching, and the
// matcher that picks the most specific route for a path.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/http/router.hpp"

namespace korvu::host::detail {

// One path segment of a route: fixed text, or a parameter with fixed text
// before and after it ("{y}.pbf": name "y", suffix ".pbf").
struct Segment {
    bool is_param = false;
    std::string text;  // the fixed text of a fixed segment
    std::string name;  // the parameter's name
    std::string prefix;
    std::string suffix;

    // 2 for fixed text, 1 for a parameter with fixed text around it, 0 for
    // a bare parameter: the higher wins when two routes match.
    int rank() const noexcept;
};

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

// Splits "/a/{b}/c.pbf" into segments; throws InvalidArgument for a path
// that does not begin with '/', unbalanced braces, two parameters in one
// segment, a bad or repeated parameter name.
std::vector<Segment> parse_path_template(std::string_view path);

// Splits a request path into its percent-decoded segments ("/gis/plots/" ->
// "gis", "plots", "").
std::vector<std::string> split_request_path(std::string_view path);

struct Match {
    const CompiledRoute* route = nullptr;
    std::vector<std::pair<std::string, std::string>> path_values;  // name, raw text
};

// The routes that match `segments` (any method), most specific first.
std::vector<Match> match_routes(const std::vector<CompiledRoute>& routes,
                                const std::vector<std::string>& segments);

}  // namespace korvu::host::detail
