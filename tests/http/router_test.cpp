// Dispatch without sockets: matching, conversion, validation answers, error
// mapping, response forms and dependencies.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/core/logger.hpp"
#include "tests/http/dispatch_support.hpp"

namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using korvu::host::App;
using korvu::host::Call;
using korvu::host::Dependency;
using korvu::host::HttpError;
using korvu::host::InvalidArgument;
using korvu::host::ParamType;
using korvu::host::QueryParam;
using korvu::host::Request;
using korvu::host::Response;
using korvu::host::Router;
using korvu::host::RouteSpec;
using korvu::host::testing::dispatch;
using korvu::host::testing::get;

// Answers {"route": name, "params": {...every converted value...}}.
korvu::host::Handler echo(std::string name, std::vector<std::string> params, int* calls) {
    // name and params are captured by value so the handler outlives this call; calls points at a
    // counter the tests read to prove a handler never ran.
    return [name, params, calls](Call& call) -> asio::awaitable<Response> {
        ++*calls;
        json::object values;
        for (const auto& p : params) {
            // call.value gives the converted JSON value, so integers come back as numbers and
            // defaults such as null appear as given.
            values[p] = call.value(p);
        }
        co_return Response::json(json::object{{"route", name}, {"params", values}});
    };
}

// boost::json::parse throws on text that is not JSON, so a non-JSON body fails the test.
json::value body_of(const Response& r) {
    return json::parse(r.body);
}

// A router shaped like the tile service's: patterns that overlap fixed paths.
class TileRoutes : public ::testing::Test {
  protected:
    // The broad /{layer_name}/ pattern is registered before the fixed /layers/ and /health/, so
    // EachPathReachesItsRoute shows that fixed text wins whatever the registration order.
    void SetUp() override {
        Router router("/gis", {"GIS Tiles"});
        router.get("/{layer_name}/{z}/{x}/{y}.pbf",
                   RouteSpec{.name = "get_tile_xyz",
                             .description = "Serve a tile.",
                             .path_params = {{"z", ParamType::integer},
                                             {"x", ParamType::integer},
                                             {"y", ParamType::integer}},
                             .raw_response = true,
                             .response_media_type = "application/vnd.mapbox-vector-tile"},
                   echo("xyz", {"layer_name", "z", "x", "y"}, &calls));
        router.get("/{layer_name}/zoom-info/", RouteSpec{.name = "zoom"},
                   echo("zoom", {"layer_name"}, &calls));
        router.get(
            "/{layer_name}/bbox/",
            RouteSpec{.name = "bbox",
                      .query_params = {{"minx", ParamType::number, std::nullopt, "min x"},
                                       {"maxy", ParamType::number, std::nullopt, "max y"},
                                       {"srid", ParamType::integer, json::value(4326), "srid"},
                                       {"simplify", ParamType::boolean, json::value(true), ""},
                                       {"note", ParamType::text, json::value(nullptr), ""}}},
            echo("bbox", {"layer_name", "minx", "maxy", "srid", "simplify", "note"}, &calls));
        router.get("/{layer_name}/", RouteSpec{.name = "centroid"},
                   echo("centroid", {"layer_name"}, &calls));
        router.get("/layers/", RouteSpec{.name = "layers"}, echo("layers", {}, &calls));
        router.post("/cache/invalidate/{layer_name}", RouteSpec{.name = "invalidate"},
                    echo("invalidate", {"layer_name"}, &calls));
        router.get("/health/", RouteSpec{.name = "health"}, echo("health", {}, &calls));
        app.include_router(router);
    }

    // calls counts handler runs over every route of the fixture; tests that expect a refusal check
    // that it stays 0.
    App app;
    int calls = 0;
};

TEST_F(TileRoutes, EachPathReachesItsRoute) {
    struct Case {
        std::string method;
        std::string target;
        std::string route;
    };
    const std::vector<Case> cases = {
        {"GET", "/gis/layers/", "layers"},  // fixed path before "/{layer_name}/"
        {"GET", "/gis/health/", "health"},
        {"GET", "/gis/plots/", "centroid"},
        {"GET", "/gis/plots/zoom-info/", "zoom"},
        {"GET", "/gis/plots/bbox/?minx=1&maxy=2", "bbox"},
        {"GET", "/gis/plots/16/3/4.pbf", "xyz"},
        {"POST", "/gis/cache/invalidate/all", "invalidate"},
        // Lenient trailing slash: served by the route with or without it.
        {"GET", "/gis/layers", "layers"},
        {"GET", "/gis/plots", "centroid"},
        {"POST", "/gis/cache/invalidate/all/", "invalidate"},
    };
    // The route name in each echoed body shows which handler answered, whatever the path values
    // were.
    for (const auto& c : cases) {
        const auto r = dispatch(app, Request::make(c.method, c.target));
        ASSERT_EQ(r.status, 200) << c.method << " " << c.target << ": " << r.body;
        EXPECT_EQ(body_of(r).at("route"), json::value(c.route)) << c.target;
    }
}

