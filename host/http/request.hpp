#pragma once
// The request object a route handler sees: method, target, the query decoded
// into name/value pairs, headers, body and the client's address.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvu::host {

// Header or query pairs in the order they arrived. Header names keep the
// sender's spelling; lookups ignore letter case.
using Headers = std::vector<std::pair<std::string, std::string>>;
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;  // upper case: "GET", "POST"
    std::string target;  // as sent: path and query, still percent-encoded
    std::string path;    // the target's path part, still percent-encoded
    QueryPairs query;    // decoded ('+' is a blank), in arrival order
    Headers headers;
    std::string body;
    // The peer's address as text ("127.0.0.1", "::1"); none when the request
    // did not come over a socket.
    std::optional<std::string> client_host;
    // Asks, without waiting, whether the caller has closed the connection, so
    // that an answer would reach nobody. The server sets it for requests read
    // from a socket; call it on the strand the handler runs on. Unset (a
    // request made without a socket): the caller is never gone.
    std::function<bool()> caller_gone_probe;

    // Builds a request from a method and a target, splitting off and decoding
    // the query. For tests and for the server alike.
    static Request make(std::string method, std::string target, Headers headers = {},
                        std::string body = {},
                        std::optional<std::string> client_host = std::nullopt);

    // The first header of that name (any letter case), or nullptr.
    const std::string* header(std::string_view name) const;
    // The last value given for a query name (a repeated name takes the last),
    // or none.
    std::optional<std::string> query_value(std::string_view name) const;
    // What caller_gone_probe says; false when it is unset.
    bool caller_gone() const { return caller_gone_probe && caller_gone_probe(); }
};

// The request target in origin form (path and query, "/..."), or none when
// the target is of no form this server serves. An absolute-form target
// ("http://host/path?q", which HTTP/1.1 servers must accept) gives its path
// and query, "/" when the path is empty; its authority is not used for
// anything, like the Host header. The asterisk form ("*") and any other target
// not starting with '/' give none.
std::optional<std::string> origin_form(std::string_view target);

// Percent-decoding of one path segment or query component. `plus_as_blank`
// turns '+' into ' ' (query components). A malformed escape is kept as it is.
std::string percent_decode(std::string_view text, bool plus_as_blank);

// ASCII case-insensitive equality, for header names.
bool iequals(std::string_view a, std::string_view b);

}  // namespace korvu::host
