/*
 * Matches a request path, already split into segments, against compiled routes. It lists every
 * route that fits, with the raw text of its path parameters, ordered most specific first.
 * path_params gives a compiled route's parameters in path order with their declared types.
 */
#include "host/http/route_table.hpp"

#include <algorithm>

namespace korvu::host::detail {

std::vector<PathParam> CompiledRoute::path_params() const {
    std::vector<PathParam> params;
    for (const auto& segment : segments) {
        if (!segment.is_param) {
            continue;
        }
        // A parameter that is not declared defaults to text; if a name is declared more than once,
        // the last declaration wins.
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

std::vector<Match> match_routes(const std::vector<CompiledRoute>& routes,
                                const std::vector<std::string>& segments) {
    std::vector<Match> matches;
    for (const auto& route : routes) {
        // Only routes with exactly as many segments can match, which also keeps the comparator
        // below from indexing past the end of either route.
        if (route.segments.size() != segments.size()) {
            continue;
        }
        // The match points into routes, so that vector must outlive the returned matches and must
        // not be changed while they are used.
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
