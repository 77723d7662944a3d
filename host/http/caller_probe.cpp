#include "host/http/caller_probe.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace korvu::host {

bool peer_closed(int fd) {
    char byte = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n >= 0) {
            return n == 0;  // 0: the peer's end of stream
        }
        if (errno == EINTR) {
            continue;
        }
        // Nothing to read yet is a caller still waiting; any other failure
        // (a reset, a broken pipe, a closed descriptor) is one gone.
        return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

std::function<bool()> caller_gone_probe(std::weak_ptr<boost::asio::ip::tcp::socket> socket) {
    return [socket = std::move(socket)] {
        const auto held = socket.lock();
        return !held || !held->is_open() || peer_closed(held->native_handle());
    };
}

}  // namespace korvu::host
