#pragma once
// The host module "helpers.responses": the response envelope.
//
// api_response(...) builds an envelope; api_router_response(envelope) turns it
// into the answer:
// - a data/message envelope is sent as the JSON object
//     {"status_code": <int>, "message": <text or null>, "data": <value or null>}
//   with status_code as the HTTP status;
// - a file envelope sends the file's bytes with its media type (given, or
//   guessed from the file name's extension, else application/octet-stream)
//   and Content-Disposition: attachment; filename="<name>", with status_code
//   as the HTTP status.
#include <functional>
#include <optional>
#include <string>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "host/http/response.hpp"

namespace korvu::host {

class Host;

// Named arguments of api_response, in this order (designated initialisers
// must follow it): api_response({.data = record}),
// api_response({.message = "...", .status_code = 404}),
// api_response({.file = pdf_bytes, .filename = "SitePlan_42.pdf"}).
struct ApiResponseArgs {
    std::optional<boost::json::value> data{};
    std::optional<std::string> message{};
    int status_code = 200;
    std::optional<std::string> file{};  // the bytes of a file answer
    std::optional<std::string> filename{};
    std::optional<std::string> media_type{};  // of the file
};

struct ApiEnvelope {
    int status_code = 200;
    std::optional<std::string> message{};
    boost::json::value data{};  // null when none was given
    std::optional<std::string> file{};
    std::optional<std::string> filename{};
    std::string media_type{};  // of the file; empty for a JSON envelope

    bool is_file() const noexcept { return file.has_value(); }
    // {"status_code": ..., "message": ..., "data": ...} (a file envelope adds
    // "filename" in place of the bytes).
    boost::json::object to_json() const;
};

// Throws InvalidArgument for a status_code outside 100..599.
ApiEnvelope api_response(ApiResponseArgs args = {});
Response api_router_response(const ApiEnvelope& envelope);

using ApiResponseFn = std::function<ApiEnvelope(ApiResponseArgs)>;
using ApiRouterResponseFn = std::function<Response(const ApiEnvelope&)>;

// Registers the module "helpers.responses" with "api_response" (ApiResponseFn)
// and "api_router_response" (ApiRouterResponseFn).
void provide_responses(Host& host);

// The media type for a file name's extension (".pdf" -> "application/pdf"),
// application/octet-stream when unknown.
std::string media_type_for_filename(const std::string& filename);

}  // namespace korvu::host
