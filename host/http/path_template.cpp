/*
 * Parses route templates into segments when routes are registered, and splits and decodes request
 * paths into segments so that segment_matches can compare the two pairwise. rank orders the
 * candidates when several routes match. Template errors throw InvalidArgument naming the template.
 */
#include "host/http/path_template.hpp"

#include <algorithm>
#include <set>

#include "host/core/errors.hpp"
#include "host/http/request.hpp"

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
    // A segment without braces is fixed text; an empty one, as after a trailing slash, is fixed
    // empty text.
    if (open == std::string_view::npos && close == std::string_view::npos) {
        return Segment{false, std::string(text), {}, {}, {}};
    }
    // Refuses "}{a", "a}", "{a}{b}" and any second brace, so each segment holds at most one
    // parameter.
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
    // For "{y}.pbf" the prefix is empty and the suffix ".pbf"; for "tile{z}" the prefix is "tile"
    // and the suffix empty.
    return Segment{true,
                   {},
                   std::string(name),
                   std::string(text.substr(0, open)),
                   std::string(text.substr(close + 1))};
}

}  // namespace

int Segment::rank() const noexcept {
    if (!is_param) {
        return 2;
    }
    return prefix.empty() && suffix.empty() ? 0 : 1;
}

std::vector<Segment> parse_path_template(std::string_view path) {
    if (!path.starts_with('/')) {
        throw InvalidArgument("route path '" + std::string(path) + "' must begin with '/'");
    }
    std::vector<Segment> segments;
    // Names of the parameters seen so far, so a name repeated anywhere in the template is refused.
    std::set<std::string, std::less<>> names;
    std::string_view rest = path.substr(1);
    // "/" yields one empty fixed segment and "/a/" yields "a" and an empty one, so a trailing
    // slash takes part in matching.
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
        // Splitting comes before decoding, so an encoded "%2F" stays inside its segment instead of
        // splitting it.
        segments.push_back(percent_decode(path.substr(0, slash), false));
        if (slash == std::string_view::npos) {
            break;
        }
        path = path.substr(slash + 1);
    }
    return segments;
}

bool segment_matches(const Segment& segment, const std::string& actual, std::string& value) {
    if (!segment.is_param) {
        return segment.text == actual;
    }
    const std::size_t affixes = segment.prefix.size() + segment.suffix.size();
    // Requiring more characters than the affixes keeps the value non-empty: "{y}.pbf" takes
    // "7.pbf" as "7" but refuses ".pbf".
    if (actual.size() <= affixes || !actual.starts_with(segment.prefix) ||
        !actual.ends_with(segment.suffix)) {
        return false;  // a parameter never takes an empty value
    }
    value = actual.substr(segment.prefix.size(), actual.size() - affixes);
    return true;
}

}  // namespace korvu::host::detail
