#include "host/http/route_table.hpp"

#include <algorithm>
#include <set>

#include "host/core/errors.hpp"

namespace korvu::host::detail {
namespace {

bool valid_param_name(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

Segment parse_segment(std::string_view text, std::string_view path) {
    const auto open = text.find('{');
    const auto close = text.find('}');
    if (open == std::string_view::npos && close == std::string_view::npos) {
        return Segment{false, std::string(text), {}, {}, {}};
    }
    if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
        text.find('{', open + 1) != std::string_view::npos ||
        text.find('}', close + 1) != std::string_view::npos) {
        throw InvalidArgument("route path '" + std::string(path) +
                              "': a segment holds at most one {parameter}");
    }
    const std::string_view name = text.substr(open + 1, close - open - 1);
    if (!valid_param_name(name)) {
        throw InvalidArgument("route path '" + std::string(path) + "': bad parameter name '" +
                              std::string(name) + "'");
    }
    return Segment{true,
                   {},
                   std::string(name),
                   std::string(text.substr(0, open)),
                   std::string(text.substr(close + 1))};
}

// Matches one decoded request segment against a route segment; on success
// a parameter's value is stored in `value`.
bool segment_matches(const Segment& segment, const std::string& actual, std::string& value) {
    if (!segment.is_param) {
        return segment.text == actual;
    }
    const std::size_t affixes = segment.prefix.size() + segment.suffix.size();
    if (actual.size() <= affixes || !actual.starts_with(segment.prefix) ||
        !actual.ends_with(segment.suffix)) {
        return false;  // a parameter never takes an empty value
    }
    value = actual.substr(segment.prefix.size(), actual.size() - affixes);
    return true;
}

}  // namespace

int Segment::rank() const noexcept {
    if (!is_param) {
        return 2;
    }
    return prefix.empty() && suffix.empty() ? 0 : 1;
}

std::vector<PathParam> CompiledRoute::path_params() const {
    std::vector<PathParam> params;
    for (const auto& segment : segments) {
        if (!segment.is_param) {
            continue;
        }
        PathParam param{segment.name, ParamType::text};
        for (const auto& declared : route_spec.path_params) {
            if (declared.name == segment.name) {
                param.type = declared.type;
            }
        }
        params.push_back(param);
    }
    return params;
}

std::vector<Segment> parse_path_template(std::string_view path) {
    if (!path.starts_with('/')) {
        throw InvalidArgument("route path '" + std::string(path) + "' must begin with '/'");
    }
    std::vector<Segment> segments;
    std::set<std::string, std::less<>> names;
    std::string_view rest = path.substr(1);
    while (true) {
        const auto slash = rest.find('/');
        segments.push_back(parse_segment(rest.substr(0, slash), path));
        if (segments.back().is_param && !names.insert(segments.back().name).second) {
            throw InvalidArgument("route path '" + std::string(path) + "': parameter '" +
                                  segments.back().name + "' appears twice");
        }
        if (slash == std::string_view::npos) {
            break;
        }
        rest = rest.substr(slash + 1);
    }
    return segments;
}

std::vector<std::string> split_request_path(std::string_view path) {
    std::vector<std::string> segments;
    if (path.starts_with('/')) {
        path.remove_prefix(1);
    }
    while (true) {
        const auto slash = path.find('/');
        segments.push_back(percent_decode(path.substr(0, slash), false));
        if (slash == std::string_view::npos) {
            break;
        }
        path = path.substr(slash + 1);
    }
    return segments;
}

std::vector<Match> match_routes(const std::vector<CompiledRoute>& routes,
                                const std::vector<std::string>& segments) {
    std::vector<Match> matches;
    for (const auto& route : routes) {
        if (route.segments.size() != segments.size()) {
            continue;
        }
        Match match{&route, {}};
        bool ok = true;
        for (std::size_t i = 0; i < segments.size() && ok; ++i) {
            std::string value;
            ok = segment_matches(route.segments[i], segments[i], value);
            if (ok && route.segments[i].is_param) {
                match.path_values.emplace_back(route.segments[i].name, std::move(value));
            }
        }
        if (ok) {
            matches.push_back(std::move(match));
        }
    }
    // Most specific first: compare segment ranks from the left; a stable sort
    // keeps registration order among equals.
    std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
        const auto& sa = a.route->segments;
        const auto& sb = b.route->segments;
        for (std::size_t i = 0; i < sa.size(); ++i) {
            if (sa[i].rank() != sb[i].rank()) {
                return sa[i].rank() > sb[i].rank();
            }
        }
        return false;
    });
    return matches;
}

}  // namespace korvu::host::detail
