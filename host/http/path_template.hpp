#pragma once
// Internal to the HTTP library: route path templates ("/a/{b}/c.pbf") split
// into segments, and request paths split the same way for matching.
#include <string>
#include <string_view>
#include <vector>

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

// Splits "/a/{b}/c.pbf" into segments; throws InvalidArgument for a path
// that does not begin with '/', unbalanced braces, two parameters in one
// segment, a bad or repeated parameter name.
std::vector<Segment> parse_path_template(std::string_view path);

// Splits a request path into its percent-decoded segments ("/gis/plots/" ->
// "gis", "plots", "").
std::vector<std::string> split_request_path(std::string_view path);

// Matches one decoded request segment against a route segment; on success
// a parameter's value is stored in `value`.
bool segment_matches(const Segment& segment, const std::string& actual, std::string& value);

}  // namespace korvu::host::detail
