#pragma once
// Routes of asynchronous handlers, gathered by a module under its prefix.
//
// A Router holds routes under a prefix with a list of tags; an App (app.hpp)
// mounts routers and dispatches requests to them. A route's path may contain
// parameter segments "{name}", optionally with fixed text around the braces
// ("{y}.pbf" binds y to the text before ".pbf"). Path parameters take exactly
// one non-empty segment; their declared types come from RouteSpec::path_params
// (text when not declared).
#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "host/core/errors.hpp"
#include "host/http/request.hpp"
#include "host/http/response.hpp"

namespace korvu::host {

enum class ParamType { text, integer, number, boolean };

// The name a parameter type has in messages and in the API description.
std::string_view param_type_name(ParamType type);

struct PathParam {
    std::string name{};
    ParamType type = ParamType::text;
};

struct QueryParam {
    std::string name{};
    ParamType type = ParamType::text;
    // nullopt: the parameter is required. A JSON null default makes it
    // optional with no value (Call::has is false when it is absent).
    std::optional<boost::json::value> default_value{};
    std::string description{};
    // For an integer: the smallest value accepted; a smaller one is refused
    // with 422 before the handler runs.
    std::optional<std::int64_t> minimum{};
};

// What a route declares besides its method, path and handler.
struct RouteSpec {
    std::string name{};         // the handler's name; the operationId in /openapi.json
    std::string description{};  // the operation description in /openapi.json
    std::vector<PathParam> path_params{};
    std::vector<QueryParam> query_params{};
    // Names of per-request dependencies (App::provide_dependency), e.g. "db".
    std::vector<std::string> dependencies{};
    // The route answers raw bytes rather than JSON; `response_media_type`
    // names them in the API description.
    bool raw_response = false;
    std::string response_media_type{};
};

// A per-request value (a database session, say) made before the handler runs
// and released after it, whatever the handler did.
struct Dependency {
    std::any value{};
    std::function<boost::asio::awaitable<void>()> release{};  // may be empty
};
using DependencyFactory = std::function<boost::asio::awaitable<Dependency>(const Request&)>;

// What a handler is given: the request, its converted parameters and its
// dependencies. Getters throw InvalidArgument for a name the route did not
// declare or a value of another type (a programming error, answered 500).
class Call {
  public:
    Call(const Request& request, std::map<std::string, boost::json::value, std::less<>> values,
         std::map<std::string, std::any, std::less<>> dependencies);

    const Request& request() const noexcept { return *request_; }

    const std::string& text(std::string_view name) const;
    std::int64_t integer(std::string_view name) const;
    double number(std::string_view name) const;  // an integer value converts
    bool boolean(std::string_view name) const;
    // Whether the parameter is declared and has a value (not null).
    bool has(std::string_view name) const;
    // The converted value as JSON: string, int64, double, bool or null.
    const boost::json::value& value(std::string_view name) const;

    // The dependency of that name as T (the exact type its factory stored).
    template <class T>
    T& dependency(std::string_view name) {
        auto* typed = std::any_cast<T>(&dependency_any(name));
        if (typed == nullptr) {
            throw InvalidArgument("dependency '" + std::string(name) +
                                  "' is not of the requested type");
        }
        return *typed;
    }

  private:
    std::any& dependency_any(std::string_view name);

    const Request* request_;
    std::map<std::string, boost::json::value, std::less<>> values_;
    std::map<std::string, std::string, std::less<>> texts_;  // the text values, as std::string
    std::map<std::string, std::any, std::less<>> dependencies_;
};

using Handler = std::function<boost::asio::awaitable<Response>(Call&)>;

struct Route {
    std::string method;  // "GET", "POST"
    std::string path;    // relative to the router's prefix
    RouteSpec route_spec;
    Handler handler;
};

class Router {
  public:
    explicit Router(std::string prefix = {}, std::vector<std::string> tags = {});

    // Registers a route. Throws InvalidArgument for a malformed path, a path
    // parameter declared but absent from the path, or a name declared twice.
    void get(std::string path, RouteSpec route_spec, Handler handler);
    void post(std::string path, RouteSpec route_spec, Handler handler);
    void add_route(std::string method, std::string path, RouteSpec route_spec, Handler handler);

    const std::string& prefix() const noexcept { return prefix_; }
    const std::vector<std::string>& tags() const noexcept { return tags_; }
    const std::vector<Route>& routes() const noexcept { return routes_; }

  private:
    std::string prefix_;
    std::vector<std::string> tags_;
    std::vector<Route> routes_;
};

}  // namespace korvu::host
