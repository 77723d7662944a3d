/*
 * Turns a Request into a Response: the path is matched against the compiled route table, with one
 * retry with the trailing slash toggled. Path and query values are then converted and checked, the
 * route's named dependencies are built, the handler runs, and the dependencies are released.
 * Routes are compiled when routers are included and dependency factories are registered by name;
 * dispatch only reads them. Every failure ends as a JSON answer with a detail field: 404, 405 with
 * Allow, 422 with a list of problems, an HttpError's own status, or 500.
 */
#include "host/http/app.hpp"

#include <exception>
#include <map>
#include <variant>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "host/core/logger.hpp"
#include "host/http/openapi.hpp"
#include "host/http/param_conversion.hpp"
#include "host/http/route_table.hpp"

namespace korvu::host {

namespace asio = boost::asio;
namespace json = boost::json;

struct App::Impl {
    std::string title;
    std::string version;
    std::vector<detail::CompiledRoute> routes;
    // std::less<> lets lookups use any string-like key without building a std::string.
    std::map<std::string, DependencyFactory, std::less<>> dependencies;

    asio::awaitable<Response> handle(const Request& request) const;
    // The route that takes the request, or the answer when none does (404,
    // or 405 with Allow).
    std::variant<detail::Match, Response> route_for(const Request& request) const;
};

namespace {

using Values = std::map<std::string, json::value, std::less<>>;

// The body is {"detail": ...}, the shape used by every error answer here except the 422 list.
Response detail_answer(int status, std::string_view detail) {
    json::object body;
    body["detail"] = detail;
    return Response::json(body, status);
}

// Builds one 422 entry, for example {"loc": ["query", "limit"], "msg": "field required", "type":
// "missing"}.
json::object problem(std::string_view where, const std::string& name, std::string msg,
                     std::string type, const std::optional<std::string>& input) {
    json::object entry;
    entry["loc"] = json::array{json::string(where), json::string(name)};
    entry["msg"] = std::move(msg);
    entry["type"] = std::move(type);
    // The offending text is echoed only when it is valid UTF-8, so the
    // answer stays valid JSON.
    if (input && detail::is_valid_utf8(*input)) {
        entry["input"] = *input;
    }
    return entry;
}

// Converts path and query values; every failure becomes one entry of `problems`.
Values convert_params(const detail::Match& match, const Request& request, json::array& problems) {
    Values values;
    const auto params = match.route->path_params();
    for (std::size_t i = 0; i < params.size(); ++i) {
        // path_values is read by the same index as path_params, so both must list the path's
        // parameters in the same order.
        const auto& [name, raw] = match.path_values[i];
        auto converted = detail::convert_param(raw, params[i].type);
        if (converted.problem) {
            problems.push_back(
                problem("path", name, converted.problem->msg, converted.problem->type, raw));
        } else {
            values[name] = std::move(converted.value);
        }
    }
    for (const auto& query : match.route->route_spec.query_params) {
        const auto raw = request.query_value(query.name);
        if (!raw) {
            // A default value is stored as given, without conversion or the minimum check.
            if (query.default_value) {
                values[query.name] = *query.default_value;
            } else {
                problems.push_back(
                    problem("query", query.name, "field required", "missing", std::nullopt));
            }
            continue;
        }
        auto converted = detail::convert_param(*raw, query.type);
        // The minimum applies only to values that converted to int64; for example, with minimum 1
        // the text "0" becomes a greater_than_equal problem.
        if (!converted.problem && query.minimum && converted.value.is_int64() &&
            converted.value.as_int64() < *query.minimum) {
            converted.problem = detail::ConversionProblem{
                "ensure this value is greater than or equal to " + std::to_string(*query.minimum),
                "greater_than_equal"};
        }
        if (converted.problem) {
            problems.push_back(
                problem("query", query.name, converted.problem->msg, converted.problem->type, raw));
        } else {
            values[query.name] = std::move(converted.value);
        }
    }
    return values;
}

// Examples: "/items/" gives "/items" and "/items" gives "/items/". The root "/" is never
// shortened, so it gives "//".
std::string toggled_slash(const std::string& path) {
    if (path.size() > 1 && path.ends_with('/')) {
        return path.substr(0, path.size() - 1);
    }
    return path + "/";
}

// What a failure that escaped a handler is answered with.
Response failure_answer(const std::exception_ptr& failure, const Request& request) {
    try {
        std::rethrow_exception(failure);
    } catch (const HttpError& e) {
        // A status outside 100 to 599 cannot be sent, so it becomes 500.
        const int status = e.status_code() >= 100 && e.status_code() <= 599 ? e.status_code() : 500;
        return detail_answer(status, e.detail());
    } catch (const std::exception& e) {
        get_logger("korvu.http")
            .error("Unhandled error in " + request.method + " " + request.path + ": " + e.what());
    } catch (...) {
        get_logger("korvu.http")
            .error("Unhandled error in " + request.method + " " + request.path +
                   ": unknown exception");
    }
    // Other exceptions are logged with their message but answered with a fixed text, so their
    // message never reaches the client.
    return detail_answer(500, "Internal Server Error");
}

// name is kept for the log line when releasing fails; release may be empty for a dependency that
// needs no cleanup.
struct Made {
    std::string name;
    std::function<asio::awaitable<void>()> release;
};

asio::awaitable<void> release_all(std::vector<Made>& made, const Request& request) {
    // Reverse order of making, like nested scopes.
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        if (!it->release) {
            continue;
        }
        // A failing release is logged and the loop goes on, so one failure never keeps later
        // dependencies from being released.
        std::string failure;
        try {
            co_await it->release();
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown exception";
        }
        if (!failure.empty()) {
            get_logger("korvu.http")
                .error("Releasing '" + it->name + "' after " + request.method + " " + request.path +
                       " failed: " + failure);
        }
    }
}

}  // namespace

