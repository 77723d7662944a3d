// The response envelope: JSON envelopes, file answers, and binding through
// the host registry.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "host/core/errors.hpp"
#include "host/core/registry.hpp"
#include "host/http/responses.hpp"

namespace {

namespace json = boost::json;
using korvu::host::api_response;
using korvu::host::api_router_response;
using korvu::host::ApiResponseFn;
using korvu::host::ApiRouterResponseFn;

TEST(ApiResponse, DataEnvelopeIsJsonWithStatus) {
    json::object data;
    data["layer"] = "plots";
    data["min_zoom"] = 14;
    // api_response builds the envelope, and api_router_response turns it into the HTTP Response
    // whose status and body are checked.
    const auto r = api_router_response(api_response({.data = data}));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.media_type, "application/json");
    // Compared as exact text, so the key order status_code, message, data and the compact form are
    // part of the result.
    EXPECT_EQ(r.body,
              R"({"status_code":200,"message":null,"data":{"layer":"plots","min_zoom":14}})");
}

TEST(ApiResponse, StatusCodeBecomesHttpStatus) {
    const auto r = api_router_response(
        api_response({.message = "No valid geometry found for layer 'roads'", .status_code = 404}));
    EXPECT_EQ(r.status, 404);
    // Compared as parsed JSON, so only the values matter here, with data null when none is given.
    EXPECT_EQ(json::parse(r.body), json::parse(R"({"status_code":404,
                              "message":"No valid geometry found for layer 'roads'",
                              "data":null})"));
}

TEST(ApiResponse, DataAndMessageTogether) {
    const auto envelope =
        api_response({.data = json::object{{"deleted", 3}}, .message = "Cache invalidated"});
    EXPECT_EQ(envelope.to_json(), json::parse(R"({"status_code":200,"message":"Cache invalidated",
                              "data":{"deleted":3}})"));
}

TEST(ApiResponse, StatusOutsideHttpRangeIsRefused) {
    // 42 and 600 both throw, so anything at or below 42 or at or above 600 is refused.
    EXPECT_THROW(api_response({.status_code = 42}), korvu::host::InvalidArgument);
    EXPECT_THROW(api_response({.status_code = 600}), korvu::host::InvalidArgument);
}

TEST(ApiResponse, FileAnswerSendsBytesWithNameAndType) {
    // The explicit length 18 keeps the embedded NUL and 0xff byte, so the test shows the body
    // passes through as raw bytes.
    const std::string pdf("%PDF-1.7\n\x00\xff binary", 18);
    const auto r = api_router_response(api_response({.file = pdf, .filename = "SitePlan_42.pdf"}));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, pdf);
    EXPECT_EQ(r.media_type, "application/pdf");
    // Header lookup ignores letter case: the same field is found as content-disposition and as
    // Content-Disposition.
    ASSERT_NE(r.header("content-disposition"), nullptr);
    EXPECT_EQ(*r.header("Content-Disposition"), "attachment; filename=\"SitePlan_42.pdf\"");
}

TEST(ApiResponse, FileNameCannotBreakTheHeader) {
    struct Case {
        std::string filename;
        std::string disposition;
    };
    // Quotes, CR, LF and slashes each become an underscore, and dots stay. Each non-ASCII byte
    // becomes an underscore in filename and is percent-encoded in an added filename* parameter.
    const std::vector<Case> cases = {
        {"a\"b.pdf", "attachment; filename=\"a_b.pdf\""},
        {"x\r\nSet-Cookie: y.pdf", "attachment; filename=\"x__Set-Cookie: y.pdf\""},
        {"../../etc/passwd", "attachment; filename=\".._.._etc_passwd\""},
        {"Plan_\xc3\xa9.pdf",
         "attachment; filename=\"Plan___.pdf\"; filename*=UTF-8''Plan_%C3%A9.pdf"},
    };
    for (const auto& c : cases) {
        const auto r = api_router_response(api_response({.file = "x", .filename = c.filename}));
        ASSERT_NE(r.header("Content-Disposition"), nullptr);
        EXPECT_EQ(*r.header("Content-Disposition"), c.disposition) << c.filename;
    }
}

TEST(ApiResponse, MediaTypeGivenOrGuessed) {
    // The guess from the extension ignores letter case (.PNG), a name without an extension gives
    // application/octet-stream, and a given media_type overrides the guess.
    EXPECT_EQ(api_response({.file = "", .filename = "a.PNG"}).media_type, "image/png");
    EXPECT_EQ(api_response({.file = "", .filename = "noext"}).media_type,
              "application/octet-stream");
    EXPECT_EQ(
        api_response({.file = "", .filename = "a.pdf", .media_type = "text/plain"}).media_type,
        "text/plain");
    // A file without a name: bytes, no Content-Disposition.
    const auto r = api_router_response(api_response({.file = "abc"}));
    EXPECT_EQ(r.body, "abc");
    EXPECT_EQ(r.header("Content-Disposition"), nullptr);
}

TEST(ApiResponse, BoundFromTheRegistryByModuleName) {
    korvu::host::Host host;
    korvu::host::provide_responses(host);
    // provide_responses registers both functions under the module name helpers.responses; require
    // looks each one up by module, name and function type.
    auto& make = host.require<ApiResponseFn>("helpers.responses", "api_response");
    auto& answer = host.require<ApiRouterResponseFn>("helpers.responses", "api_router_response");
    const auto r = answer(make({.message = "gone", .status_code = 410}));
    EXPECT_EQ(r.status, 410);
}

}  // namespace
