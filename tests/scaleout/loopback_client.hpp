#pragma once
// One HTTP/1.1 request over a fresh loopback connection from a chosen source
// address: the server counts its per-client rate limit by that address.
#include <cstdint>
#include <string>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>

namespace korvu::testing {

using Answer = boost::beast::http::response<boost::beast::http::string_body>;

Answer loopback_request(std::uint16_t port, const std::string& source_address,
                        boost::beast::http::verb method, const std::string& target);

}  // namespace korvu::testing