std::variant<detail::Match, Response> App::Impl::route_for(const Request& request) const {
    // The slash-toggled path is tried only when the path as given matches nothing.
    auto matches = detail::match_routes(routes, detail::split_request_path(request.path));
    if (matches.empty()) {
        matches =
            detail::match_routes(routes, detail::split_request_path(toggled_slash(request.path)));
    }
    if (matches.empty()) {
        return detail_answer(404, "Not Found");
    }
    std::string allow;
    // The first match with the request's method wins, in the order match_routes returns them; the
    // others only feed the Allow list.
    for (auto& match : matches) {
        if (match.route->method == request.method) {
            return std::move(match);
        }
        // A method already in the list is skipped so Allow names it once.
        if (allow.find(match.route->method) == std::string::npos) {
            allow += (allow.empty() ? "" : ", ") + match.route->method;
        }
    }
    auto answer = detail_answer(405, "Method Not Allowed");
    answer.headers.emplace_back("Allow", allow);
    return answer;
}

asio::awaitable<Response> App::Impl::handle(const Request& request) const {
    // The OpenAPI document is answered before routing, so it needs no route of its own.
    if (request.path == "/openapi.json" && request.method == "GET") {
        co_return Response::json(detail::build_openapi(title, version, routes));
    }
    auto routed = route_for(request);
    if (auto* refused = std::get_if<Response>(&routed)) {
        co_return std::move(*refused);
    }
    const detail::Match* chosen = &std::get<detail::Match>(routed);

    json::array problems;
    Values values = convert_params(*chosen, request, problems);
    // Bad parameters are answered before any dependency is made, so nothing needs releasing on a
    // 422.
    if (!problems.empty()) {
        json::object body;
        body["detail"] = std::move(problems);
        co_return Response::json(body, 422);
    }

    // made lives outside the try so that dependencies built before a failing factory or handler
    // are still released.
    std::vector<Made> made;
    std::exception_ptr failure;
    Response response;
    try {
        std::map<std::string, std::any, std::less<>> deps;
        for (const auto& name : chosen->route->route_spec.dependencies) {
            const auto factory = dependencies.find(name);
            if (factory == dependencies.end()) {
                // A missing provider is a plain Error, so the client gets a 500.
                throw Error("no provider for the dependency '" + name + "'");
            }
            Dependency dependency = co_await factory->second(request);
            deps[name] = std::move(dependency.value);
            // Each entry is added only after its factory returns, so a factory that throws has
            // nothing of its own to release.
            made.push_back(Made{name, std::move(dependency.release)});
        }
        Call call(request, std::move(values), std::move(deps));
        response = co_await chosen->route->handler(call);
    } catch (...) {
        failure = std::current_exception();
    }
    // Releases finish before the answer is built, whether the handler succeeded or threw.
    co_await release_all(made, request);
    if (failure) {
        co_return failure_answer(failure, request);
    }
    co_return response;
}

App::App(std::string title, std::string version) : impl_(std::make_unique<Impl>()) {
    impl_->title = std::move(title);
    impl_->version = std::move(version);
}

App::~App() = default;
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;

// For example, prefix "/api/", router prefix "/plots" and route path "/{id}" give
// "/api/plots/{id}".
void App::include_router(const Router& router, std::string prefix) {
    while (prefix.ends_with('/')) {
        prefix.pop_back();
    }
    for (const auto& route : router.routes()) {
        detail::CompiledRoute compiled;
        compiled.method = route.method;
        compiled.full_path = prefix + router.prefix() + route.path;
        compiled.segments = detail::parse_path_template(compiled.full_path);
        compiled.tags = router.tags();
        compiled.route_spec = route.route_spec;
        compiled.handler = route.handler;
        impl_->routes.push_back(std::move(compiled));
    }
}

void App::provide_dependency(std::string name, DependencyFactory factory) {
    impl_->dependencies[std::move(name)] = std::move(factory);
}

// Catches failures outside the handler's own try as well, such as errors in matching or
// conversion, so every request gets an answer.
asio::awaitable<Response> App::dispatch(Request request) const {
    std::exception_ptr failure;
    try {
        co_return co_await impl_->handle(request);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return failure_answer(failure, request);
}

// Runs only the routing step, with no conversion, dependencies or handler; nullopt means dispatch
// will find a route for the request.
std::optional<Response> App::route_refusal(const Request& request) const {
    if (request.path == "/openapi.json" && request.method == "GET") {
        return std::nullopt;
    }
    auto routed = impl_->route_for(request);
    if (auto* refused = std::get_if<Response>(&routed)) {
        return std::move(*refused);
    }
    return std::nullopt;
}

// This is the same document GET /openapi.json answers with.
json::object App::openapi() const {
    return detail::build_openapi(impl_->title, impl_->version, impl_->routes);
}

}  // namespace korvu::host
