#include "tests/scaleout/loopback_client.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

namespace korvu::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

Answer loopback_request(std::uint16_t port, const std::string& source_address, http::verb method,
                        const std::string& target) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.open(tcp::v4());
    socket.bind(tcp::endpoint(asio::ip::make_address(source_address), 0));
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));

    http::request<http::empty_body> request(method, target, 11);
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::connection, "close");
    http::write(socket, request);

    boost::beast::flat_buffer buffer;
    Answer answer;
    http::read(socket, buffer, answer);
    return answer;
}

}  // namespace korvu::testing