TEST_F(TileRoutes, PathValuesAreDecodedAndTyped) {
    // %20 decodes to a blank inside the path, -3 is a valid signed integer, and %2B decodes to a
    // plus sign that integer conversion takes as a sign, giving 4.
    const auto r = get(app, "/gis/pl%20ots/16/-3/%2B4.pbf");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body_of(r).at("params"),
              json::parse(R"({"layer_name":"pl ots","z":16,"x":-3,"y":4})"));
}

TEST_F(TileRoutes, FixedTextAroundParameterMustBePresent) {
    // The .pbf suffix and a non-empty y are part of the match, so these requests find no route and
    // get 404 rather than 422.
    EXPECT_EQ(get(app, "/gis/plots/16/3/4.png").status, 404);
    EXPECT_EQ(get(app, "/gis/plots/16/3/.pbf").status, 404);  // empty y
    EXPECT_EQ(get(app, "/gis//").status, 404);                // empty layer name
    EXPECT_EQ(calls, 0);
}

TEST_F(TileRoutes, UnconvertiblePathSegmentIs422WithoutHandler) {
    // The path matches as text, and z fails conversion only afterwards, so the answer is 422 with
    // loc [path, z], type integer_parsing and the raw input, and the handler never runs.
    const auto r = get(app, "/gis/plots/abc/3/4.pbf");
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(r.media_type, "application/json");
    const auto detail = body_of(r).at("detail").as_array();
    ASSERT_EQ(detail.size(), 1u);
    EXPECT_EQ(detail[0].at("loc"), json::parse(R"(["path","z"])"));
    EXPECT_EQ(detail[0].at("type"), json::value("integer_parsing"));
    EXPECT_EQ(detail[0].at("input"), json::value("abc"));
    EXPECT_EQ(calls, 0);
}

TEST_F(TileRoutes, EveryProblemIsNamedAtOnce) {
    // z is fractional, x is not a number and y overflows a 64-bit integer; all three are reported
    // in one answer, in the order z, x, y, rather than stopping at the first.
    const auto r = get(app, "/gis/plots/1.5/x/99999999999999999999.pbf");
    ASSERT_EQ(r.status, 422);
    const auto detail = body_of(r).at("detail").as_array();
    ASSERT_EQ(detail.size(), 3u);
    EXPECT_EQ(detail[0].at("loc").as_array()[1], json::value("z"));
    EXPECT_EQ(detail[1].at("loc").as_array()[1], json::value("x"));
    EXPECT_EQ(detail[2].at("loc").as_array()[1], json::value("y"));
    EXPECT_EQ(calls, 0);
}

TEST_F(TileRoutes, MissingRequiredQueryIs422WithoutHandler) {
    // maxy has no default, so its absence is the one error; minx is present and the remaining
    // three parameters have defaults.
    const auto r = get(app, "/gis/plots/bbox/?minx=1");
    ASSERT_EQ(r.status, 422);
    EXPECT_EQ(body_of(r), json::parse(R"({"detail":[{"loc":["query","maxy"],"msg":"field required",
                                         "type":"missing"}]})"));
    EXPECT_EQ(calls, 0);
}

TEST_F(TileRoutes, QueryDefaultsApplyAndGivenValuesConvert) {
    // Numbers convert to doubles, so 3 becomes 3.0 and -1e3 becomes -1000.0; the omitted srid,
    // simplify and note take their defaults 4326, true and null.
    auto r = get(app, "/gis/plots/bbox/?minx=3&maxy=-1e3");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body_of(r).at("params"),
              json::parse(R"({"layer_name":"plots","minx":3.0,"maxy":-1000.0,"srid":4326,
                              "simplify":true,"note":null})"));
    // OFF converts to false whatever its letter case. %26 is decoded only after the query is split
    // at raw ampersands, so it stays inside note.
    r = get(app, "/gis/plots/bbox/?minx=3&maxy=4&srid=3857&simplify=OFF&note=a+b%26c&srid=900913");
    ASSERT_EQ(r.status, 200) << r.body;
    // A repeated name takes its last value; '+' is a blank in a query.
    EXPECT_EQ(body_of(r).at("params"),
              json::parse(R"({"layer_name":"plots","minx":3.0,"maxy":4.0,"srid":900913,
                              "simplify":false,"note":"a b&c"})"));
}

