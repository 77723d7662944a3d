#pragma once
// What a route handler answers: a status, body bytes, the media type sent as
// Content-Type and further headers in the order given.
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "host/http/request.hpp"

namespace korvu::host {

struct Response {
    int status = 200;
    std::string body{};
    std::string media_type{};  // empty: no Content-Type header
    Headers headers{};         // sent after Content-Type, in this order

    // Bytes with their media type and headers (status 200 unless given).
    static Response raw(std::string content, std::string media_type, Headers headers = {},
                        int status = 200);
    // A status with no body and no headers (204, say).
    static Response status_only(int status);
    // A JSON document, "application/json". Object members keep the order in
    // which they were inserted.
    static Response json(const boost::json::value& value, int status = 200, Headers headers = {});

    // The first header of that name (any letter case) among `headers`, or nullptr.
    const std::string* header(std::string_view name) const;
};

// The standard reason phrase of a status ("Not Found"), or "Unknown".
std::string_view reason_phrase(int status);

}  // namespace korvu::host
