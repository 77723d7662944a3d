#pragma once
// The application: the routers mounted under their prefixes, the makers of
// per-request dependencies, and the dispatch of each request to its route.
//
// Dispatch, in this order:
// 1. Matching by path, segment by segment. Among routes that match, the most
//    specific wins: at the first segment where they differ, a fixed segment
//    beats one with fixed text around a parameter, which beats a bare
//    parameter; ties go to the route registered first. So "/gis/layers/" is
//    answered by a fixed route "/layers/" even though "/{layer_name}/" matches.
// 2. Trailing slash: when no route matches the path as sent, the path with
//    its trailing slash added or removed is tried, and a match there is
//    served directly (no redirect). "/gis/layers" reaches "/gis/layers/".
// 3. No route for the path: 404 {"detail": "Not Found"}. A route for the path
//    but not for the method: 405 {"detail": "Method Not Allowed"} with Allow.
// 4. Conversion of path and query parameters to their types. Every failure
//    is collected and answered as 422
//    {"detail": [{"loc": ["query", "maxy"], "msg": "field required",
//                 "type": "missing"}, ...]}; the handler is not called.
//    Integers are decimal 64-bit ("+5", "-3"); numbers are decimal reals
//    including exponents, "nan" and "inf"; booleans accept true/false, 1/0,
//    yes/no, on/off in any letter case. A query name given twice takes its
//    last value. Text values must be valid UTF-8.
// 5. Dependencies the route names are made (in the order named), the handler
//    is awaited, then every dependency's release is awaited, whatever the
//    outcome.
// 6. A HttpError from the handler is answered with its status and
//    {"detail": "..."}; any other exception with 500
//    {"detail": "Internal Server Error"} and one ERROR line on the logger
//    "korvu.http".
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include "host/http/request.hpp"
#include "host/http/response.hpp"
#include "host/http/router.hpp"

namespace korvu::host {

class App {
  public:
    explicit App(std::string title = "korvu", std::string version = "1.0.0");
    ~App();
    App(App&&) noexcept;
    App& operator=(App&&) noexcept;

    // Mounts a copy of the router's routes under `prefix` + the router's
    // prefix, with the router's tags. Routes added to the router later are
    // not seen.
    void include_router(const Router& router, std::string prefix = {});

    // Registers the maker of the per-request dependency `name`, replacing an
    // earlier one.
    void provide_dependency(std::string name, DependencyFactory factory);

    // Answers one request. Never throws: every failure becomes an answer.
    // GET /openapi.json is answered with openapi().
    boost::asio::awaitable<Response> dispatch(Request request) const;

    // The answer dispatch() gives whatever the body, when no route takes the
    // request's method and path (404, or 405 with Allow); none otherwise.
    std::optional<Response> route_refusal(const Request& request) const;

    // The OpenAPI 3.1 description of the mounted routes: paths, operations
    // with tags, operationId, description, parameters (with schema types,
    // required, defaults and descriptions) and responses.
    boost::json::object openapi() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvu::host