// An integer query parameter with a lower bound: below it the framework
// refuses the request, as it does an unconvertible value.
TEST(QueryBounds, ValuesBelowTheMinimumAre422WithoutHandler) {
    App app;
    int calls = 0;
    Router router("/gis", {"GIS Tiles"});
    // The fifth field, 0, is the lower bound; the default 5 is used when limit is absent.
    router.get("/bbox/",
               RouteSpec{.name = "bbox",
                         .query_params = {{"limit", ParamType::integer, json::value(5), "", 0}}},
               echo("bbox", {"limit"}, &calls));
    app.include_router(router);

    struct Case {
        std::string query;
        std::optional<std::int64_t> accepted;  // nullopt: refused with 422
        std::string type;                      // the refusal's type
    };
    // The smallest int64 parses and is then refused by the bound, so its type is
    // greater_than_equal; abc fails at parsing first and never reaches the bound check.
    const std::vector<Case> cases = {
        {"", 5, ""},
        {"?limit=0", 0, ""},
        {"?limit=7", 7, ""},
        {"?limit=-1", std::nullopt, "greater_than_equal"},
        {"?limit=-9223372036854775808", std::nullopt, "greater_than_equal"},
        {"?limit=abc", std::nullopt, "integer_parsing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        // Reset for each case so a refused request can be checked as making no handler call.
        calls = 0;
        const auto r = get(app, "/gis/bbox/" + c.query);
        if (c.accepted) {
            ASSERT_EQ(r.status, 200) << r.body;
            EXPECT_EQ(body_of(r).at("params").at("limit"), json::value(*c.accepted));
            EXPECT_EQ(calls, 1);
            continue;
        }
        ASSERT_EQ(r.status, 422) << r.body;
        const auto detail = body_of(r).at("detail").as_array();
        ASSERT_EQ(detail.size(), 1u);
        EXPECT_EQ(detail[0].at("loc"), json::parse(R"(["query","limit"])"));
        EXPECT_EQ(detail[0].at("type"), json::value(c.type));
        // The message names the bound, here 0.
        if (c.type == "greater_than_equal") {
            EXPECT_EQ(detail[0].at("msg"),
                      json::value("ensure this value is greater than or equal to 0"));
        }
        EXPECT_EQ(calls, 0);
    }
}

TEST(ParamConversion, TextFormsPerType) {
    struct Case {
        ParamType type;
        std::string text;
        std::optional<json::value> expected;  // nullopt: refused with 422
    };
    // The plus sign fails because it is decoded to a blank before conversion. Blanks, fractions,
    // hex and one past the int64 maximum are refused. Numbers take a leading dot and exponents but
    // not a comma. Booleans take true/1/yes/on and false/0/no/off in any case. Text must be UTF-8
    // after decoding, while malformed escapes are kept as sent.
    const std::vector<Case> cases = {
        {ParamType::integer, "42", json::value(42)},
        {ParamType::integer, "-7", json::value(-7)},
        {ParamType::integer, "%2B7", json::value(7)},
        {ParamType::integer, "+7", std::nullopt},  // '+' is a blank in a query
        {ParamType::integer, "", std::nullopt},
        {ParamType::integer, "4.0", std::nullopt},
        {ParamType::integer, " 4", std::nullopt},
        {ParamType::integer, "0x10", std::nullopt},
        {ParamType::integer, "9223372036854775808", std::nullopt},
        {ParamType::number, "1.5", json::value(1.5)},
        {ParamType::number, "-2", json::value(-2.0)},
        {ParamType::number, "1e-3", json::value(0.001)},
        {ParamType::number, ".5", json::value(0.5)},
        {ParamType::number, "abc", std::nullopt},
        {ParamType::number, "1,5", std::nullopt},
        {ParamType::boolean, "true", json::value(true)},
        {ParamType::boolean, "TRUE", json::value(true)},
        {ParamType::boolean, "1", json::value(true)},
        {ParamType::boolean, "Yes", json::value(true)},
        {ParamType::boolean, "on", json::value(true)},
        {ParamType::boolean, "false", json::value(false)},
        {ParamType::boolean, "0", json::value(false)},
        {ParamType::boolean, "no", json::value(false)},
        {ParamType::boolean, "Off", json::value(false)},
        {ParamType::boolean, "2", std::nullopt},
        {ParamType::boolean, "", std::nullopt},
        {ParamType::text, "", json::value("")},
        {ParamType::text, "caf%C3%A9", json::value("caf\xc3\xa9")},
        {ParamType::text, "%FF", std::nullopt},  // not UTF-8
        {ParamType::text, "100%25", json::value("100%")},
        {ParamType::text, "%zz%4", json::value("%zz%4")},  // malformed escapes stay as sent
    };
    // Each case builds its own router and app, so one query parameter v of the given type is
    // tested alone.
    for (const auto& c : cases) {
        int calls = 0;
        Router router;
        router.get("/t", RouteSpec{.query_params = {{"v", c.type, std::nullopt, ""}}},
                   echo("t", {"v"}, &calls));
        App app;
        app.include_router(router);
        // The text is appended undecoded, so its escapes reach the app's own query decoding.
        const auto r = get(app, "/t?v=" + c.text);
        if (c.expected) {
            ASSERT_EQ(r.status, 200) << c.text << ": " << r.body;
            EXPECT_EQ(body_of(r).at("params").at("v"), *c.expected) << c.text;
        } else {
            EXPECT_EQ(r.status, 422) << c.text;
            EXPECT_EQ(calls, 0) << c.text;
        }
    }
}

TEST(ParamConversion, NotANumberAndInfinityPassToTheHandler) {
    int calls = 0;
    Router router;
    double seen = 0;
    router.get("/n", RouteSpec{.query_params = {{"v", ParamType::number, std::nullopt, ""}}},
               [&](Call& call) -> asio::awaitable<Response> {
                   ++calls;
                   seen = call.number("v");
                   co_return Response::status_only(204);
               });
    App app;
    app.include_router(router);
    // nan and -inf pass number conversion and reach the handler as doubles; conversion does not
    // refuse them.
    EXPECT_EQ(get(app, "/n?v=nan").status, 204);
    EXPECT_TRUE(std::isnan(seen));
    EXPECT_EQ(get(app, "/n?v=-inf").status, 204);
    EXPECT_TRUE(std::isinf(seen) && seen < 0);
}

TEST_F(TileRoutes, UnknownPathIs404AndWrongMethodIs405) {
    // Five segments after /gis match no pattern, so the answer is 404 with a detail body.
    auto r = get(app, "/gis/plots/1/2/3/4/5");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(body_of(r), json::parse(R"({"detail":"Not Found"})"));
    // This path exists only for POST, so GET is 405, and Allow, found here in either letter case,
    // lists POST.
    r = get(app, "/gis/cache/invalidate/all");
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(body_of(r), json::parse(R"({"detail":"Method Not Allowed"})"));
    ASSERT_NE(r.header("allow"), nullptr);
    EXPECT_EQ(*r.header("Allow"), "POST");
    // A path known only for GET answers POST with 405, and its handler does not run.
    EXPECT_EQ(dispatch(app, Request::make("POST", "/gis/layers/")).status, 405);
    EXPECT_EQ(calls, 0);
}

TEST(Dispatch, SpecificityDoesNotDependOnRegistrationOrder) {
    // The pattern is registered first; the fixed path still wins, at any depth.
    int calls = 0;
    Router router("/r");
    // Registered broadest first: a fixed segment outranks a parameter, and a parameter with fixed
    // text around it (.json) outranks a bare one.
    router.get("/{a}/{b}", RouteSpec{}, echo("both", {"a", "b"}, &calls));
    router.get("/{a}/fixed", RouteSpec{}, echo("fixed", {"a"}, &calls));
    router.get("/{a}/{b}.json", RouteSpec{}, echo("affixed", {"a", "b"}, &calls));
    App app;
    app.include_router(router);
    EXPECT_EQ(body_of(get(app, "/r/x/fixed")).at("route"), json::value("fixed"));
    EXPECT_EQ(body_of(get(app, "/r/x/y.json")).at("route"), json::value("affixed"));
    // y has no .json suffix, so only the bare two-parameter route matches.
    EXPECT_EQ(body_of(get(app, "/r/x/y")).at("route"), json::value("both"));
}

TEST(Dispatch, HttpErrorBecomesDetailAnswer) {
    Router router;
    router.get("/e", RouteSpec{}, [](Call&) -> asio::awaitable<Response> {
        // HttpError sets the status and the detail text; its quotes come back escaped in the JSON
        // body.
        throw HttpError(429, "Too many requests, \"slow\" down.");
        // Never reached, but a co_return is what makes the lambda a coroutine returning Response.
        co_return Response::status_only(200);
    });
    App app;
    app.include_router(router);
    const auto r = get(app, "/e");
    EXPECT_EQ(r.status, 429);
    EXPECT_EQ(r.media_type, "application/json");
    EXPECT_EQ(body_of(r), json::parse(R"({"detail":"Too many requests, \"slow\" down."})"));
}

TEST(Dispatch, OtherExceptionsBecome500WithOneErrorLine) {
    // Captures log records so the test can count the error lines under korvu.http.
    korvu::host::LogCapture capture;
    Router router;
    router.get("/boom", RouteSpec{}, [](Call&) -> asio::awaitable<Response> {
        throw std::runtime_error("secret internals");
        co_return Response::status_only(200);
    });
    router.get("/undeclared", RouteSpec{}, [](Call& call) -> asio::awaitable<Response> {
        // Reading a parameter that was never declared fails inside the handler, and that failure
        // becomes a 500 like any other exception.
        co_return Response::json(json::value(call.integer("nope")));
    });
    App app;
    app.include_router(router);
    auto r = get(app, "/boom");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(body_of(r), json::parse(R"({"detail":"Internal Server Error"})"));
    auto errors = capture.messages(korvu::host::LogLevel::error, "korvu.http");
    // Exactly one error line, carrying the method, the path and the exception text, while the
    // client's body leaves the message out.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("GET /boom"), std::string::npos);
    EXPECT_NE(errors[0].find("secret internals"), std::string::npos);
    EXPECT_EQ(r.body.find("secret"), std::string::npos);

    EXPECT_EQ(get(app, "/undeclared").status, 500);
}

TEST(Dispatch, ResponseForms) {
    Router router;
    router.get("/raw", RouteSpec{.raw_response = true}, [](Call&) -> asio::awaitable<Response> {
        // The length 3 keeps the NUL byte, and the headers are given in an order the test later
        // checks.
        co_return Response::raw(std::string("\x1a\x00\xff", 3), "application/x-protobuf",
                                {{"Cache-Control", "public, max-age=60"}, {"X-Cache", "HIT"}});
    });
    router.get("/empty", RouteSpec{},
               [](Call&) -> asio::awaitable<Response> { co_return Response::status_only(204); });
    router.get("/ordered", RouteSpec{}, [](Call&) -> asio::awaitable<Response> {
        json::object body;
        body["status"] = "healthy";
        body["cache_status"] = "unhealthy";
        body["available_layers"] = json::array{"plots", "beacons"};
        body["a"] = 1;
        co_return Response::json(body);
    });
    App app;
    app.include_router(router);

    auto r = get(app, "/raw");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, std::string("\x1a\x00\xff", 3));
    EXPECT_EQ(r.media_type, "application/x-protobuf");
    // headers holds only the handler's two entries in their given order; the media type is kept
    // apart from them.
    ASSERT_EQ(r.headers.size(), 2u);
    EXPECT_EQ(r.headers[0].first, "Cache-Control");
    EXPECT_EQ(r.headers[1].first, "X-Cache");

    r = get(app, "/empty");
    EXPECT_EQ(r.status, 204);
    EXPECT_TRUE(r.body.empty());
    // status_only sets no media type and no headers, so a 204 carries nothing but its status.
    EXPECT_TRUE(r.media_type.empty());
    EXPECT_TRUE(r.headers.empty());

    // Compared as exact text: keys come out in insertion order, not sorted.
    r = get(app, "/ordered");
    EXPECT_EQ(r.body, R"({"status":"healthy","cache_status":"unhealthy",)"
                      R"("available_layers":["plots","beacons"],"a":1})");
}

