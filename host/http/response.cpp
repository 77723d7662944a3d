/*
 * Builds the Response values that handlers return, and answers two lookups on them. The three
 * factories differ only in which fields they fill. raw passes everything through, status_only
 * leaves body, media type and headers empty, and json serialises a JSON value and fixes the media
 * type. header searches the extra headers by name, ignoring letter case, and reason_phrase maps a
 * status code to its standard phrase.
 */
#include "host/http/response.hpp"

#include <boost/json/value.hpp>

#include "host/core/json_text.hpp"

namespace korvu::host {

// The arguments are moved in, so the caller's strings and headers are consumed.
Response Response::raw(std::string content, std::string media_type, Headers headers, int status) {
    return Response{status, std::move(content), std::move(media_type), std::move(headers)};
}

Response Response::status_only(int status) {
    // The media type is left empty as well as the body, so a 204 or 304 built here goes out with
    // no Content-Type.
    return Response{status, {}, {}, {}};
}

Response Response::json(const boost::json::value& value, int status, Headers headers) {
    return Response{status, to_json_text(value), "application/json", std::move(headers)};
}

const std::string* Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // This is a linear scan in insertion order, so with two "X-Id" headers the first one's
        // value is returned, as a pointer to the stored string.
        if (iequals(key, name)) {
            return &value;
        }
    }
    return nullptr;
}

std::string_view reason_phrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 417:
            return "Expectation Failed";
        case 422:
            return "Unprocessable Entity";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        // Codes not listed, such as 418 or 599, land here rather than being rejected.
        default:
            return "Unknown";
    }
}

}  // namespace korvu::host
