#pragma once
// A blocking HTTP/1.1 client over one loopback connection, enough to see
// exactly what goes over the wire.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "host/http/request.hpp"

namespace korvu::host::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

// One parsed answer read off a client socket.
struct Answer {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    const std::string* header(std::string_view name) const {
        for (const auto& [k, v] : headers) {
            if (iequals(k, name)) {
                return &v;
            }
        }
        return nullptr;
    }
};

// A blocking HTTP/1.1 client over one connection, enough to see what goes
// over the wire.
class Client {
  public:
    explicit Client(std::uint16_t port) : socket_(io_) {
        socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    }

    void send(const std::string& text) { asio::write(socket_, asio::buffer(text)); }

    // Reads one answer; throws on a closed connection.
    Answer read_answer() {
        const std::size_t head_end = asio::read_until(socket_, buffer_, "\r\n\r\n");
        std::string head(asio::buffers_begin(buffer_.data()),
                         asio::buffers_begin(buffer_.data()) + static_cast<long>(head_end));
        buffer_.consume(head_end);
        Answer answer;
        answer.status = std::stoi(head.substr(9, 3));
        std::size_t pos = head.find("\r\n") + 2;
        while (pos < head.size() - 2) {
            const auto end = head.find("\r\n", pos);
            const auto line = head.substr(pos, end - pos);
            const auto colon = line.find(':');
            answer.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
            pos = end + 2;
        }
        std::size_t length = 0;
        if (const auto* cl = answer.header("Content-Length")) {
            length = std::stoul(*cl);
        }
        if (buffer_.size() < length) {
            asio::read(socket_, buffer_, asio::transfer_exactly(length - buffer_.size()));
        }
        answer.body.assign(asio::buffers_begin(buffer_.data()),
                           asio::buffers_begin(buffer_.data()) + static_cast<long>(length));
        buffer_.consume(length);
        return answer;
    }

    Answer get(const std::string& target, const std::string& extra = {}) {
        send("GET " + target + " HTTP/1.1\r\nHost: t\r\n" + extra + "\r\n");
        return read_answer();
    }

    // True when the server has closed the connection (reads end of stream).
    bool closed_by_server() {
        boost::system::error_code ec;
        char byte;
        socket_.read_some(asio::buffer(&byte, 1), ec);
        return ec == asio::error::eof || ec == asio::error::connection_reset;
    }

  private:
    asio::io_context io_;
    tcp::socket socket_;
    asio::streambuf buffer_;
};

}  // namespace korvu::host::testing