TEST(Dispatch, RequestObjectCarriesClientAndQuery) {
    Router router;
    router.get("/who", RouteSpec{}, [](Call& call) -> asio::awaitable<Response> {
        const auto& req = call.request();
        json::object out;
        out["client"] = req.client_host ? json::value(*req.client_host) : json::value(nullptr);
        out["ua"] = req.header("user-agent") ? json::value(*req.header("user-agent"))
                                             : json::value(nullptr);
        out["q"] = req.query_value("q") ? json::value(*req.query_value("q")) : json::value(nullptr);
        co_return Response::json(out);
    });
    App app;
    app.include_router(router);
    // The fifth argument sets client_host. The header is stored as User-Agent but found as
    // user-agent, and %C3%A9 in the query is decoded before the handler sees it.
    auto r = dispatch(app, Request::make("GET", "/who?q=%C3%A9", {{"User-Agent", "t/1"}}, {},
                                         std::string("10.1.2.3")));
    EXPECT_EQ(body_of(r), json::parse(R"({"client":"10.1.2.3","ua":"t/1","q":"\u00e9"})"));
    r = get(app, "/who");
    // Without a client host, client_host is empty and the handler reports null.
    EXPECT_EQ(body_of(r).at("client"), json::value(nullptr));
}

TEST(Dispatch, DependenciesAreMadePerRequestAndAlwaysReleased) {
    struct Counter {
        int made = 0;
        int released = 0;
    };
    // Shared so the provider and every release closure update the same counts.
    auto counter = std::make_shared<Counter>();
    Router router;
    router.get("/ok", RouteSpec{.dependencies = {"db"}},
               [](Call& call) -> asio::awaitable<Response> {
                   auto& session = call.dependency<std::shared_ptr<int>>("db");
                   co_return Response::json(json::value(*session));
               });
    router.get("/fail", RouteSpec{.dependencies = {"db"}}, [](Call&) -> asio::awaitable<Response> {
        throw HttpError(408, "late");
        co_return Response::status_only(200);
    });
    router.get("/invalid",
               RouteSpec{.query_params = {{"n", ParamType::integer, std::nullopt, ""}},
                         .dependencies = {"db"}},
               [](Call&) -> asio::awaitable<Response> { co_return Response::status_only(204); });
    router.get("/missing", RouteSpec{.dependencies = {"cache"}},
               [](Call&) -> asio::awaitable<Response> { co_return Response::status_only(204); });
    App app;
    // The provider runs once per request and numbers each session by its creation count.
    app.provide_dependency("db", [counter](const Request&) -> asio::awaitable<Dependency> {
        ++counter->made;
        // The release runs on the loop after the handler, like closing a session.
        co_return Dependency{
            std::make_shared<int>(counter->made), [counter]() -> asio::awaitable<void> {
                // Suspending through post makes the release asynchronous work on the loop rather
                // than a direct call.
                co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
                ++counter->released;
            }};
    });
    app.include_router(router);

    // Each request gets a new dependency, so the session value is 1 and then 2.
    EXPECT_EQ(body_of(get(app, "/ok")), json::value(1));
    EXPECT_EQ(body_of(get(app, "/ok")), json::value(2));
    // /fail throws after its dependency is made, and the dependency is still released, so made and
    // released both reach 3.
    EXPECT_EQ(get(app, "/fail").status, 408);
    EXPECT_EQ(counter->made, 3);
    EXPECT_EQ(counter->released, 3);
    // A validation failure makes no dependency.
    EXPECT_EQ(get(app, "/invalid?n=x").status, 422);
    EXPECT_EQ(counter->made, 3);
    // A dependency nobody provides is a server fault.
    EXPECT_EQ(get(app, "/missing").status, 500);
}

