/*
 * Implements the parameter accessors handed to handlers and the route registration of a Router.
 * Call keeps the converted parameter values by name and answers typed reads over them. It throws
 * InvalidArgument for a name that was not declared or for a type mismatch. texts_ is filled once
 * in the constructor so that text() can hand out a std::string reference. Router normalises its
 * prefix once. add_route checks each route's declarations against its full path, then stores the
 * route with its path relative to the prefix.
 */
#include "host/http/router.hpp"

#include <set>

#include "host/http/path_template.hpp"

namespace korvu::host {

std::string_view param_type_name(ParamType type) {
    switch (type) {
        case ParamType::text:
            return "string";
        case ParamType::integer:
            return "integer";
        case ParamType::number:
            return "number";
        case ParamType::boolean:
            return "boolean";
    }
    // This is reached only for a value outside the four enumerators, which is then described as a
    // string.
    return "string";
}

Call::Call(const Request& request, std::map<std::string, boost::json::value, std::less<>> values,
           std::map<std::string, std::any, std::less<>> dependencies)
    : request_(&request), values_(std::move(values)), dependencies_(std::move(dependencies)) {
    for (const auto& [name, v] : values_) {
        if (v.is_string()) {
            texts_.emplace(name, std::string(v.get_string()));
        }
    }
}

const boost::json::value& Call::value(std::string_view name) const {
    const auto it = values_.find(name);
    if (it == values_.end()) {
        throw InvalidArgument("no parameter named '" + std::string(name) + "'");
    }
    return it->second;
}

bool Call::has(std::string_view name) const {
    const auto it = values_.find(name);
    // Returns false both for a name that was not declared and for a declared one whose value is
    // null, such as an optional query parameter left out.
    return it != values_.end() && !it->second.is_null();
}

const std::string& Call::text(std::string_view name) const {
    value(name);  // throws for an undeclared name
    const auto it = texts_.find(name);
    if (it == texts_.end()) {
        throw InvalidArgument("parameter '" + std::string(name) + "' is not a text");
    }
    return it->second;
}

std::int64_t Call::integer(std::string_view name) const {
    const auto& v = value(name);
    if (v.is_int64()) {
        return v.get_int64();
    }
    // An unsigned value is accepted only up to INT64_MAX; 2^63 and above falls through to the
    // error.
    if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
        return static_cast<std::int64_t>(v.get_uint64());
    }
    throw InvalidArgument("parameter '" + std::string(name) + "' is not an integer");
}

double Call::number(std::string_view name) const {
    const auto& v = value(name);
    if (v.is_double()) {
        return v.get_double();
    }
    // Integer values convert to double, and values past 2^53 may lose precision in the conversion.
    if (v.is_int64()) {
        return static_cast<double>(v.get_int64());
    }
    if (v.is_uint64()) {
        return static_cast<double>(v.get_uint64());
    }
    throw InvalidArgument("parameter '" + std::string(name) + "' is not a number");
}

bool Call::boolean(std::string_view name) const {
    const auto& v = value(name);
    if (!v.is_bool()) {
        throw InvalidArgument("parameter '" + std::string(name) + "' is not a boolean");
    }
    return v.get_bool();
}

std::any& Call::dependency_any(std::string_view name) {
    const auto it = dependencies_.find(name);
    if (it == dependencies_.end()) {
        throw InvalidArgument("no dependency named '" + std::string(name) + "'");
    }
    return it->second;
}

Router::Router(std::string prefix, std::vector<std::string> tags)
    : prefix_(std::move(prefix)), tags_(std::move(tags)) {
    // Trailing slashes are removed, so "/api/" and "/api//" both become "/api", and "/" becomes
    // the empty root prefix. The leading-slash check then refuses "api".
    while (prefix_.ends_with('/')) {
        prefix_.pop_back();
    }
    if (!prefix_.empty() && !prefix_.starts_with('/')) {
        throw InvalidArgument("router prefix '" + prefix_ + "' must begin with '/'");
    }
}

void Router::get(std::string path, RouteSpec route_spec, Handler handler) {
    add_route("GET", std::move(path), std::move(route_spec), std::move(handler));
}

void Router::post(std::string path, RouteSpec route_spec, Handler handler) {
    add_route("POST", std::move(path), std::move(route_spec), std::move(handler));
}

void Router::add_route(std::string method, std::string path, RouteSpec route_spec,
                       Handler handler) {
    if (!handler) {
        throw InvalidArgument("route " + method + " " + path + " has no handler");
    }
    // An empty path is allowed and makes the route match the prefix itself.
    if (!path.empty() && !path.starts_with('/')) {
        throw InvalidArgument("route path '" + path + "' must begin with '/'");
    }
    // Parameter names are collected from the full path, so a parameter in the prefix may also be
    // declared in path_params.
    const auto segments = detail::parse_path_template(prefix_ + path);
    std::set<std::string, std::less<>> names;
    for (const auto& segment : segments) {
        if (segment.is_param) {
            names.insert(segment.name);
        }
    }
    for (const auto& declared : route_spec.path_params) {
        if (!names.contains(declared.name)) {
            throw InvalidArgument("route " + method + " " + path + ": path parameter '" +
                                  declared.name + "' is not in the path");
        }
    }
    for (const auto& query : route_spec.query_params) {
        // Query names go into the same set as the path names, so a query parameter that reuses a
        // path parameter's name, or another query parameter's name, throws.
        if (!names.insert(query.name).second) {
            throw InvalidArgument("route " + method + " " + path + ": parameter '" + query.name +
                                  "' is declared twice");
        }
    }
    // The segments were parsed only for these checks; the stored route keeps the path relative to
    // the prefix.
    routes_.push_back(
        Route{std::move(method), std::move(path), std::move(route_spec), std::move(handler)});
}

}  // namespace korvu::host