TEST(Registration, MalformedRoutesAreRefused) {
    Router router("/p");
    const auto handler = [](Call&) -> asio::awaitable<Response> {
        co_return Response::status_only(204);
    };
    // Each malformed registration throws InvalidArgument. The cases are a missing leading slash,
    // an unclosed brace, two parameters in one segment, a repeated name and a hyphen in a name.
    // The rest are a declared path parameter absent from the pattern, a query name that clashes
    // with a path name, and a null handler.
    EXPECT_THROW(router.get("no-slash", RouteSpec{}, handler), InvalidArgument);
    EXPECT_THROW(router.get("/{a", RouteSpec{}, handler), InvalidArgument);
    EXPECT_THROW(router.get("/{a}{b}", RouteSpec{}, handler), InvalidArgument);
    EXPECT_THROW(router.get("/{a}/{a}", RouteSpec{}, handler), InvalidArgument);
    EXPECT_THROW(router.get("/{a-b}", RouteSpec{}, handler), InvalidArgument);
    EXPECT_THROW(router.get("/x", RouteSpec{.path_params = {{"z", ParamType::integer}}}, handler),
                 InvalidArgument);
    EXPECT_THROW(router.get("/{a}", RouteSpec{.query_params = {{"a"}}}, handler), InvalidArgument);
    EXPECT_THROW(router.get("/x", RouteSpec{}, nullptr), InvalidArgument);
    // A refused registration leaves nothing behind in routes().
    EXPECT_TRUE(router.routes().empty());
}

}  // namespace
